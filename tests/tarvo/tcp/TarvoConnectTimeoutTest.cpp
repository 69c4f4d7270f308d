// Connects that must end at their time-out against a peer that drops SYNs
// (a listening socket whose accept queue is full), and the listen backlog.
#include "tarvo/client/TarvoServiceClient.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/tcp/TarvoTcpSocket.h"

#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace tarvo::impl;
using namespace tarvo::r0main;

namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A listener on 127.0.0.1 that never accepts, its queue filled by a few
// connects: further SYNs are dropped, as by a host that does not answer.
class SynDropper {
public:
    SynDropper()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener, 0) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const sockaddr_in to = loopback(port);
            (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            fillers.push_back(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    SynDropper(const SynDropper&) = delete;
    SynDropper& operator=(const SynDropper&) = delete;
    ~SynDropper()
    {
        for (const int fd : fillers)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }

    int listener = -1;
    uint16_t port = 0;
    std::vector<int> fillers;
};

using Clock = std::chrono::steady_clock;

} // namespace

TEST(TarvoConnectTimeout, ServiceConnectToAHostThatDropsSynsEndsAtItsTimeout)
{
    SynDropper dropper;
    ASSERT_NE(dropper.port, 0);
    TarvoGlobalInstance gi;
    TarvoServiceClient client(gi);
    std::string text;
    const auto start = Clock::now();
    EXPECT_EQ(client.connectService("127.0.0.1", dropper.port, 1000, text), E_timeout);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // The kernel's own time-out is about two minutes.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(client.getConnectionKeys().empty());
}

TEST(TarvoConnectTimeout, NonBlockingSocketWithTimeoutZeroTimesOut)
{
    SynDropper dropper;
    ASSERT_NE(dropper.port, 0);
    TarvoTcpSocket s;
    ASSERT_EQ(s.create(), E_ok);
    ASSERT_TRUE(tarvoSetNonBlocking(s.getDescriptor()));
    const auto start = Clock::now();
    EXPECT_EQ(s.connect("127.0.0.1", dropper.port, 0), E_timeout);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(s.isConnected());
}

// Many connects at once complete without the server accepting meanwhile: a
// backlog of ten would leave the rest to their clients' retry a second later.
TEST(TarvoConnectTimeout, ListenBacklogTakesManyConnectsAtOnce)
{
    TarvoTcpSocket server;
    ASSERT_EQ(server.create(), E_ok);
    const uint16_t port = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
    ASSERT_EQ(server.bindAndListen(port, port, false), E_ok);
    ASSERT_NE(port, 0);
    constexpr int kClients = 64;
    std::vector<pollfd> fds;
    for (int i = 0; i < kClients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        const sockaddr_in to = loopback(port);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        fds.push_back(pollfd{fd, POLLOUT, 0});
    }
    // Well below the clients' one-second SYN retry.
    int connected = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(600);
    while (connected < kClients && Clock::now() < deadline) {
        (void)::poll(fds.data(), fds.size(), 50);
        connected = 0;
        for (pollfd& p : fds) {
            int err = -1;
            socklen_t len = sizeof err;
            if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                ++connected;
        }
    }
    EXPECT_EQ(connected, kClients);
    for (const pollfd& p : fds)
        ::close(p.fd);
}
