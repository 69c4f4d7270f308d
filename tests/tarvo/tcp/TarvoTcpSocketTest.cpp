// Sockets and the socket set over loopback, on ports the system picks.
#include "tarvo/tcp/TarvoTcpSocket.h"

#include "support/LoopbackPort.h"
#include "tarvo/core/TarvoErrorException.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarvo::impl;
using namespace tarvo::r0main;

namespace {

// A listening socket and one accepted connection to it.
struct Pair {
    TarvoTcpSocket server;
    TarvoTcpSocket client;
    // Stays null when no connection arrives in time, so a test has to assert it before using it.
    std::unique_ptr<TarvoTcpSocket> accepted;

    // Failures are reported with EXPECT because the fatal ASSERT forms cannot be used in a
    // constructor.
    Pair()
    {
        EXPECT_EQ(server.create(), E_ok);
        const uint16_t p = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
        // First and last port are the same, so the server takes exactly this port or fails.
        EXPECT_EQ(server.bindAndListen(p, p, false), E_ok);
        EXPECT_EQ(client.create(), E_ok);
        // Switched before connect(), which is given a limit of 5000 ms.
        EXPECT_TRUE(tarvoSetNonBlocking(client.getDescriptor()));
        EXPECT_EQ(client.connect("127.0.0.1", server.getLocalPort(), 5000), E_ok);
        TarvoTcpSocketSet set(nullptr, 0);
        set.addSocket(&server);
        // accept() may come back empty, so waiting and accepting alternate. 100 rounds of up to
        // 100 ms bound this to about 10 s.
        for (int i = 0; i < 100 && !accepted; ++i) {
            (void)set.waitForEvent(100);
            accepted = server.accept();
        }
    }
};

// Turns an expected exception into its text, so that it can be compared in one line. Without an
// exception the result is "no error", which matches none of the expected texts; exceptions of
// another type pass through.
std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TarvoErrorException& e) {
        return e.getMessage();
    }
    return "no error";
}

} // namespace

TEST(TarvoTcpSocket, NewSocketState)
{
    TarvoTcpSocket s;
    EXPECT_EQ(s.getDescriptor(), -1);
    EXPECT_FALSE(s.isConnected());
    EXPECT_EQ(s.getConnectionInfo(), "socket:not_connected");
    // close without descriptor changes nothing
    EXPECT_EQ(s.close(), E_socket_error);
    EXPECT_EQ(s.getConnectionInfo(), "socket:not_connected");
    EXPECT_EQ(s.sendReceive(), E_not_connected);
}

TEST(TarvoTcpSocket, MisuseRaisesInternalErrors)
{
    TarvoTcpSocket s;
    EXPECT_EQ(errorText([&] { (void)s.connect("127.0.0.1", 1, 10); }),
              "TarvoTcpSocket::connect(): Socket not yet created.");
    EXPECT_EQ(errorText([&] { (void)s.bindAndListen(1, 2, false); }),
              "TarvoTcpSocket::bindAndListen(): Socket not yet created.");
    EXPECT_EQ(errorText([&] { (void)s.accept(); }),
              "TarvoTcpSocket::accept(): Socket must be a server socket (call bindAndListen() before accepting "
              "connections).");
    // With the socket created, bindAndListen() gets past its first check and reaches the one on
    // the ports: a range that runs backwards, and one that begins at 0.
    ASSERT_EQ(s.create(), E_ok);
    EXPECT_EQ(errorText([&] { (void)s.create(); }), "TarvoTcpSocket::create(): Socket was already created.");
    for (auto range : {std::pair<uint16_t, uint16_t>{8000, 7999}, {0, 10}})
        EXPECT_EQ(errorText([&] { (void)s.bindAndListen(range.first, range.second, false); }),
                  "TarvoTcpSocket::bindAndListen(): Invalid ports specified");
}

TEST(TarvoTcpSocket, ConnectFailures)
{
    TarvoTcpSocket s;
    ASSERT_EQ(s.create(), E_ok);
    ASSERT_TRUE(tarvoSetNonBlocking(s.getDescriptor()));
    // Nothing listens on a port that was just found free, so the system refuses the connection.
    EXPECT_EQ(s.connect("127.0.0.1", static_cast<uint16_t>(pyxtest::freeLoopbackPort()), 5000), E_connection_refused);
    TarvoTcpSocket t;
    ASSERT_EQ(t.create(), E_ok);
    // The top-level name invalid is reserved and never resolves, so this fails at the name lookup.
    EXPECT_EQ(t.connect("no-such-host.invalid", 1, 100), E_socket_error);
}

TEST(TarvoTcpSocket, ConnectAcceptAndExchange)
{
    Pair p;
    ASSERT_TRUE(p.accepted);
    EXPECT_TRUE(p.server.isServerSocket());
    // Loopback only unless remote connections are asked for.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(p.server.getDescriptor(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), 0x7F000001u);
    EXPECT_EQ(p.client.getConnectionInfo(), "socket:tcpserver=127.0.0.1:" + std::to_string(p.server.getLocalPort()));
    // Only the prefix is compared, as the system picks the client's port.
    EXPECT_EQ(p.accepted->getConnectionInfo().rfind("socket:tcpclient=127.0.0.1:", 0), 0u);
    EXPECT_EQ(p.accepted->remoteAddress, 0x7F000001u);

    // Exactly one full block: the second read finds nothing and the call ends.
    p.client.appendPendingSendData(std::string(4096, 'x'));
    EXPECT_EQ(p.client.sendPendingData(), 0u);
    TarvoTcpSocketSet set(nullptr, 0);
    set.addSocket(p.accepted.get());
    // TCP may deliver the block in several pieces, so waiting and reading repeat until all of it
    // is there.
    while (p.accepted->receivedDataSize() < 4096) {
        ASSERT_EQ(set.waitForEvent(2000), E_ok);
        ASSERT_EQ(p.accepted->sendReceive(), E_ok);
    }
    EXPECT_EQ(p.accepted->receivedDataSize(), 4096u);
    p.accepted->consumeReceivedData(4000);
    // 4096 received less 4000 consumed leaves 96.
    EXPECT_EQ(p.accepted->peekReceivedData(), std::string(96, 'x'));
    // Asks for more than the 96 bytes that are left; the size has to stop at 0 and not wrap
    // around.
    p.accepted->consumeReceivedData(1000);
    EXPECT_EQ(p.accepted->receivedDataSize(), 0u);

    // A peer that closes makes the other end close too.
    EXPECT_EQ(p.client.close(), E_ok);
    while (p.accepted->isConnected()) {
        ASSERT_EQ(set.waitForEvent(2000), E_ok);
        ASSERT_EQ(p.accepted->sendReceive(), E_ok);
    }
    EXPECT_EQ(p.accepted->getConnectionInfo(), "socket:not_connected");
}

TEST(TarvoTcpSocketSet, WakeUpsAndTimeouts)
{
    TarvoTcpSocketSet set(nullptr, 0);
    EXPECT_EQ(set.waitForEvent(0), E_timeout);
    set.stopWaitForEvent();
    set.stopWaitForEvent();
    // A timeout of -1 sets no limit. Each of the two stop calls has to release one wait: if they
    // were merged into one, the second wait would never return. The wait after them shows that
    // nothing is left over.
    EXPECT_EQ(set.waitForEvent(-1), E_ok);
    EXPECT_EQ(set.waitForEvent(-1), E_ok);
    EXPECT_EQ(set.waitForEvent(0), E_timeout);
}

TEST(TarvoTcpSocketSet, DescriptorsAbove1023)
{
    // Descriptors beyond the select() range work with poll().
    Pair p;
    ASSERT_TRUE(p.accepted);
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // Raises the soft limit only where the hard limit permits it. It holds for the whole process
    // and is not put back.
    if (files.rlim_cur < 1600 && files.rlim_max >= 1600) {
        files.rlim_cur = 1600;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    // Gives the lowest free descriptor from 1500 up, which refers to the same connection as the
    // accepted one.
    const int high = fcntl(p.accepted->getDescriptor(), F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 0) << "descriptor limit below 1500 (hard limit " << files.rlim_max << ")";
    TarvoTcpSocket s;
    s.adoptDescriptor(high, "socket:socketfd=" + std::to_string(high));
    TarvoTcpSocketSet set(nullptr, 0);
    // Only the high descriptor is watched and read. The accepted socket shares the connection but
    // is never read here, so the five bytes are left for this one.
    set.addSocket(&s);
    p.client.appendPendingSendData("hello");
    EXPECT_EQ(p.client.sendPendingData(), 0u);
    while (s.receivedDataSize() < 5) {
        ASSERT_EQ(set.waitForEvent(2000), E_ok);
        ASSERT_EQ(s.sendReceive(), E_ok);
    }
    EXPECT_EQ(s.peekReceivedData(), "hello");
}
