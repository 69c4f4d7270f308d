// Proxy event sources: a target's source offered by another instance.
#include "InProcessEventWorld.h"

#include <gtest/gtest.h>

using namespace eventtest;

namespace {

// Checks event sources that one instance offers on behalf of another: creation with equal stream
// ids at both ends, forwarding of stream functions, refusal of bad ids, and cleanup. ProxyWorld
// sets up a target, a proxy and a client on one global instance; a test registers the target's
// source at the proxy, creates streams there and inspects both services. Both ends start with a
// source named TICK, so a test renames one of them before registering a proxy. The bounds test
// instead fakes the target's answers, and the last test uses instance 0 as the proxy.
struct ProxyWorld {
    ProxyWorld()
    {
        client.on("ec_TICK");
        // Three local streams at the proxy, so that creations there ask for minEsId 3 at least.
        for (int i = 0; i < 3; ++i)
            local.push_back(client
                                .call(proxy.id(), "eventStream_create",
                                      [&](auto& p) {
                                          // Source 0 is the proxy's own TICK, so these three
                                          // streams are purely local and take the ids 0, 1 and 2.
                                          p.member(N::make("evSrcId"), uint64_t{0});
                                          p.member(N::make("ecInstId"), client.id());
                                      })
                                .toU64());
    }
    // Returns the error code instead of failing, so that tests can also check refusals; the
    // message is filled in only when a caller passes a string.
    int32_t registerProxy(const std::string& name, std::string* message = nullptr)
    {
        return client.callCode(
            proxy.id(), "event_registerProxyEventSource",
            [&](auto& p) {
                p.member(N::make("name"), name);
                p.member(N::make("targetInstId"), target.id());
            },
            message);
    }

    // Declared first and so destroyed last, since the other members are registered on it.
    TarvoGlobalInstance gi;
    Source target{gi, "component.target"};
    Source proxy{gi, "component.proxy"};
    Client client{gi, "client.user"};
    std::vector<uint64_t> local;
};

} // namespace

TEST(TarvoProxyEventSource, EqualIdsAtBothEndsAndEventsComeFromTheTarget)
{
    ProxyWorld w;
    ASSERT_EQ(w.local, (std::vector<uint64_t>{0, 1, 2}));
    // The target gets a stream of its own first, so that the ids would differ without minEsId.
    w.client.call(w.target.id(), "eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), uint64_t{0});
        p.member(N::make("ecInstId"), w.client.id());
    });
    // The proxy already has a source called TICK, so the target's one needs another name to be
    // registered there.
    w.target.service.renameEventSource("TICK", "TICK2");
    w.client.on("ec_TICK2");
    ASSERT_EQ(w.registerProxy("TICK2"), 0);
    const uint64_t proxySource = sourceIdOf(w.client, w.proxy.id(), "TICK2");
    // The proxy's own source holds id 0, so the registered one gets 1.
    EXPECT_EQ(proxySource, 1u);
    const uint64_t esId = w.client
                              .call(w.proxy.id(), "eventStream_create",
                                    [&](auto& p) {
                                        p.member(N::make("evSrcId"), proxySource);
                                        p.member(N::make("ecInstId"), w.client.id());
                                    })
                              .toU64();
    EXPECT_EQ(esId, 3u);
    const EventStream* atProxy = w.proxy.service.getEventStream(esId);
    const EventStream* atTarget = w.target.service.getEventStream(esId);
    ASSERT_NE(atProxy, nullptr);
    ASSERT_NE(atTarget, nullptr);
    EXPECT_TRUE(atProxy->isProxy);
    // The target records the proxy as the sending instance, so the client sees events as coming
    // from the instance it subscribed at.
    EXPECT_EQ(atTarget->sInstId, w.proxy.id());
    EXPECT_EQ(w.proxy.service.sources[proxySource].proxyEsIds, (std::vector<uint64_t>{3}));
    w.client.calls.clear();
    w.target.tick(21);
    // One tick reaches the client twice, once through the target's own stream and once through the
    // proxied one. The loop picks the latter by its stream id, without relying on the order.
    ASSERT_EQ(w.client.calls.size(), 2u);
    const Call* viaProxy = nullptr;
    for (const Call& c : w.client.calls)
        if (c.params.at("esId").toU64() == esId)
            viaProxy = &c;
    ASSERT_NE(viaProxy, nullptr);
    EXPECT_EQ(viaProxy->params.at("sInstId").toU64(), w.proxy.id());
}

TEST(TarvoProxyEventSource, StreamFunctionsAreForwarded)
{
    ProxyWorld w;
    ASSERT_EQ(w.registerProxy("TICKP"), E_unknown_event_source); // the target has no such source
    EXPECT_FALSE(w.proxy.service.hasEventSource("TICKP"));
    std::string message;
    // A source of the proxy's own blocks the name just as an earlier proxy registration would.
    EXPECT_EQ(w.registerProxy("TICK", &message), E_event_source_already_registered);
    EXPECT_EQ(message, "Event already registered with instance Id = " + std::to_string(w.proxy.id()));
    w.proxy.service.renameEventSource("TICK", "OWN");
    ASSERT_EQ(w.registerProxy("TICK"), 0);
    const uint64_t proxySource = sourceIdOf(w.client, w.proxy.id(), "TICK");
    const uint64_t esId = w.client
                              .call(w.proxy.id(), "eventStream_create",
                                    [&](auto& p) {
                                        p.member(N::make("evSrcId"), proxySource);
                                        p.member(N::make("ecInstId"), w.client.id());
                                        // A counting stream lets the test read a number back
                                        // through the proxy, which proves that the count comes
                                        // from the target where the ticks occur.
                                        p.member(N::make("counter"), true);
                                    })
                              .toU64();
    EventStream* atTarget = w.target.service.getEventStream(esId);
    ASSERT_NE(atTarget, nullptr);
    w.target.tick(1);
    w.target.tick(2);
    // Calls a function at the proxy with nothing but the stream id; the effect is then looked for
    // at the target.
    const auto onStream = [&](const char* method) {
        return w.client.call(w.proxy.id(), method, [&](auto& p) { p.member(N::make("esId"), esId); });
    };
    EXPECT_EQ(onStream("eventStream_getCounter").toU64(), 2u);
    onStream("eventStream_disable");
    EXPECT_FALSE(atTarget->enabled);
    onStream("eventStream_enable");
    EXPECT_TRUE(atTarget->enabled);
    w.client.call(w.proxy.id(), "eventStream_setTraceRanges", [&](auto& p) {
        p.member(N::make("esId"), esId);
        p.member(N::make("aspect"), ":pc");
        p.writer->putMemberName(N::make("ranges"));
        // The temporary vector lives until the end of the full expression, so its data pointer is
        // valid for the whole call.
        p.writer->putU64Array(std::vector<uint64_t>{1, 2, 3}.data(), 3);
        p.countMember();
    });
    EXPECT_EQ(atTarget->aspect, ":pc");
    EXPECT_EQ(w.client.callCode(
                  w.proxy.id(), "eventStream_getState", [&](auto& p) { p.member(N::make("esId"), esId); }, &message),
              E_not_supported_for_event_source);
    // The target's refusal comes back through the proxy with both its code and its text.
    EXPECT_EQ(message, "Failed to get the current state (event source TICK)");
    // Unregistering the proxy destroys the stream at both ends.
    w.client.call(w.proxy.id(), "event_unregisterProxyEventSource", [](auto& p) { p.member(N::make("name"), "TICK"); });
    EXPECT_EQ(w.target.service.getEventStream(esId), nullptr);
    EXPECT_EQ(w.proxy.service.getEventStream(esId), nullptr);
    EXPECT_FALSE(w.proxy.service.hasEventSource("TICK"));
    // OWN exists but is not a proxy source, while NONE does not exist at all. Both give the same
    // code, so only the message tells the cases apart.
    EXPECT_EQ(w.client.callCode(
                  w.proxy.id(), "event_unregisterProxyEventSource", [](auto& p) { p.member(N::make("name"), "OWN"); },
                  &message),
              E_unknown_event_source);
    EXPECT_EQ(message, "Event is not registered with instance ID = " + std::to_string(w.proxy.id()));
    EXPECT_EQ(w.client.callCode(
                  w.proxy.id(), "event_unregisterProxyEventSource", [](auto& p) { p.member(N::make("name"), "NONE"); },
                  &message),
              E_unknown_event_source);
    EXPECT_EQ(message, "Event is unknown to instance ID = " + std::to_string(w.proxy.id()));
}

// startVal and counterMode belong to a counter: read (and checked) only for one,
// as for a local stream.
TEST(TarvoProxyEventSource, CounterSettingsAreReadOnlyForACounter)
{
    ProxyWorld w;
    w.proxy.service.renameEventSource("TICK", "OWN");
    ASSERT_EQ(w.registerProxy("TICK"), 0);
    const uint64_t proxySource = sourceIdOf(w.client, w.proxy.id(), "TICK");
    // Sends a startVal and a counterMode of the wrong types every time, and varies only whether
    // the stream is a counter.
    const auto create = [&](bool counter) {
        return w.client.callCode(w.proxy.id(), "eventStream_create", [&](auto& p) {
            p.member(N::make("evSrcId"), proxySource);
            p.member(N::make("ecInstId"), w.client.id());
            if (counter)
                p.member(N::make("counter"), true);
            p.member(N::make("startVal"), "not a number");
            p.member(N::make("counterMode"), uint64_t{5});
        });
    };
    // Accepted, because without a counter the two wrong values are never examined.
    EXPECT_EQ(create(false), 0);
    EXPECT_EQ(create(true), E_argument_type_mismatch);
}

TEST(TarvoProxyEventSource, LocallyDestroyedProxyStreamsAreReportedAtUnregistration)
{
    ProxyWorld w;
    w.proxy.service.renameEventSource("TICK", "OWN");
    ASSERT_EQ(w.registerProxy("TICK"), 0);
    const uint64_t proxySource = sourceIdOf(w.client, w.proxy.id(), "TICK");
    const uint64_t esId = w.client
                              .call(w.proxy.id(), "eventStream_create",
                                    [&](auto& p) {
                                        p.member(N::make("evSrcId"), proxySource);
                                        p.member(N::make("ecInstId"), w.client.id());
                                    })
                              .toU64();
    // destroyAll does not tell the target; the later unregistration's destroy finds no stream.
    w.client.call(w.proxy.id(), "eventStream_destroyAll");
    // The target still has its stream, so from here on the two ends disagree.
    EXPECT_NE(w.target.service.getEventStream(esId), nullptr);
    std::string message;
    EXPECT_EQ(w.client.callCode(
                  w.proxy.id(), "event_unregisterProxyEventSource", [](auto& p) { p.member(N::make("name"), "TICK"); },
                  &message),
              E_unknown_event_stream_id);
    // The source is removed even though the unregistration returned an error, so the name does not
    // stay occupied.
    EXPECT_FALSE(w.proxy.service.hasEventSource("TICK"));
}

TEST(TarvoProxyEventSource, TargetStreamIdsOutsideTheBoundsAreRefused)
{
    EventWorld w;
    TarvoEventEmitter emitter;
    // LOCAL becomes source 0 and REMOTE source 1, the ids used in the requests below.
    w.service.addEventSource("LOCAL", emitter);
    EventSourceEntry& proxy = w.service.addEventSource("REMOTE");
    // The entry is turned into a proxy by hand, so no real target has to exist; the connection's
    // handler plays instance 8.
    proxy.isProxy = true;
    proxy.proxyTargetInstId = 8;
    proxy.proxyTargetEvSrcId = 0;
    // With a requested minimum of 1, an answer of 0 is too low, and 2^40 lies far beyond a table
    // that holds one stream.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "Error: Target event stream Id is less than the minimum requested"},
        {uint64_t{1} << 40, "Error: Target event stream Id is too far beyond the event stream table"},
    };
    for (const auto& [answerId, message] : cases) {
        // A structured binding cannot be captured by a lambda before C++20, hence the plain copy.
        const uint64_t answer = answerId;
        std::vector<std::string> methods;
        w.connection.onRequest = [&](const uint64_t* m) {
            const Call c = decodeCall(std::vector<uint64_t>(m, m + TarvoU64JsonReader::valueSize(m)));
            methods.push_back(c.method);
            if (c.method == "eventStream_create") {
                EXPECT_EQ(c.params.at("minEsId").toU64(), 1u);
                EXPECT_TRUE(c.params.at("isProxy").toBool());
                // A response of 6 words: tag and length, the request id, the caller's instance id
                // from the upper half of that id, code 0 for success, then the marker and the
                // value of the stream id.
                const uint64_t r[6] = {0xE220000000000000ull | 6, m[1], m[1] >> 32, 0, u64json::kLongU64, answer};
                // The answer is handed over while the request is still being sent, so the creation
                // finds it without another thread.
                w.instance.callContext.pendingRequests.tarvoHandleMessage(r);
            } else {
                w.connection.answerNull(m);
            }
        };
        ASSERT_EQ(w.create(0, {}, 7), 0u); // one local stream: the proxy asks for minEsId 1
        const Answer a = w.call("eventStream_create", [&](auto& p) {
            p.member(N::make("evSrcId"), uint64_t{1});
            p.member(N::make("ecInstId"), uint64_t{7});
        });
        EXPECT_EQ(a.code, E_internal_error);
        EXPECT_EQ(a.message, message);
        // The target is told to destroy the stream it made, not waited for.
        EXPECT_EQ(methods, (std::vector<std::string>{"eventStream_create"}));
        std::vector<uint64_t> told;
        // Keeps the last one-way message, recognised by its top byte 0xE1. Requests go to the
        // handler above and are listed in methods.
        for (const auto& m : w.connection.messages)
            if (u64json::msb8(m[0]) == 0xE1)
                told = m;
        // Decoding reads the message's words, so an empty one has to end the test first.
        ASSERT_FALSE(told.empty());
        const Call destroy = decodeCall(told);
        EXPECT_EQ(destroy.method, "eventStream_destroy");
        EXPECT_EQ(destroy.params.at("esId").toU64(), answer);
        EXPECT_EQ(told[2], 8u);
        // The refused creation leaves nothing behind: no id is noted at the source, and only the
        // local stream is in the table.
        EXPECT_TRUE(w.service.sources[1].proxyEsIds.empty());
        EXPECT_EQ(w.service.streams.size(), 1u);
        w.service.destroyAllEventStreams();
        // Emptying the free list and the table as well makes the next case start over, with its
        // local stream getting id 0 and the minimum being 1 again.
        w.service.freeEsIds.clear();
        w.service.streams.clear();
    }
}

namespace {

#if defined(__SANITIZE_THREAD__)
// Fewer rounds under the thread sanitizer, which slows execution considerably.
constexpr int kLeavers = 200;
#else
constexpr int kLeavers = 1000;
#endif

// The names of instance 0's event sources and of its functions.
std::vector<std::string> namesAtTheGlobalInstance(Client& c)
{
    std::vector<std::string> names;
    // The prefixes keep a source and a function of the same name distinct in the combined list.
    for (const TarvoValue& source : arrayOf(c.call(0, "event_getEventSources")))
        names.push_back("source " + objectOf(source).at("name").data);
    for (const auto& [name, info] : objectOf(c.call(0, "instance_getFunctionInfo")))
        names.push_back("function " + name);
    return names;
}

// A function that a proxy can take over: its FunctionInfo is complete.
void offerEcho(Client& c)
{
    // The handler is the client's own record function, so a call that got through would appear in
    // its calls.
    c.instance.functionDecoder.registerFunction(
        &c, "test_echo", &Client::record,
        R"({"description":"Records the call.","args":{},"retval":{"type":"Null","description":"Nothing."}})",
        "TestClient");
}

} // namespace

// Clients register, at instance 0, a proxy event source and a proxy function
// aimed at themselves, then leave; the next client takes the id. Each time
// the names are free again and neither proxy reaches the newcomer; after
// all of them instance 0 lists the sources and functions it had before.
TEST(TarvoProxyEventSource, ProxiesGoWithTheClientThatRegisteredThem)
{
    TarvoGlobalInstance gi;
    Client user(gi, "client.user");
    // Taken after the user has registered and before any proxy exists, as the reference for the
    // final comparison.
    const std::vector<std::string> before = namesAtTheGlobalInstance(user);
    for (int round = 0; round < kLeavers; ++round) {
        auto a = std::make_unique<Source>(gi, "client.a");
        offerEcho(*a);
        std::string message;
        ASSERT_EQ(
            a->callCode(
                0, "event_registerProxyEventSource", [](auto& p) { p.member(N::make("name"), "TICK"); }, &message),
            0)
            << "round " << round << ": " << message;
        ASSERT_EQ(
            a->callCode(
                0, "instance_registerProxyFunction", [](auto& p) { p.member(N::make("name"), "test_echo"); }, &message),
            0)
            << "round " << round << ": " << message;
        // Fetched while the proxy source still exists, so that the id can be tried again after its
        // owner has left.
        const uint64_t proxySource = sourceIdOf(user, 0, "TICK");
        const uint64_t id = a->id();
        // Destroying the client is the only cleanup; neither proxy is unregistered explicitly.
        a.reset();
        Source b(gi, "client.b");
        // The newcomer offers the same function, so a leftover proxy would find it and succeed
        // instead of failing for lack of a target function.
        offerEcho(b);
        // The round proves something only if the id is reused, since a leftover proxy would then
        // point at the newcomer.
        ASSERT_EQ(b.id(), id) << "round " << round;
        EXPECT_NE(user.callCode(0, "test_echo", {}), 0) << "round " << round;
        // Uses the old source id on purpose: it must be refused and must not lead to a stream at
        // the newcomer.
        EXPECT_NE(user.callCode(0, "eventStream_create",
                                [&](auto& p) {
                                    p.member(N::make("evSrcId"), proxySource);
                                    p.member(N::make("ecInstId"), user.id());
                                }),
                  0)
            << "round " << round;
        EXPECT_TRUE(b.calls.empty()) << "round " << round;
        EXPECT_EQ(b.service.streams.size(), 0u) << "round " << round;
    }
    // One entry left behind in any round would make the lists differ, as would a changed order.
    EXPECT_EQ(namesAtTheGlobalInstance(user), before);
}
