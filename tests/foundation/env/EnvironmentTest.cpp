// Environment access, locks with deadlines, events and thread names.
#include "foundation/env/Event.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/env/Mutex.h"
#include "foundation/env/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Env = KVEnvironmentVariables;

// Tells an empty variable from a missing one. The empty one is present and its value overwrites
// the caller's text, while the missing one leaves the caller's "42" alone, so a default can be
// loaded before the call.
TEST(Environment, EmptyUnsetAndMissingVariables)
{
    ASSERT_TRUE(Env::set_env_nonempty("PYX_TEST_EMPTY", "x"));
    setenv("PYX_TEST_EMPTY", "", 1);
    EXPECT_TRUE(Env::is_env_present("PYX_TEST_EMPTY"));
    EXPECT_EQ(Env::get_env("PYX_TEST_EMPTY"), "");
    std::string v = "preloaded";
    EXPECT_TRUE(Env::get_env_default("PYX_TEST_EMPTY", v));
    EXPECT_EQ(v, "");

    EXPECT_TRUE(Env::unset_env("PYX_TEST_EMPTY"));
    // Removing a variable that is already gone counts as success too.
    EXPECT_TRUE(Env::unset_env("PYX_TEST_EMPTY"));
    EXPECT_FALSE(Env::is_env_present("PYX_TEST_EMPTY"));
    EXPECT_FALSE(Env::is_env_present_nothrow("PYX_TEST_EMPTY"));
    v = "42";
    EXPECT_FALSE(Env::get_env_default("PYX_TEST_EMPTY", v));
    EXPECT_EQ(v, "42");
    try {
        Env::get_env("PYX_TEST_EMPTY");
        // Reached only if get_env() returned; a missing variable must throw, since a returned
        // empty string would look like an empty value.
        FAIL() << "no exception";
    } catch (const vq::EnVarNotPresent& e) {
        EXPECT_STREQ(e.what(), "environment variable not present");
    }
    ASSERT_TRUE(Env::set_env_nonempty("PYX_TEST_SET", "value"));
    EXPECT_EQ(Env::get_env("PYX_TEST_SET"), "value");
    Env::unset_env("PYX_TEST_SET");
}

// Every environment access is serialised, so many threads may mix reads and
// writes (run under the thread sanitizer too).
TEST(Environment, ConcurrentAccessIsSerialised)
{
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &mismatches] {
            // Every thread has a variable of its own, so the value it reads back must be the one
            // it just wrote. What the threads share is the process environment that holds all of
            // them.
            const std::string name = "PYX_TEST_THREAD_" + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                const std::string value = std::to_string(i);
                Env::set_env_nonempty(name.c_str(), value.c_str());
                std::string got;
                if (!Env::get_env_default(name.c_str(), got) || got != value)
                    ++mismatches;
                Env::is_env_present("PATH");
                // Removing the variable now and then makes entries come and go while other threads
                // read.
                if (i % 7 == 0)
                    Env::unset_env(name.c_str());
            }
            Env::unset_env(name.c_str());
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Locks, DeadlineArithmetic)
{
    // Start time in seconds and microseconds, a wait in milliseconds, and the resulting deadline.
    // 10.6 s plus 1500 ms is 12.1 s, so the fraction must carry into the seconds, as tv_nsec has
    // to stay below one billion. The last row takes the largest 32-bit wait: 4294967.295 s + 1.5 s
    // = 4294968.795 s.
    struct Case {
        int64_t sec, usec;
        uint32_t ms;
        long long outSec;
        long outNsec;
    } cases[] = {
        {10, 600000, 1500, 12, 100000000},
        {0, 0, 0, 0, 0},
        {5, 999999, 1, 6, 999000},
        {1, 500000, 4294967295u, 4294968, 795000000},
    };
    for (const auto& c : cases) {
        const timespec ts = vq::deadline_from(c.sec, c.usec, c.ms);
        EXPECT_EQ(ts.tv_sec, c.outSec);
        EXPECT_EQ(ts.tv_nsec, c.outNsec);
    }
}

TEST(Locks, MutexAndConditionTimedWait)
{
    vq::Mutex m;
    vq::Condition c;
    vq::mutex_create(&m);
    vq::cond_create(&c);
    // The wait needs the mutex held by its caller. It comes back with the mutex held even after a
    // timeout, so the unlock below must succeed.
    EXPECT_EQ(vq::mutex_trylock(&m), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vq::cond_timedwait(&c, &m, 50), ETIMEDOUT);
    // 45 instead of 50 leaves some room for differences between clocks and for rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
    EXPECT_EQ(vq::mutex_unlock(&m), 0);
    vq::cond_free(&c);
    vq::mutex_free(&m);
}

TEST(Events, AutoResetReleasesOneWaiter)
{
    vq::Event e;
    // The two flags are manual reset and initially set.
    vq::Event::init(&e, false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (vq::Event::timedWait(&e, 400) == 0)
                ++released;
        });
    // Gives both threads time to start waiting. The signal lets one through and is used up by it,
    // so the other runs into its 400 ms limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vq::Event::signal(&e);
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(e.signalled, 0u);
    vq::Event::destroy(&e);
}

TEST(Events, ManualResetReleasesEveryWaiterUntilReset)
{
    vq::Event e;
    vq::Event::init(&e, true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            // No time limit is needed, as the event stays set after the signal and also lets
            // through a thread that arrives late.
            if (vq::Event::wait(&e) == 0)
                ++released;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vq::Event::signal(&e);
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(vq::Event::wait(&e), 0); // still set
    EXPECT_EQ(vq::Event::resetChecked(&e), 0);
    // Only the reset makes a manual-reset event block again.
    EXPECT_EQ(vq::Event::timedWait(&e, 30), ETIMEDOUT);
    vq::Event::destroy(&e);
}

// A reset clears the event and releases its waiters as a signal would: all
// of them in manual-reset mode, one otherwise; a reset without waiters
// releases no later one.
TEST(Events, ResetReleasesTheWaitersAsASignalDoes)
{
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        vq::Event e;
        vq::Event::init(&e, manual, false);
        std::atomic<int> released{0}, timedOut{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                // With manual reset all three must be released, so the limit is long enough not to
                // interfere. In the other mode two of them have to time out, and the shorter limit
                // keeps the test quick.
                const int rc = vq::Event::timedWait(&e, manual ? 5000 : 1500);
                ++(rc == 0 ? released : timedOut);
            });
        // All three threads must be waiting before the reset, because it does nothing for those
        // that come later.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        vq::Event::reset(&e);
        for (auto& w : waiters)
            w.join();
        EXPECT_EQ(released.load(), manual ? 3 : 1);
        EXPECT_EQ(timedOut.load(), manual ? 0 : 2);
        EXPECT_EQ(e.signalled, 0u);
        // nothing left over for a waiter that comes later
        EXPECT_EQ(vq::Event::timedWait(&e, 30), ETIMEDOUT);
        // Now there is no waiter; the reset must not be stored and release the next one.
        vq::Event::reset(&e);
        EXPECT_EQ(vq::Event::timedWait(&e, 30), ETIMEDOUT);
        vq::Event::destroy(&e);
    }
}

TEST(Events, TimedWaitOnAClearEventTimesOut)
{
    vq::Event e;
    vq::Event::init(&e, false, false);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vq::Event::timedWait(&e, 80), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(75));
    vq::Event::destroy(&e);
    vq::Event::init(&e, false, true); // initially set: no wait, then clear
    // A limit of 0 only looks at the state: the set event answers at once and is cleared by that,
    // so the same call then times out.
    EXPECT_EQ(vq::Event::timedWait(&e, 0), 0);
    EXPECT_EQ(vq::Event::timedWait(&e, 0), ETIMEDOUT);
    vq::Event::destroy(&e);
}

namespace {
// Reads the name the kernel holds for a thread of this process, without the line end. The thread
// must still be running, or its entry is gone and the result is empty.
std::string commOf(pid_t tid)
{
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string s;
    std::getline(f, s);
    return s;
}
} // namespace

TEST(Threads, NamesAreCutTo15Characters)
{
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread th([&] {
        // The entry under /proc goes by the kernel's thread id, which the pthread handle does not
        // give, so the thread reports it itself. It then stays alive until its name has been read.
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // 0 means the thread has not stored its id yet.
    while (tid == 0)
        std::this_thread::yield();
    pthread_t h = th.native_handle();
    vq::setThreadName(&h, "abcdefghijklmnopqrst");
    // Linux keeps 16 bytes for a thread name including the final null, so 15 of the 20 letters
    // remain.
    EXPECT_EQ(commOf(tid), "abcdefghijklmno");
    done = true;
    th.join();

    std::thread self([] {
        // A null handle names the calling thread.
        vq::setThreadName(nullptr, "short");
        EXPECT_EQ(commOf(static_cast<pid_t>(syscall(SYS_gettid))), "short");
    });
    self.join();
}
