// The events thread's loop and its stop and drain protocol, observed through
// counters; no test depends on timing.
#include "tarvo/tcp/TarvoProcessEventsThread.h"
#include "tarvo/tcp/TarvoTcpSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <pthread.h>
#include <thread>

using namespace tarvo::impl;
using namespace tarvo::r0main;

namespace {

// The plain fields rely on thread start and end for their order: blockInProcess is set before the
// thread exists, threadName is read after it is gone.
struct Counting : TarvoProcessEventsInterface {
    void onThreadStart() override
    {
        // Linux thread names hold 15 characters and a null; "KV Tarvo Events" fills all 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
    }
    void processEvents() override
    {
        // Counted before the block, so a test that sees 1 knows the pass has begun.
        ++processed;
        if (blockInProcess) {
            // Stands for an events thread that waits for a message only the
            // stopping thread can deliver.
            while (!released.load())
                std::this_thread::yield();
        }
    }
    void waitForEvent() override
    {
        ++waits;
        // Set before the wait begins, so a wake-up can arrive in between; the set has to keep it
        // or the test hangs.
        waiting = true;
        (void)set.waitForEvent(-1);
        // Counted before the wait returns to the loop.
        ++waitsDone;
    }
    void stopWaitForEvent() override { set.stopWaitForEvent(); }
    void beginStopCheck() override { ++begins; }
    void endStopCheck() override { ++ends; }

    TarvoTcpSocketSet set{nullptr, 0};
    std::string threadName;
    std::atomic<int> processed{0}, waits{0}, waitsDone{0}, begins{0}, ends{0};
    std::atomic<bool> waiting{false}, released{false};
    bool blockInProcess = false;
};

} // namespace

TEST(TarvoProcessEventsThread, StopRightAfterStart)
{
    for (int i = 0; i < 50; ++i) {
        Counting c;
        {
            TarvoProcessEventsThread t(&c, "TcpServerSock");
        }
        EXPECT_LE(c.waits.load(), 1);
        // A stop before the first wait gives 0 and 0, a stop during it 1 and 1: no wait goes
        // without its pass.
        EXPECT_EQ(c.processed.load(), c.waits.load());
        EXPECT_EQ(c.begins.load(), c.ends.load());
        EXPECT_EQ(c.threadName, "KV Tarvo Events");
    }
}

TEST(TarvoProcessEventsThread, StopWhileWaitingRunsOneMorePass)
{
    Counting c;
    auto t = std::make_unique<TarvoProcessEventsThread>(&c, "TcpServerSock");
    // Three wake-ups, three passes.
    for (int i = 1; i <= 3; ++i) {
        while (c.processed.load() < i - 1 || !c.waiting.load())
            std::this_thread::yield();
        // Cleared before the wake-up; afterwards it could erase the flag of the next wait, and the
        // loops below would spin forever.
        c.waiting = false;
        c.stopWaitForEvent();
        while (c.processed.load() < i)
            std::this_thread::yield();
    }
    while (!c.waiting.load())
        std::this_thread::yield();
    // The stop ends the fourth wait, which still gets its pass: 3 + 1 = 4.
    t.reset();
    EXPECT_EQ(c.processed.load(), 4);
    EXPECT_EQ(c.waits.load(), 4);
    EXPECT_EQ(c.begins.load(), c.ends.load());
}

TEST(TarvoProcessEventsThread, DrainServesTheStoppingThread)
{
    Counting c;
    c.blockInProcess = true;
    TarvoProcessEventsThread t(&c, "TcpServerSock");
    c.stopWaitForEvent(); // one pass, which blocks until released
    while (c.processed.load() < 1)
        std::this_thread::yield();
    int calls = 0;
    // Only this callback sets released, so a plain join would never return. The flag stays set, so
    // a further pass does not block.
    t.stopAndDrain([&] {
        ++calls;
        c.released = true;
        return E_ok;
    });
    EXPECT_TRUE(t.isFinished());
    EXPECT_GE(calls, 1);
}

TEST(TarvoProcessEventsThread, DrainWithoutMessageQueueJustJoins)
{
    Counting c;
    TarvoProcessEventsThread t(&c, "ServiceClientSock");
    int calls = 0;
    t.stopAndDrain([&] {
        ++calls;
        return E_current_thread_does_not_have_a_message_queue;
    });
    EXPECT_TRUE(t.isFinished());
    // The error ends the draining after one call; it is 0 calls if the thread finishes first.
    EXPECT_LE(calls, 1);
    EXPECT_EQ(t.logger.name, "ServiceClientSock");
}
