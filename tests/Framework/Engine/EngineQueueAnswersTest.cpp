// The engine's answers about marshalling (getProxyingOK through "xobaExec"),
// the pumping of its queue by synchronous threads, and the message fallback
// of "simExec" when nobody receives messages (each case in a child process).
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "component/Binding.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "tarvo/core/TarvoErrorCode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using pyxtest::child::check;
using pyxtest::child::inChild;

pyx::SimulationEngine* initialise(pyxtest::FakeSimControl& host)
{
    pyx::pyx_initialize("sim", &host);
    return pyx::SimulationEngine::instance();
}

// Answers on a thread of its own, optionally registered as synchronous first.
template <class F>
auto onThread(bool synchronous, F f)
{
    decltype(f()) result{};
    std::thread t([&] {
        if (synchronous)
            pyx::pyx_register_synchronous_thread(std::this_thread::get_id());
        result = f();
    });
    t.join();
    return result;
}

struct CountingEvent : vq::AsyncEvent {
    explicit CountingEvent(std::atomic<int>& c) : count(c) {}
    uint32_t run() override
    {
        ++count;
        delete this;
        return 0;
    }
    void reject() override { delete this; }
    std::atomic<int>& count;
};

} // namespace

// With marshalling on: false on the creating thread and on a registered
// synchronous thread, true on any other thread.
TEST(EngineProxying, AnswerFollowsTheCallingThreadWhileMarshalling)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::SimulationEngine* e = initialise(host);
        check(e->isMarshalling(), "marshalling on by default");
        vq::XOBAExecutionControlProtocolQuarn dbg;
        check(dbg.connectTo(e->lookupPort("xobaExec")), "connected");
        check(!dbg.getProxyingOK(), "creating thread: false");
        check(onThread(false, [&] { return dbg.getProxyingOK(); }), "other thread: true");
        // A started simulation changes nothing while marshalling is on.
        e->startDebug();
        check(onThread(false, [&] { return dbg.getProxyingOK(); }), "started, other thread: true");
        check(!dbg.getProxyingOK(), "started, creating thread: false");
        // Last: a later thread may be given the id of a registered one.
        check(!onThread(true, [&] { return dbg.getProxyingOK(); }), "registered thread: false");
    });
}

// With marshalling off, the answer is false on every thread while the
// simulation is started and neither ended nor asked to stop; otherwise the
// thread decides as with marshalling.
TEST(EngineProxying, AnswerWithoutMarshallingFollowsTheSimulationState)
{
    inChild([] {
        setenv("KV_PYX_DISABLE_XOBA_PROXYING", "1", 1);
        pyxtest::FakeSimControl host;
        pyx::SimulationEngine* e = initialise(host);
        check(!e->isMarshalling(), "marshalling off");
        vq::XOBAExecutionControlProtocolQuarn dbg;
        check(dbg.connectTo(e->lookupPort("xobaExec")), "connected");
        auto other = [&] { return onThread(false, [&] { return dbg.getProxyingOK(); }); };
        check(other(), "not started: other thread true");
        check(!dbg.getProxyingOK(), "not started: creating thread false");
        e->startDebug(); // the start step's debug start marks the simulation started
        check(!other(), "started: other thread false");
        check(!dbg.getProxyingOK(), "started: creating thread false");
        e->requestStop();
        check(other(), "stop requested: other thread true");
        check(!dbg.getProxyingOK(), "stop requested: creating thread false");
    });
}

// A thread that is not synchronous has no queue to pump: it is refused and
// nothing is processed. A synchronous thread processes every queued event.
TEST(EngineQueuePump, OnlySynchronousThreadsProcessAndEveryQueuedEventRuns)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::SimulationEngine* e = initialise(host);
        std::atomic<int> ran{0};
        for (int i = 0; i < 3; ++i)
            e->postEvent(new CountingEvent(ran));
        for (bool wait : {true, false}) {
            const auto code = onThread(false, [&] { return e->processPendingMessages(wait); });
            check(code == tarvo::r0main::E_current_thread_does_not_have_a_message_queue,
                  std::string("unregistered thread refused, wait=") + (wait ? "true" : "false"));
        }
        check(ran == 0, "nothing processed by the refused calls");
        // A registered thread, waiting: the queue is not empty, every event runs.
        const auto code = onThread(true, [&] { return e->processPendingMessages(true); });
        check(code == tarvo::r0main::E_ok, "registered thread: E_ok");
        check(ran == 3, "all three queued events ran, got " + std::to_string(ran.load()));
        // Events queued while a synchronous thread pumps are run by it.
        std::atomic<bool> stop{false};
        std::thread pump([&] {
            pyx::pyx_register_synchronous_thread(std::this_thread::get_id());
            while (!stop)
                e->processPendingMessages(true);
        });
        for (int i = 0; i < 5; ++i) {
            e->postEvent(new CountingEvent(ran));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int i = 0; i < 1000 && ran < 8; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        check(ran == 8, "events posted during the pumping ran, got " + std::to_string(ran.load()));
        stop = true;
        // wakes a pump that waits for the queue
        e->postEvent(new CountingEvent(ran));
        pump.join();
    });
}

// No simulation callback and no bound callbackMessage: the message goes to
// the standard output between two line breaks; once a debugger binds
// callbackMessage, there instead.
TEST(EngineSimMessage, FallbackToStandardOutputBetweenLineBreaks)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::SimulationEngine* e = initialise(host);
        vq::SimExecutionControlProtocolQuarn component;
        check(component.connectTo(e->lookupPort("simExec")), "component connected");
        testing::internal::CaptureStdout();
        component.simMessage("nobody listens");
        const std::string out = testing::internal::GetCapturedStdout();
        check(out == "\nnobody listens\n", "standard output: '" + out + "'");

        struct Debugger {
            void onMessage(const std::string& text) { got.push_back(text); }
            std::vector<std::string> got;
        } debugger;
        vq::XOBAExecutionControlProtocolQuarn dbg;
        dbg.callbackMessage.addBinding(vq::Binding(&debugger, &Debugger::onMessage));
        check(dbg.connectTo(e->lookupPort("xobaExec")), "debugger connected");
        testing::internal::CaptureStdout();
        component.simMessage("for the debugger");
        const std::string after = testing::internal::GetCapturedStdout();
        check(after.empty(), "nothing on the standard output: '" + after + "'");
        check(debugger.got == std::vector<std::string>{"for the debugger"}, "callbackMessage got it");
    });
}
