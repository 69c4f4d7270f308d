// Frame classification, callback waits, sequence numbers and time-outs over
// an in-memory channel.
#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/XOBACallTransport.h"

#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace mdlapi;

namespace {

class MemChannel : public IChannel {
public:
    explicit MemChannel(uint32_t version) : m_version(version) {}
    uint32_t getProtocolVersion() override { return m_version; }
    void setProtocolVersion(uint32_t v) override { m_version = v; }
    void* getConnection() override { return bound; }
    bool send(uint32_t size, const void* data) override
    {
        std::lock_guard<std::mutex> l(m);
        const auto* p = static_cast<const uint8_t*>(data);
        std::vector<uint32_t> w;
        for (uint32_t i = 0; i + 4 <= size; i += 4)
            w.push_back(p[i] | p[i + 1] << 8 | p[i + 2] << 16 | static_cast<uint32_t>(p[i + 3]) << 24);
        sent.push_back(w);
        cv.notify_all();
        return true;
    }
    bool sendData(uint32_t size, const void* data) override { return send(size, data); }
    bool isConnected() override { return true; }
    void disconnect() override {}

    std::vector<uint32_t> waitSent(size_t index)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return sent.size() > index; });
        return sent.size() > index ? sent[index] : std::vector<uint32_t>{};
    }

    void* bound = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint32_t>> sent;

private:
    std::atomic<uint32_t> m_version;
};

class Requests : public IRequestServer {
public:
    bool handleRequest(const IPCRequest& r) override
    {
        got.emplace_back(r.data, r.data + r.size);
        return true;
    }
    void connectionClosed(IChannel*) override { ++closed; }
    std::vector<std::vector<uint8_t>> got;
    int closed = 0;
};

class Sender : public ICallSender {
public:
    void abort() override {}
    void sendCall(OutgoingMessage&, IChannel*, uint32_t& s, const uint8_t*& d) override
    {
        s = 0;
        d = nullptr;
    }
    bool send(OutgoingMessage&, IChannel*) override { return true; }
    void receiveResponse(uint32_t size, const uint8_t* data, IChannel*) override
    {
        got.emplace_back(data, data + size);
    }
    void channelClosed(IChannel*) override { ++closed; }
    std::vector<std::vector<uint8_t>> got;
    int closed = 0;
};

struct Message {
    uint8_t bytes[8 + 64] = {};
    OutgoingMessage msg;
    explicit Message(std::vector<uint32_t> words)
    {
        const auto b = remotetest::wordsToBytes(words);
        std::memcpy(bytes + 8, b.data(), b.size());
        msg = {static_cast<uint32_t>(b.size()), bytes + 8};
    }
};

} // namespace

TEST(XOBAConnectionCB, ClassifiesFramesByKind)
{
    MarshallingContext ctx;
    Requests req;
    Sender snd;
    XOBAConnectionCB cb(&ctx, &snd, &req, true);
    MemChannel oldPeer(0x70000), newPeer(0x70001);
    const struct {
        std::vector<uint32_t> words;
        IChannel* channel;
        size_t requests, responses;
        const char* out;
    } cases[] = {
        {{0, 25}, &oldPeer, 1, 0, ""},
        {{2, 4, 1}, &oldPeer, 0, 1, ""},
        {{1, 4}, &oldPeer, 0, 0, "XOBAServer: Dropping malformed CALLBACK packet\n"},
        {{3, 7, 0, 25}, &newPeer, 1, 0, ""},
        {{3, 7, 2, 4}, &newPeer, 0, 1, ""},
        {{3, 7, 0, 25}, &oldPeer, 0, 0, ""}, // 3 means nothing to an old peer
        {{9, 1}, &oldPeer, 0, 0, ""},
    };
    for (const auto& c : cases) {
        req.got.clear();
        snd.got.clear();
        const auto bytes = remotetest::wordsToBytes(c.words);
        testing::internal::CaptureStdout();
        cb.handleMessage(static_cast<uint32_t>(bytes.size()), bytes.data(), c.channel);
        EXPECT_EQ(c.out, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.requests, req.got.size()) << c.words[0];
        EXPECT_EQ(c.responses, snd.got.size()) << c.words[0];
        // Frames go on whole, prefix included.
        if (!req.got.empty()) {
            EXPECT_EQ(bytes, req.got[0]);
        }
    }
    cb.connectionClosed(&oldPeer);
    EXPECT_EQ(1, req.closed);
    EXPECT_EQ(1, snd.closed);
}

TEST(XOBACallReceiver, PassesRequestsToTheChannelsServerAndRepliesOnTheChannel)
{
    Requests req;
    MemChannel ch(0x70000);
    XOBACallReceiver r;
    const uint8_t bytes[8] = {0, 0, 0, 0, 25, 0, 0, 0};
    EXPECT_FALSE(r.handleRequest({8, bytes, &ch})); // unbound
    ch.bound = static_cast<IRequestServer*>(&req);
    EXPECT_TRUE(r.handleRequest({8, bytes, &ch}));
    ASSERT_EQ(1u, req.got.size());
    r.connectionClosed(&ch);
    EXPECT_EQ(1, req.closed);
    EXPECT_TRUE(r.sendResponse({8, bytes, &ch}));
    EXPECT_EQ((std::vector<uint32_t>{0, 25}), ch.waitSent(0));
}

TEST(XOBACallSender, OldPeerGetsTheMessageUnchangedAndTheFirstAnswer)
{
    MarshallingContext ctx;
    XOBACallSender s(5000, &ctx);
    MemChannel ch(0x70000);
    auto answer = std::async(std::launch::async, [&] {
        EXPECT_EQ((std::vector<uint32_t>{1, 4, 9}), ch.waitSent(0));
        const auto b = remotetest::wordsToBytes({2, 4, 10});
        s.receiveResponse(static_cast<uint32_t>(b.size()), b.data(), &ch);
    });
    Message m({1, 4, 9});
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    s.sendCall(m.msg, &ch, size, data);
    answer.get();
    ASSERT_EQ(12u, size);
    EXPECT_EQ(remotetest::wordsToBytes({2, 4, 10}), std::vector<uint8_t>(data, data + size));
    EXPECT_EQ(1u, s.sequenceNumber());
}

TEST(XOBACallSender, NewPeerGetsThePrefixAndStaleOrForeignAnswersAreDiscarded)
{
    MarshallingContext ctx;
    XOBACallSender s(5000, &ctx);
    MemChannel ch(0x70001), other(0x70001);
    setIpcVerbosity(1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto answer = std::async(std::launch::async, [&] {
        EXPECT_EQ((std::vector<uint32_t>{3, 0, 1, 4, 9}), ch.waitSent(0));
        const auto stale = remotetest::wordsToBytes({3, 5, 2, 4, 1});
        s.receiveResponse(static_cast<uint32_t>(stale.size()), stale.data(), &ch);
        const auto foreign = remotetest::wordsToBytes({3, 0, 2, 4, 2});
        s.receiveResponse(static_cast<uint32_t>(foreign.size()), foreign.data(), &other);
        const auto good = remotetest::wordsToBytes({3, 0, 2, 4, 3});
        s.receiveResponse(static_cast<uint32_t>(good.size()), good.data(), &ch);
    });
    Message m({1, 4, 9});
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    s.sendCall(m.msg, &ch, size, data);
    answer.get();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    setIpcVerbosity(0);
    ASSERT_EQ(20u, size);
    EXPECT_EQ(3u, data[16]);
    EXPECT_NE(std::string::npos,
              err.find("server:XOBAComm: XOBAServer error:  Discard out-of-sequence response message 5 0\n, errno = "))
        << err;
    EXPECT_EQ("XOBACallSender: Received unexpected response; discarding\n", out);
    // send leaves the number alone; the next call uses 1.
    Message n({1, 13});
    EXPECT_TRUE(s.send(n.msg, &ch));
    EXPECT_EQ((std::vector<uint32_t>{3, 1, 1, 13}), ch.waitSent(1));
    EXPECT_EQ(1u, s.sequenceNumber());
}

TEST(XOBACallSender, TimeOutAdvancesTheNumberAndALateAnswerIsUnexpected)
{
    MarshallingContext ctx;
    XOBACallSender s(200, &ctx);
    MemChannel ch(0x70001);
    Message m({1, 4});
    uint32_t size = 1;
    const uint8_t* data = nullptr;
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    s.sendCall(m.msg, &ch, size, data);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("server:XOBAComm: cond timeout\n, errno = "));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(1u, s.sequenceNumber());
    const auto late = remotetest::wordsToBytes({3, 0, 2, 4});
    testing::internal::CaptureStdout();
    s.receiveResponse(static_cast<uint32_t>(late.size()), late.data(), &ch);
    EXPECT_EQ("XOBACallSender: Received unexpected response; discarding\n", testing::internal::GetCapturedStdout());
}

TEST(XOBACallSender, ZeroTimeOutEndsAtTheFirstCheck)
{
    MarshallingContext ctx;
    XOBACallSender s(0, &ctx);
    MemChannel ch(0x70000);
    Message m({1, 4});
    uint32_t size = 1;
    const uint8_t* data = nullptr;
    testing::internal::CaptureStderr();
    s.sendCall(m.msg, &ch, size, data);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, size);
}

TEST(XOBACallSender, LostChannelAndAbortEndTheWait)
{
    MarshallingContext ctx;
    XOBACallSender s(60000, &ctx);
    MemChannel ch(0x70000);
    for (int way = 0; way < 2; ++way) {
        auto end = std::async(std::launch::async, [&] {
            ch.waitSent(static_cast<size_t>(way));
            if (way == 0)
                s.channelClosed(&ch);
            else
                s.abort();
        });
        Message m({1, 4});
        uint32_t size = 1;
        const uint8_t* data = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        s.sendCall(m.msg, &ch, size, data);
        end.get();
        EXPECT_EQ(0u, size);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    }
}
