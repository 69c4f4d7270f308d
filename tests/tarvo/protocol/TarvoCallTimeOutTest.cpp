// A call ends at its time-out also on a thread that serves a message queue
// while it waits: the simulation thread of the real engine, whose queue
// answers E_ok every 10 ms. The engine is one per process: each case runs in
// a child process, watched so that a call that never ends fails the case.
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "support/ChildCase.h"
#include "support/TarvoSilentPeer.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace tarvo::r0main;

using pyxtest::expect;

using SilentPeer = pyxtest::TarvoSilentPeer;
using Outcome = pyxtest::SilentCallOutcome;

// In a child: the engine, a silent peer and a caller on the engine's
// simulation thread (the one that created it), whose queue is served while
// the caller waits.
void runWithEngine(void (*body)(SilentPeer&, TarvoInstance&))
{
    // A wait that never ends fails the case instead of holding it.
    pyxtest::runInChild(30, "the call did not end", [body] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        TarvoConnectionInterface* gi = engine->getTarvoConnectionInterface();
        // The wait goes through the queue: this thread has one, and it
        // answers E_ok whether or not a message came.
        expect(gi->processQueuedMessages(true) == E_ok, "the simulation thread serves a message queue");
        SilentPeer peer(gi);
        TarvoInstance caller(gi, "test.caller", TarvoInstance::THROW_ON_ERROR);
        body(peer, caller);
        expect(caller.callContext.pendingRequests.size() == 0, "no request is left waiting");
    });
}

} // namespace

TEST(TarvoCallTimeOut, EndsOnTheSimulationThreadAtItsOwnTimeOut)
{
    runWithEngine([](SilentPeer& peer, TarvoInstance& caller) {
        const Outcome o = pyxtest::callSilent(caller, peer.instance.getInstId(), 0.3, true);
        expect(peer.taken == 1, "the peer got the request");
        expect(o.code == E_timeout, "ends with E_timeout, not " + errorCodeToString(o.code));
        expect(o.seconds >= 0.25 && o.seconds < 10, "ends at its time-out: " + std::to_string(o.seconds) + " s");
    });
}

TEST(TarvoCallTimeOut, ACallWithoutATimeOutEndsAtTheDefault)
{
    runWithEngine([](SilentPeer& peer, TarvoInstance& caller) {
        // The library's default holds every call that names none.
        expect(caller.callContext.defaultTimeoutSeconds == TarvoCallContext::kDefaultCallTimeoutSeconds,
               "the default is the library's");
        expect(TarvoCallContext::kDefaultCallTimeoutSeconds == 60, "60 s");
        caller.callContext.defaultTimeoutSeconds = 0.3;
        const Outcome o = pyxtest::callSilent(caller, peer.instance.getInstId(), 0, true);
        expect(o.code == E_timeout, "ends with E_timeout, not " + errorCodeToString(o.code));
        expect(o.seconds >= 0.25 && o.seconds < 10, "ends at the default: " + std::to_string(o.seconds) + " s");
        // A default not above 0 stands for the library's, not for no end.
        caller.callContext.defaultTimeoutSeconds = 0;
        TarvoCallRequest request;
        request.beginRequest("test_neverAnswer", peer.instance.getInstId());
        peer.lastId = 0;
        std::thread answer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            uint64_t id = 0;
            while ((id = peer.lastId.load()) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const uint64_t reply[] = {0xE220000000000005, id, id >> 32, 0, 7};
            caller.callContext.pendingRequests.tarvoHandleMessage(reply);
        });
        bool ok = false;
        try {
            ok = caller.callContext.callFunction(request, true);
        } catch (const TarvoErrorException& e) {
            expect(false, "a late answer within the default: " + e.toString());
        }
        answer.join();
        expect(ok, "answered within the default");
    });
}
