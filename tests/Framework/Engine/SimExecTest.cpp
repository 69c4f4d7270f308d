// The engine's "simExec" and "xobaExec" handlers as a component and a
// debugger reach them: through a port connected to the engine's published
// port, one engine per child process.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/FakeHost.h"
#include "component/protocols/Runnable.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "interfaces/xoba/XOBABroker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using pyxtest::child::check;
using pyxtest::child::inChild;

struct SimulationCallback : mdlapi::XOBASimulationCallback {
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void simMessage(const char* text) override { seen.push_back(std::string("message ") + text); }
    void simShutdown() override { seen.push_back("shutdown"); }
    void simKilled() override { seen.push_back("killed"); }
    std::vector<std::string> seen;
};

// A component's side of the engine's simExec port.
struct Component {
    explicit Component(pyx::SimulationEngine* e)
    {
        check(port.connectTo(e->lookupPort("simExec")), "connected to simExec");
    }
    vq::SimExecutionControlProtocolQuarn port;
};

// The flags of one callback entry: message, shutdown, killed.
struct Case {
    const char* what;
    bool registered;
    char flags[3];
};

// Runs body in a child with an engine on a fake host, the case's callback
// registered (or not) and a component connected to the engine's port.
template <class Body>
void inEngine(const Case& c, Body body)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        SimulationCallback cb;
        if (c.registered)
            e->addSimulationCallback(&cb, c.flags);
        Component comp(e);
        body(e, host, cb, comp);
    });
}

} // namespace

// A shutdown notice ends the simulation only when no simulation callback is
// registered; a registered one hears of it only with its shutdown flag.
TEST(EngineSimExec, ShutdownWithAndWithoutCallbacks)
{
    const Case cases[] = {
        {"no callbacks", false, {0, 0, 0}},
        {"callback without the shutdown flag", true, {1, 0, 1}},
        {"callback with the shutdown flag", true, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inEngine(c,
                 [&](pyx::SimulationEngine* e, pyxtest::FakeSimControl& host, SimulationCallback& cb, Component& comp) {
                     comp.port.simShutdown();
                     check(e->isStopRequested() == !c.registered, "end requested only without callbacks");
                     check(host.ends.load() == (c.registered ? 0 : 1), "host asked to end");
                     check(cb.seen == (c.flags[1] ? std::vector<std::string>{"shutdown"} : std::vector<std::string>{}),
                           "shutdown callback by its flag");
                 });
    }
}

// A simulation message goes to the callbacks with their message flag; with
// no callback and no bound message callback it is written between two line
// breaks.
TEST(EngineSimExec, MessageGoesToTheCallbacksOrFallsBackToTheOutput)
{
    const Case cases[] = {
        {"no callbacks", false, {0, 0, 0}},
        {"callback with the message flag", true, {1, 0, 0}},
        {"callback without the message flag", true, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inEngine(c, [&](pyx::SimulationEngine* e, pyxtest::FakeSimControl&, SimulationCallback& cb, Component& comp) {
            testing::internal::CaptureStdout();
            comp.port.simMessage("core0 says hello");
            const std::string out = testing::internal::GetCapturedStdout();
            check(out == (c.registered ? "" : "\ncore0 says hello\n"), "standard output: '" + out + "'");
            check(cb.seen ==
                      (c.flags[0] ? std::vector<std::string>{"message core0 says hello"} : std::vector<std::string>{}),
                  "message callback by its flag");
            check(!e->isStopRequested(), "a message does not end the simulation");
        });
    }
}

// A killed notice reaches the callbacks with their killed flag and ends the
// simulation with or without callbacks.
TEST(EngineSimExec, KilledEndsTheSimulationWithOrWithoutCallbacks)
{
    const Case cases[] = {
        {"no callbacks", false, {0, 0, 0}},
        {"callback with the killed flag", true, {0, 0, 1}},
        {"callback without the killed flag", true, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inEngine(c,
                 [&](pyx::SimulationEngine* e, pyxtest::FakeSimControl& host, SimulationCallback& cb, Component& comp) {
                     comp.port.simKilled();
                     check(e->isStopRequested(), "end requested");
                     check(host.ends.load() == 1, "host asked to end once");
                     check(cb.seen == (c.flags[2] ? std::vector<std::string>{"killed"} : std::vector<std::string>{}),
                           "killed callback by its flag");
                 });
    }
}

// stop and stopAndFatalError ask the debug-target controller to stop (with
// no targets the host is stopped at once); the fatal one also reports the
// text under the engine's name.
TEST(EngineSimExec, StopAndStopAndFatalError)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        Component comp(e);
        comp.port.stop();
        check(host.stops.load() == 1, "host stopped");
        check(!e->isStopRequested(), "a stop is not an end");
        comp.port.stopAndFatalError("disk on fire");
        check(host.stops.load() == 2, "host stopped again");
        check(host.handler.has("FATAL|sim|disk on fire"), "fatal report under the engine's name");
        check(host.handler.count("TRACE|SimulationEngine|simExecPortStop()") == 2, "both traced as simExecPortStop()");
    });
}

// The XOBA port: a step of cycles is not supported; the execution mode is
// the host's run state.
TEST(EngineSimExec, StepCycleIsRefusedAndExecModeFollowsTheHost)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        vq::XOBAExecutionControlProtocolQuarn debugger;
        check(debugger.connectTo(e->lookupPort("xobaExec")), "connected to xobaExec");
        check(debugger.stepCycle(100) == mdlapi::XOBA_STATUS_CmdNotSupported, "stepCycle not supported");
        check(debugger.getExecMode() == 0, "not running: 0");
        host.running = true;
        check(debugger.getExecMode() == 1, "running: 1");
        host.running = false;
        check(debugger.getExecMode() == 0, "stopped again: 0");
    });
}

namespace {
struct CountingRunnable : vq::Runnable {
    mdlapi::XOBAReturn_t run() override
    {
        ++runs;
        return mdlapi::XOBA_STATUS_OK;
    }
    std::atomic<int> runs{0};
};
} // namespace

// getProxyingOK: false on a synchronous thread (the creating one, or one
// registered), true on any other; with marshalling off, false once the
// simulation has started.
TEST(EngineMarshalling, ProxyingOkAnswers)
{
    for (const bool marshalling : {true, false}) {
        SCOPED_TRACE(marshalling ? "marshalling" : "marshalling off");
        inChild([&] {
            if (!marshalling)
                setenv("KV_PYX_DISABLE_XOBA_PROXYING", "1", 1);
            // Outlives the body: the engine and its threads keep using it until the child ends.
            static pyxtest::FakeSimControl host;
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
            vq::XOBAExecutionControlProtocolQuarn debugger;
            check(debugger.connectTo(e->lookupPort("xobaExec")), "connected to xobaExec");
            check(!debugger.getProxyingOK(), "the creating thread is synchronous");
            bool other = false, registered = true;
            std::thread([&] {
                other = debugger.getProxyingOK();
                pyx::pyx_register_synchronous_thread(std::this_thread::get_id());
                registered = debugger.getProxyingOK();
            }).join();
            check(other, "another thread is marshalled");
            check(!registered, "a registered thread is not");
            // the start step (no subsystems): the simulation has started
            e->reset(nullptr);
            bool started = false;
            std::thread([&] { started = debugger.getProxyingOK(); }).join();
            check(started == marshalling, "after the start: marshalled unless marshalling is off");
        });
    }
}

// processPendingMessages: refused on a thread that is not synchronous; with
// wait on the simulation thread it runs what another thread queued.
TEST(EngineMarshalling, ProcessPendingMessagesRunsTheQueue)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        tarvo::r0main::TarvoErrorCode fromOther = tarvo::r0main::E_ok;
        std::thread([&] { fromOther = e->processPendingMessages(true); }).join();
        check(fromOther == tarvo::r0main::E_current_thread_does_not_have_a_message_queue, "unregistered thread");
        // before the start a debugger's runnable is queued for this thread
        CountingRunnable r;
        mdlapi::XOBAReturn_t status = mdlapi::XOBA_STATUS_GeneralError;
        std::thread debugger([&] { status = e->xobaExecPortRunRunnable(r); });
        tarvo::r0main::TarvoErrorCode pumped = tarvo::r0main::E_ok;
        for (int i = 0; i < 2000 && r.runs == 0; ++i)
            pumped = e->processPendingMessages(true);
        debugger.join();
        check(pumped == tarvo::r0main::E_ok, "pumped on the simulation thread");
        check(r.runs == 1, "the runnable ran once");
        check(status == mdlapi::XOBA_STATUS_OK, "the debugger learns it ran");
    });
}
