// The engine's run limits: CPU and wall-clock seconds watched by the limit
// thread, and the instruction count handed to the first target that
// executes software.
#pragma once

#include "foundation/env/Event.h"

#include <atomic>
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

    // Seconds (< 0: none) and instructions (0: none); set before the start
    // step. A host may set them later, from any thread, while the limit
    // thread counts the time limits down: a value set then is the time left
    // from that moment.
    void setCpuLimit(double seconds) { m_cpuLimit.store(seconds); }
    void setRunLimit(double seconds) { m_runLimit.store(seconds); }
    void setCycleLimit(uint64_t cycles) { m_cycleLimit.store(cycles); }
    double getCpuLimit() const { return m_cpuLimit.load(); }
    double getRunLimit() const { return m_runLimit.load(); }
    uint64_t getCycleLimit() const { return m_cycleLimit.load(); }

    // The limit thread "KV CPUTimeLimit" runs the engine's runThread.
    void initCpuTimeLimits();
    void endCpuTimeLimits(bool quiet);
    // The default body of the limit thread.
    void runLimitLoop();
    void startCycleLimitedRun();

private:
    void limitThreadEnd();

    SimulationEngine& engine;
    // Counted down by the limit thread once it runs, and set by the host.
    std::atomic<double> m_cpuLimit{-1.0};
    std::atomic<uint64_t> m_cycleLimit{0};
    std::atomic<double> m_runLimit{-1.0};
    // Manual reset, clear: signalled to end the limit thread.
    vq::Event m_limitEvent;
    std::thread m_limitThread;
};

} // namespace pyx
