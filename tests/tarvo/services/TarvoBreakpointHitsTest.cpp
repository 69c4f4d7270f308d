// Breakpoint hits: the hit event on the client's stream, actions run at a
// hit, the stop through instance 1 and the stop delegate.
#include "ServicesModel.h"

#include <gtest/gtest.h>

#include <string>

using namespace servicetest;

namespace {

struct HitFixture : ::testing::Test {
    HitFixture() : engine(h.gi), builder(h.server->getBuilder()), service(builder.getBreakpointService())
    {
        model.install(builder);
        recorder.install(*h.client, "ec_TARVO_BREAKPOINT_HIT");
        hitSource = eventSourceId(*h.client, h.server->getInstId(), "TARVO_BREAKPOINT_HIT");
    }

    // A stream of the hit source to the client; its esId.
    uint64_t createHitStream(const std::string& extra = "")
    {
        const CallOutcome o = h("eventStream_create",
                                "{\"evSrcId\":" + std::to_string(hitSource) +
                                    ",\"ecInstId\":" + std::to_string(h.client->getInstId()) + extra + "}");
        EXPECT_EQ(o.code, E_ok) << o.str();
        return o.code == E_ok ? std::stoull(o.result) : kTarvoUnset;
    }

    // Before the harness: its teardown still reaches them.
    BreakpointModel model;
    EventRecorder recorder;
    Harness h;
    EngineStandIn engine;
    TarvoInstanceBuilder& builder;
    TarvoInstanceBreakpoint& service;
    uint64_t hitSource = kTarvoUnset;
};

} // namespace

TEST_F(HitFixture, TheHitSourceDescribesItsFields)
{
    ASSERT_NE(hitSource, kTarvoUnset);
    const std::string source = h("event_getEventSource", R"({"name":"TARVO_BREAKPOINT_HIT"})").str();
    const char* const names[] = {"BPT_ID",    "PC",          "PC_SPACE_ID", "ACCESS_ADDR", "ACCESS_SIZE",
                                 "ACCESS_RW", "ACCESS_DATA", "TYPE",        "DONTSTOP",    "RESOURCE_ID"};
    size_t at = 0;
    for (const char* n : names) {
        const size_t next = source.find(std::string("\"name\":\"") + n + "\"", at);
        EXPECT_NE(next, std::string::npos) << n << " in " << source;
        at = next == std::string::npos ? at : next;
    }
    EXPECT_NE(source.find("This event is generated whenever a breakpoint is hit."), std::string::npos);
    try {
        service.addBreakpointHitEventSource(builder.getEventService());
        FAIL() << "no error";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Breakpoint event handler is already set");
    }
}

TEST_F(HitFixture, HitsReachTheClientWithTheirFieldsInOrder)
{
    createHitStream();
    ASSERT_EQ(h("breakpoint_set", R"({"type":"code","address":4096,"spaceId":0})").str(), "ok 0");
    ASSERT_EQ(h("breakpoint_set", R"({"type":"data","address":32,"spaceId":1,"dontStop":true})").str(), "ok 1");
    ASSERT_EQ(h("breakpoint_set", R"({"type":"register","rscId":3,"noCallback":true})").str(), "ok 2");
    ASSERT_EQ(h("breakpoint_set", R"({"type":"register","rscId":4})").str(), "ok 3");
    service.notifyCodeBreakpointHit(0, 10, 4096, 0);
    service.notifyDataBreakpointHit(1, 11, 8, 0, 32, 4, "w", {0xAB});
    service.notifyRegisterBreakpointHit(2, 12, 8, 0, "r", {1});
    service.notifyRegisterBreakpointHit(3, 13, 8, 0, "w", {1, 2});
    service.notifyDataBreakpointHit(1, 14, 8, 0, 32, 0, "r", {});
    service.notifyCodeBreakpointHit(9, 15, 8, 0); // unknown: logged, nothing emitted
    EXPECT_EQ(recorder.fields,
              (std::vector<std::string>{
                  R"({"PC":4096,"BPT_ID":0,"TYPE":"code","PC_SPACE_ID":0})",
                  R"({"PC":8,"BPT_ID":1,"TYPE":"data","PC_SPACE_ID":0,"DONTSTOP":true,)"
                  R"("ACCESS_ADDR":32,"ACCESS_SIZE":4,"ACCESS_RW":"w","ACCESS_DATA":[171]})",
                  R"({"PC":8,"BPT_ID":3,"TYPE":"register","PC_SPACE_ID":0,"RESOURCE_ID":4,)"
                  R"("ACCESS_RW":"w","ACCESS_DATA":[1,2]})",
                  R"({"PC":8,"BPT_ID":1,"TYPE":"data","PC_SPACE_ID":0,"DONTSTOP":true,)"
                  R"("ACCESS_ADDR":32,"ACCESS_SIZE":0,"ACCESS_RW":"r","ACCESS_DATA":[]})",
              }));
}

TEST_F(HitFixture, StopOnHitAsksInstanceOneUnlessDontStop)
{
    ASSERT_EQ(h("breakpoint_set", R"({"type":"code","address":1,"spaceId":0})").str(), "ok 0");
    ASSERT_EQ(h("breakpoint_set", R"({"type":"code","address":2,"spaceId":0,"dontStop":true})").str(), "ok 1");
    service.stopOnHit({service.lookupBreakpoint(0), 0, 1, 0});
    EXPECT_EQ(engine.stops, 1);
    service.stopOnHit({service.lookupBreakpoint(1), 0, 2, 0});
    EXPECT_EQ(engine.stops, 1);
    engine.refuse = true;
    try {
        service.stopOnHit({service.lookupBreakpoint(0), 0, 1, 0});
        FAIL() << "no error";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_simulation_running);
    }
    // The default function with a context is still the default.
    int custom = 0;
    service.setStopOnHitDelegate(&custom, &defaultStopOnHitFunction);
    EXPECT_THROW(service.stopOnHit({service.lookupBreakpoint(0), 0, 1, 0}), TarvoErrorException);
    service.setStopOnHitDelegate(&custom, [](void* c, const BreakpointHit& hit) {
        *static_cast<int*>(c) += static_cast<int>(hit.pc);
        return E_ok;
    });
    service.stopOnHit({service.lookupBreakpoint(1), 0, 5, 0});
    EXPECT_EQ(custom, 5);
    EXPECT_EQ(engine.stops, 3);
}

TEST_F(HitFixture, ActionsRunAtEachHitAndAFailingOneDeletesTheBreakpoint)
{
    const uint64_t esId = createHitStream();
    ASSERT_EQ(h("breakpoint_set",
                "{\"type\":\"code\",\"address\":1,\"spaceId\":0,\"action\":{\"action\":"
                "\"eventStream_disable\",\"esId\":" +
                    std::to_string(esId) + "}}")
                  .str(),
              "ok 0");
    ASSERT_EQ(h("breakpoint_set", R"({"type":"code","address":2,"spaceId":0,"action":{"action":"eventStream_enable"
                                  ,"esId":999},"noCallback":true})")
                  .str(),
              "ok 1");
    ASSERT_EQ(h("breakpoint_set",
                R"({"type":"code","address":3,"spaceId":0,)"
                R"("action":{"action":"eventStream_insertTrigger"}})")
                  .str(),
              "ok 2");
    // The action disables the stream before the event is built: nothing arrives.
    service.notifyCodeBreakpointHit(0, 1, 1, 0);
    EXPECT_TRUE(recorder.fields.empty());
    EXPECT_NE(service.lookupBreakpoint(0), nullptr);
    // An action on a stream that does not exist deletes its breakpoint.
    model.calls.clear();
    service.notifyCodeBreakpointHit(1, 1, 2, 0);
    EXPECT_EQ(model.calls, (std::vector<std::string>{"delete 1"}));
    EXPECT_EQ(service.lookupBreakpoint(1), nullptr);
    // An action the stream does not support: deleted too, the hit still reported.
    ASSERT_EQ(h("eventStream_enable", "{\"esId\":" + std::to_string(esId) + "}").code, E_ok);
    service.notifyCodeBreakpointHit(2, 1, 3, 0);
    EXPECT_EQ(service.lookupBreakpoint(2), nullptr);
    EXPECT_EQ(recorder.fields, (std::vector<std::string>{R"({"PC":3,"BPT_ID":2,"TYPE":"code","PC_SPACE_ID":0})"}));
    // When that deletion fails too, only the action goes.
    ASSERT_EQ(h("breakpoint_set",
                R"({"type":"code","address":4,"spaceId":0,)"
                R"("action":{"action":"eventStream_enable","esId":999}})")
                  .str(),
              "ok 2");
    model.deleteResult = E_error_deleting_breakpoint;
    service.notifyCodeBreakpointHit(2, 1, 4, 0);
    EXPECT_NE(service.lookupBreakpoint(2), nullptr);
    EXPECT_EQ(service.actions.count(2), 0u);
}
