// Run state from simulation-time events, and the run, stop and wait
// operations against a stand-in for instance 1 that offers the simulation
// time as the engine's does.
#include "InProcessTestSupport.h"

#include "support/TarvoSimulationTimeStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tarvotest;
using pyxtest::TarvoSimulationTimeStandIn;

TEST(TarvoRunState, WaitForStoppedEndsAfterItsTimeOut)
{
    TarvoGlobalInstance gi;
    EXPECT_EQ(gi.getSimulationTicks(), 0u);
    TarvoSimulationTimeStandIn engine(gi);
    ASSERT_EQ(engine.instance.getInstId(), 1u);
    engine.ticks = 1234;
    EXPECT_EQ(gi.getSimulationTicks(), 1234u);
    // Time starts on request and never stops.
    engine.onRun = [&] {
        engine.report(true);
        return E_ok;
    };
    TarvoInstance client(&gi, "client.runner", TarvoInstance::THROW_ON_ERROR);
    EXPECT_TRUE(client.runSimulation(5.0));
    EXPECT_EQ(engine.runs, 1);
    EXPECT_TRUE(client.isSimulationRunning());
    // Running already: not asked again.
    EXPECT_TRUE(client.runSimulation(5.0));
    EXPECT_EQ(engine.runs, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.waitForSimulationStop(0.5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.45);
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(client.stopSimulation(0.2));
    EXPECT_EQ(engine.stops, 1);
}

TEST(TarvoRunState, EventsSetTheSeenFlags)
{
    TarvoGlobalInstance gi;
    TarvoSimulationTimeStandIn engine(gi);
    TarvoInstance client(&gi, "client.flags", TarvoInstance::THROW_ON_ERROR);
    // Tracking starts with the state instance 1 reports.
    engine.running = true;
    EXPECT_TRUE(client.isSimulationRunning());
    engine.report(false);
    EXPECT_TRUE(client.stopSeen);
    EXPECT_FALSE(client.runSeen);
    EXPECT_FALSE(client.isSimulationRunning());
    EXPECT_TRUE(client.waitForSimulationStop(0.1));
    engine.report(true);
    EXPECT_TRUE(client.runSeen);
    EXPECT_TRUE(client.isSimulationRunning());
    EXPECT_TRUE(client.waitForSimulationRun(0.1));
    client.clearRunSeen();
    EXPECT_FALSE(client.runSeen);
    // The truth value of the field, and a missing field, as other sources may send them.
    std::string message;
    TarvoInstance::EventFields fields;
    fields["RUNNING"] = TarvoValue::makeString("no");
    client.onSimulationTimeEvent(0, fields, 0, 1, false, message);
    EXPECT_FALSE(client.isSimulationRunning());
    fields["RUNNING"] = TarvoValue::makeU64(2);
    client.onSimulationTimeEvent(0, fields, 0, 1, false, message);
    EXPECT_TRUE(client.isSimulationRunning());
    client.onSimulationTimeEvent(0, {}, 0, 1, false, message);
    EXPECT_FALSE(client.isSimulationRunning());
}

// The run-state operations follow instance 1's simulation-time event; when
// its stream cannot be made, each of them raises the failure and the stream
// id stays unset.
TEST(TarvoRunState, WithoutTheSimulationTimeStreamTheOperationsRaise)
{
    struct Silent {
        explicit Silent(TarvoGlobalInstance& gi) : instance(&gi, "framework.SimulationEngine", 0) {}
        TarvoInstance instance;
    };
    struct Case {
        const char* name;
        bool withInstanceOne;
    };
    for (const Case c : {Case{"no instance 1", false}, Case{"instance 1 without the event source", true}}) {
        TarvoGlobalInstance gi;
        std::unique_ptr<Silent> one;
        if (c.withInstanceOne) {
            one = std::make_unique<Silent>(gi);
            ASSERT_EQ(one->instance.getInstId(), 1u) << c.name;
        }
        TarvoInstance client(&gi, "client.untracked", 0);
        const std::function<void()> operations[] = {
            [&] { client.isSimulationRunning(); },
            [&] { client.runSimulation(0.2); },
            [&] { client.stopSimulation(0.2); },
            [&] { client.runSimulationAndWait(0.2); },
        };
        int op = 0;
        for (const auto& operation : operations) {
            EXPECT_THROW(operation(), TarvoErrorException) << c.name << ", operation " << op;
            EXPECT_EQ(client.simulationTimeStreamId, kTarvoUnset) << c.name << ", operation " << op;
            ++op;
        }
    }
}

TEST(TarvoRunState, RegistryCallbacksReportTheFirstFailure)
{
    TarvoInstance lonely(nullptr, "", 0);
    int calls = 0;
    // Unconnected: adding through addInstanceRegistryCallback would fail to create the stream.
    lonely.registryChangedCallbacks.push_back(
        [&](uint64_t, const TarvoInstance::EventFields&, uint64_t, uint64_t, bool, std::string&) {
            ++calls;
            return E_ok;
        });
    lonely.registryChangedCallbacks.push_back(
        [&](uint64_t, const TarvoInstance::EventFields&, uint64_t, uint64_t, bool, std::string&) {
            ++calls;
            return E_unknown_instance_id;
        });
    std::string message;
    testing::internal::CaptureStdout();
    EXPECT_EQ(lonely.onInstanceRegistryChanged(0, {}, 0, 0, false, message), E_unknown_instance_id);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 2);
    EXPECT_NE(out.find("Bad status from one or more callback functions for TARVO_INSTANCE_REGISTRY_CHANGED event"),
              std::string::npos);
}

// The run and stop requests go through the throwing handle whatever the
// instance's own handle: a refusal raises, even for a non-throwing instance.
TEST(TarvoRunState, ARefusedRunRaises)
{
    TarvoGlobalInstance gi;
    TarvoSimulationTimeStandIn engine(gi);
    ASSERT_EQ(engine.instance.getInstId(), 1u);
    engine.onRun = [] { return E_simulation_running; };
    TarvoInstance client(&gi, "client.refused", 0);
    ASSERT_FALSE(client.callHandle->throwOnError);
    for (int form = 0; form < 2; ++form) {
        try {
            if (form == 0)
                client.runSimulation(0.2);
            else
                client.runSimulationAndWait(0.2);
            ADD_FAILURE() << "no error, form " << form;
        } catch (const TarvoErrorException& e) {
            EXPECT_EQ(e.errorCode, E_simulation_running) << form;
        }
    }
    EXPECT_EQ(engine.runs, 2);
}

namespace {

// Delivers at once, on the sending thread, as the default proxy does; every
// eventStream_create for instance 1 is counted and takes a while, so that a
// second thread asks while the first stream is still being made.
class SlowStreamCreation : public TarvoProxyInterface {
public:
    void deliverMessage(TarvoInterface* receiver, uint64_t target, const uint64_t* message) override
    {
        if (target == 1 && u64json::msb8(message[0]) == u64json::kRequestKind &&
            TarvoReceivedRequest(message).method == "eventStream_create") {
            ++creations;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        receiver->tarvoHandleMessage(message);
    }
    TarvoErrorCode processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    std::atomic<int> creations{0};
};

} // namespace

// Two threads make their first run-state call on one instance at the same
// moment: one simulation-time stream is made on instance 1, and both see
// the state it reports.
TEST(TarvoRunState, TwoFirstCallsAtOnceMakeOneStream)
{
    TarvoGlobalInstance gi;
    TarvoSimulationTimeStandIn engine(gi);
    engine.running = true;
    TarvoInstance client(&gi, "client.twice", TarvoInstance::THROW_ON_ERROR);
    SlowStreamCreation proxy;
    gi.setTarvoProxyInterface(&proxy);
    std::atomic<int> started{0};
    bool seen[2] = {false, false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            ++started;
            while (started.load() < 2)
                std::this_thread::yield();
            seen[i] = client.isSimulationRunning();
        });
    for (std::thread& t : threads)
        t.join();
    gi.setTarvoProxyInterface(nullptr);
    EXPECT_EQ(proxy.creations.load(), 1);
    EXPECT_TRUE(seen[0]);
    EXPECT_TRUE(seen[1]);
    EXPECT_NE(client.simulationTimeStreamId, ~uint64_t{0});
    engine.report(false);
    EXPECT_FALSE(client.isSimulationRunning());
    EXPECT_EQ(proxy.creations.load(), 1);
}
