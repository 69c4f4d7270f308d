// The statistics report as text, from the figures the engine collected.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pyx {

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

} // namespace pyx
