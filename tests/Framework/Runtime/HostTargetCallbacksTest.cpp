// The callback list of a host-written target: the kill notice against a
// debugger that removes its callback object meanwhile.
#include "Framework/Runtime/HostTargetCallbacks.h"
#include "support/QuietXOBACallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

class KillRecorder : public pyxtest::QuietXOBACallback {
public:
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

bool waitFor(const std::atomic<bool>& flag, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

} // namespace

// A debugger leaves while the kill walks the list: once its removal has
// returned (and it may free the object), the kill no longer reaches it.
TEST(HostTargetCallbacks, ACallbackRemovedDuringTheKillIsNotCalledAfterItsRemovalReturned)
{
    pyx::HostTargetCallbacks list;
    KillRecorder first, second;
    char all[mdlapi::XOBA_CB_EnableCount];
    std::memset(all, 1, sizeof all);
    ASSERT_EQ(list.addCallback(&first, all), mdlapi::XOBA_STATUS_OK);
    ASSERT_EQ(list.addCallback(&second, all), mdlapi::XOBA_STATUS_OK);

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

// The lock is held during the kill, yet a debugger that removes itself from
// inside killInterface goes on; nothing is left for a second kill.
TEST(HostTargetCallbacks, ACallbackThatRemovesItselfInsideTheKillGoesOn)
{
    pyx::HostTargetCallbacks list;
    KillRecorder cb;
    char all[mdlapi::XOBA_CB_EnableCount];
    std::memset(all, 1, sizeof all);
    ASSERT_EQ(list.addCallback(&cb, all), mdlapi::XOBA_STATUS_OK);
    cb.onKill = [&] { EXPECT_EQ(list.removeCallback(&cb), mdlapi::XOBA_STATUS_OK); };
    list.killAll();
    list.killAll();
    EXPECT_EQ(cb.kills.load(), 1);
}
