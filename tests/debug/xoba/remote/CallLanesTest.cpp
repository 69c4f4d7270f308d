// The lanes of the debuggers' calls: a call that waits holds up only its own
// channel, a channel's calls keep their order, a stop runs at once and again
// in its place, a departure waits for nothing, and what waits is dropped at
// the stop. The calls are real frames of the wire; the request server only
// records what ran, in which order, and waits where a test closes its gate.
#include "debug/xoba/XOBACallTable.h"
#include "debug/xoba/remote/XOBACallLanes.h"
#include "debug/xoba/remote/XOBAHeldBytes.h"
#include "debug/xoba/remote/XOBAServer.h"

#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace mdlapi;

namespace {

constexpr uint32_t kCall = 1000;
const uint32_t kStop = xobaCallId(XOBACall::ExecStop);
const uint32_t kSetMode = xobaCallId(XOBACall::ExecSetMode);
const uint32_t kEnd = xobaCallId(XOBACall::Shutdown);

// A debugger's connection of version 2.0 (calls without the sequence prefix).
class Channel : public IChannel {
public:
    uint32_t getProtocolVersion() override { return 0; }
    void setProtocolVersion(uint32_t) override {}
    void* getConnection() override { return nullptr; }
    bool send(uint32_t size, const void*) override
    {
        std::lock_guard<std::mutex> lock(m);
        (closed ? dropped : answers) += size > 0 ? 1 : 0;
        return !closed;
    }
    bool sendData(uint32_t size, const void* data) override { return send(size, data); }
    bool isConnected() override { return !closed; }
    void disconnect() override { closed = true; }
    void retain() override { ++refs; }
    void release() override { --refs; }

    int answered()
    {
        std::lock_guard<std::mutex> lock(m);
        return answers;
    }
    int droppedAnswers()
    {
        std::lock_guard<std::mutex> lock(m);
        return dropped;
    }

    std::atomic<bool> closed{false};
    std::atomic<int> refs{1};
    std::mutex m;
    int answers = 0;
    int dropped = 0;
};

// What ran: the call's tag (its last word), whether it was to be
// answered, and whether its channel was still connected.
struct Ran {
    uint32_t tag;
    bool unanswered;
    bool connected;
    bool operator==(const Ran& o) const
    {
        return tag == o.tag && unanswered == o.unanswered && connected == o.connected;
    }
};

class Server : public IRequestServer {
public:
    bool handleRequest(const IPCRequest& r) override
    {
        const uint32_t tag = word(r, r.size / 4 - 1);
        std::unique_lock<std::mutex> lock(m);
        started.push_back({tag, r.unanswered, r.channel->isConnected()});
        cond.notify_all();
        const bool early = answersFirst.count(tag) != 0;
        if (early)
            answer(r);
        cond.wait(lock, [&] { return closedGates.count(tag) == 0; });
        const bool connected = r.channel->isConnected();
        lock.unlock();
        if (!early)
            answer(r);
        lock.lock();
        ended.push_back({tag, r.unanswered, connected});
        cond.notify_all();
        return true;
    }
    // As the server answers: on the channel, then the request's flag.
    static void answer(const IPCRequest& r)
    {
        if (r.unanswered)
            return;
        r.channel->send(4, r.data);
        if (r.answered != nullptr)
            r.answered->store(true);
    }
    void connectionClosed(IChannel* ch) override
    {
        std::lock_guard<std::mutex> lock(m);
        closedAfter[ch] = ended.size();
        ++closedCalls[ch];
        cond.notify_all();
    }

    static uint32_t word(const IPCRequest& r, size_t i)
    {
        uint32_t v = 0;
        if (r.size >= 4 * (i + 1))
            std::memcpy(&v, r.data + 4 * i, 4);
        return v;
    }
    void close(uint32_t tag)
    {
        std::lock_guard<std::mutex> lock(m);
        closedGates.insert(tag);
    }
    void open(uint32_t tag)
    {
        std::lock_guard<std::mutex> lock(m);
        closedGates.erase(tag);
        cond.notify_all();
    }
    // Also for what changes without a notice (a channel's references).
    template <class F>
    bool waitFor(F f, int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!f()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            cond.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }
    std::vector<uint32_t> tags(const std::vector<Ran>& list)
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<uint32_t> out;
        for (const Ran& r : list)
            out.push_back(r.tag);
        return out;
    }

    std::mutex m;
    std::condition_variable cond;
    std::set<uint32_t> closedGates;
    // Calls answered before they wait at their gate.
    std::set<uint32_t> answersFirst;
    std::vector<Ran> started;
    std::vector<Ran> ended;
    // Per channel: how often the lanes dropped its registrations, and how
    // many calls had ended by then.
    std::map<IChannel*, int> closedCalls;
    std::map<IChannel*, size_t> closedAfter;
};

struct Frame {
    std::vector<uint8_t> bytes;
    IPCRequest on(IChannel& ch) const { return IPCRequest{static_cast<uint32_t>(bytes.size()), bytes.data(), &ch}; }
};

Frame frame(uint32_t id, uint32_t tag, std::vector<uint32_t> more = {})
{
    std::vector<uint32_t> words = {0, id};
    words.insert(words.end(), more.begin(), more.end());
    words.push_back(tag);
    return {remotetest::wordsToBytes(words)};
}

bool submit(XOBACallLanes& lanes, Server& server, Channel& ch, const Frame& f)
{
    return lanes.submit(f.on(ch), &server);
}

// A call of ch that waits where the server's gate for tag is closed, and runs.
void startWaiting(XOBACallLanes& lanes, Server& server, Channel& ch, uint32_t tag)
{
    server.close(tag);
    ASSERT_TRUE(submit(lanes, server, ch, frame(kCall, tag)));
    ASSERT_TRUE(server.waitFor([&] { return server.started.size() == 1; }));
}

bool endedTag(Server& s, uint32_t tag)
{
    for (const Ran& r : s.ended)
        if (r.tag == tag)
            return true;
    return false;
}

} // namespace

TEST(XOBACallLanes, ACallThatWaitsHoldsUpNoOtherChannelsCallsAndEachChannelKeepsItsOrder)
{
    Server server;
    Channel a, b;
    {
        XOBACallLanes lanes;
        server.close(1);
        for (uint32_t tag : {1u, 2u, 3u, 4u})
            ASSERT_TRUE(submit(lanes, server, a, frame(kCall, tag)));
        ASSERT_TRUE(server.waitFor([&] { return server.started.size() == 1; }));
        for (uint32_t tag : {10u, 11u, 12u})
            ASSERT_TRUE(submit(lanes, server, b, frame(kCall, tag)));
        // b's calls run while a's first waits; a's next ones wait behind it.
        ASSERT_TRUE(server.waitFor([&] { return endedTag(server, 12); }));
        EXPECT_EQ(server.tags(server.ended), (std::vector<uint32_t>{10, 11, 12}));
        server.open(1);
        ASSERT_TRUE(server.waitFor([&] { return server.ended.size() == 7; }));
        EXPECT_EQ(server.tags(server.started), (std::vector<uint32_t>{1, 10, 11, 12, 2, 3, 4}));
        EXPECT_EQ(server.tags(server.ended), (std::vector<uint32_t>{10, 11, 12, 1, 2, 3, 4}));
    }
    EXPECT_EQ(a.answered(), 4);
    EXPECT_EQ(b.answered(), 3);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
}

// A stop (XOBAExecStop, or XOBAExecSetMode to Stop) that finds calls of its
// channel running or waiting runs at once, answered. A continue, step or
// mode change to Run that it overtook (not answered when it came: waiting,
// or running) is followed by it once more, unanswered, so that the channel
// still ends stopped as its order says; one answered already, and a call
// that does not resume, is not. With nothing of its channel pending, a
// stop, the end and a resume are calls like others.
TEST(XOBACallLanes, AStopRunsAtOnceAheadOfItsChannelsCallsAndAgainAfterAResumeItOvertook)
{
    struct Case {
        const char* what;
        std::vector<Frame> sent; // the first one runs, and waits until all are in
        std::vector<Ran> whileWaiting;
        std::vector<Ran> all;
        bool firstAnswersFirst = false;
    };
    const uint32_t kContinue = xobaCallId(XOBACall::ExecContinue);
    const uint32_t kStep = xobaCallId(XOBACall::ExecSingleStep);
    const Ran call1{1, false, true}, call2{2, false, true}, call3{3, false, true};
    const Ran stop{50, false, true}, again{50, true, true}, stop2{51, false, true};
    const std::vector<Case> cases = {
        {"a stop with nothing pending", {frame(kStop, 50)}, {stop}, {stop}},
        {"a stop while a call runs", {frame(kCall, 1), frame(kStop, 50)}, {call1, stop}, {call1, stop}},
        {"a stop while a continue runs", {frame(kContinue, 1), frame(kStop, 50)}, {call1, stop}, {call1, stop, again}},
        {"a stop after a continue that runs was answered",
         {frame(kContinue, 1), frame(kStop, 50)},
         {call1, stop},
         {call1, stop},
         true},
        {"a stop between waiting calls",
         {frame(kCall, 1), frame(kCall, 2), frame(kStop, 50), frame(kCall, 3)},
         {call1, stop},
         {call1, stop, call2, call3}},
        {"a stop that overtakes a continue",
         {frame(kCall, 1), frame(kContinue, 2), frame(kStop, 50), frame(kCall, 3)},
         {call1, stop},
         {call1, stop, call2, again, call3}},
        {"a stop that overtakes a step and a mode change to Run",
         {frame(kCall, 1), frame(kStep, 2, {1}), frame(kSetMode, 3, {XOBA_EXECMODE_Run}), frame(kStop, 50)},
         {call1, stop},
         {call1, stop, call2, again, call3, again}},
        {"two stops that overtake a continue",
         {frame(kCall, 1), frame(kContinue, 2), frame(kStop, 50), frame(kStop, 51)},
         {call1, stop, stop2},
         {call1, stop, stop2, call2, again}},
        {"a mode change to Stop", {frame(kCall, 1), frame(kContinue, 2), frame(kSetMode, 50, {XOBA_EXECMODE_Stop})},
         {call1, stop},
         {call1, stop, call2, again}},
        {"a mode change to Run waits", {frame(kCall, 1), frame(kSetMode, 2, {XOBA_EXECMODE_Run})}, {call1},
         {call1, call2}},
        {"the end waits", {frame(kCall, 1), frame(kEnd, 2, {1})}, {call1}, {call1, call2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server;
        Channel ch;
        XOBACallLanes lanes;
        const IPCRequest head = c.sent[0].on(ch);
        const uint32_t first = Server::word(head, head.size / 4 - 1);
        if (c.sent.size() > 1)
            server.close(first);
        if (c.firstAnswersFirst)
            server.answersFirst.insert(first);
        // The first runs (and waits) before the others come.
        ASSERT_TRUE(submit(lanes, server, ch, c.sent[0]));
        ASSERT_TRUE(server.waitFor([&] { return server.started.size() == 1; }));
        for (size_t i = 1; i < c.sent.size(); ++i)
            ASSERT_TRUE(submit(lanes, server, ch, c.sent[i]));
        ASSERT_TRUE(server.waitFor([&] { return server.started.size() >= c.whileWaiting.size(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> lock(server.m);
            std::vector<Ran> started = server.started;
            // What runs at once runs side by side: only the set is ordered.
            std::sort(started.begin(), started.end(), [](const Ran& x, const Ran& y) { return x.tag < y.tag; });
            EXPECT_EQ(started, c.whileWaiting);
        }
        server.open(first);
        ASSERT_TRUE(server.waitFor([&] { return server.ended.size() == c.all.size(); }));
        lanes.stop();
        std::vector<Ran> all = server.started;
        // The first and the stops that ran beside it, by tag; the rest in order.
        std::sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.whileWaiting.size()),
                  [](const Ran& x, const Ran& y) { return x.tag < y.tag; });
        EXPECT_EQ(all, c.all);
        size_t answered = 0;
        for (const Ran& r : c.all)
            answered += r.unanswered ? 0 : 1;
        EXPECT_EQ(ch.answered(), static_cast<int>(answered));
        EXPECT_FALSE(ch.closed);
    }
}

// The calls that wait per channel are bounded, but a stop after them is
// not refused: a debugger with 64 calls waiting can still stop the target.
TEST(XOBACallLanes, AStopAfterSixtyFourWaitingCallsIsAnsweredAndTheChannelKept)
{
    Server server;
    Channel ch;
    XOBACallLanes lanes;
    startWaiting(lanes, server, ch, 1);
    for (uint32_t i = 0; i < XOBA_REQUEST_QUEUE_LIMIT; ++i)
        ASSERT_TRUE(submit(lanes, server, ch, frame(kCall, 100 + i)));
    ASSERT_TRUE(submit(lanes, server, ch, frame(kStop, 50)));
    ASSERT_TRUE(server.waitFor([&] { return endedTag(server, 50); }));
    EXPECT_FALSE(ch.closed);
    EXPECT_EQ(ch.answered(), 1);
    // One call more than the bound still closes the channel.
    EXPECT_FALSE(submit(lanes, server, ch, frame(kCall, 99)));
    EXPECT_TRUE(ch.closed);
    server.open(1);
    lanes.stop();
}

// A debugger that leaves while its call waits: the departure returns at
// once; its calls still run in order, see it gone and answer nobody; once
// the last has run what they registered is dropped and the channel let go.
// One whose calls have all run is let go at once.
TEST(XOBACallLanes, ADepartureWaitsForNoCallOfTheChannelThatLeft)
{
    Server server;
    Channel gone, idle;
    XOBACallLanes lanes;
    server.close(1);
    ASSERT_TRUE(submit(lanes, server, gone, frame(kCall, 1)));
    ASSERT_TRUE(submit(lanes, server, gone, frame(kCall, 2)));
    ASSERT_TRUE(submit(lanes, server, idle, frame(kCall, 7)));
    ASSERT_TRUE(server.waitFor([&] { return server.started.size() == 2 && endedTag(server, 7); }));
    EXPECT_EQ(gone.refs, 2);

    const auto before = std::chrono::steady_clock::now();
    gone.disconnect();
    lanes.channelClosed(&gone);
    idle.disconnect();
    lanes.channelClosed(&idle);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    // The receiver's own reference goes; the lane keeps the channel while
    // its call runs.
    gone.release();
    idle.release();
    EXPECT_EQ(gone.refs, 1);
    ASSERT_TRUE(server.waitFor([&] { return idle.refs == 0; }));
    {
        std::lock_guard<std::mutex> lock(server.m);
        EXPECT_EQ(server.closedCalls.count(&gone), 0u);
    }

    server.open(1);
    ASSERT_TRUE(server.waitFor([&] { return server.closedCalls.count(&gone) == 1; }));
    ASSERT_TRUE(server.waitFor([&] { return gone.refs == 0; }));
    std::lock_guard<std::mutex> lock(server.m);
    ASSERT_EQ(server.ended.size(), 3u);
    EXPECT_EQ(server.ended[1], (Ran{1, false, false}));
    EXPECT_EQ(server.ended[2], (Ran{2, false, false}));
    // Dropped once, after the last of its calls.
    EXPECT_EQ(server.closedCalls[&gone], 1);
    EXPECT_EQ(server.closedAfter[&gone], 3u);
    EXPECT_LE(server.closedCalls[&idle], 1);
    EXPECT_EQ(gone.droppedAnswers(), 2);
    EXPECT_EQ(gone.answered(), 0);
}

// The stop of the pool: what waits is dropped and its share of the bound
// goes back; the call that runs ends first; every channel is let go, that
// of a debugger that left while its call ran (with more of its calls
// waiting) as well, and what its calls registered is dropped once.
TEST(XOBACallLanes, StopDropsTheCallsThatWaitAndGivesBackWhatTheyHeld)
{
    for (const bool departed : {false, true}) {
        SCOPED_TRACE(departed ? "the debugger left" : "the debugger stays");
        XOBAHeldBytes& held = XOBAHeldBytes::instance();
        const size_t start = held.held();
        Server server;
        Channel ch;
        XOBACallLanes lanes;
        startWaiting(lanes, server, ch, 1);
        std::vector<uint32_t> large(2000, 0);
        ASSERT_TRUE(submit(lanes, server, ch, frame(kCall, 2, large)));
        ASSERT_TRUE(submit(lanes, server, ch, frame(kCall, 3)));
        EXPECT_EQ(lanes.queuedBytes(&ch), 4u * (3 + large.size()) + 12);
        EXPECT_GT(held.held(), start);
        if (departed) {
            ch.disconnect();
            lanes.channelClosed(&ch);
            ch.release();
        }
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            server.open(1);
        });
        lanes.stop();
        opener.join();
        EXPECT_EQ(server.tags(server.ended), (std::vector<uint32_t>{1}));
        EXPECT_EQ(held.held(), start);
        EXPECT_EQ(ch.refs, departed ? 0 : 1);
        {
            std::lock_guard<std::mutex> lock(server.m);
            EXPECT_EQ(server.closedCalls[&ch], departed ? 1 : 0);
        }
        EXPECT_FALSE(submit(lanes, server, ch, frame(kCall, 4)));
    }
}

// As many threads as calls that wait, and back to one once the work is done.
TEST(XOBACallLanes, ThePoolGrowsWithTheCallsThatWaitAndShrinksBackToOneThread)
{
    Server server;
    std::vector<Channel> channels(6);
    XOBACallLanes lanes;
    for (uint32_t i = 0; i < channels.size(); ++i) {
        server.close(i + 1);
        ASSERT_TRUE(submit(lanes, server, channels[i], frame(kCall, i + 1)));
    }
    ASSERT_TRUE(server.waitFor([&] { return server.started.size() == channels.size(); }));
    EXPECT_GE(lanes.threads(), channels.size());
    for (uint32_t i = 0; i < channels.size(); ++i)
        server.open(i + 1);
    ASSERT_TRUE(server.waitFor([&] { return server.ended.size() == channels.size(); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (lanes.threads() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(lanes.threads(), 1u);
}

// A stop that runs ahead of its channel's waiting call still comes before
// the calls sent after it: a continue (or any call) that comes once the
// waiting call has ended, while the stop still runs, waits for the stop, so
// that the target ends running as the channel's order says, not stopped.
TEST(XOBACallLanes, ACallSentAfterAStopThatRunsAheadWaitsForIt)
{
    const uint32_t kContinue = xobaCallId(XOBACall::ExecContinue);
    for (const uint32_t after : {kContinue, kCall, kEnd}) {
        SCOPED_TRACE(after);
        Server server;
        Channel ch;
        XOBACallLanes lanes;
        startWaiting(lanes, server, ch, 1);
        server.close(50);
        ASSERT_TRUE(submit(lanes, server, ch, frame(kStop, 50)));
        ASSERT_TRUE(server.waitFor([&] { return server.started.size() == 2; }));
        server.open(1);
        ASSERT_TRUE(server.waitFor([&] { return endedTag(server, 1); }));
        ASSERT_TRUE(submit(lanes, server, ch, frame(after, 2)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(server.tags(server.started), (std::vector<uint32_t>{1, 50}));
        server.open(50);
        ASSERT_TRUE(server.waitFor([&] { return server.ended.size() == 3; }));
        EXPECT_EQ(server.tags(server.ended), (std::vector<uint32_t>{1, 50, 2}));
        lanes.stop();
        EXPECT_EQ(ch.answered(), 3);
    }
}
