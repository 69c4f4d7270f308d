// Listener port search, client connect and greeting checks, and the scan for
// servers, against raw loopback sockets.
#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/TCPIPConnection.h"

#include "RemoteTestSupport.h"
#include "support/XobaRemoteTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace remotetest;

namespace {

// A run of n free consecutive loopback ports; the first one.
uint32_t freeRun(int n)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const uint32_t first = pyxtest::freeLoopbackPort();
        if (first == 0 || first + static_cast<uint32_t>(n) > 65535)
            continue;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            const int fd = listenLoopback(first + static_cast<uint32_t>(i));
            ok = fd >= 0;
            if (fd >= 0)
                ::close(fd);
        }
        if (ok)
            return first;
    }
    return 0;
}

// A thread that accepts one connection and sends it the given bytes.
class FakeServer {
public:
    explicit FakeServer(std::vector<uint8_t> greeting) : m_greeting(std::move(greeting))
    {
        m_fd = listenLoopback(0, &port);
        m_thread = std::thread([this] {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                return;
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (!m_greeting.empty())
                sendAll(c, m_greeting.data(), m_greeting.size());
            closedWithin(c, 10000);
            ::close(c);
        });
    }
    ~FakeServer()
    {
        m_thread.join();
        ::close(m_fd);
    }
    uint32_t port = 0;

private:
    std::vector<uint8_t> m_greeting;
    int m_fd = -1;
    std::thread m_thread;
};

} // namespace

TEST(TCPIPConnection, ListenerTakesTheNextFreePort)
{
    const uint32_t first = freeRun(4);
    ASSERT_NE(0u, first);
    const int a = listenLoopback(first);
    const int b = listenLoopback(first + 1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    std::unique_ptr<TCPIPConnection> l(TCPIPConnection::createListener("127.0.0.1", first, first + 3));
    ASSERT_NE(nullptr, l);
    EXPECT_EQ(first + 2, l->getPort());
    EXPECT_EQ("localhost", l->getHost());
    EXPECT_EQ(0u, l->getChannelId());
    ::close(a);
    ::close(b);
}

TEST(TCPIPConnection, ListenerFailsWhenAllPortsAreTakenOrTheRangeIsEmpty)
{
    const uint32_t first = freeRun(2);
    ASSERT_NE(0u, first);
    const int a = listenLoopback(first);
    const int b = listenLoopback(first + 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, TCPIPConnection::createListener("127.0.0.1", first, first + 1));
    EXPECT_EQ(nullptr, TCPIPConnection::createListener("127.0.0.1", first + 1, first));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("server:XOBAComm: Failed to connect to any port in range, errno = "));
    ::close(a);
    ::close(b);
}

TEST(TCPIPConnection, NonLocalAddressRunsOutOfPorts)
{
    // 8.8.8.8 is no local address: EADDRNOTAVAIL on every port is a reason
    // to try the next one, so the search runs out.
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, TCPIPConnection::createListener("8.8.8.8", 40000, 40002));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("Failed to connect to any port in range"));
}

TEST(IPCClient, ConnectReadsTheGreetingAndItsChannelId)
{
    FakeServer s(wordsToBytes({8, mdlapi::XOBA_GREETING_WORD, 77}));
    TCPIPConnection c;
    ASSERT_TRUE(mdlapi::IPCClient::connect(c, "127.0.0.1", s.port));
    EXPECT_EQ(77u, c.getChannelId());
    EXPECT_EQ(s.port, c.getPort());
    c.close();
}

TEST(IPCClient, RefusalAndWrongGreetingsFailTheHandshake)
{
    const std::vector<std::vector<uint8_t>> greetings = {
        wordsToBytes({8, mdlapi::XOBA_REFUSAL_WORD, 5}), // refused
        wordsToBytes({12, mdlapi::XOBA_GREETING_WORD, 5, 0}), // not 8 bytes
        wordsToBytes({8, 0x12345678u, 5}), // foreign server
    };
    mdlapi::setIpcVerbosity(1);
    for (const auto& g : greetings) {
        FakeServer s(g);
        TCPIPConnection c;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(mdlapi::IPCClient::connect(c, "127.0.0.1", s.port));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos,
                  err.find("Handshake failed: Server: 127.0.0.1, port: " + std::to_string(s.port) + ", errno = "))
            << err;
        EXPECT_EQ(0u, c.getPort());
        EXPECT_EQ(-1, c.descriptor());
        EXPECT_EQ("", c.getHost());
        EXPECT_EQ(TCPIPConnection::kDefaultReceiveBuffer, c.receiveBufferSize());
    }
    mdlapi::setIpcVerbosity(0);
}

TEST(IPCClient, ConnectToNothingMakesTenAttempts)
{
    const uint32_t port = pyxtest::freeLoopbackPort();
    TCPIPConnection c;
    mdlapi::setIpcVerbosity(1);
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(mdlapi::IPCClient::connect(c, "127.0.0.1", port));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    const std::string err = testing::internal::GetCapturedStderr();
    mdlapi::setIpcVerbosity(0);
    EXPECT_NE(std::string::npos, err.find("Failed to connect to server: 127.0.0.1, errno = "));
    // Pauses of 10 + 20 + ... + 90 ms between the attempts.
    EXPECT_GE(ms.count(), 450);
}

TEST(IPCClient, ServerThatStaysSilentFailsAfterFiveSeconds)
{
    FakeServer s({});
    TCPIPConnection c;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(mdlapi::IPCClient::connect(c, "127.0.0.1", s.port));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
}

TEST(TCPIPConnection, ZeroLengthFrameIsALoneLengthWord)
{
    pyxtest::XobaRemoteTestServer server;
    ASSERT_TRUE(server.start());
    TCPIPConnection c;
    ASSERT_TRUE(mdlapi::IPCClient::connect(c, "127.0.0.1", server.port()));
    mdlapi::MessageBuffer empty;
    ASSERT_TRUE(c.sendMessage(empty));
    for (int i = 0; i < 500 && server.frames.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(1, server.frames.load());
    server.stop();
}

TEST(FindServerPort, FindsOurServersAndSkipsOthers)
{
    const uint32_t first = freeRun(3);
    ASSERT_NE(0u, first);
    pyxtest::XobaRemoteTestServer server;
    ASSERT_TRUE(server.start(first + 1, first + 1));
    // first: nobody (bind succeeds); first + 2: a listener that does not greet.
    const int silent = listenLoopback(first + 2);
    ASSERT_GE(silent, 0);
    std::vector<TCPIPConnection> found;
    mdlapi::setIpcVerbosity(2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mdlapi::findServerPort("localhost", first, first + 2, found));
    const std::string out = testing::internal::GetCapturedStdout();
    mdlapi::setIpcVerbosity(0);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(first + 1, found[0].getPort());
    EXPECT_NE(0u, found[0].getChannelId());
    EXPECT_TRUE(found[0].isPolling());
    EXPECT_NE(std::string::npos, out.find("Successful bind to port " + std::to_string(first) + " - continuing search"));
    EXPECT_NE(std::string::npos, out.find("Not our server at port " + std::to_string(first + 2)));
    ::close(silent);
    found.clear();
    server.stop();
}

TEST(FindServerPort, NoServerLeavesTheVectorUnchanged)
{
    const uint32_t first = freeRun(2);
    std::vector<TCPIPConnection> found;
    EXPECT_TRUE(mdlapi::findServerPort("localhost", first, first + 1, found));
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(mdlapi::findServerPort("localhost", first + 1, first, found));
    EXPECT_TRUE(found.empty());
}

TEST(GetInetAddress, LoopbackResolvesAndGarbageDoesNot)
{
    uint32_t a = 0;
    EXPECT_TRUE(getInetAddress("127.0.0.1", a));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), a);
    EXPECT_FALSE(getInetAddress("255.255.255.255", a));
    EXPECT_FALSE(getInetAddress("no such host.invalid", a));
}

namespace {

// A server-side connection over one end of a socket pair; the test reads the other.
struct QueuedPair {
    int peer = -1;
    std::unique_ptr<TCPIPConnection> conn;
    QueuedPair()
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return;
        int small = 4096;
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        conn = std::make_unique<TCPIPConnection>(sv[0], "localhost", 1, 1, false);
        peer = sv[1];
    }
    ~QueuedPair()
    {
        if (peer >= 0)
            ::close(peer);
    }
};

std::vector<uint8_t> payloadOf(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

} // namespace

// A send to a peer that does not read never waits: what the socket does not
// take is kept in order, up to the limit, and written once the peer reads.
TEST(TCPIPConnection, QueuedSendsKeepOrderAndTheirBound)
{
    QueuedPair p;
    ASSERT_NE(p.conn, nullptr);
    std::vector<std::vector<uint8_t>> sent;
    const size_t limit = 1 << 20;
    TCPIPConnection::SendResult r = TCPIPConnection::SendResult::Sent;
    const auto start = std::chrono::steady_clock::now();
    for (uint8_t i = 0; r != TCPIPConnection::SendResult::Overflow && i < 200; ++i) {
        const auto bytes = payloadOf(100000, i);
        mdlapi::MessageBuffer frame;
        frame.init(bytes.data(), static_cast<int32_t>(bytes.size()), true);
        r = p.conn->sendQueued(frame, limit);
        if (r != TCPIPConnection::SendResult::Overflow)
            sent.push_back(bytes);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(r, TCPIPConnection::SendResult::Overflow);
    EXPECT_TRUE(p.conn->hasPending());
    EXPECT_LE(p.conn->pendingBytes(), limit);
    EXPECT_GE(sent.size(), 10u);
    // The peer reads; the kept bytes follow as the socket takes them.
    std::thread flusher([&] {
        while (p.conn->hasPending()) {
            pollfd pfd{p.conn->descriptor(), POLLOUT, 0};
            ::poll(&pfd, 1, 100);
            if (p.conn->flushPending() == TCPIPConnection::FlushResult::Failed)
                break;
        }
    });
    for (const auto& want : sent) {
        uint8_t len[4];
        ASSERT_TRUE(recvAll(p.peer, len, 4));
        ASSERT_EQ(len[0] | len[1] << 8 | len[2] << 16 | static_cast<uint32_t>(len[3]) << 24, want.size());
        std::vector<uint8_t> got(want.size());
        ASSERT_TRUE(recvAll(p.peer, got.data(), got.size()));
        ASSERT_EQ(got, want);
    }
    flusher.join();
    EXPECT_FALSE(p.conn->hasPending());
    // A peer that is gone makes the next send fail.
    ::close(p.peer);
    p.peer = -1;
    mdlapi::MessageBuffer frame;
    const uint32_t word = 1;
    frame.init(&word, 4, true);
    EXPECT_EQ(p.conn->sendQueued(frame, limit), TCPIPConnection::SendResult::Failed);
}
