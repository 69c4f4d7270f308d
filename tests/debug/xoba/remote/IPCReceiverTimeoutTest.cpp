// Connections that never send, or stop in the middle of a frame, are closed
// after their times, so they cannot keep the channel table full; debuggers
// that idle between frames, trickle a frame or read slowly stay.
#include "debug/xoba/remote/IPCReceiver.h"

#include "RemoteTestSupport.h"
#include "support/XobaRemoteTestServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

using namespace remotetest;
using pyxtest::XobaRemoteTestServer;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
bool eventually(F f, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

int boundClient(uint32_t port)
{
    const int fd = connectLoopback(port);
    bool ok = false;
    const auto g = readFrame(fd, &ok);
    if (!ok || g.size() != 2 || g[0] != mdlapi::XOBA_GREETING_WORD || !sendFrame(fd, {pyxtest::kBindKind, 0x70000}) ||
        readFrame(fd, &ok) != std::vector<uint32_t>{pyxtest::kBindKind, 0}) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint32_t> echo(int fd, uint32_t v)
{
    sendFrame(fd, {0, pyxtest::kEchoCall, 1, v});
    return readFrame(fd);
}

// True when the peer closes within timeoutMs, whatever it sent before.
bool endsWithin(int fd, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        uint8_t b[256];
        const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
    }
    return false;
}

// Both ends of every connection live in this process.
void raiseDescriptorLimit(rlim_t want)
{
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < want) {
        r.rlim_cur = r.rlim_max == RLIM_INFINITY ? want : std::min(want, r.rlim_max);
        (void)::setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

TEST(IPCReceiverTimeouts, IdleConnectionsAreClosedAndANewDebuggerIsGreeted)
{
    raiseDescriptorLimit(8192);
    XobaRemoteTestServer server;
    ASSERT_TRUE(server.start());
    constexpr uint32_t kHandshakeMs = 5000;
    server.receiver().setTimeouts(kHandshakeMs, kHandshakeMs);
    // Bound before the flood, then idle for longer than both times.
    const int keeper = boundClient(server.port());
    ASSERT_GE(keeper, 0);

    // In batches the listen backlog takes whole, so the table fills at once.
    constexpr int kIdle = 1030;
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0) << "descriptor " << i;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(server.port()));
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        idle.push_back(fd);
        const size_t want = std::min<size_t>(idle.size() + 1, mdlapi::IPCReceiver::kDefaultChannelLimit);
        if (idle.size() % 64 == 0) {
            ASSERT_TRUE(eventually([&] { return server.receiver().channelCount() >= want; }, 5000));
        }
    }
    // The table is full: the last connections are refused.
    ASSERT_TRUE(eventually(
        [&] { return server.receiver().channelCount() == mdlapi::IPCReceiver::kDefaultChannelLimit; }, 5000));
    fcntl(idle.back(), F_SETFL, 0);
    EXPECT_EQ(readFrame(idle.back()).at(0), mdlapi::XOBA_REFUSAL_WORD);
    // Once their time has passed the idle ones are gone; the keeper stays.
    EXPECT_TRUE(eventually([&] { return server.receiver().channelCount() == 1; }, 20000))
        << server.receiver().channelCount() << " channels";
    for (int i = 0; i < kIdle; i += 103)
        EXPECT_TRUE(endsWithin(idle[i], 5000)) << "idle connection " << i;
    for (const int fd : idle)
        ::close(fd);
    // A new debugger is greeted and served; the keeper still is.
    const int late = boundClient(server.port());
    ASSERT_GE(late, 0);
    EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 5, 0}), echo(late, 5));
    EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 6, 0}), echo(keeper, 6));
    ::close(late);
    ::close(keeper);
    server.stop();
}

TEST(IPCReceiverTimeouts, AStalledHalfFrameIsClosedAProgressingOneAndASlowReaderAreNot)
{
    XobaRemoteTestServer server;
    ASSERT_TRUE(server.start());
    constexpr uint32_t kFrameMs = 1500;
    server.receiver().setTimeouts(kFrameMs, kFrameMs);
    const int stalled = boundClient(server.port());
    const int trickle = boundClient(server.port());
    const int slowReader = boundClient(server.port());
    ASSERT_GE(stalled, 0);
    ASSERT_GE(trickle, 0);
    ASSERT_GE(slowReader, 0);
    const auto frame = wordsToBytes({16, 0, pyxtest::kEchoCall, 1, 42});
    ASSERT_TRUE(sendAll(stalled, frame.data(), 6));
    // The slow reader sends its calls and reads none of the answers for a while.
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_TRUE(sendFrame(slowReader, {0, pyxtest::kEchoCall, 1, i}));
    // The trickle sends one byte at a time, well inside the frame time each,
    // for longer than the frame time in all.
    const auto start = Clock::now();
    for (size_t i = 0; i < frame.size(); ++i) {
        ASSERT_TRUE(sendAll(trickle, frame.data() + i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(kFrameMs / 8));
    }
    ASSERT_GT(Clock::now() - start, std::chrono::milliseconds(kFrameMs));
    EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 42, 0}), readFrame(trickle));
    EXPECT_TRUE(endsWithin(stalled, 10000));
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, i, 0}), readFrame(slowReader));
    EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 7, 0}), echo(slowReader, 7));
    ::close(stalled);
    ::close(trickle);
    ::close(slowReader);
    server.stop();
}
