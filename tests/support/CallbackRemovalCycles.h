// Debugger callbacks that remove callbacks inside their notices on several
// threads at once, so that the removals could wait for each other's calls:
// the cases, and the driver that runs one on any kind of XOBA target.
#pragma once

#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBAReturn.h"
#include "support/QuietXOBACallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace pyxtest {

// One XOBA target as the driver uses it.
struct RemovalTarget {
    // Registers a callback for mode changes.
    std::function<mdlapi::XOBAReturn_t(mdlapi::XOBACallbackObj*)> add;
    std::function<mdlapi::XOBAReturn_t(mdlapi::XOBACallbackObj*)> remove;
    // A mode-change notice to its callbacks, sent on the calling thread.
    std::function<void()> notify;
    // Whether removing a callback that is not listed (any more) answers
    // XOBA_STATUS_IllegalArgument, or OK.
    bool unlistedRefused;
};

// Thread i sends a notice to target noticeTarget[i]; callback j is on target
// callbackTarget[j]. Inside the notice on thread i, once every thread is
// inside its own, callback actor[i] removes callback victim[i] (-1: it
// removes none and returns a little later).
struct RemovalCycleCase {
    const char* what;
    int targets;
    int threads;
    int noticeTarget[3];
    int callbacks;
    int callbackTarget[3];
    int actor[3];
    int victim[3];
    // Removals that return while their victim's call on another thread is
    // still in progress: one per cycle of removals waiting for each other,
    // none where no removal waits for the remover.
    int unwaited;
};

inline const std::vector<RemovalCycleCase>& removalCycleCases()
{
    static const std::vector<RemovalCycleCase> cases = {
        {"two callbacks remove each other", 1, 2, {0, 0}, 2, {0, 0}, {0, 1}, {1, 0}, 1},
        {"a callback removes itself inside two notices at once", 1, 2, {0, 0}, 1, {0}, {0, 0}, {0, 0}, 1},
        {"callbacks of two targets remove each other", 2, 2, {0, 1}, 2, {0, 1}, {0, 1}, {1, 0}, 1},
        {"three callbacks remove each other in a ring", 1, 3, {0, 0, 0}, 3, {0, 0, 0}, {0, 1, 2}, {1, 2, 0}, 1},
        {"one removes another that removes none", 1, 2, {0, 0}, 2, {0, 0}, {0, 1}, {1, -1}, 0},
        {"one removes itself while another notice of it runs", 1, 2, {0, 0}, 1, {0}, {0, 0}, {0, -1}, 0},
        {"a chain of removals without a cycle", 1, 3, {0, 0, 0}, 3, {0, 0, 0}, {0, 1, 2}, {1, 2, -1}, 0},
    };
    return cases;
}

// Which of a case's threads this is (-1: none).
inline thread_local int t_removalRole = -1;

// Every notice ends; each removal is answered (OK, or refused once the
// callback is not listed any more where the target refuses that); each returns
// after the calls of its victim on other threads ended, except one per
// cycle; each acting callback heard its notice; the removed callbacks hear
// no later notice, the others do. makeTargets gives the case's targets.
inline void runRemovalCycle(const RemovalCycleCase& c, const std::function<std::vector<RemovalTarget>()>& makeTargets)
{
    SCOPED_TRACE(c.what);
    std::vector<RemovalTarget> targets = makeTargets();
    ASSERT_EQ(static_cast<int>(targets.size()), c.targets);
    std::atomic<int> inside{0};
    struct Actor : QuietXOBACallback {
        std::function<void()> act;
        std::atomic<int> active{0}, calls{0};
        void modeChange(uint32_t, uint32_t) override
        {
            ++active;
            ++calls;
            if (act)
                act();
            --active;
        }
    };
    std::vector<std::unique_ptr<Actor>> cbs;
    for (int j = 0; j < c.callbacks; ++j)
        cbs.push_back(std::make_unique<Actor>());
    std::atomic<int> heard[3] = {}, statuses[3] = {}, stillIn[3] = {};
    for (int j = 0; j < c.callbacks; ++j)
        cbs[j]->act = [&, j] {
            const int role = t_removalRole;
            if (role < 0 || c.actor[role] != j)
                return;
            ++heard[role];
            ++inside;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (inside.load() < c.threads && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            const int v = c.victim[role];
            if (v < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return;
            }
            statuses[role] = targets[c.callbackTarget[v]].remove(cbs[v].get());
            // Calls of the victim in progress, other than this one.
            stillIn[role] = cbs[v]->active.load() - (v == j ? 1 : 0) > 0;
        };
    for (int j = 0; j < c.callbacks; ++j)
        ASSERT_EQ(targets[c.callbackTarget[j]].add(cbs[j].get()), mdlapi::XOBA_STATUS_OK);
    std::atomic<int> ended{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c.threads; ++i)
        threads.emplace_back([&, i] {
            t_removalRole = i;
            targets[c.noticeTarget[i]].notify();
            ++ended;
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ended.load() < c.threads && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended.load() < c.threads) {
        std::fprintf(stderr, "%s: %d of %d notices did not end within 20 s\n", c.what, c.threads - ended.load(),
                     c.threads);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    for (std::thread& t : threads)
        t.join();
    int unwaited = 0;
    std::vector<bool> removed(c.callbacks, false);
    // Per victim: removals answered OK and refused as not listed.
    std::vector<int> ok(c.callbacks, 0), refused(c.callbacks, 0), removals(c.callbacks, 0);
    for (int i = 0; i < c.threads; ++i) {
        EXPECT_EQ(heard[i].load(), 1) << "the actor of thread " << i << " heard its notice";
        const int v = c.victim[i];
        if (v < 0)
            continue;
        ++removals[v];
        if (statuses[i].load() == mdlapi::XOBA_STATUS_OK)
            ++ok[v];
        else if (statuses[i].load() == mdlapi::XOBA_STATUS_IllegalArgument)
            ++refused[v];
        unwaited += stillIn[i].load();
        removed[v] = true;
    }
    // One removal of a callback finds it listed; a later one, on a target
    // that refuses an unlisted callback, is refused.
    for (int j = 0; j < c.callbacks; ++j)
        if (removals[j] > 0) {
            const bool refusing = targets[c.callbackTarget[j]].unlistedRefused;
            EXPECT_EQ(ok[j], refusing ? 1 : removals[j]) << "removals of callback " << j << " answered OK";
            EXPECT_EQ(refused[j], refusing ? removals[j] - 1 : 0) << "removals of callback " << j << " refused";
        }
    EXPECT_EQ(unwaited, c.unwaited) << "removals that returned while their victim's call went on";
    std::vector<int> before;
    for (int j = 0; j < c.callbacks; ++j)
        before.push_back(cbs[j]->calls.load());
    for (RemovalTarget& t : targets)
        t.notify();
    for (int j = 0; j < c.callbacks; ++j)
        EXPECT_EQ(cbs[j]->calls.load() - before[j], removed[j] ? 0 : 1) << "a later notice to callback " << j;
    for (int j = 0; j < c.callbacks; ++j)
        if (!removed[j])
            targets[c.callbackTarget[j]].remove(cbs[j].get());
}

} // namespace pyxtest
