// The service client against a Python server that speaks the handshake and
// the "TarvoJson:" framing, and the two global functions that serve it.
#include "tarvo/client/TarvoServiceClient.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include "support/RunCommand.h"
#include "support/TarvoQueueingProxy.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>

using namespace tarvo::r0main;
using tarvo::impl::getServiceClient;
using tarvo::impl::TarvoServiceClient;

namespace {

using N = U64JsonMemberName;

// The server script, running until it has served its one connection.
class Peer {
public:
    explicit Peer(const std::string& mode)
    {
        const std::string command = "timeout 60 " + pyxtest::pythonPeer("tarvo_service_server.py") + " " + mode;
        pipe = ::popen(command.c_str(), "r");
        const std::string first = line();
        port = first.empty() ? 0 : static_cast<uint16_t>(std::stoul(first));
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer()
    {
        if (pipe)
            ::pclose(pipe);
    }

    // The next line without its end; empty once the script has ended.
    std::string line()
    {
        char buffer[4096];
        if (!pipe || !std::fgets(buffer, sizeof buffer, pipe))
            return {};
        std::string s(buffer);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }

    FILE* pipe = nullptr;
    uint16_t port = 0;
};

struct Answer {
    TarvoErrorCode code;
    std::string message;
};

Answer callService(TarvoInstance& caller, const char* method, const std::string& host, uint64_t port)
{
    TarvoCallRequest r;
    r.beginRequest(method, 0);
    {
        auto params = r.params();
        params.member(N::make("hostname"), host);
        params.member(N::make("port"), port);
    }
    caller.callContext.callFunction(r, false, 30);
    return {r.errorCode, r.errorMessage};
}

uint64_t findInstance(TarvoGlobalInstance& gi, const std::string& name)
{
    for (uint64_t id : gi.getInstanceIds())
        if (gi.getInstanceName(id) == name)
            return id;
    return ~uint64_t{0};
}

template <class F>
bool eventually(F&& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

uint16_t unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// An instance of a plug-in context, talking through the C functions; keeps
// the error code of the last response it gets.
struct PluginCaller {
    explicit PluginCaller(TarvoGlobalInstance& gi) : context(gi.createPluginContext("test.plugin"))
    {
        TarvoCChannelRecord record{nullptr, &PluginCaller::handle, this};
        EXPECT_EQ(context->functions.registerChannel(context, &record, &channel), E_ok);
    }
    static int32_t handle(void* self, const uint64_t* m)
    {
        auto* caller = static_cast<PluginCaller*>(self);
        if ((m[0] >> 56) != 0xE2)
            return 0;
        if (m[2] == 0 && caller->instId == ~uint64_t{0}) {
            // The registration answer: the InstanceInfo's instId member follows its name.
            for (uint64_t i = 4; i + 1 < (m[0] & 0xFFFFFFFFFFFFull); ++i)
                if (m[i] == u64json::kInstIdName) {
                    caller->instId = m[i + 1];
                    break;
                }
            return 0;
        }
        caller->lastCode = static_cast<int64_t>(m[3]);
        return 0;
    }
    int32_t send(TarvoRequest& r, uint64_t requestId)
    {
        r.open.isNotification = false;
        finishRequest(r.open);
        r.message.begin[1] = requestId;
        return context->functions.handleMessage(context, r.message.begin);
    }

    TarvoPluginRecord* context;
    uint64_t channel = 0;
    uint64_t instId = ~uint64_t{0};
    int64_t lastCode = 1;
};

} // namespace

TEST(TarvoServiceClient, PeerRegistersPingsAndIsReachable)
{
    TarvoGlobalInstance gi;
    TarvoInstance local(&gi, "client.local", TarvoInstance::THROW_ON_ERROR);
    Peer peer("ok");
    ASSERT_NE(peer.port, 0);

    const Answer connected = callService(local, "service_connect", "127.0.0.1", peer.port);
    ASSERT_EQ(connected.code, E_ok) << connected.message;
    TarvoServiceClient* client = getServiceClient(gi);
    ASSERT_NE(client, nullptr);
    const std::string key = "127.0.0.1:" + std::to_string(peer.port);
    EXPECT_TRUE(client->hasConnection(key));

    const std::string registered = peer.line();
    ASSERT_EQ(registered.rfind("registered ", 0), 0u) << registered;
    const uint64_t peerId = std::stoull(registered.substr(11));
    EXPECT_EQ(findInstance(gi, "client.pypeer"), peerId);
    EXPECT_EQ(peer.line(), R"(ping {"n": [1, 2, 3], "text": "hello"})");
    EXPECT_EQ(peer.line(), "forged " + std::to_string(static_cast<int>(E_unknown_instance_id)));
    EXPECT_EQ(peer.line(), "dialout " + std::to_string(static_cast<int>(E_function_not_supported_by_instance)));
    EXPECT_EQ(peer.line(), "reserved " + std::to_string(static_cast<int>(E_invalid_instName)));
    EXPECT_EQ(gi.getInstanceName(1), "");

    // Bound to this connection whatever channel the peer named.
    const auto channel = gi.findInstanceChannel(peerId);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->connectionInfo, "socket:tcpserver=" + key);

    // An instance of this process calls the peer's instance.
    TarvoCallRequest ping;
    ping.beginRequest("instance_ping", peerId);
    ping.params().member(N::make("payload"), std::string("over there"));
    ASSERT_TRUE(local.callContext.callFunction(ping, false, 20)) << ping.errorMessage;
    std::string payload;
    TarvoU64JsonReader(ping.resultBegin, ping.resultEnd).readString(payload);
    EXPECT_EQ(payload, "over there");
    EXPECT_EQ(peer.line(), "served 1");

    const Answer again = callService(local, "service_connect", "127.0.0.1", peer.port);
    EXPECT_EQ(again.code, E_already_connected);
    EXPECT_EQ(again.message, "Failed to connect to TarvoService");
    EXPECT_TRUE(client->hasConnection(key));

    // The lowest 16 bits of the port name the connection.
    const Answer closed = callService(local, "service_disconnect", "127.0.0.1", peer.port + 65536ull);
    EXPECT_EQ(closed.code, E_ok) << closed.message;
    EXPECT_EQ(peer.line(), "closed");
    EXPECT_TRUE(eventually([&] { return !client->hasConnection(key); }));
    EXPECT_TRUE(eventually([&] { return findInstance(gi, "client.pypeer") == ~uint64_t{0}; }));
}

TEST(TarvoServiceClient, ServerThatNeverAnswersTimesOut)
{
    {
        TarvoGlobalInstance gi;
        TarvoInstance local(&gi, "client.local", TarvoInstance::THROW_ON_ERROR);
        Peer peer("silent");
        const auto start = std::chrono::steady_clock::now();
        const Answer a = callService(local, "service_connect", "127.0.0.1", peer.port);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(a.code, E_timeout);
        EXPECT_EQ(a.message, "Failed to connect to TarvoService");
        EXPECT_EQ(peer.line(), "silent");
        EXPECT_TRUE(getServiceClient(gi)->getConnectionKeys().empty());
        EXPECT_EQ(peer.line(), "closed");
    }
    TarvoGlobalInstance gi;
    TarvoServiceClient client(gi);
    Peer peer("silent");
    std::string text;
    EXPECT_EQ(client.connectService("127.0.0.1", peer.port, 300, text), E_timeout);
    EXPECT_EQ(text, "Timeout during handshake with server: No response for 300 ms.");
    EXPECT_TRUE(client.getConnectionKeys().empty());
}

TEST(TarvoServiceClient, RejectedHandshakeReportsTheAnswer)
{
    {
        TarvoGlobalInstance gi;
        TarvoInstance local(&gi, "client.local", TarvoInstance::THROW_ON_ERROR);
        Peer peer("reject");
        const Answer a = callService(local, "service_connect", "127.0.0.1", peer.port);
        EXPECT_EQ(a.code, E_not_compatible);
        EXPECT_EQ(a.message, "Failed to connect to TarvoService");
        EXPECT_EQ(peer.line(), "rejected");
    }
    TarvoGlobalInstance gi;
    TarvoServiceClient client(gi);
    Peer peer("reject");
    std::string text;
    EXPECT_EQ(client.connectService("127.0.0.1", peer.port, 5000, text), E_not_compatible);
    EXPECT_EQ(text,
              "TarvoRpc/1.0 501 Not implemented (server does not support any of the formats supported by "
              "the client)");
    EXPECT_TRUE(client.getConnectionKeys().empty());
    // The channel made for the attempt is gone again.
    EXPECT_EQ(gi.getInstanceIds().size(), 1u);
}

TEST(TarvoServiceClient, RefusalsAndSocketErrors)
{
    TarvoGlobalInstance gi;
    TarvoInstance local(&gi, "client.local", TarvoInstance::THROW_ON_ERROR);
    struct Case {
        const char* method;
        std::string host;
        uint64_t port;
        TarvoErrorCode code;
        const char* message;
    };
    const uint16_t closedPort = unusedPort();
    const Case cases[] = {
        {"service_disconnect", "127.0.0.1", 7100, E_internal_error,
         "Cannot disconnect Tarvo Client.Tarvo client not created"},
        {"service_connect", "127.0.0.1", 65536, E_data_size_error, "Port is too large"},
        // Keyed by the lowest 16 bits: 72636 is port 7100, never connected.
        {"service_disconnect", "127.0.0.1", 72636, E_not_connected, "Failed to disconnect from TarvoService."},
        {"service_disconnect", "127.0.0.1", 7100, E_not_connected, "Failed to disconnect from TarvoService."},
        {"service_connect", "", 7100, E_socket_error, "Failed to connect to TarvoService"},
        {"service_connect", "127.0.0.1", closedPort, E_connection_refused, "Failed to connect to TarvoService"},
    };
    for (const Case& c : cases) {
        const Answer a = callService(local, c.method, c.host, c.port);
        EXPECT_EQ(a.code, c.code) << c.method << " " << c.host << ":" << c.port;
        EXPECT_EQ(a.message, c.message) << c.method << " " << c.host << ":" << c.port;
    }
    ASSERT_NE(getServiceClient(gi), nullptr);
    EXPECT_TRUE(getServiceClient(gi)->getConnectionKeys().empty());
    gi.deleteServiceClient();
    EXPECT_EQ(getServiceClient(gi), nullptr);
    gi.deleteServiceClient();
    const Answer none = callService(local, "service_disconnect", "127.0.0.1", 7100);
    EXPECT_EQ(none.code, E_internal_error);
}

TEST(TarvoServiceClient, PluginCallersCannotDialOut)
{
    TarvoGlobalInstance gi;
    PluginCaller plugin(gi);
    TarvoRequest registration;
    registration.beginRequest("instanceRegistry_registerInstance", 0);
    {
        auto p = registration.params();
        p.member(N::make("instName"), std::string("component.plugged"));
        p.member(N::make("channelId"), plugin.channel);
    }
    ASSERT_EQ(plugin.send(registration, 1), E_ok);
    ASSERT_NE(plugin.instId, ~uint64_t{0});
    for (const char* method : {"service_connect", "service_disconnect"}) {
        plugin.lastCode = 1;
        TarvoRequest r;
        r.beginRequest(method, 0);
        {
            auto p = r.params();
            p.member(N::make("hostname"), std::string("127.0.0.1"));
            p.member(N::make("port"), uint64_t{1});
        }
        EXPECT_EQ(plugin.send(r, (plugin.instId << 32) | 2), E_ok) << method;
        EXPECT_EQ(plugin.lastCode, static_cast<int64_t>(E_function_not_supported_by_instance)) << method;
    }
    // Nothing was made for them.
    EXPECT_EQ(getServiceClient(gi), nullptr);
}

TEST(TarvoServiceClient, LostConnectionAnswersWaitingCallsAndCanBeMadeAgain)
{
    TarvoGlobalInstance gi;
    TarvoInstance local(&gi, "client.local", TarvoInstance::THROW_ON_ERROR);
    Peer peer("hangup");
    ASSERT_EQ(callService(local, "service_connect", "127.0.0.1", peer.port).code, E_ok);
    const std::string registered = peer.line();
    ASSERT_EQ(registered.rfind("registered ", 0), 0u) << registered;
    const uint64_t peerId = std::stoull(registered.substr(11));

    // The peer hangs up instead of answering: the call ends with the loss.
    TarvoCallRequest ping;
    ping.beginRequest("instance_ping", peerId);
    EXPECT_FALSE(local.callContext.callFunction(ping, false, 20));
    EXPECT_EQ(ping.errorCode, E_not_connected);
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(ping.requestId));
    EXPECT_EQ(ping.errorMessage,
              std::string("Connection lost while waiting for a response (requestId=") + id +
                  ", callerInstId=" + std::to_string(local.getInstId()) + ")");
    EXPECT_EQ(peer.line(), "got instance_ping");

    const std::string key = "127.0.0.1:" + std::to_string(peer.port);
    TarvoServiceClient* client = getServiceClient(gi);
    EXPECT_TRUE(eventually([&] { return !client->hasConnection(key); }));
    EXPECT_TRUE(eventually([&] { return findInstance(gi, "client.hangup") == ~uint64_t{0}; }));

    // The dropped entry makes room for a new connection to the same server.
    const Answer again = callService(local, "service_connect", "127.0.0.1", peer.port);
    EXPECT_EQ(again.code, E_ok) << again.message;
    EXPECT_EQ(peer.line(), "again");
    EXPECT_TRUE(client->hasConnection(key));
    EXPECT_EQ(callService(local, "service_disconnect", "127.0.0.1", peer.port).code, E_ok);
    EXPECT_EQ(peer.line(), "closed");
}

// Destroying the client stops and joins its events thread; messages queued
// for the destroying thread stay queued for that thread to serve.
TEST(TarvoServiceClient, DestructionLeavesTheDestroyingThreadsQueueAlone)
{
    TarvoGlobalInstance gi;
    pyxtest::TarvoQueueingProxy proxy;
    gi.setTarvoProxyInterface(&proxy);
    TarvoRequest ping;
    ping.beginRequest("instance_ping", 0);
    finishRequest(ping.open);
    for (int round = 0; round < 20; ++round) {
        gi.tarvoHandleMessage(ping.message.begin);
        ASSERT_EQ(proxy.size(), 1u);
        {
            TarvoServiceClient client(gi);
        }
        EXPECT_EQ(proxy.size(), 1u) << "round " << round;
        EXPECT_EQ(proxy.serve(), 1u);
    }
    gi.setTarvoProxyInterface(nullptr);
}

// At verbose level 2 each pass over a connection is logged by the adapter's
// name.
TEST(TarvoServiceClient, PassesOverAConnectionAreLoggedAtLevelTwo)
{
    TarvoGlobalInstance gi;
    ::setenv("TARVO_TCP_CLIENT_VERBOSE", "2", 1);
    auto client = std::make_unique<TarvoServiceClient>(gi);
    ::unsetenv("TARVO_TCP_CLIENT_VERBOSE");
    Peer peer("ok");
    ASSERT_NE(peer.port, 0);
    ::testing::internal::CaptureStdout();
    std::string text;
    const TarvoErrorCode rc = client->connectService("127.0.0.1", peer.port, 5000, text);
    const std::string registered = rc == E_ok ? peer.line() : std::string();
    const std::string key = "127.0.0.1:" + std::to_string(peer.port);
    const TarvoErrorCode closed = client->disconnectService(key);
    const bool dropped = eventually([&] { return !client->hasConnection(key); });
    client.reset();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, E_ok) << text;
    EXPECT_EQ(registered.rfind("registered ", 0), 0u) << registered;
    EXPECT_EQ(closed, E_ok);
    EXPECT_TRUE(dropped);
    EXPECT_NE(out.find("TarvoRpcAdapterTcp::processEventsClient(): enter (state="), std::string::npos) << out;
    EXPECT_NE(out.find("TarvoRpcAdapterTcp::processEventsClient(): leave (state="), std::string::npos) << out;
    EXPECT_NE(out.find("TarvoServiceClient: removing closed connection.\n"), std::string::npos) << out;
}
