// Plug-ins: loading real shared objects built at test time, and the checks
// applied to messages from plug-in contexts.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace tarvotest;

namespace {

constexpr N kPath = N::make("path");
constexpr N kInstName = N::make("instName");
constexpr N kAInstId = N::make("aInstId");

// Builds tests/tarvo/hosts/<name>.c into a shared object next to the tests.
std::string buildPlugin(const std::string& name)
{
    const std::string source = std::string(PYX_TEST_SOURCE_DIR) + "/tests/tarvo/hosts/" + name + ".c";
    const std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/inprocess_plugins_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string out = dir + "/" + name + ".so";
    const std::string cmd = "cc -shared -fPIC -O1 -o '" + out + "' '" + source + "'";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("could not build " + source);
    return out;
}

std::vector<InstanceInfo> readInfos(const TarvoCallRequest& r)
{
    TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
    TarvoU64JsonReader::ArrayReader list;
    reader.openArray(list);
    std::vector<InstanceInfo> infos;
    while (reader.pos < list.arrayEnd) {
        InstanceInfo info;
        tarvo_decode_instance_info(reader, info);
        infos.push_back(info);
    }
    return infos;
}

// Finishes a request message written by hand as a request, not a notification.
void asRequest(TarvoRequest& r)
{
    r.open.isNotification = false;
    finishRequest(r.open);
}

// A party talking through a plug-in context from inside the test. Requests
// reaching it are kept; the test decides when and how to answer.
struct CParty {
    CParty(TarvoGlobalInstance& gi, const std::string& name) : context(gi.createPluginContext(name))
    {
        TarvoCChannelRecord record{nullptr, &CParty::handle, this};
        EXPECT_EQ(context->functions.registerChannel(context, &record, &channel), E_ok);
    }
    static int32_t handle(void* self, const uint64_t* m)
    {
        auto* party = static_cast<CParty*>(self);
        if ((m[0] >> 56) == 0xE2 && m[2] == 0 && party->instId == ~uint64_t{0}) {
            // The registration answer: the InstanceInfo's instId member follows its name.
            for (uint64_t i = 4; i + 1 < (m[0] & 0xFFFFFFFFFFFFull); ++i)
                if (m[i] == u64json::kInstIdName) {
                    party->instId = m[i + 1];
                    break;
                }
            return 0;
        }
        if ((m[0] >> 56) == 0xE0)
            party->lastRequestId = m[1];
        if ((m[0] >> 56) == 0xE2 && party->refuseResponses)
            return E_io_error;
        return 0;
    }
    int32_t send(const uint64_t* m) { return context->functions.handleMessage(context, m); }
    // caller: the instance id the request names as its sender (0: none yet).
    int32_t registerAs(const std::string& name, uint64_t caller = 0)
    {
        TarvoRequest r;
        r.beginRequest("instanceRegistry_registerInstance", 0);
        {
            auto p = r.params();
            p.member(kInstName, name);
            p.member(N::make("channelId"), channel);
        }
        r.message.begin[1] = caller << 32;
        asRequest(r);
        return send(r.message.begin);
    }

    TarvoPluginRecord* context;
    uint64_t channel = 0;
    uint64_t instId = ~uint64_t{0};
    std::atomic<uint64_t> lastRequestId{~uint64_t{0}};
    // The handler refuses every response (after its registration answer).
    std::atomic<bool> refuseResponses{false};
};

uint64_t waitForRequest(CParty& party)
{
    for (int i = 0; i < 5000 && party.lastRequestId.load() == ~uint64_t{0}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return party.lastRequestId.load();
}

} // namespace

TEST(TarvoPlugin, LoadsAPluginThatRegistersTwoInstances)
{
    const std::string path = buildPlugin("tarvo_plugin_two");
    TarvoGlobalInstance gi;
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    TarvoCallRequest load;
    load.beginRequest("plugin_load", 0);
    load.params().member(kPath, path);
    ASSERT_TRUE(me.nonThrowingCallHandle.call(load)) << me.callContext.lastErrorText;
    const auto infos = readInfos(load);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].instName, "component.pluginA");
    EXPECT_EQ(infos[1].instName, "component.pluginB");
    EXPECT_LT(infos[0].instId, infos[1].instId);
    EXPECT_EQ(infos[0].connectionInfo, "plugin:" + path);
    for (const InstanceInfo& info : infos) {
        TarvoCallRequest ping;
        ping.beginRequest("instance_ping", info.instId);
        ASSERT_TRUE(me.throwingCallHandle.call(ping));
        EXPECT_EQ(resultU64(ping), info.instId);
    }
    TarvoCallRequest again;
    again.beginRequest("plugin_load", 0);
    again.params().member(kPath, path);
    EXPECT_FALSE(me.nonThrowingCallHandle.call(again));
    EXPECT_EQ(again.errorCode, E_plugin_already_loaded);
    EXPECT_EQ(again.errorMessage, "Plugin \"" + path + "\" has already been loaded");
}

TEST(TarvoPlugin, ALibraryWithoutEntryPointIsRefused)
{
    const std::string path = buildPlugin("tarvo_plugin_noentry");
    TarvoGlobalInstance gi;
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    for (int attempt = 0; attempt < 2; ++attempt) {
        TarvoCallRequest load;
        load.beginRequest("plugin_load", 0);
        load.params().member(kPath, path);
        EXPECT_FALSE(me.nonThrowingCallHandle.call(load));
        EXPECT_EQ(load.errorCode, E_invalid_plugin);
        EXPECT_EQ(load.errorMessage, "Invalid plugin entry point");
    }
    TarvoCallRequest missing;
    missing.beginRequest("plugin_load", 0);
    missing.params().member(kPath, path + ".absent");
    EXPECT_FALSE(me.nonThrowingCallHandle.call(missing));
    EXPECT_EQ(missing.errorCode, E_error_loading_dso);
    EXPECT_EQ(missing.errorMessage, "Failed to open DSO \"" + path + ".absent\"");
}

TEST(TarvoPlugin, ForgedIdsFromASecondContextAreRefused)
{
    TarvoGlobalInstance gi;
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    CParty a(gi, "ctxA");
    CParty b(gi, "ctxB");
    ASSERT_EQ(a.registerAs("component.a"), E_ok);
    ASSERT_EQ(b.registerAs("component.b"), E_ok);
    ASSERT_NE(a.instId, ~uint64_t{0});
    ASSERT_NE(b.instId, ~uint64_t{0});

    // b sends a request in a's name.
    TarvoRequest forged;
    forged.beginRequest("instance_ping", me.getInstId());
    forged.message.begin[1] = (a.instId << 32) | 5;
    asRequest(forged);
    EXPECT_EQ(b.send(forged.message.begin), E_unknown_instance_id);
    // a itself may.
    EXPECT_EQ(a.send(forged.message.begin), E_ok);

    // A call to a is in flight; b's answer to it is refused, a's accepted.
    TarvoCallRequest call;
    call.beginRequest("instance_ping", a.instId);
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread caller([&] {
        ok = me.nonThrowingCallHandle.call(call);
        done = true;
    });
    const uint64_t id = waitForRequest(a);
    ASSERT_NE(id, ~uint64_t{0});
    const auto fake = u64Response(id, 666);
    EXPECT_EQ(b.send(fake.data()), E_malformatted_response);
    EXPECT_FALSE(done.load());
    const auto genuine = u64Response(id, 7);
    EXPECT_EQ(a.send(genuine.data()), E_ok);
    caller.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(resultU64(call), 7u);
    // Answering twice is refused: the id is no longer in flight.
    EXPECT_EQ(a.send(genuine.data()), E_malformatted_response);

    // Reserved names, other parties' channels and in-process-only functions.
    CParty c(gi, "ctxC");
    EXPECT_EQ(c.registerAs("framework.SimulationEngine"), E_invalid_instName);
    EXPECT_EQ(c.registerAs("framework.Anything"), E_invalid_instName);
    std::swap(c.channel, a.channel);
    EXPECT_EQ(c.registerAs("component.c"), E_invalid_context);
    std::swap(c.channel, a.channel);
    // The same checks hold when a registered instance of the party is the sender,
    // and the sender must be the party's own.
    EXPECT_EQ(a.registerAs("framework.SimulationEngine", a.instId), E_invalid_instName);
    EXPECT_EQ(a.registerAs("component.a2", a.instId), E_ok);
    EXPECT_EQ(c.registerAs("component.c2", a.instId), E_unknown_instance_id);
    std::swap(a.channel, b.channel);
    EXPECT_EQ(a.registerAs("component.a3", a.instId), E_invalid_context);
    std::swap(a.channel, b.channel);
    EXPECT_EQ(gi.getInstanceName(1), "");
    TarvoRequest load;
    load.beginRequest("plugin_load", 0);
    load.params().member(kPath, std::string("/tmp/x.so"));
    load.message.begin[1] = a.instId << 32;
    asRequest(load);
    EXPECT_EQ(a.send(load.message.begin), E_function_not_supported_by_instance);
    TarvoRequest cpp;
    cpp.beginRequest("instance_getCppInterfaceTarvoInstance", me.getInstId());
    cpp.message.begin[1] = a.instId << 32;
    asRequest(cpp);
    EXPECT_EQ(a.send(cpp.message.begin), E_function_not_supported_by_instance);
    // b cannot unregister a's instance.
    TarvoRequest unreg;
    unreg.beginRequest("instanceRegistry_unregisterInstance", 0);
    unreg.params().member(kAInstId, a.instId);
    unreg.message.begin[1] = b.instId << 32;
    asRequest(unreg);
    EXPECT_EQ(b.send(unreg.message.begin), E_unknown_instance_id);
    EXPECT_EQ(gi.getInstanceName(a.instId), "component.a");
}

TEST(TarvoPlugin, PendingCallsEndWhenTheChannelGoes)
{
    TarvoGlobalInstance gi;
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    CParty a(gi, "ctxA");
    ASSERT_EQ(a.registerAs("component.a"), E_ok);
    TarvoCallRequest call;
    call.beginRequest("instance_ping", a.instId);
    bool ok = true;
    std::thread caller([&] { ok = me.nonThrowingCallHandle.call(call); });
    ASSERT_NE(waitForRequest(a), ~uint64_t{0});
    EXPECT_EQ(a.context->functions.unregisterChannel(a.context, a.channel), E_ok);
    caller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(call.errorCode, E_not_connected);
    EXPECT_EQ(gi.getInstanceName(a.instId), "");
}

// Requests of two callers are in flight to a plug-in's instance when its
// channel goes, and one caller's channel refuses the answers meant for it:
// each answer fails alone. The other caller is answered at once, the
// removal completes (the plug-in is told it did), nothing stays in flight,
// and the channel id and the instance id are handed out again.
TEST(TarvoPlugin, ARefusedAnswerLeavesTheRemovalOfTheChannelWhole)
{
    TarvoGlobalInstance gi;
    CParty refusing(gi, "ctxR");
    ASSERT_EQ(refusing.registerAs("client.refusing"), E_ok);
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    CParty a(gi, "ctxA");
    ASSERT_EQ(a.registerAs("component.a"), E_ok);
    ASSERT_LT(refusing.instId, me.getInstId()); // its answers come first
    refusing.refuseResponses = true;
    for (uint64_t n = 1; n <= 2; ++n) {
        TarvoRequest r;
        r.beginRequest("instance_ping", a.instId);
        asRequest(r);
        r.message.begin[1] = (refusing.instId << 32) | n;
        ASSERT_EQ(refusing.send(r.message.begin), E_ok);
    }
    TarvoCallRequest call;
    call.beginRequest("instance_ping", a.instId);
    bool ok = true;
    std::thread caller([&] {
        try {
            ok = me.callContext.callFunction(call, false, 5);
        } catch (const TarvoErrorException& e) {
            ok = false;
            call.errorCode = e.errorCode;
        }
    });
    for (int i = 0; i < 5000 && gi.numInFlightRequests() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(gi.numInFlightRequests(), 3u);
    const uint64_t channel = a.channel;
    const uint64_t id = a.instId;
    EXPECT_EQ(a.context->functions.unregisterChannel(a.context, a.channel), E_ok);
    caller.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(call.errorCode, E_not_connected);
    EXPECT_EQ(gi.numInFlightRequests(), 0u);
    EXPECT_EQ(gi.getInstanceName(id), "");
    CParty b(gi, "ctxB");
    EXPECT_EQ(b.channel, channel);
    ASSERT_EQ(b.registerAs("component.b"), E_ok);
    EXPECT_EQ(b.instId, id);
}

TEST(TarvoPlugin, SynchronousCallsTakeATimeOut)
{
    TarvoGlobalInstance gi;
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    CParty a(gi, "ctxA");
    ASSERT_EQ(a.registerAs("component.a"), E_ok);
    TarvoCallRequest call;
    call.beginRequest("instance_ping", a.instId);
    const auto start = std::chrono::steady_clock::now();
    try {
        me.callContext.callFunction(call, false, 0.5);
        FAIL() << "no time-out";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_timeout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.45);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(me.callContext.pendingRequests.size(), 0u);
}
