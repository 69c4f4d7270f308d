// State that a debugger's thread reads while the simulation thread changes
// it, through the real engine and host-written targets. Each case lets the
// two threads overlap with no ordering between them, so that the thread
// sanitizer (the suite runs under it in CI) sees any unguarded access.
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_xoba_target.h"
#include "Framework/pyx/XOBAFactory.h"
#include "interfaces/xoba/XOBA.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using pyxtest::child::check;
using pyxtest::child::inChild;

// Runs ask on a second thread until change has run on this one. The flags
// are relaxed on purpose: they order nothing, so only the locks and atomics
// of the code under test do.
void overlap(const std::function<void()>& ask, const std::function<void()>& change)
{
    std::atomic<bool> started{false}, done{false};
    std::thread debugger([&] {
        ask();
        started.store(true, std::memory_order_relaxed);
        while (!done.load(std::memory_order_relaxed))
            ask();
        ask();
    });
    while (!started.load(std::memory_order_relaxed))
        std::this_thread::yield();
    change();
    done.store(true, std::memory_order_relaxed);
    debugger.join();
}

} // namespace

// Whether a debugger's call must be marshalled depends on the reset step's
// progress, which the simulation thread writes.
TEST(DebuggerThreads, TheMarshallingDecisionReadsTheResetStepSafely)
{
    inChild([] {
        // Outlives the body: the engine and its threads keep using it until the child ends.
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        check(!engine->isStopRequested(), "no stop requested");
        bool deferred = false;
        overlap([&] { deferred = engine->mustDeferToSimulationThread() || deferred; }, [&] { engine->reset(nullptr); });
        check(deferred, "a debugger's call before the reset goes to the simulation thread");
    });
}

// A host target's information record is the manager's list entry too: the
// host describes the target while a debugger lists the targets.
TEST(DebuggerThreads, ListingTargetsWhileTheHostDescribesOne)
{
    inChild([] {
        // Outlives the body: the engine and its threads keep using it until the child ends.
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        pyx::pyx_xoba_target target("ToyCore", "sys.core", "Core", "1.0");
        mdlapi::XOBATargetInfo_t listed{};
        uint32_t count = 0;
        overlap([&] { engine->GetTargetInfos(0, 1, &listed, &count); },
                [&] {
                    target.add_group("core", "");
                    const uint32_t pc = target.add_register("pc", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
                    target.register_is_pc(pc);
                    mdlapi::XOBATargetInfo_t own{};
                    target.get_xoba()->XOBAGetTargetInfo(&own);
                    check(own.executesSoftware, "the target runs software once it has a PC");
                });
        check(count == 1 && listed.executesSoftware, "the list shows the record's last state");
    });
}

// A debugger asks a host target for its mode while the simulation thread
// advances the scheduler: the answer needs only the host's running flag.
TEST(DebuggerThreads, AHostTargetsModeNeedsOnlyTheRunningFlag)
{
    inChild([] {
        // Outlives the body: the engine and its threads keep using it until the child ends.
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::pyx_xoba_target target("ToyCore", "sys.core", "Core", "1.0");
        mdlapi::XOBA* xoba = target.get_xoba();
        uint32_t mode = 7;
        overlap([&] { xoba->XOBAExecGetMode(&mode); },
                [&] {
                    for (int i = 0; i < 1000; ++i)
                        ++host.scheduler.now;
                });
        check(mode == mdlapi::XOBA_EXECMODE_Stop, "a stopped simulation reports Stop");
    });
}

namespace {

// Records the thread that asks it to end the simulation.
class EndRecordingHost : public pyxtest::FakeSimControl {
public:
    using FakeSimControl::FakeSimControl;
    bool end_simulation() override
    {
        endThread = std::this_thread::get_id();
        return FakeSimControl::end_simulation();
    }
    std::atomic<std::thread::id> endThread{};
};

} // namespace

// A debugger's release with shutdown comes on its own thread (the remote
// server's dispatch, an in-process debugger): the stop, with the subsystems'
// interrupt and the host's end request, runs on the simulation thread when it
// serves its queue, never on the debugger's.
TEST(DebuggerThreads, AReleaseWithShutdownStopsOnTheSimulationThread)
{
    inChild([] {
        static EndRecordingHost host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        mdlapi::XOBASimulation* sim = engine->SelectSimulation(0, nullptr, nullptr, nullptr);
        check(sim != nullptr, "selected");
        std::thread debugger([&] { sim->Release(true); });
        debugger.join();
        check(host.ends == 0, "nothing ended on the debugger's thread");
        host.scheduler.runCallbacks();
        check(host.ends == 1, "the simulation thread ended it");
        check(host.endThread.load() == std::this_thread::get_id(), "on the simulation thread");
        check(engine->isStopRequested(), "the stop is requested");
    });
}

// The end step marks the shutdown while a debugger releases.
TEST(DebuggerThreads, AReleaseWhileTheEndStepMarksTheShutdown)
{
    inChild([] {
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        mdlapi::XOBASimulation* sim = engine->SelectSimulation(0, nullptr, nullptr, nullptr);
        check(sim != nullptr, "selected");
        overlap([&] { sim->Release(false); }, [&] { engine->setSimShutdown(true); });
        sim->Release(false);
        host.scheduler.runCallbacks();
        check(host.ends == 1, "the last release stopped, on the simulation thread");
    });
}

// The host sets the limits while the limit thread counts them down.
TEST(DebuggerThreads, TheHostSetsLimitsWhileTheLimitThreadCountsThemDown)
{
    inChild([] {
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        engine->setRunLimit(1000.0);
        engine->setCpuLimit(1000.0);
        engine->initCpuTimeLimits();
        // The limit thread wakes every 100 ms at the least.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(450);
        for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
            pyx::pyx_cpulimit(1000.0 + i % 7);
            pyx::pyx_timelimit(1000.0 + i % 5);
            check(engine->getRunLimit() > 900.0 && engine->getCpuLimit() > 900.0, "limits whole");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        engine->endCpuTimeLimits(true);
        check(engine->getErrorCount() == 0, "no limit reached");
    });
}

// An in-process debugger's factory sets simulation parameters from its own
// thread while the simulation thread reads them: the setting is done on the
// simulation thread, when it serves its queue, and the value is there once
// Instantiate returns.
TEST(DebuggerThreads, InstantiateSetsParametersOnTheSimulationThread)
{
    inChild([] {
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        mdlapi::XOBABroker* broker = pyx::CreateXOBABroker(
            "debugger", [] {}, [] {});
        mdlapi::XOBASimulationFactory* factory = nullptr;
        uint32_t n = 0;
        check(broker->GetSimulationFactories(0, 1, &factory, &n) == mdlapi::XOBA_STATUS_OK && n == 1, "factory");
        const std::string name = "TRACE.UnpredArchMsg.enable";
        std::vector<mdlapi::XOBAParameterInfo_t> infos(256);
        check(factory->GetParameterInfos(0, 256, infos.data(), &n) == mdlapi::XOBA_STATUS_OK, "infos");
        mdlapi::XOBAParameterValue_t values[2]{};
        values[0].parameterID = 0xFFFFFFFFu;
        values[1].parameterID = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < n; ++i)
            if (name == infos[i].name) {
                values[0].parameterID = infos[i].id;
                values[0].dataType = infos[i].dataType;
                values[0].intValue = 1;
            }
        check(values[0].parameterID != 0xFFFFFFFFu, "the parameter is listed");
        std::atomic<bool> done{false};
        std::thread debugger([&] {
            check(factory->Instantiate(values, nullptr, nullptr, nullptr) != nullptr, "instantiated");
            std::string value;
            check(engine->getParameter(name, value) && value == "true", "set once Instantiate returns: " + value);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::string value;
            engine->getParameter(name, value);
            host.scheduler.runCallbacks();
            std::this_thread::yield();
        }
        debugger.join();
    });
}

// A second stop signal that comes once the end step has released the host
// (whose scheduler may be going) asks nothing of it: the process ends by the
// signal at once.
TEST(DebuggerThreads, ASecondSignalAfterTheEndStepLeavesTheHostAlone)
{
    EXPECT_EXIT(
        {
            static pyxtest::FakeSimControl host(100);
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
            engine->end();
            // Before the signal thread starts, which then reads it.
            host.scheduler.onAddCallback = [] { std::_Exit(3); };
            pyx::pyx_install_stop_signal_handling();
            kill(getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::_Exit(4);
        },
        testing::KilledBySignal(SIGINT), "");
}
