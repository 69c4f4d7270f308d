// Run state from simulation-time events, and the run, stop and wait
// operations against a stand-in for instance 1.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarvotest;

namespace {

constexpr N kEsId = N::make("esId");
constexpr N kFields = N::make("fields");
constexpr N kTime = N::make("time");
constexpr N kSInstId = N::make("sInstId");
constexpr N kTicks = N::make("ticks");

// Instance 1 that starts running on request and never stops.
struct StandInEngine {
    explicit StandInEngine(TarvoGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "simulationTime_run", &StandInEngine::run, "{}", "StandIn");
        instance.functionDecoder.registerFunction(this, "simulationTime_stop", &StandInEngine::answer, "{}", "StandIn");
        instance.functionDecoder.registerFunction(this, "simulationTime_get", &StandInEngine::get, "{}", "StandIn");
    }
    void answer(TarvoReceivedRequest& request)
    {
        instance.functionDecoder.sendResponse(request, request.nullResponse());
    }
    void run(TarvoReceivedRequest& request)
    {
        const uint64_t caller = request.requestId() >> 32;
        answer(request);
        TarvoCallRequest event;
        event.beginRequest("ec_TarvoInstance_TARVO_SIMULATION_TIME_EVENT", caller);
        {
            auto p = event.params();
            p.member(kEsId, uint64_t{0});
            p.writer->putMemberName(kFields);
            {
                auto fields = p.writer->beginObject();
                fields.member(N::make("RUNNING"), true);
            }
            p.countMember();
            p.member(kTime, uint64_t{10});
            p.member(kSInstId, uint64_t{1});
        }
        event.expectsResponse = false;
        instance.callContext.callFunction(event, false);
    }
    void get(TarvoReceivedRequest& request)
    {
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto result = w.beginObject();
            result.member(kTicks, uint64_t{1234});
        }
        request.finishResponse();
        instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    TarvoInstance instance;
};

} // namespace

TEST(TarvoRunState, WaitForStoppedEndsAfterItsTimeOut)
{
    TarvoGlobalInstance gi;
    EXPECT_EQ(gi.getSimulationTicks(), 0u);
    StandInEngine engine(gi);
    ASSERT_EQ(engine.instance.getInstId(), 1u);
    EXPECT_EQ(gi.getSimulationTicks(), 1234u);
    TarvoInstance client(&gi, "client.runner", TarvoInstance::THROW_ON_ERROR);
    EXPECT_TRUE(client.runSimulation(5.0));
    EXPECT_TRUE(client.isSimulationRunning());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.waitForSimulationStop(0.5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.45);
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(client.stopSimulation(0.2));
}

TEST(TarvoRunState, EventsSetTheSeenFlags)
{
    TarvoInstance lonely(nullptr, "", 0);
    std::string message;
    TarvoInstance::EventFields fields;
    fields["RUNNING"] = TarvoValue::makeBool(true);
    lonely.onSimulationTimeEvent(0, fields, 0, 1, false, message);
    EXPECT_TRUE(lonely.runSeen);
    EXPECT_FALSE(lonely.stopSeen);
    EXPECT_TRUE(lonely.waitForSimulationRun(0.1));
    fields["RUNNING"] = TarvoValue::makeString("no");
    lonely.onSimulationTimeEvent(0, fields, 0, 1, false, message);
    EXPECT_TRUE(lonely.stopSeen);
    EXPECT_FALSE(lonely.isSimulationRunning());
    EXPECT_TRUE(lonely.waitForSimulationStop(0.5));
    lonely.onSimulationTimeEvent(0, {}, 0, 1, false, message);
    EXPECT_FALSE(lonely.isSimulationRunning());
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
    EXPECT_EQ(lonely.onRegistryChangedEvent(0, {}, 0, 0, false, message), E_unknown_instance_id);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 2);
    EXPECT_NE(out.find("Bad status from one or more callback functions for TARVO_INSTANCE_REGISTRY_CHANGED event"),
              std::string::npos);
}

// The run and stop requests go through the throwing handle whatever the
// instance's own handle: a refusal raises, even for a non-throwing instance.
TEST(TarvoRunState, ARefusedRunRaises)
{
    struct Refusing {
        explicit Refusing(TarvoGlobalInstance& gi) : instance(&gi, "framework.SimulationEngine", 0)
        {
            instance.functionDecoder.registerFunction(this, "simulationTime_run", &Refusing::refuse, "{}", "Refusing");
        }
        void refuse(TarvoReceivedRequest&) { throw TarvoErrorExceptionString(E_simulation_running, "no", {}); }
        TarvoInstance instance;
    };
    TarvoGlobalInstance gi;
    Refusing engine(gi);
    ASSERT_EQ(engine.instance.getInstId(), 1u);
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
}
