// Clients that leave while messages for them still wait in the delivery
// queue or in a service: nothing meant for them reaches the client that gets
// their channel id or instance id next, and nothing is raised or touched
// after the channel went.
#include "InProcessTestSupport.h"
#include "support/TarvoQueueingProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tarvotest;

namespace {

constexpr N kInstName = N::make("instName");
constexpr N kChannelId = N::make("channelId");
constexpr N kInstId = N::make("instId");
constexpr N kAInstId = N::make("aInstId");

using Words = std::vector<uint64_t>;

// A peer's side of a channel (as a TCP connection would be): what reaches it.
struct Peer : TarvoInterface {
    void tarvoHandleMessage(const uint64_t* m) override { received.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull)); }
    std::vector<Words> received;
};

Words requestWords(uint64_t id, uint64_t target, const std::string& method,
                   const std::function<void(TarvoRequest&)>& params = {})
{
    TarvoRequest r;
    r.beginRequest(method, target);
    if (params)
        params(r);
    r.open.isNotification = false;
    finishRequest(r.open);
    r.message.begin[1] = id;
    return Words(r.message.begin, r.message.end);
}

Words registration(uint64_t id, const std::string& name, uint64_t channel)
{
    return requestWords(id, 0, "instanceRegistry_registerInstance", [&](TarvoRequest& r) {
        auto p = r.params();
        p.member(kInstName, name);
        p.member(kChannelId, channel);
    });
}

// The instId of a successful registration answer.
uint64_t instIdOf(const Words& response)
{
    EXPECT_GE(response.size(), 5u);
    EXPECT_EQ(response[3], 0u) << "an error answer";
    if (response.size() < 5 || response[3] != 0)
        return 0;
    TarvoU64JsonReader reader(response.data() + 4, response.data() + response.size());
    ObjectReader object;
    reader.openObject(object);
    uint64_t id = 0;
    tarvo_read_member(object, kInstId, id);
    return id;
}

// An in-process instance whose function keeps its requests, to answer later.
struct Holder {
    explicit Holder(TarvoGlobalInstance& gi) : instance(&gi, "component.holder", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_hold", &Holder::hold, "{}", "Holder");
    }
    void hold(TarvoReceivedRequest& request)
    {
        held.emplace_back(request.messageWords, request.messageWords + TarvoU64JsonReader::valueSize(request.messageWords));
    }
    void answerAll(TarvoGlobalInstance& gi)
    {
        for (Words& w : held) {
            TarvoReceivedRequest request(w.data());
            gi.tarvoHandleMessage(request.nullResponse());
        }
        held.clear();
    }
    TarvoInstance instance;
    std::vector<Words> held;
};

struct World {
    World() { gi.setTarvoProxyInterface(&proxy); }
    ~World() { gi.setTarvoProxyInterface(nullptr); }

    // Registers name over a new channel of peer; the instance id.
    uint64_t join(Peer& peer, const std::string& name, uint64_t& channel, uint64_t requestId = 1)
    {
        channel = gi.registerChannel(&peer, "socket:" + name);
        const size_t before = peer.received.size();
        send(registration(requestId, name, channel));
        proxy.serve();
        EXPECT_EQ(peer.received.size(), before + 1) << name;
        return peer.received.empty() ? 0 : instIdOf(peer.received.back());
    }
    void send(const Words& w) { gi.tarvoHandleMessage(w.data()); }

    TarvoGlobalInstance gi;
    pyxtest::TarvoQueueingProxy proxy;
};

} // namespace

// Requests of a client wait in the queue when its connection goes; the next
// client gets its channel id while they wait: their answers reach neither.
TEST(TarvoDepartedClient, QueuedAnswersReachNoClientThatCameLater)
{
    Peer a, b, c; // outlive the global instance that calls them
    World w;
    uint64_t channelA = 0;
    const uint64_t meA = w.join(a, "client.a", channelA);
    for (uint64_t n = 1; n <= 5; ++n)
        w.send(requestWords((meA << 32) | n, 0, "instance_ping"));
    w.gi.unregisterChannel(channelA);

    uint64_t channelB = 0;
    w.send(registration(1000, "client.b", channelB = w.gi.registerChannel(&b, "socket:client.b")));
    w.proxy.serve();
    ASSERT_EQ(b.received.size(), 1u);
    EXPECT_EQ(b.received[0][1], 1000u);
    const uint64_t meB = instIdOf(b.received[0]);
    EXPECT_EQ(w.gi.getInstanceName(meB), "client.b");
    EXPECT_EQ(w.gi.getInstanceName(meA), meA == meB ? "client.b" : "");
    // A got its registration answer only: its channel went before the rest.
    EXPECT_EQ(a.received.size(), 1u);
    // With nothing left in the queue, freed channel ids are reused last freed first again.
    EXPECT_EQ(w.gi.registerChannel(&c, "socket:c"), channelA == channelB ? channelB + 1 : channelA);
}

// A service keeps a client's request; the client leaves and the next client
// registers: the late answer does not reach the newcomer, whatever id it got.
TEST(TarvoDepartedClient, AHeldAnswerReachesNoLaterHolderOfTheId)
{
    Peer a, b, c;
    World w;
    Holder holder(w.gi);
    uint64_t channelA = 0;
    const uint64_t meA = w.join(a, "client.a", channelA);
    w.send(requestWords((meA << 32) | 7, holder.instance.getInstId(), "test_hold"));
    w.proxy.serve();
    ASSERT_EQ(holder.held.size(), 1u);
    w.gi.unregisterChannel(channelA);
    w.proxy.serve();
    EXPECT_EQ(w.gi.getInstanceName(meA), "");

    uint64_t channelB = 0;
    const uint64_t meB = w.join(b, "client.b", channelB);
    holder.answerAll(w.gi);
    w.proxy.serve();
    ASSERT_EQ(b.received.size(), 1u) << "the answer for instance " << meA << " reached instance " << meB;
    EXPECT_EQ(a.received.size(), 1u);
    EXPECT_EQ(w.gi.numInFlightRequests(), 0u);
    // Answered, the id is free again: the next registration takes it.
    uint64_t channelC = 0;
    EXPECT_EQ(w.join(c, "client.c", channelC), meA);
}

// A client asks to be unregistered and leaves at once; the request is served
// after its channel went and its receiving object was destroyed.
TEST(TarvoDepartedClient, ASelfUnregistrationServedAfterTheChannelWentTouchesNothing)
{
    World w;
    auto a = std::make_unique<Peer>();
    uint64_t channelA = 0; // a goes before the global instance, with its channel
    const uint64_t meA = w.join(*a, "client.a", channelA);
    w.send(requestWords((meA << 32) | 2, 0, "instanceRegistry_unregisterInstance",
                        [&](TarvoRequest& r) { r.params().member(kAInstId, meA); }));
    w.gi.unregisterChannel(channelA);
    a.reset();
    EXPECT_NO_THROW(w.proxy.serve());
    EXPECT_EQ(w.gi.getInstanceName(meA), "");
    EXPECT_EQ(w.gi.numInFlightRequests(), 0u);
}

// An answer for a client whose channel went, before its unregistration was
// served: nothing is raised to the answering party.
TEST(TarvoDepartedClient, AnAnswerForAClientWhoseChannelWentRaisesNothing)
{
    Peer a, b;
    World w;
    Holder holder(w.gi);
    uint64_t channelB = 0;
    const uint64_t meB = w.join(b, "client.b", channelB, 11);
    uint64_t channelA = 0;
    const uint64_t meA = w.join(a, "client.a", channelA);
    w.send(requestWords((meA << 32) | 3, holder.instance.getInstId(), "test_hold"));
    w.proxy.serve();
    w.gi.unregisterChannel(channelA);
    // Its unregistration still waits in the queue.
    EXPECT_EQ(w.gi.getInstanceName(meA), "client.a");
    EXPECT_EQ(w.gi.getInstanceChannelId(meA), ~uint64_t{0});
    EXPECT_NO_THROW(holder.answerAll(w.gi));
    // A request to it is answered at once, not delivered.
    w.send(requestWords((meB << 32) | 12, meA, "instance_ping"));
    ASSERT_EQ(b.received.size(), 2u);
    EXPECT_EQ(b.received[1][1], (meB << 32) | 12);
    EXPECT_EQ(static_cast<TarvoErrorCode>(b.received[1][3]), E_not_connected);
    w.proxy.serve();
    EXPECT_EQ(a.received.size(), 1u);
    EXPECT_EQ(w.gi.getInstanceName(meA), "");
}

namespace {

// A peer's channel entry that goes away at the moment routing takes its
// interface, once armed: the channel is removed after routing found it live
// and before the request is noted in flight. Like every entry, it delivers
// nothing once removed.
struct VanishingChannel : tarvo::impl::TarvoChannelRegistry::ChannelEntry, TarvoInterface {
    explicit VanishingChannel(TarvoGlobalInstance& g) : ChannelEntry("socket:client.vanishing", nullptr), gi(g) {}
    TarvoInterface* getInterface() override
    {
        if (armed) {
            armed = false;
            gi.unregisterChannel(id);
        }
        return this;
    }
    void tarvoHandleMessage(const uint64_t* m) override
    {
        if (!removed.load())
            received.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull));
    }
    TarvoGlobalInstance& gi;
    uint64_t id = 0;
    bool armed = false;
    std::vector<Words> received;
};

} // namespace

// The callee's channel goes between routing's look at it and the note of the
// request in flight: the caller is answered E_not_connected at once, not at
// its time-out, and nothing stays in flight.
TEST(TarvoDepartedClient, ARequestWhoseChannelGoesWhileItIsRoutedIsAnsweredAtOnce)
{
    TarvoGlobalInstance gi;
    auto channel = std::make_shared<VanishingChannel>(gi);
    channel->id = gi.channelRegistry.add(channel);
    gi.tarvoHandleMessage(registration(1, "client.vanishing", channel->id).data());
    ASSERT_EQ(channel->received.size(), 1u);
    const uint64_t callee = instIdOf(channel->received[0]);
    ASSERT_NE(callee, 0u);
    TarvoInstance caller(&gi, "client.caller", TarvoInstance::THROW_ON_ERROR);
    channel->armed = true;
    TarvoCallRequest request;
    request.beginRequest("instance_ping", callee);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(caller.callContext.callFunction(request, false, 3));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(request.errorCode, E_not_connected) << caller.callContext.lastErrorText;
    EXPECT_LT(seconds, 1.0);
    EXPECT_FALSE(channel->armed);
    EXPECT_EQ(channel->received.size(), 1u);
    EXPECT_EQ(gi.numInFlightRequests(), 0u);
    EXPECT_EQ(gi.getInstanceName(callee), "");
}
