// A call ends at its time-out also on a thread that serves a message queue
// while it waits: the simulation thread of the real engine, whose queue
// answers E_ok every 10 ms. The engine is one per process: each case runs in
// a child process, watched so that a call that never ends fails the case.
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "support/ChildCase.h"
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
using Clock = std::chrono::steady_clock;

using pyxtest::expect;

// Takes every request and answers none, as a peer that fell silent.
struct SilentPeer {
    explicit SilentPeer(TarvoConnectionInterface* gi) : instance(gi, "test.silent", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_neverAnswer", &SilentPeer::take, "{}", "SilentPeer");
    }
    void take(TarvoReceivedRequest& request)
    {
        ++taken;
        lastId = request.requestId();
    }
    TarvoInstance instance;
    int taken = 0;
    std::atomic<uint64_t> lastId{0};
};

// The error code the call ends with (E_ok when it returned) and its duration.
struct Outcome {
    TarvoErrorCode code = E_ok;
    double seconds = 0;
};

Outcome callSilent(TarvoInstance& caller, uint64_t target, double timeoutSeconds)
{
    TarvoCallRequest request;
    request.beginRequest("test_neverAnswer", target);
    Outcome out;
    const auto start = Clock::now();
    try {
        caller.callContext.callFunction(request, true, timeoutSeconds);
    } catch (const TarvoErrorException& e) {
        out.code = e.errorCode;
    }
    out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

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
        const Outcome o = callSilent(caller, peer.instance.getInstId(), 0.3);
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
        const Outcome o = callSilent(caller, peer.instance.getInstId(), 0);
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
