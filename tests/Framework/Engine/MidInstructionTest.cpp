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

#include <gtest/gtest.h>

#include <cstdlib>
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
struct Receiver : tarvo::r0main::TarvoInterface {
    void tarvoHandleMessage(const uint64_t* message) override
    {
        tarvo::r0main::TarvoReceivedRequest request(message);
        served.push_back(std::to_string(request.callerInstId()) + ":" + request.method);
    }
    std::vector<std::string> served;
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

} // namespace

// The rule on the engine's queue alone: while the simulation runs (the
// pumping thread is inside an instruction) reads and the answers a wait
// needs are served, a change is held with the later reads of its caller;
// at a stopped point everything runs, in order.
TEST(EngineDuringAWait, ReadsAndAnswersRunChangesWaitInOrder)
{
    pyxtest::child::inChild([] {
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        Receiver receiver;
        bool stopped = false;
        std::thread client([&] {
            uint32_t seq = 0;
            const std::vector<std::pair<std::string, uint64_t>> sent = {
                {"resource_read", 7},
                {"resource_write", 7},
                {"resource_read", 7},
                {"memory_read", 8},
                {"checkpoint_restore", 8},
                {"semihosting_return", 7},
                {"instance_ping", 9},
                {"simulation_reset", 9},
                {"instanceRegistry_registerInstance", 0},
                {"ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED", 9},
                {"instanceRegistry_unregisterInstance", 9}};
            for (const auto& [method, caller] : sent) {
                const std::vector<uint64_t> w = requestWords(method, caller, ++seq);
                engine->deliverMessage(&receiver, 2, w.data());
            }
            engine->runStopOnSimulationThread([&] { stopped = true; });
        });
        client.join();
        host.running = true;
        check(engine->processPendingMessages(false) == tarvo::r0main::E_ok, "pumped");
        // A client that left (its streams go) ends a wait too.
        const std::vector<std::string> duringWait = {"7:resource_read",
                                                     "8:memory_read",
                                                     "7:semihosting_return",
                                                     "9:instance_ping",
                                                     "0:instanceRegistry_registerInstance",
                                                     "9:ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED",
                                                     "9:instanceRegistry_unregisterInstance"};
        check(receiver.served == duringWait, "only reads and answers while running");
        check(stopped, "a stop runs during the wait");
        host.running = false;
        engine->processPendingMessages(false);
        std::vector<std::string> all = duringWait;
        for (const char* later : {"7:resource_write", "7:resource_read", "8:checkpoint_restore", "9:simulation_reset"})
            all.push_back(later);
        check(receiver.served == all, "the held ones follow in order at a stopped point");
    });
}
