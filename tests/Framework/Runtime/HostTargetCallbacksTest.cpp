// The callback list of a host-written target: notices and the kill against
// debuggers that remove their callback objects meanwhile, on the notifying
// thread and on their own.
#include "Framework/Runtime/HostTargetCallbacks.h"
#include "support/CallbackRemovalCycles.h"
#include "support/QuietXOBACallback.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

class KillRecorder : public pyxtest::QuietXOBACallback {
public:
    void modeChange(uint32_t, uint32_t) override
    {
        ++modes;
        if (onMode)
            onMode();
    }
    std::function<void()> onMode;
    std::atomic<int> modes{0};
    void killInterface() override
    {
        ++kills;
        if (removed.load())
            ++callsAfterRemoval;
        if (onKill)
            onKill();
    }
    std::function<void()> onKill;
    std::atomic<bool> removed{false};
    std::atomic<int> kills{0};
    std::atomic<int> callsAfterRemoval{0};
};

// Registers cb for every notice.
mdlapi::XOBAReturn_t addForAll(pyx::HostTargetCallbacks& list, mdlapi::XOBACallbackObj* cb)
{
    char all[mdlapi::XOBA_CB_EnableCount];
    std::memset(all, 1, sizeof all);
    return list.addCallback(cb, all);
}

using pyxtest::waitFor;

} // namespace

// A debugger leaves while the kill walks the list: once its removal has
// returned (and it may free the object), the kill no longer reaches it.
TEST(HostTargetCallbacks, ACallbackRemovedDuringTheKillIsNotCalledAfterItsRemovalReturned)
{
    pyx::HostTargetCallbacks list;
    KillRecorder first, second;
    ASSERT_EQ(addForAll(list, &first), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(addForAll(list, &second), mdlapi::XOBA_STATUS_OK);

    std::atomic<bool> inKill{false}, removalReturned{false};
    // The first kill gives the leaving debugger time to remove the second
    // object (bounded: a removal that waits for the kill never returns here).
    first.onKill = [&] {
        inKill = true;
        waitFor(removalReturned, std::chrono::milliseconds(300));
    };
    std::thread debugger([&] {
        ASSERT_TRUE(waitFor(inKill, std::chrono::seconds(10)));
        list.removeCallback(&second);
        second.removed = true;
        removalReturned = true;
    });
    list.killAll();
    debugger.join();
    EXPECT_EQ(first.kills.load(), 1);
    EXPECT_EQ(second.callsAfterRemoval.load(), 0);
}

// A debugger that removes itself from inside killInterface goes on; nothing
// is left for a second kill.
TEST(HostTargetCallbacks, ACallbackThatRemovesItselfInsideTheKillGoesOn)
{
    pyx::HostTargetCallbacks list;
    KillRecorder cb;
    ASSERT_EQ(addForAll(list, &cb), mdlapi::XOBA_STATUS_OK);
    cb.onKill = [&] { EXPECT_EQ(list.removeCallback(&cb), mdlapi::XOBA_STATUS_OK); };
    list.killAll();
    list.killAll();
    EXPECT_EQ(cb.kills.load(), 1);
}

// Callbacks that remove themselves or others inside a notice, on the
// notifying thread: every callback still registered when the notice came
// hears it once, and one removed before its turn (and freed) is not called.
TEST(HostTargetCallbacks, RemovalsInsideANoticeLeaveTheOthersTheirNotice)
{
    struct Case {
        const char* what;
        bool kill;
        int removes; // index of the callback that removes, inside its notice
        int removed; // the one it removes (and frees)
        int heard[3]; // notices heard by 0, 1, 2 (-1: freed)
    } cases[] = {
        {"the first removes itself in modeChange", false, 0, 0, {1, 1, 1}},
        {"the second removes itself in modeChange", false, 1, 1, {1, 1, 1}},
        {"the first removes the third in modeChange", false, 0, 2, {1, 1, -1}},
        {"the first removes the second in killInterface", true, 0, 1, {1, -1, 1}},
        {"the second removes the first in killInterface", true, 1, 0, {1, 1, 1}},
        {"the first removes itself in killInterface", true, 0, 0, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pyx::HostTargetCallbacks list;
        std::vector<KillRecorder*> cbs;
        for (int i = 0; i < 3; ++i) {
            cbs.push_back(new KillRecorder);
            ASSERT_EQ(addForAll(list, cbs.back()), mdlapi::XOBA_STATUS_OK);
        }
        std::vector<int> heard(3, 0);
        bool freed[3] = {};
        auto removal = [&] {
            EXPECT_EQ(list.removeCallback(cbs[c.removed]), mdlapi::XOBA_STATUS_OK);
            if (c.removed != c.removes) {
                // Freed at once, as a debugger may once its removal returned.
                heard[c.removed] = c.kill ? cbs[c.removed]->kills.load() : cbs[c.removed]->modes.load();
                delete cbs[c.removed];
                cbs[c.removed] = nullptr;
                freed[c.removed] = true;
            }
        };
        (c.kill ? cbs[c.removes]->onKill : cbs[c.removes]->onMode) = removal;
        if (c.kill)
            list.killAll();
        else
            list.notifyModeChange(1, 0);
        for (int i = 0; i < 3; ++i) {
            if (freed[i]) {
                EXPECT_EQ(c.heard[i] == -1 ? 0 : c.heard[i], heard[i]) << i;
                continue;
            }
            EXPECT_EQ(c.heard[i], c.kill ? cbs[i]->kills.load() : cbs[i]->modes.load()) << i;
        }
        for (KillRecorder* cb : cbs)
            delete cb;
    }
}

// A callback that waits, inside its notice, for a debugger thread that
// removes another callback meanwhile: the removal does not wait for the
// notice, so neither blocks the other (each wait bounded here).
TEST(HostTargetCallbacks, ANoticeThatWaitsForADebuggerRemovingAnotherCallback)
{
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killInterface" : "modeChange");
        pyx::HostTargetCallbacks list;
        KillRecorder waiting, leaving;
        ASSERT_EQ(addForAll(list, &waiting), mdlapi::XOBA_STATUS_OK);
        ASSERT_EQ(addForAll(list, &leaving), mdlapi::XOBA_STATUS_OK);
        std::atomic<bool> inside{false}, removed{false};
        bool sawRemoval = false;
        (kill ? waiting.onKill : waiting.onMode) = [&] {
            inside = true;
            sawRemoval = waitFor(removed, std::chrono::seconds(10));
        };
        std::thread debugger([&] {
            ASSERT_TRUE(waitFor(inside, std::chrono::seconds(10)));
            list.removeCallback(&leaving);
            removed = true;
        });
        if (kill)
            list.killAll();
        else
            list.notifyModeChange(1, 0);
        debugger.join();
        EXPECT_TRUE(sawRemoval);
        EXPECT_EQ(kill ? leaving.kills.load() : leaving.modes.load(), 0);
    }
}

// Callbacks that remove each other or themselves inside notices on several
// threads at once, on one host-written target and on two: no removal waits
// for one that waits for it, and every other removal still waits for its
// victim's call to end.
TEST(HostTargetCallbacks, RemovalsInsideNoticesOnSeveralThreadsDoNotWaitForEachOther)
{
    for (const pyxtest::RemovalCycleCase& c : pyxtest::removalCycleCases()) {
        std::vector<std::unique_ptr<pyx::HostTargetCallbacks>> lists;
        pyxtest::runRemovalCycle(c, [&] {
            std::vector<pyxtest::RemovalTarget> targets;
            for (int t = 0; t < c.targets; ++t) {
                lists.push_back(std::make_unique<pyx::HostTargetCallbacks>());
                pyx::HostTargetCallbacks* list = lists.back().get();
                targets.push_back({[list](mdlapi::XOBACallbackObj* cb) {
                                       const char modeOnly[mdlapi::XOBA_CB_EnableCount] = {0, 0, 0, 0, 0, 1};
                                       return list->addCallback(cb, modeOnly);
                                   },
                                   [list](mdlapi::XOBACallbackObj* cb) { return list->removeCallback(cb); },
                                   [list] { list->notifyModeChange(0, 0); }, false});
            }
            return targets;
        });
    }
}
