// What the engine serves while the simulation thread waits in the middle of
// an instruction: a second client's read is answered, its PC write or
// checkpoint restore waits until the instruction is over (Python clients
// against the sample platform on the real kernel, and the queue's rule on
// its own).
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "support/RunCommand.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoWaitScope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
TEST(EngineDuringAWait, AChangeFromAnotherClientWaitsForTheInstruction)
{
    for (const char* change : {"write", "restore"}) {
        SCOPED_TRACE(change);
        char dir[] = "/tmp/pyx_midinst_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "timeout 180 " + pyxtest::pythonPeer("tarvo_mid_instruction.py") + " " + change + " " +
                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " +
                pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/hello.elf") + " " + pyxtest::shellQuote(dir),
            true);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("OK 4"), std::string::npos) << r.output;
        pyxtest::runCommand("rm -rf " + pyxtest::shellQuote(dir));
    }
}
#endif

namespace {

using pyxtest::child::check;

// Receives the engine's queued messages and notes "caller:method" of each.
// The request named nestedMethod waits in turn (for instance 99, whose
// answer never comes) and pumps the queue once, noting what that pump served.
struct Receiver : tarvo::r0main::TarvoInterface {
    void tarvoHandleMessage(const uint64_t* message) override
    {
        tarvo::r0main::TarvoReceivedRequest request(message);
        served.push_back(std::to_string(request.callerInstId()) + ":" + request.method);
        if (request.method != nestedMethod)
            return;
        const size_t before = served.size();
        {
            tarvo::r0main::TarvoWaitScope inner(99);
            (void)pyx::SimulationEngine::instance()->processPendingMessages(false);
        }
        duringInner.assign(served.begin() + static_cast<std::ptrdiff_t>(before), served.end());
    }
    std::string nestedMethod;
    std::vector<std::string> served;
    std::vector<std::string> duringInner;
};

std::vector<uint64_t> requestWords(const std::string& method, uint64_t caller, uint32_t seq)
{
    tarvo::r0main::TarvoRequest r;
    r.beginRequest(method, 2);
    {
        auto p = r.params();
    }
    r.open.isNotification = false;
    tarvo::r0main::finishRequest(r.open);
    std::vector<uint64_t> w(r.message.begin, r.message.end);
    w[1] = caller << 32 | seq;
    return w;
}

// Delivers each "caller:method" from a thread the engine marshals (so each
// is queued), then runs after there.
void deliverFromAClient(pyx::SimulationEngine* engine, Receiver& receiver, const std::vector<std::string>& sent,
                        const std::function<void()>& after = {})
{
    std::thread client([&] {
        uint32_t seq = 0;
        for (const std::string& what : sent) {
            const size_t colon = what.find(':');
            const std::vector<uint64_t> w =
                requestWords(what.substr(colon + 1), std::stoull(what.substr(0, colon)), ++seq);
            engine->deliverMessage(&receiver, 2, w.data());
        }
        if (after)
            after();
    });
    client.join();
}

} // namespace

// The rule on the engine's queue alone: while the simulation runs (the
// pumping thread is inside an instruction) reads and the requests of the
// client the wait is for (5 here, as for a semihosting call offered to it:
// its buffer write, then its return) are served, and so are all requests of
// a client that sends what ends a wait (7: its change lands before its
// return); another client's change is held, and with it every later request
// of that client: none overtakes its own earlier one. At a stopped point the
// held ones follow in order.
TEST(EngineDuringAWait, ReadsAndAnswersRunChangesWaitInOrder)
{
    pyxtest::child::inChild([] {
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        Receiver receiver;
        bool stopped = false;
        // caller:method in the order sent, and whether it is served during the wait.
        const std::vector<std::pair<std::string, bool>> sent = {
            {"7:resource_read", true},
            {"7:resource_write", true},
            {"7:resource_read", true},
            {"8:memory_read", true},
            {"8:checkpoint_restore", false},
            {"7:semihosting_return", true},
            {"5:memory_write", true},
            {"9:instance_ping", true},
            {"9:simulation_reset", false},
            {"0:instanceRegistry_registerInstance", true},
            {"5:semihosting_return", true},
            {"9:ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED", false},
            {"9:instanceRegistry_unregisterInstance", false},
            {"0:instanceRegistry_unregisterInstance", true}};
        std::vector<std::string> names;
        for (const auto& [what, duringWait] : sent)
            names.push_back(what);
        deliverFromAClient(engine, receiver, names,
                           [&] { engine->runStopOnSimulationThread([&] { stopped = true; }); });
        host.running = true;
        {
            // The wait of a semihosting call offered to 5: what ends it
            // (a return) makes its sender take part.
            tarvo::r0main::TarvoWaitScope waitFor(5, tarvo::r0main::TarvoWaitKind::callExtension);
            check(engine->processPendingMessages(false) == tarvo::r0main::E_ok, "pumped");
        }
        std::vector<std::string> duringWait, all;
        for (const auto& [what, served] : sent)
            if (served)
                duringWait.push_back(what);
        all = duringWait;
        for (const auto& [what, served] : sent)
            if (!served)
                all.push_back(what);
        check(receiver.served == duringWait, "reads, answers and the awaited client's requests while running");
        check(stopped, "a stop runs during the wait");
        // Outside the wait for it, 5's change is held like any other.
        host.running = false;
        engine->processPendingMessages(false);
        check(receiver.served == all, "the held ones follow in order at a stopped point");
        receiver.served.clear();
        host.running = true;
        deliverFromAClient(engine, receiver, {"5:memory_write"});
        engine->processPendingMessages(false);
        check(receiver.served.empty(), "the change of a client no wait is for is held");
        host.running = false;
        engine->processPendingMessages(false);
        check(receiver.served == std::vector<std::string>{"5:memory_write"}, "and served between instructions");
    });
}

// A wait inside a wait, on the queue alone: while a semihosting read waits
// for 5, client 7's registration waits in turn (for 99). Nothing 7 sent
// after it, not even the input that ends the read around it, is served
// before the registration ends; a bystander's read is. Then 7's write and
// input follow, in order, while the read still waits: 7 takes part in it.
TEST(EngineDuringAWait, ARequestThatWaitsHoldsWhatItsConnectionSentAfterIt)
{
    pyxtest::child::inChild([] {
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        Receiver receiver;
        receiver.nestedMethod = "instanceRegistry_registerInstance";
        deliverFromAClient(engine, receiver,
                           {"7:instanceRegistry_registerInstance", "7:memory_write", "9:memory_read",
                            "7:semihosting_provideInputData"});
        host.running = true;
        {
            const std::vector<uint64_t> asked{5};
            tarvo::r0main::TarvoWaitScope read(asked, tarvo::r0main::TarvoWaitKind::semihostingRead);
            check(engine->processPendingMessages(false) == tarvo::r0main::E_ok, "pumped");
        }
        check(receiver.duringInner == std::vector<std::string>{"9:memory_read"},
              "only the bystander's read while 7's registration waits");
        check(receiver.served ==
                  std::vector<std::string>{"7:instanceRegistry_registerInstance", "9:memory_read", "7:memory_write",
                                           "7:semihosting_provideInputData"},
              "7's write and input after its registration, during the read");
        host.running = false;
    });
}
