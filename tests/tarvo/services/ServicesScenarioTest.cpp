// The whole road in process: a client on a connection's channel lists, reads
// and writes the resources of an instance built only through the builder,
// sets, lists and deletes breakpoints, receives the hit event, and loses its
// breakpoints when it goes away; interception from it is refused.
#include "ServicesTarget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace servicetest;

// Runs one ordered conversation in which later expectations rest on what earlier calls left
// behind, so steps cannot be moved or dropped alone. Each call is made by client, travels over the
// connection to the global instance and ends in the server instance, where the delegates of
// ServicesTarget read or change its values, text and breakpoints. Results come back as one line of
// text, so a comparison covers the error code, the message and the order of the JSON members. The
// last step destroys client and goes on with server as its own caller.
TEST(ServicesScenario, ClientOnAConnectionChannel)
{
    TarvoGlobalInstance gi;
    EngineStandIn engine(gi);
    TarvoInstance server(&gi, "test.target", TarvoInstance::THROW_ON_ERROR);
    ServicesTarget target(server);
    ForeignConnection connection(gi);
    // Held by pointer because the test destroys it halfway, while the server and target live on.
    auto client = std::make_unique<TarvoInstance>(&connection, "remote.client", TarvoInstance::THROW_ON_ERROR);
    EventRecorder recorder;
    recorder.install(*client, "ec_TARVO_BREAKPOINT_HIT");
    const uint64_t id = server.getInstId();
    auto c = [&](const std::string& method, const std::string& params = "{}") {
        return call(*client, id, method, params).str();
    };
    EXPECT_EQ(c("resource_getListOfResourceGroups"),
              R"(ok [{"name":"Core","cname":"Core","description":"core registers","resourceList":[0,1,2,3,4]}])");
    const std::string list = c("resource_getList");
    EXPECT_NE(list.find(R"("name":"WIDE","cname":"WIDE","description":"wider than a word","bitWidth":65,)"
                        R"("registerInfo":{"breakpointSupport":"w"})"),
              std::string::npos)
        << list;
    // Data is flat: R0 gives 0x11223344, WIDE gives two words (all ones, then 1) and FLAGS gives
    // 0xA5. The mask 0xF00 stands fourth because undefinedBits runs parallel to data, word for
    // word.
    EXPECT_EQ(c("resource_read", R"({"rscIds":[0,1,2,4]})"),
              R"(ok {"data":[287454020,18446744073709551615,1,165],"strings":["core0"],)"
              R"("undefinedBits":[0,0,0,3840]})");
    // WIDE takes 5 and 6, ID takes 7. The refusal of ID is reported as a pair of resource id and
    // code, and the other two writes still take effect.
    EXPECT_EQ(c("resource_write", R"({"rscIds":[1,3,4],"data":[5,6,7],"strings":["core1"]})"),
              R"(ok {"error":[3,57656]})");
    // The second word of WIDE keeps one bit, so 6 is stored as 0.
    EXPECT_EQ(c("resource_read", R"({"rscIds":[1,3,4]})"), R"(ok {"data":[5,0,12648430],"strings":["core1"]})");
    // R0 needs one word and WIDE two, but only two words are given for the three.
    EXPECT_EQ(c("resource_write", R"({"rscIds":[0,1],"data":[1,2]})"),
              "E_data_size_error Not enough data for specified resources.");
    // The write before the short one stands.
    EXPECT_EQ(c("resource_read", R"({"rscIds":[0]})"), R"(ok {"data":[1]})");

    const uint64_t hitSource = eventSourceId(*client, id, "TARVO_BREAKPOINT_HIT");
    ASSERT_EQ(
        c("eventStream_create",
          "{\"evSrcId\":" + std::to_string(hitSource) + ",\"ecInstId\":" + std::to_string(client->getInstId()) + "}")
            .substr(0, 2),
        "ok");
    EXPECT_EQ(c("breakpoint_set", R"({"type":"code","address":256,"spaceId":0})"), "ok 0");
    EXPECT_EQ(c("breakpoint_set", R"({"type":"register","rscId":1})"), "ok 1");
    EXPECT_EQ(c("breakpoint_set",
                R"({"type":"code","address":512,"spaceId":0,"interceptionParams":)"
                R"({"interception":true,"callback":4096,"userData":0}})"),
              "E_error_setting_breakpoint Intercept feature is not supported for out-of-process request");
    const std::string me = std::to_string(client->getInstId());
    EXPECT_EQ(c("breakpoint_getList"),
              "ok [{\"bptId\":0,\"instId\":" + me + R"(,"type":"code","address":256,"spaceId":0},)" +
                  "{\"bptId\":1,\"instId\":" + me + R"(,"type":"register","rwMode":"w","rscId":1}])");
    // Only the register breakpoint is held by the register emitter.
    EXPECT_EQ(target.updates.breakpoints.size(), 1u);
    EXPECT_EQ(c("test_hitBreakpoint", R"({"bptId":0,"pc":256})"), "ok null");
    EXPECT_EQ(recorder.fields, (std::vector<std::string>{R"({"PC":256,"BPT_ID":0,"TYPE":"code","PC_SPACE_ID":0})"}));
    EXPECT_EQ(engine.stops, 1);
    EXPECT_EQ(c("breakpoint_delete", R"({"bptId":0})"), "ok null");
    // Id 0 is free again after the delete, so it is handed out before 2.
    EXPECT_EQ(c("breakpoint_set", R"({"type":"code","address":768,"spaceId":0})"), "ok 0");
    // The lambda c uses client, so it must not be called after this.
    client.reset();
    EXPECT_EQ(call(server, id, "breakpoint_getList").str(), "ok []");
    EXPECT_TRUE(target.updates.breakpoints.empty());
}
