// The receiver thread: greetings, the channel limit, the pending flag, slow
// and malformed clients, closing and stopping.
#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/IPCReceiver.h"
#include "debug/xoba/remote/LargeBlocks.h"
#include "debug/xoba/remote/XOBAHeldBytes.h"

#include "RemoteTestSupport.h"
#include "support/XobaRemoteTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace remotetest;
using pyxtest::XobaRemoteTestServer;

namespace {

template <class F>
bool eventually(F f, int ms = 5000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

// A connected, greeted, bound raw client.
int boundClient(uint32_t port, uint32_t version, uint32_t* channel = nullptr)
{
    const int fd = connectLoopback(port);
    bool ok = false;
    const auto g = readFrame(fd, &ok);
    if (!ok || g.size() != 2 || g[0] != mdlapi::XOBA_GREETING_WORD) {
        ::close(fd);
        return -1;
    }
    if (channel != nullptr)
        *channel = g[1];
    sendFrame(fd, {7, version});
    const auto r = readFrame(fd, &ok);
    if (!ok || r != std::vector<uint32_t>{7, 0}) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Descriptors the process has open.
size_t openDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

std::vector<uint32_t> echo(int fd, std::vector<uint32_t> args)
{
    std::vector<uint32_t> call = {0, pyxtest::kEchoCall, static_cast<uint32_t>(args.size())};
    call.insert(call.end(), args.begin(), args.end());
    sendFrame(fd, call);
    return readFrame(fd);
}

} // namespace

TEST(IPCReceiver, GreetsEachConnectionWithANewChannelId)
{
    XobaRemoteTestServer server;
    ASSERT_TRUE(server.start());
    uint32_t a = 0, b = 0;
    const int ca = boundClient(server.port(), 0x70000, &a);
    const int cb = boundClient(server.port(), 0x70000, &b);
    ASSERT_GE(ca, 0);
    ASSERT_GE(cb, 0);
    EXPECT_GT(a, 0u);
    EXPECT_EQ(a + 1, b);
    EXPECT_EQ(2, server.added.load());
    EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 3, 2, 1, 0}), echo(ca, {1, 2, 3}));
    ::close(ca);
    ::close(cb);
    EXPECT_TRUE(eventually([&] { return server.closed.load() == 2; }));
    EXPECT_EQ(2, server.requests().closed.load());
    EXPECT_EQ(0u, server.receiver().channelCount());
    server.stop();
}

TEST(IPCReceiver, BeyondTheLimitTheConnectionIsRefusedAndClosedChannelsFreeTheirPlace)
{
    XobaRemoteTestServer server(5000, 2);
    ASSERT_TRUE(server.start());
    const int a = boundClient(server.port(), 0x70000);
    uint32_t bid = 0;
    const int b = boundClient(server.port(), 0x70000, &bid);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const int c = connectLoopback(server.port());
    bool ok = false;
    const auto refusal = readFrame(c, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ((std::vector<uint32_t>{mdlapi::XOBA_REFUSAL_WORD, bid + 1}), refusal);
    EXPECT_TRUE(closedWithin(c, 5000));
    ::close(c);
    // A closed channel leaves the table at once and no longer counts.
    ::close(a);
    ASSERT_TRUE(eventually([&] { return server.receiver().channelCount() == 1; }));
    uint32_t did = 0;
    const int d = boundClient(server.port(), 0x70000, &did);
    ASSERT_GE(d, 0);
    EXPECT_EQ(bid + 2, did); // the refused connection used up an id
    ::close(b);
    ::close(d);
    server.stop();
}

// A debugger at the limit that frees a place and takes it again, to be
// refused once more, again and again, does not write a line per refusal: the
// line comes for the first refusal and then at most once in
// IPCReceiver::kRefusalLineMs, however often a place came free meanwhile.
TEST(IPCReceiver, RefusalsAtTheLimitBetweenFreedPlacesWriteOneLine)
{
    XobaRemoteTestServer server(5000, 2);
    ASSERT_TRUE(server.start());
    const int a = boundClient(server.port(), 0x70000);
    int b = boundClient(server.port(), 0x70000);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    testing::internal::CaptureStderr();
    constexpr int kRounds = 10;
    int refused = 0;
    for (int i = 0; i < kRounds; ++i) {
        const int c = connectLoopback(server.port());
        bool ok = false;
        const auto refusal = readFrame(c, &ok);
        refused += ok && !refusal.empty() && refusal[0] == mdlapi::XOBA_REFUSAL_WORD ? 1 : 0;
        ::close(c);
        ::close(b);
        ASSERT_TRUE(eventually([&] { return server.receiver().channelCount() == 1; }));
        b = boundClient(server.port(), 0x70000);
        ASSERT_GE(b, 0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused, kRounds);
    size_t lines = 0;
    for (size_t at = log.find("refusing new connections"); at != std::string::npos;
         at = log.find("refusing new connections", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    ::close(a);
    ::close(b);
    server.stop();
}

// A debugger that leaves while a call of its still runs (one that waits for
// the simulation thread, which a Tarvo client may hold) keeps its place until
// the call ends: debuggers that connect, send such a call and leave, again
// and again, are refused at the limit instead of each leaving a channel and
// a thread behind, without bound. Its socket and receive buffer go at once,
// though, even when it left in the middle of a long frame.
TEST(IPCReceiver, ADebuggerThatLeavesWhileItsCallRunsKeepsItsPlaceButNotItsSocket)
{
    XobaRemoteTestServer server(5000, 2);
    ASSERT_TRUE(server.start());
    const size_t fdsBefore = openDescriptors();
    mdlapi::largeblocks::releaseKept();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const int fd = boundClient(server.port(), 0x70000);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendFrame(fd, {0, pyxtest::kHoldCall}));
        ASSERT_TRUE(eventually([&] { return server.requests().holding.load() == i + 1; }));
        // Leaves with all but the last byte of a 2 MiB frame sent (and
        // received): the receive buffer has its whole size, and no byte
        // more makes it grow.
        constexpr size_t kPart = 2u << 20;
        const size_t heldBefore = mdlapi::XOBAHeldBytes::instance().held();
        std::vector<uint8_t> part = wordsToBytes({kPart + 1, 0, pyxtest::kEchoCall});
        part.resize(4 + kPart);
        ASSERT_TRUE(sendAll(fd, part.data(), part.size()));
        ASSERT_TRUE(eventually([&] { return mdlapi::XOBAHeldBytes::instance().held() >= heldBefore + kPart; }));
        [[maybe_unused]] const size_t keptBefore = mdlapi::largeblocks::kept();
        ::close(fd);
        ASSERT_TRUE(eventually([&] { return server.receiver().channelCount() == 0; }));
        EXPECT_TRUE(eventually([&] { return openDescriptors() == fdsBefore; }, 2000))
            << openDescriptors() - fdsBefore << " descriptors kept";
#ifndef PYX_LARGE_BLOCKS_ALLOCATED
        // The receive buffer's block goes back to the server's large blocks.
        EXPECT_TRUE(eventually([&] { return mdlapi::largeblocks::kept() >= keptBefore + kPart; }, 2000))
            << mdlapi::largeblocks::kept() << " bytes kept, " << keptBefore << " before";
#endif
    }
    std::string refusedLog;
    {
        testing::internal::CaptureStderr();
        const int c = connectLoopback(server.port());
        bool ok = false;
        const auto refusal = readFrame(c, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(mdlapi::XOBA_REFUSAL_WORD, refusal.at(0));
        EXPECT_TRUE(closedWithin(c, 5000));
        ::close(c);
        refusedLog = testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(refusedLog.find("refusing new connections: 0 debuggers connected and 2 that left while a call of "
                              "theirs still runs or waits take all 2 places"),
              std::string::npos)
        << refusedLog;
    // Once their calls have run (answering nobody), the places are free.
    server.requests().openHolds();
    ASSERT_TRUE(eventually([&] { return server.requests().holding.load() == 0; }));
    int d = -1;
    ASSERT_TRUE(eventually([&] { return (d = boundClient(server.port(), 0x70000)) >= 0; }));
    EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 5, 0}), echo(d, {5}));
    ::close(d);
    server.stop();
}

TEST(IPCReceiver, ConnectionsWaitInTheBacklogWhileNotPending)
{
    XobaRemoteTestServer server;
    ASSERT_TRUE(server.start());
    server.receiver().clearPending();
    const int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&p, 1, 200));
    server.receiver().setPending();
    bool ok = false;
    const auto g = readFrame(fd, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mdlapi::XOBA_GREETING_WORD, g.at(0));
    ::close(fd);
    server.stop();
}

TEST(IPCReceiver, HalfSentFrameDoesNotStallOtherClients)
{
    XobaRemoteTestServer server;
    ASSERT_TRUE(server.start());
    const int slow = boundClient(server.port(), 0x70000);
    const int fast = boundClient(server.port(), 0x70000);
    ASSERT_GE(slow, 0);
    ASSERT_GE(fast, 0);
    // Length word of a 16-byte call and only 6 bytes of it.
    const auto part = wordsToBytes({16, 0, pyxtest::kEchoCall});
    ASSERT_TRUE(sendAll(slow, part.data(), 4 + 6));
    const auto t0 = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, i, 0}), echo(fast, {i}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The rest arrives later and completes the slow call.
    const auto rest = wordsToBytes({16, 0, pyxtest::kEchoCall, 1, 99});
    ASSERT_TRUE(sendAll(slow, rest.data() + 10, rest.size() - 10));
    EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 99, 0}), readFrame(slow));
    ::close(slow);
    ::close(fast);
    server.stop();
}

TEST(IPCReceiver, BadLengthClosesOnlyItsChannel)
{
    XobaRemoteTestServer server;
    ASSERT_TRUE(server.start());
    const uint32_t lengths[] = {mdlapi::XOBA_MAX_FRAME_PAYLOAD + 1, 0xFFFFFFF0u};
    for (uint32_t bad : lengths) {
        uint32_t id = 0;
        const int evil = boundClient(server.port(), 0x70000, &id);
        const int good = boundClient(server.port(), 0x70000);
        ASSERT_GE(evil, 0);
        ASSERT_GE(good, 0);
        testing::internal::CaptureStderr();
        const auto head = wordsToBytes({bad});
        ASSERT_TRUE(sendAll(evil, head.data(), 4));
        EXPECT_TRUE(closedWithin(evil, 5000));
        ASSERT_TRUE(eventually([&] { return server.receiver().channelCount() == 1; }));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos,
                  err.find("server:XOBAComm: invalid frame length " + std::to_string(static_cast<int32_t>(bad)) +
                           ", closing channel id = " + std::to_string(id)))
            << err;
        EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 5, 0}), echo(good, {5}));
        ::close(evil);
        ::close(good);
        ASSERT_TRUE(eventually([&] { return server.receiver().channelCount() == 0; }));
    }
    server.stop();
}

// Connections that send most of the largest frame at once and then trickle
// its rest in, within the frame time, fill the bound of all debuggers: a
// debugger's large call that finds no room closes the one that holds the
// most, as output past the bound does, and is served whole, instead of being
// refused for as long as they trickle.
TEST(IPCReceiver, AFrameThatFindsNoRoomClosesTheConnectionThatHoldsTheMost)
{
    mdlapi::XOBAHeldBytes& held = mdlapi::XOBAHeldBytes::instance();
    const size_t limit = held.limit();
    const size_t start = held.held();
    constexpr size_t kMiB = 1u << 20;
    held.setLimit(start + 4 * kMiB);
    {
        XobaRemoteTestServer server;
        ASSERT_TRUE(server.start());
        std::vector<int> tricklers;
        std::vector<uint8_t> opening = wordsToBytes({mdlapi::XOBA_MAX_FRAME_PAYLOAD, 0, pyxtest::kEchoCall});
        opening.resize(4 + kMiB - 64);
        for (int i = 0; i < 4; ++i) {
            const int fd = connectLoopback(server.port());
            bool ok = false;
            ASSERT_EQ(readFrame(fd, &ok).size(), 2u);
            ASSERT_TRUE(sendAll(fd, opening.data(), opening.size()));
            tricklers.push_back(fd);
        }
        ASSERT_TRUE(eventually([&] { return held.held() >= start + 4 * (kMiB - 64); }));
        const int writer = boundClient(server.port(), 0x70000);
        ASSERT_GE(writer, 0);
        testing::internal::CaptureStderr();
        // An echo of one word in a frame of 512 KiB.
        std::vector<uint32_t> call = {0, pyxtest::kEchoCall, 1, 42};
        call.resize(128 * 1024);
        ASSERT_TRUE(sendFrame(writer, call));
        bool ok = false;
        EXPECT_EQ((std::vector<uint32_t>{0, pyxtest::kEchoCall, 42, 0}), readFrame(writer, &ok));
        EXPECT_TRUE(ok);
        // One trickler goes, the others and the writer stay.
        EXPECT_TRUE(eventually([&] { return server.receiver().channelCount() == 4; }));
        int closed = 0;
        for (int fd : tricklers)
            closed += closedWithin(fd, 0) ? 1 : 0;
        EXPECT_EQ(closed, 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("the most of them for this one (0 of output its debugger does not read, " +
                           std::to_string(kMiB - 64) + " of a frame it sends"),
                  std::string::npos)
            << err;
        for (int fd : tricklers)
            ::close(fd);
        ::close(writer);
        server.stop();
    }
    EXPECT_EQ(start, held.held());
    held.setLimit(limit);
}

namespace {

class Recorder : public mdlapi::IUpdateConnectionCB, public mdlapi::IReceiveMessageCB {
public:
    void connectionAdded(mdlapi::IChannel* c) override
    {
        last = c;
        ++added;
    }
    void connectionClosed(mdlapi::IChannel*) override { ++closed; }
    void receiveMessage(mdlapi::IChannel*, mdlapi::MessageBuffer&) override { ++frames; }
    std::atomic<mdlapi::IChannel*> last{nullptr};
    std::atomic<int> added{0}, closed{0}, frames{0};
};

} // namespace

TEST(IPCReceiver, CloseChannelSendAndStop)
{
    auto* listener = TCPIPConnection::createListener("127.0.0.1", pyxtest::freeLoopbackPort(), 65535);
    ASSERT_NE(nullptr, listener);
    mdlapi::IPCReceiver r;
    Recorder rec;
    ASSERT_TRUE(r.initialize(listener));
    r.setUpdateConnectionCB(&rec);
    r.setReceiveMessageCB(&rec);
    r.setPending();
    ASSERT_TRUE(r.start());
    const int a = connectLoopback(r.getPort());
    ASSERT_FALSE(readFrame(a).empty());
    ASSERT_TRUE(eventually([&] { return rec.added.load() == 1; }));
    mdlapi::IChannel* ch = rec.last.load();
    // Unbound: a broadcast reaches nobody but succeeds.
    mdlapi::MessageBuffer frame(4);
    frame.putU32(5);
    EXPECT_TRUE(r.send(frame, nullptr));
    EXPECT_TRUE(r.send(frame, ch));
    EXPECT_EQ((std::vector<uint32_t>{5}), readFrame(a));
    static_cast<mdlapi::ChannelInfo*>(ch)->setConnection(&rec);
    EXPECT_TRUE(r.send(frame, nullptr));
    EXPECT_EQ((std::vector<uint32_t>{5}), readFrame(a));
    EXPECT_TRUE(r.closeChannel(ch));
    EXPECT_TRUE(closedWithin(a, 5000));
    ASSERT_TRUE(eventually([&] { return rec.closed.load() == 1; }));
    EXPECT_FALSE(r.closeChannel(ch)); // gone from the table
    EXPECT_FALSE(r.send(frame, ch));
    ::close(a);
    // stop with a debugger connected deletes its channel without connectionClosed.
    const int b = connectLoopback(r.getPort());
    ASSERT_FALSE(readFrame(b).empty());
    ASSERT_TRUE(eventually([&] { return rec.added.load() == 2; }));
    const auto* second = static_cast<mdlapi::ChannelInfo*>(rec.last.load());
    const std::string line =
        "server:XOBAComm: Disconnecting channel id = " + std::to_string(second->getChannelId()) + "\n";
    mdlapi::setIpcVerbosity(2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(r.stop());
    const std::string out = testing::internal::GetCapturedStdout();
    mdlapi::setIpcVerbosity(0);
    EXPECT_NE(std::string::npos, out.find(line)) << out;
    EXPECT_TRUE(closedWithin(b, 5000));
    EXPECT_EQ(1, rec.closed.load());
    ::close(b);
}

TEST(IPCReceiver, ReceiverWithoutListenerSleepsUntilStop)
{
    uint32_t port = 0;
    const int l = listenLoopback(0, &port);
    auto* conn = new TCPIPConnection;
    ASSERT_TRUE(conn->connectOnce("127.0.0.1", port));
    const int peer = ::accept(l, nullptr, nullptr);
    mdlapi::IPCReceiver r;
    Recorder rec;
    auto* ch = new mdlapi::ChannelInfo(conn, &r);
    ASSERT_TRUE(r.initialize(ch));
    r.setUpdateConnectionCB(&rec);
    r.setReceiveMessageCB(&rec);
    ASSERT_TRUE(r.start());
    sendFrame(peer, {1, 2});
    ASSERT_TRUE(eventually([&] { return rec.frames.load() == 1; }));
    ::close(peer);
    ASSERT_TRUE(eventually([&] { return rec.closed.load() == 1; }));
    EXPECT_TRUE(r.stop());
    ::close(l);
}

TEST(NamedSemaphore, CountsTimeOutsAndNames)
{
    mdlapi::NamedSemaphore s;
    const std::string name = mdlapi::makeUniqueName("ZR_Test");
    ASSERT_TRUE(s.create(name, true, 0, 1));
    // The name left the system's name space at once.
    EXPECT_EQ(SEM_FAILED, ::sem_open(("/" + name).c_str(), 0));
    EXPECT_EQ(1, s.acquire(100, 0));
    EXPECT_TRUE(s.release(0));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, s.acquire(30, 1));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    EXPECT_TRUE(s.release(2));
    EXPECT_EQ(1, s.acquire(0xFFFFFFFFu, 2));
    EXPECT_TRUE(s.close());
}

TEST(IPCLog, UniqueNamesAndEnvironmentSettings)
{
    const std::string a = mdlapi::makeUniqueName("ZR_RWLockChannels");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string b = mdlapi::makeUniqueName("ZR_RWLockChannels");
    EXPECT_NE(a, b);
    const std::string suffix = "_" + std::to_string(getpid());
    EXPECT_EQ(0u, a.rfind("ZR_RWLockChannels", 0));
    EXPECT_EQ(suffix, a.substr(a.size() - suffix.size()));
    std::string v;
    ::unsetenv("PYXTEST_SETTING");
    EXPECT_FALSE(mdlapi::getEnvString("PYXTEST", "SETTING", v, "dflt"));
    EXPECT_EQ("dflt", v);
    ::setenv("PYXTEST_SETTING", "on", 1);
    EXPECT_TRUE(mdlapi::getEnvString("PYXTEST", "SETTING", v, "dflt"));
    EXPECT_EQ("on", v);
    ::unsetenv("PYXTEST_SETTING");
}
