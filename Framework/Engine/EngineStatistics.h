// The engine's statistics: the time stamps and instruction counts of the
// run, and the report as text from the figures collected.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pyx {

class SimulationEngine;

struct StatisticsFigures {
    std::string engineName;
    // Seconds.
    double simulated = 0, user = 0, system = 0, wall = 0;
    // At least one subsystem was registered: a performance index, and every
    // rate in MIPS.
    bool performanceIndex = false;
    // Instruction counts by target name.
    std::map<std::string, uint64_t> instructionCounts;
    uint64_t hostInstStart = 0, hostInstEnd = 0;
    uint64_t peakResidentBytes = 0;
};

// A wall time of 0 shows the index and every rate as 0.00.
std::string statisticsReport(const StatisticsFigures& f);

class EngineStatistics {
public:
    explicit EngineStatistics(SimulationEngine& engine);
    EngineStatistics(const EngineStatistics&) = delete;
    EngineStatistics& operator=(const EngineStatistics&) = delete;

    void setStatEnabled(bool on) { m_statEnabled = on; }
    bool isStatEnabled() const { return m_statEnabled; }
    void initStatistics();
    void collectStatistics();
    // Once; later calls print nothing.
    void printStatistics();
    const std::map<std::string, uint64_t>& getInstructionCounts() const { return m_instructionCounts; }

private:
    SimulationEngine& engine;
    bool m_statEnabled = false;
    // At least one subsystem at the start: a performance index, every rate in MIPS.
    bool m_performanceIndex = false;
    // The start stamps were taken: a run that ended before its start step
    // (a listing) measured no times.
    bool m_started = false;
    // Microseconds.
    uint64_t userStart = 0, systemStart = 0, wallStart = 0;
    uint64_t userEnd = 0, systemEnd = 0, wallEnd = 0;
    uint64_t hostInstStart = 0, hostInstEnd = 0;
    std::map<std::string, uint64_t> m_instructionCounts;
};

} // namespace pyx
