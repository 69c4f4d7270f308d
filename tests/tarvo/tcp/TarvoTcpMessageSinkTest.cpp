// The checks and the registration rewrite of the sink between a connection
// and the global instance; the peer is the other end of a socket pair.
#include "TcpTestServer.h"

#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace tcptest;

namespace {

// Sees every message the global instance delivers, then delivers it.
struct Recorder : TarvoProxyInterface {
    void deliverMessage(TarvoInterface* channel, uint64_t, const uint64_t* message) override
    {
        seen.emplace_back(message, message + (message[0] & 0x0000FFFFFFFFFFFFull));
        channel->tarvoHandleMessage(message);
    }
    TarvoErrorCode processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    std::vector<Words> seen;
};

Words words(const std::string& json)
{
    TarvoU64JsonWriter w;
    tarvo_json_parse(json, w);
    return Words(w.begin, w.end);
}

std::string text(const Words& w) { return messageToString(w.data(), w.size(), compactJson); }

struct TarvoTcpSink : ::testing::Test {
    TarvoTcpSink()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        socket.adoptDescriptor(pair[0], "socket:test");
        adapter.attachChannel();
        adapter.state = TarvoRpcAdapterTcp::connected;
        gi.setTarvoProxyInterface(&recorder);
    }
    ~TarvoTcpSink() override
    {
        gi.setTarvoProxyInterface(nullptr);
        ::close(pair[1]);
    }

    void receive(const Words& w) { sink.handleIncomingMessage(adapter, w.data(), w.size()); }
    // The next message the peer got, or none within a second.
    bool peerGot(Words& out)
    {
        for (;;) {
            if (buffer.size() >= 17) {
                uint32_t n = 0;
                std::memcpy(&n, buffer.data() + 13, 4);
                if (buffer.size() >= 18u + n) {
                    out.resize(n / 8);
                    std::memcpy(out.data(), buffer.data() + 17, n);
                    buffer.erase(0, 18u + n);
                    return true;
                }
            }
            pollfd p{pair[1], POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            char block[4096];
            const ssize_t n = ::read(pair[1], block, sizeof block);
            if (n <= 0)
                return false;
            buffer.append(block, static_cast<size_t>(n));
        }
    }
    uint64_t registerPeer(const std::string& name)
    {
        receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0,)"
                      R"("instName":")" +
                      name + R"("},"id":1})"));
        Words reply;
        EXPECT_TRUE(peerGot(reply));
        EXPECT_EQ(reply.size() > 4 ? reply[3] : 1, 0u) << text(reply);
        return gi.getInstanceIds().back();
    }

    TarvoGlobalInstance gi;
    TarvoInstance local{&gi, "client.local", 0};
    Recorder recorder;
    TarvoGlobalInstanceSink sink{gi};
    int pair[2] = {-1, -1};
    TarvoTcpSocket socket;
    TarvoTcpSocketSet set{nullptr, 0};
    TarvoRpcAdapterTcp adapter{&socket, &set, &sink, 0, nullptr};
    std::string buffer;
};

} // namespace

TEST_F(TarvoTcpSink, RegistrationGetsThisChannelInThePeersPlace)
{
    ASSERT_NE(adapter.channelId, ~uint64_t{0});
    const std::string ch = std::to_string(adapter.channelId);
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instName":"client.a",)"
                  R"("channelId":42,"uniquify":true,"instId":0},"id":1})"));
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0,)"
                  R"("instName":"client.b"},"id":2})"));
    ASSERT_GE(recorder.seen.size(), 2u);
    EXPECT_EQ(text(recorder.seen[0]),
              R"({"jsonrpc":"2.0","id":1,"method":"instanceRegistry_registerInstance",)"
              R"("params":{"instId":0,"instName":"client.a","channelId":)" +
                  ch + R"(,"uniquify":true}})");
    bool sawB = false;
    for (const Words& w : recorder.seen)
        if (text(w).find("client.b") != std::string::npos && (w[0] >> 56) == 0xE0) {
            EXPECT_EQ(text(w),
                      R"({"jsonrpc":"2.0","id":2,"method":"instanceRegistry_registerInstance","params":)"
                      R"({"instId":0,"instName":"client.b","channelId":)" +
                          ch + "}}");
            sawB = true;
        }
    EXPECT_TRUE(sawB);
    // Both are bound to this connection and answered over it.
    for (const char* name : {"client.a", "client.b"}) {
        const uint64_t id = gi.findInstanceId(name);
        ASSERT_NE(id, ~uint64_t{0}) << name;
        EXPECT_EQ(gi.getInstanceChannelId(id), adapter.channelId) << name;
    }
    Words reply;
    EXPECT_TRUE(peerGot(reply));
    EXPECT_TRUE(peerGot(reply));
}

TEST_F(TarvoTcpSink, SendIntegersAsObjectsComesFromTheRegistration)
{
    EXPECT_FALSE(adapter.sendIntegersAsObjects);
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0,)"
                  R"("instName":"client.a","__sendIntegersAsObjects":true},"id":1})"));
    EXPECT_TRUE(adapter.sendIntegersAsObjects);
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0,)"
                  R"("instName":"client.b"},"id":2})"));
    EXPECT_TRUE(adapter.sendIntegersAsObjects);
}

TEST_F(TarvoTcpSink, RequestsOfCallersOfThisConnectionPass)
{
    const uint64_t me = registerPeer("client.me");
    const uint64_t id = (me << 32) | 5;
    // A request to its own instance named like the registration goes out unchanged.
    const Words own = words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":)" +
                            std::to_string(me) + R"(},"id":)" + std::to_string(id) + "}");
    receive(own);
    Words got;
    ASSERT_TRUE(peerGot(got));
    EXPECT_EQ(got, own);
    // A ping of instance 0 is answered.
    receive(words(R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0,"payload":9},"id":)" +
                  std::to_string(id + 1) + "}"));
    ASSERT_TRUE(peerGot(got));
    EXPECT_EQ(text(got), R"({"jsonrpc":"2.0","id":)" + std::to_string(id + 1) + R"(,"result":9})");
}

TEST_F(TarvoTcpSink, RefusedRequestsAreAnsweredAndNotPassedOn)
{
    const uint64_t me = registerPeer("client.me");
    const uint64_t mine = me << 32;
    const uint64_t localId = local.getInstId();
    struct Case {
        std::string json;
        TarvoErrorCode code;
        std::string message;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0},"id":)" +
             std::to_string((77ull << 32) | 1) + "}",
         E_unknown_instance_id, "Caller instance id 77 is not registered over this connection"},
        {R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0},"id":3})", E_unknown_instance_id,
         "Caller instance id 0 is not registered over this connection"},
        {R"({"jsonrpc":"2.0","method":"tcpServer_start","params":{"instId":0,"connectionSpec":"tcpserver"},"id":)" +
             std::to_string(mine | 2) + "}",
         E_function_not_supported_by_instance, "Function 'tcpServer_start' is not available over TCP connections"},
        {R"({"jsonrpc":"2.0","method":"plugin_load","params":{"instId":0,"path":"/tmp/x.so"},"id":)" +
             std::to_string(mine | 3) + "}",
         E_function_not_supported_by_instance, "Function 'plugin_load' is not available over TCP connections"},
        {R"({"jsonrpc":"2.0","method":"instanceRegistry_unregisterInstance","params":{"instId":0,"aInstId":)" +
             std::to_string(localId) + R"(},"id":)" + std::to_string(mine | 4) + "}",
         E_unknown_instance_id, "Instance id " + std::to_string(localId) + " is not registered over this connection"},
        {R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0,)"
         R"("instName":"framework.SimulationEngine"},"id":6})",
         E_invalid_instName, "Instance names below \"framework\" are reserved"},
    };
    for (const Case& c : cases) {
        recorder.seen.clear();
        const Words w = words(c.json);
        receive(w);
        for (const Words& seen : recorder.seen)
            EXPECT_NE(seen, w) << c.json;
        Words reply;
        ASSERT_TRUE(peerGot(reply)) << c.json;
        ASSERT_GT(reply.size(), 4u);
        EXPECT_EQ(reply[1], w[1]) << c.json;
        EXPECT_EQ(static_cast<int32_t>(reply[3]), static_cast<int32_t>(c.code)) << c.json;
        std::string message;
        TarvoU64JsonReader reader(reply.data() + 4, reply.data() + reply.size());
        reader.readString(message);
        EXPECT_EQ(message, c.message);
    }
    // Not answered at all: a registration as a notification, a message
    // without its tag, and one whose length disagrees with what came.
    const uint64_t before = gi.getInstanceIds().size();
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0,)"
                  R"("instName":"client.note"}})"));
    Words bad = words(R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0},"id":1})");
    bad[0] = (bad[0] & 0x0FFFFFFFFFFFFFFFull) | 0xC000000000000000ull;
    receive(bad);
    bad = words(R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0},"id":1})");
    sink.handleIncomingMessage(adapter, bad.data(), bad.size() - 1);
    Words reply;
    EXPECT_FALSE(peerGot(reply));
    EXPECT_EQ(gi.getInstanceIds().size(), before);
}

// The lines the sink writes about a peer's messages (refusals, malformed
// messages) go through the connection's log: they name it, and a kind is
// written three times per connection and then counted, however many come.
TEST_F(TarvoTcpSink, LinesAboutAPeersMessagesNameItsConnectionAndAreCounted)
{
    tarvo::r0main::TarvoLogger log{"framework.TcpServer"};
    testing::internal::CaptureStdout();
    {
        TarvoRpcAdapterTcp logged{&socket, &set, &sink, 0, &log};
        logged.state = TarvoRpcAdapterTcp::connected;
        const Words refused = words(R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0},"id":)" +
                                    std::to_string((77ull << 32) | 1) + "}");
        const Words bad = words(R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0},"id":1})");
        for (int i = 0; i < 25; ++i) {
            sink.handleIncomingMessage(logged, refused.data(), refused.size());
            sink.handleIncomingMessage(logged, bad.data(), bad.size() - 1);
        }
        Words reply;
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(peerGot(reply)) << i;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string head = "TarvoRpcAdapterTcp::handleIncomingMessage(): socket:test: ";
    const std::string refusals = head + "lines like \"Refused: Caller instance id \" not written";
    const std::string malformed = head + "lines like \"Ignoring malformatted message.\" not written";
    expectLogLines(out,
                   {{head + "Refused: Caller instance id 77 is not registered over this connection\n", 3},
                    {head + "Ignoring malformatted message.\n", 3},
                    {refusals + " so far: 1 (", 1},
                    {refusals + " so far: 10 (", 1},
                    {refusals + ": 22 in all (", 1},
                    {malformed + " so far: 10 (", 1},
                    {malformed + ": 22 in all (", 1}},
                   12);
}

// After the channel is closed the instances of the connection are gone and a
// request for them fails at once instead of waiting.
TEST_F(TarvoTcpSink, ClosingTheChannelUnregistersItsInstances)
{
    const uint64_t me = registerPeer("client.me");
    sink.closeChannel(adapter);
    EXPECT_EQ(gi.getInstanceChannelId(me), ~uint64_t{0});
    TarvoCallRequest call;
    call.beginRequest("instance_ping", me);
    EXPECT_FALSE(local.callContext.callFunction(call, false, 10));
    EXPECT_EQ(call.errorCode, E_unknown_instance_id);
    adapter.channelId = ~uint64_t{0};
}

// An in-process caller asks the peer's instance; only the answer to a request
// that is in flight on this connection gets through.
TEST_F(TarvoTcpSink, AnswersPassOnlyForRequestsInFlightHere)
{
    const uint64_t me = registerPeer("client.me");
    auto frameOf = [](const Words& w) {
        const uint32_t n = static_cast<uint32_t>(w.size() * 8);
        std::string out = "TarvoU64Json:";
        out.append(reinterpret_cast<const char*>(&n), 4);
        out.append(reinterpret_cast<const char*>(w.data()), n);
        return out + "\n";
    };
    // Not in flight: dropped before it reaches the global instance.
    recorder.seen.clear();
    const std::string stray = frameOf(Words{0xE220000000000005ull, (uint64_t{2} << 32) | 77, 2, 0, 1});
    ASSERT_EQ(::write(pair[1], stray.data(), stray.size()), static_cast<ssize_t>(stray.size()));
    adapter.processEventsServer();
    EXPECT_TRUE(recorder.seen.empty());

    TarvoCallRequest call;
    call.beginRequest("instance_ping", me);
    bool answered = false;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        answered = local.callContext.callFunction(call, false, 20);
        done = true;
    });
    Words request;
    ASSERT_TRUE(peerGot(request));
    ASSERT_EQ(adapter.getInFlightRequestIds(), Words{request[1]});
    const std::string reply = frameOf(Words{0xE220000000000005ull, request[1], request[1] >> 32, 0, 42});
    ASSERT_EQ(::write(pair[1], reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    for (int i = 0; i < 2000 && !done; ++i) {
        adapter.processEventsServer();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    caller.join();
    EXPECT_TRUE(answered) << call.errorMessage;
    EXPECT_EQ(call.resultBegin ? *call.resultBegin : 0, 42u);
    EXPECT_TRUE(adapter.getInFlightRequestIds().empty());
}

// A registration that cannot be passed on is answered with the error, and
// the connection goes on.
TEST_F(TarvoTcpSink, BrokenRegistrationsAreAnswered)
{
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0,)"
                  R"("instName":"client.a","__sendIntegersAsObjects":5},"id":7})"));
    Words reply;
    ASSERT_TRUE(peerGot(reply));
    ASSERT_GT(reply.size(), 4u);
    EXPECT_EQ(reply[1], 7u);
    EXPECT_NE(reply[3], 0u);
    EXPECT_FALSE(adapter.sendIntegersAsObjects);
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":{"instId":0},"id":8})"));
    ASSERT_TRUE(peerGot(reply));
    EXPECT_EQ(reply[1], 8u);
    EXPECT_NE(reply[3], 0u);
    EXPECT_NE(registerPeer("client.after"), 0u);
}

// A notification without a caller in its id word (JSON-RPC text has no id)
// comes from the lowest instance id registered over the connection; one
// that names a caller keeps it, and a caller of another connection is refused.
TEST_F(TarvoTcpSink, ANotificationWithoutCallerIsTheConnectionsLowestInstance)
{
    const uint64_t a = registerPeer("client.a");
    const uint64_t b = registerPeer("client.b");
    const uint64_t localId = local.getInstId();
    auto notify = [&](uint64_t idWord) {
        recorder.seen.clear();
        Words w = words(R"({"jsonrpc":"2.0","method":"instance_getProperties","params":{"instId":0}})");
        EXPECT_EQ(w[1], 0u);
        w[1] = idWord;
        const TarvoIncomingOutcome outcome = sink.handleIncomingMessage(adapter, w.data(), w.size());
        for (const Words& seen : recorder.seen)
            if ((seen[0] >> 56) == 0xE1)
                return std::make_pair(outcome, seen[1]);
        return std::make_pair(outcome, ~uint64_t{0});
    };
    const struct {
        uint64_t idWord;
        uint64_t passedAs; // all ones: refused
    } cases[] = {
        {0, std::min(a, b) << 32},
        {7, (std::min(a, b) << 32) | 7},
        {std::max(a, b) << 32, std::max(a, b) << 32},
        {localId << 32, ~uint64_t{0}},
    };
    for (const auto& c : cases) {
        const auto [outcome, passedAs] = notify(c.idWord);
        EXPECT_EQ(passedAs, c.passedAs) << c.idWord;
        EXPECT_EQ(outcome.passed(), c.passedAs != ~uint64_t{0}) << c.idWord;
    }
    // Once the lower one has gone, the other is the caller.
    const uint64_t low = std::min(a, b);
    receive(words(R"({"jsonrpc":"2.0","method":"instanceRegistry_unregisterInstance","params":{"instId":0,"aInstId":)" +
                  std::to_string(low) + R"(},"id":)" + std::to_string((low << 32) | 9) + "}"));
    EXPECT_EQ(notify(0).second, std::max(a, b) << 32);
}
