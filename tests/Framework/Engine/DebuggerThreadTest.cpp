// State that a debugger's thread reads while the simulation thread changes
// it, through the real engine and host-written targets. Each case lets the
// two threads overlap with no ordering between them, so that the thread
// sanitizer (the suite runs under it in CI) sees any unguarded access.
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_xoba_target.h"
#include "interfaces/xoba/XOBA.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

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
