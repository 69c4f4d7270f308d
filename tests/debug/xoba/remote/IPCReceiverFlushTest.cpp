// Replies sent back to back on one channel while the receiver thread writes
// out what the socket did not take at once: every frame reaches a debugger
// that reads, whole, and nothing stays kept for it.
#include "debug/xoba/remote/IPCReceiver.h"

#include "RemoteTestSupport.h"
#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace remotetest;

namespace {

class Channels : public mdlapi::IUpdateConnectionCB {
public:
    void connectionAdded(mdlapi::IChannel* channel) override { added.store(channel); }
    void connectionClosed(mdlapi::IChannel*) override {}
    std::atomic<mdlapi::IChannel*> added{nullptr};
};

// Reads frames until the stream ends; checks that frame i carries i in its
// first word and i + k at word k.
class Reader {
public:
    explicit Reader(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~Reader()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
    }
    std::atomic<uint32_t> frames{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> wrong{false};

private:
    void run()
    {
        std::vector<uint8_t> payload;
        for (;;) {
            uint8_t len[4];
            if (!recvAll(m_fd, len, 4))
                return;
            uint32_t n = 0;
            std::memcpy(&n, len, 4);
            payload.resize(n);
            if (!recvAll(m_fd, payload.data(), n))
                return;
            const uint32_t index = frames.load();
            for (size_t k = 0; k + 4 <= n; k += 4 * 997) {
                uint32_t w = 0;
                std::memcpy(&w, payload.data() + k, 4);
                if (w != index + static_cast<uint32_t>(k / 4))
                    wrong.store(true);
            }
            bytes.fetch_add(4 + n);
            frames.fetch_add(1);
        }
    }
    int m_fd;
    std::thread m_thread;
};

} // namespace

TEST(IPCReceiverFlush, BackToBackRepliesWhileTheReceiverFlushesAreSentWhole)
{
    mdlapi::IPCReceiver receiver;
    Channels channels;
    TCPIPConnection* listener = nullptr;
    for (int i = 0; i < 20 && listener == nullptr; ++i) {
        const uint32_t p = pyxtest::freeLoopbackPort();
        listener = TCPIPConnection::createListener("127.0.0.1", p, p);
    }
    ASSERT_NE(listener, nullptr);
    const uint32_t port = listener->getPort();
    ASSERT_TRUE(receiver.initialize(listener));
    receiver.setUpdateConnectionCB(&channels);
    receiver.setPending();
    ASSERT_TRUE(receiver.start());

    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    bool ok = false;
    const auto greeting = readFrame(fd, &ok);
    ASSERT_TRUE(ok && greeting.size() == 2 && greeting[0] == mdlapi::XOBA_GREETING_WORD);
    for (int i = 0; i < 2000 && channels.added.load() == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto* channel = dynamic_cast<mdlapi::ChannelInfo*>(channels.added.load());
    ASSERT_NE(channel, nullptr);
    // Small socket buffers: most frames go out in part and the receiver
    // thread writes their rest.
    const int small = 64 * 1024;
    ::setsockopt(channel->tcp()->descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    {
        Reader reader(fd);
        constexpr uint32_t kWords = 50000; // 200 kB a frame
        std::vector<uint32_t> words(kWords);
        uint32_t index = 0;
        std::string stall;
        // A frame that stays half sent stays so until the debugger sends
        // something, which this one never does. The rounds stop after a few
        // seconds where the sanitizers slow them down.
        constexpr int kRounds = 12000;
        const auto budget = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (int round = 0; round < kRounds && stall.empty() && std::chrono::steady_clock::now() < budget; ++round) {
            for (int k = 0; k < 2; ++k, ++index) {
                // The second frame goes out at a moment that moves, round by
                // round, across the receiver thread's write of the first.
                if (k == 1) {
                    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 60);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                }
                for (uint32_t i = 0; i < kWords; ++i)
                    words[i] = index + i;
                mdlapi::MessageBuffer frame;
                frame.init(words.data(), static_cast<int32_t>(kWords * 4), true);
                ASSERT_TRUE(receiver.send(frame, channel)) << "round " << round;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (reader.frames.load() < index && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (reader.frames.load() < index)
                stall = "round " + std::to_string(round) + ": " + std::to_string(reader.frames.load()) + " of " +
                    std::to_string(index) + " frames arrived, " + std::to_string(channel->tcp()->pendingBytes()) +
                    " bytes still kept for the debugger";
        }
        EXPECT_EQ(stall, "");
        EXPECT_FALSE(reader.wrong.load());
        EXPECT_EQ(channel->tcp()->pendingBytes(), 0u);
        EXPECT_FALSE(channel->tcp()->hasPending());
        // Before the reader's end closes the stream: the receiver thread
        // would delete the channel while this thread may still look at it.
        receiver.stop();
    }
    ::close(fd);
}
