// The engine's run limits: CPU and wall-clock seconds watched by the limit
// thread, and the instruction count handed to the first target that
// executes software.
#pragma once

#include "foundation/env/Event.h"

#include <cstdint>
#include <thread>

namespace pyx {

class SimulationEngine;

class EngineLimits {
public:
    explicit EngineLimits(SimulationEngine& engine);
    EngineLimits(const EngineLimits&) = delete;
    EngineLimits& operator=(const EngineLimits&) = delete;
    ~EngineLimits();

    // Seconds (< 0: none) and instructions (0: none); set before the start step.
    void setCpuLimit(double seconds) { m_cpuLimit = seconds; }
    void setRunLimit(double seconds) { m_runLimit = seconds; }
    void setCycleLimit(uint64_t cycles) { m_cycleLimit = cycles; }
    double getCpuLimit() const { return m_cpuLimit; }
    double getRunLimit() const { return m_runLimit; }
    uint64_t getCycleLimit() const { return m_cycleLimit; }

    // The limit thread "KV CPUTimeLimit" runs the engine's runThread.
    void initCpuTimeLimits();
    void endCpuTimeLimits(bool quiet);
    // The default body of the limit thread.
    void runLimitLoop();
    void startCycleLimitedRun();

private:
    void limitThreadEnd();

    SimulationEngine& engine;
    // Written only by the limit thread once it runs.
    double m_cpuLimit = -1.0;
    uint64_t m_cycleLimit = 0;
    double m_runLimit = -1.0;
    // Manual reset, clear: signalled to end the limit thread.
    vq::Event m_limitEvent;
    std::thread m_limitThread;
};

} // namespace pyx
