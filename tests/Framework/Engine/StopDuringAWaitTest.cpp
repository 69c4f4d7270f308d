// A stop ends a call that the simulation thread makes while it waits for an
// answer that never comes: at once, not at the call's time-out. The engine is
// one per process: each case runs in a child process, watched so that a call
// that never ends fails the case.
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "support/ChildCase.h"
#include "support/TarvoSilentPeer.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace tarvo::r0main;

using pyxtest::expect;

using SilentPeer = pyxtest::TarvoSilentPeer;
using Outcome = pyxtest::SilentCallOutcome;
// A time-out far beyond the case's watchdog.
constexpr double kFarBeyondTheWatchdog = 600;

} // namespace

// The stop comes from another thread, as a signal's or a limit's does, while
// the simulation thread waits; a call made after it does not wait at all.
TEST(EngineStopDuringAWait, AStopEndsTheWaitOfACallAtOnce)
{
    pyxtest::runInChild(30, "the call did not end", [] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        TarvoConnectionInterface* gi = engine->getTarvoConnectionInterface();
        expect(gi->processQueuedMessages(false) == E_ok, "before the stop the queue answers E_ok");
        SilentPeer peer(gi);
        TarvoInstance caller(gi, "test.caller", TarvoInstance::THROW_ON_ERROR);
        std::thread stopper([engine] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            engine->runStopOnSimulationThread([engine] { engine->requestStop(); });
        });
        const Outcome held = pyxtest::callSilent(caller, peer.instance.getInstId(), kFarBeyondTheWatchdog, false);
        stopper.join();
        expect(peer.taken == 1, "the peer got the request");
        expect(held.code == E_operation_interrupted,
               "the stop ends the wait with E_operation_interrupted, not " + errorCodeToString(held.code));
        expect(held.seconds >= 0.25 && held.seconds < 5,
               "the wait ends at the stop: " + std::to_string(held.seconds) + " s");
        expect(engine->isStopRequested(), "the stop was served during the wait");
        const Outcome later = pyxtest::callSilent(caller, peer.instance.getInstId(), kFarBeyondTheWatchdog, false);
        expect(later.code == E_operation_interrupted,
               "a call after the stop: E_operation_interrupted, not " + errorCodeToString(later.code));
        expect(later.seconds < 1, "a call after the stop waits for nothing: " + std::to_string(later.seconds));
        expect(gi->processQueuedMessages(true) == E_operation_interrupted,
               "after the stop the queue answers E_operation_interrupted");
        expect(caller.callContext.pendingRequests.size() == 0, "no request is left waiting");
    });
}
