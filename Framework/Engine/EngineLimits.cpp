// The engine's run limits: CPU time and wall-clock time watched by the limit
// thread "KV CPUTimeLimit", and the cycle limit handed to the first target
// that executes software.
#include "Framework/Engine/EngineLimits.h"
#include "Framework/Engine/EngineReport.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxTrace.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/env/Thread.h"
#include "foundation/os/OsHelpers.h"
#include "interfaces/xoba/XOBA.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace pyx {

namespace {

const char* const kId = "SimulationEngine";
const char* const kSource = kEngineSource;

#define LIMITS_TRACE(...) ::pyx::trace(kId, kSource, __LINE__, __VA_ARGS__)

bool singleThreaded()
{
    return KVEnvironmentVariables::is_env_present_nothrow("HALDOR_VALIDATION_DSO_SINGLE_THREADED");
}

// A failing clock counts as no time spent.
uint64_t cpuMicros()
{
    vq::CpuTimes t{0, 0};
    if (vq::get_cpu_time_us(&t) != 0)
        return 0;
    return t.userMicros + t.systemMicros;
}

uint64_t wallMicros()
{
    uint64_t w = 0;
    if (vq::get_wall_time_us(&w) != 0)
        return 0;
    return w;
}

double secondsBetween(uint64_t before, uint64_t after) { return after > before ? (after - before) / 1e6 : 0.0; }

} // namespace

EngineLimits::EngineLimits(SimulationEngine& e) : engine(e) { vq::Event::init(&m_limitEvent, true, false); }

EngineLimits::~EngineLimits() { vq::Event::destroy(&m_limitEvent); }

void EngineLimits::initCpuTimeLimits()
{
    if (singleThreaded())
        return;
    LIMITS_TRACE("initCpuTimeLimits()");
    if (m_limitThread.joinable())
        return;
    // Through the virtual call, so a derived engine may replace the body.
    m_limitThread = std::thread([this] { engine.runThread(); });
    // Named here, so the name is there once the start step returns.
    pthread_t handle = m_limitThread.native_handle();
    vq::setThreadName(&handle, "KV CPUTimeLimit");
}

void EngineLimits::runLimitLoop()
{
    LIMITS_TRACE("runThread(): CPU time=%g, Run time=%g", m_cpuLimit.load(), m_runLimit.load());
    const bool cpuSet = m_cpuLimit.load() >= 0.0;
    const bool runSet = m_runLimit.load() >= 0.0;
    if (!cpuSet && !runSet) {
        vq::Event::wait(&m_limitEvent);
        return;
    }
    const char* reason = nullptr;
    while (!reason) {
        const double cpuLeft = m_cpuLimit.load(), runLeft = m_runLimit.load();
        double smaller = cpuSet && runSet ? std::min(cpuLeft, runLeft) : cpuSet ? cpuLeft : runLeft;
        double ms = smaller * 1000.0;
        if (!(ms >= 100.0))
            ms = 100.0;
        if (ms > 4294967295.0)
            ms = 4294967295.0;
        const uint32_t timeoutMs = static_cast<uint32_t>(ms);
        const uint64_t cpuBefore = cpuMicros();
        const uint64_t wallBefore = wallMicros();
        if (vq::Event::timedWait(&m_limitEvent, timeoutMs) == 0)
            return;
        const uint64_t cpuAfter = cpuMicros();
        const uint64_t wallAfter = wallMicros();
        // One atomic step each: a value the host sets meanwhile is either
        // counted down from or replaces the remainder, never torn.
        const double cpuSpent = secondsBetween(cpuBefore, cpuAfter);
        const double runSpent = secondsBetween(wallBefore, wallAfter);
        const double cpuNow = cpuSet ? m_cpuLimit.fetch_sub(cpuSpent) - cpuSpent : -1.0;
        const double runNow = runSet ? m_runLimit.fetch_sub(runSpent) - runSpent : -1.0;
        if (cpuSet && cpuNow <= 0.0)
            reason = "CPU time has been exceeded.";
        else if (runSet && runNow <= 0.0)
            reason = "Run time has been exceeded.";
    }
    if (pyx_has_report_handler()) {
        pyx_report_handler_if* h = pyx_get_curr_report_handler();
        if (h->get_verbosity() > 199)
            h->report_info("Simulation is stopping. Reason", kSource, __LINE__, "%s", reason);
    }
    // The limit thread does not call stopSimulation itself:
    // the subsystems' interrupt is model code, which runs on the simulation
    // thread only: the stop is posted there (as a stop, so a wait in the
    // middle of an instruction serves it). A stop already under way rejects
    // the event.
    if (!engine.isStopRequested())
        engine.runStopOnSimulationThread([this] {
            if (!engine.isStopRequested())
                engine.stopSimulation();
        });
    ++engine.m_errorCount;
}

void EngineLimits::endCpuTimeLimits(bool quiet)
{
    // A thread started before the variable appeared is still joined: an
    // unjoined thread would end the process.
    if (singleThreaded() && !m_limitThread.joinable())
        return;
    if (!quiet)
        LIMITS_TRACE("endCpuTimeLimits()");
    limitThreadEnd();
}

// Also the destruction's last resort: a running limit thread is never left
// behind the engine.
void EngineLimits::limitThreadEnd()
{
    if (!m_limitThread.joinable())
        return;
    vq::Event::signal(&m_limitEvent);
    if (m_limitThread.get_id() == std::this_thread::get_id()) {
        m_limitThread.detach();
        return;
    }
    m_limitThread.join();
}

void EngineLimits::startCycleLimitedRun()
{
    const uint64_t cycleLimit = m_cycleLimit.load();
    LIMITS_TRACE("startCycleLimitedRun(): limit=%llu", static_cast<unsigned long long>(cycleLimit));
    std::string name;
    bool found = false;
    engine.m_targetManager.walkTargets([&](const mdlapi::XOBATargetInfo_t& info, mdlapi::XOBA*) {
        if (!found && info.executesSoftware) {
            found = true;
            name.assign(info.instanceName, strnlen(info.instanceName, sizeof info.instanceName));
        }
    });
    mdlapi::XOBA* xoba = nullptr;
    if (found) {
        const auto it = engine.m_xobaMap.find(name);
        if (it != engine.m_xobaMap.end() && it->second)
            xoba = static_cast<mdlapi::XOBA*>(it->second->ObtainInterface("mdlapi.XOBA2", 0, nullptr));
    }
    if (!xoba) {
        std::cerr << "Warning: --cycle-limit: target not found.\n"
                     "         simulation will run with unlimited cycles.\n";
        engine.xobaExecPortRun();
        return;
    }
    if (cycleLimit > 4294967295ull) {
        const std::string command = "Orrery-Step64:" + std::to_string(cycleLimit);
        const mdlapi::XOBAReturn_t r =
            xoba->XOBAXfaceBypass(static_cast<uint32_t>(command.size()), command.c_str(), 0, nullptr);
        if (r != mdlapi::XOBA_STATUS_OK) {
            if (r == 2)
                std::cerr << "Model does not support cyclelimit >= 2^32.\n";
            std::cerr << "Fatal Error: XOBAXfaceBypass(..) returned error.\n" << std::flush;
        }
        return;
    }
    if (xoba->XOBAExecSingleStep(static_cast<uint32_t>(cycleLimit), 1, 0) != mdlapi::XOBA_STATUS_OK)
        std::cerr << "Fatal Error: XOBAExecSingleStep(..) returned error.\n" << std::flush;
}

} // namespace pyx
