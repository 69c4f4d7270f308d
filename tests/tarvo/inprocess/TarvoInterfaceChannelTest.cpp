// The channel of an in-process instance: senders reach the instance only
// while the channel is attached, and the instance's owner frees it only once
// no delivery of another thread is inside it.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace tarvotest;
using tarvo::impl::TarvoChannelRegistry;
using Clock = std::chrono::steady_clock;

namespace {

// One flag a thread waits for.
struct Gate {
    void open()
    {
        std::lock_guard<std::mutex> l(m);
        isOpen = true;
        cv.notify_all();
    }
    bool wait(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, limit, [this] { return isOpen; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool isOpen = false;
};

// Counts what reaches it; its action runs inside the delivery.
struct Counting : TarvoInterface {
    void tarvoHandleMessage(const uint64_t*) override
    {
        ++received;
        if (action)
            action();
    }
    int received = 0;
    std::function<void()> action;
};

// A call that has not ended within the limit is a hang: the process ends
// rather than the suite waiting for ever.
template <class F>
void withinSeconds(int seconds, F&& body, const char* what)
{
    auto done = std::async(std::launch::async, std::forward<F>(body));
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %d s\n", what, seconds);
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

// An instance whose function "test_slow" says that it began, takes a while,
// and then answers through its instance.
struct Slow {
    explicit Slow(TarvoGlobalInstance& gi) : instance(&gi, "component.slow", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_slow", &Slow::slow, "{}", "Slow");
    }
    void slow(TarvoReceivedRequest& request)
    {
        entered->open();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        instance.functionDecoder.sendResponse(request, request.nullResponse());
        *left = true;
    }
    TarvoInstance instance;
    Gate* entered = nullptr;
    std::atomic<bool>* left = nullptr;
};

const uint64_t kNotification[3] = {u64json::kNotificationTag | 3, 0, 7};

} // namespace

TEST(TarvoInterfaceChannel, DeliversWhileAttachedAndNothingOnceDetached)
{
    Counting receiver;
    TarvoChannelRegistry::TarvoInterfaceChannel channel(&receiver, "local");
    TarvoInterface* through = channel.getInterface();
    EXPECT_EQ(through, static_cast<TarvoInterface*>(&channel));
    EXPECT_EQ(channel.target, &receiver);
    through->tarvoHandleMessage(kNotification);
    EXPECT_EQ(receiver.received, 1);
    // A delivery that detaches its own channel is not waited for.
    receiver.action = [&] { channel.detach(); };
    withinSeconds(
        10, [&] { through->tarvoHandleMessage(kNotification); }, "detaching inside a delivery");
    EXPECT_EQ(receiver.received, 2);
    receiver.action = nullptr;
    through->tarvoHandleMessage(kNotification);
    channel.detach();
    EXPECT_EQ(receiver.received, 2);
}

// Another thread is inside the instance's function when its owner destroys
// it: the destruction waits until that delivery has left, so the function
// ends on a live instance and its answer reaches its caller.
TEST(TarvoInterfaceChannel, AnInstanceDestroyedDuringADeliveryOnAnotherThreadWaitsForIt)
{
    TarvoGlobalInstance gi;
    TarvoInstance caller(&gi, "client.caller", TarvoInstance::THROW_ON_ERROR);
    Gate entered;
    std::atomic<bool> left{false};
    auto slow = std::make_unique<Slow>(gi);
    slow->entered = &entered;
    slow->left = &left;
    const uint64_t target = slow->instance.getInstId();
    std::atomic<int> code{E_no_response_yet};
    std::thread sender([&] {
        TarvoCallRequest request;
        request.beginRequest("test_slow", target);
        code = caller.callContext.callFunction(request, false, 20) ? E_ok : request.errorCode;
    });
    ASSERT_TRUE(entered.wait(std::chrono::seconds(20)));
    withinSeconds(
        20, [&] { slow.reset(); }, "destroying the instance");
    EXPECT_TRUE(left.load()) << "the instance went while its function still ran";
    sender.join();
    EXPECT_EQ(code.load(), E_ok);
    // Nothing reaches it any more.
    TarvoCallRequest after;
    after.beginRequest("test_slow", target);
    EXPECT_FALSE(caller.callContext.callFunction(after, false, 5));
    EXPECT_EQ(after.errorCode, E_unknown_instance_id);
}

// An instance unregisters from inside its own function: its channel's
// detaching does not wait for that delivery. The call is answered at once,
// with E_not_connected: it was in flight on the channel that went.
TEST(TarvoInterfaceChannel, AnInstanceMayLeaveFromInsideItsOwnFunction)
{
    TarvoGlobalInstance gi;
    TarvoInstance caller(&gi, "client.caller", TarvoInstance::THROW_ON_ERROR);
    struct Leaver {
        explicit Leaver(TarvoGlobalInstance& gi) : instance(&gi, "component.leaver", TarvoInstance::THROW_ON_ERROR)
        {
            instance.functionDecoder.registerFunction(this, "test_leave", &Leaver::leave, "{}", "Leaver");
        }
        void leave(TarvoReceivedRequest&) { code = instance.unregisterInstance(); }
        TarvoInstance instance;
        TarvoErrorCode code = E_no_response_yet;
    } leaver(gi);
    const uint64_t target = leaver.instance.getInstId();
    TarvoErrorCode code = E_no_response_yet;
    withinSeconds(
        20,
        [&] {
            TarvoCallRequest request;
            request.beginRequest("test_leave", target);
            code = caller.callContext.callFunction(request, false, 10) ? E_ok : request.errorCode;
        },
        "leaving from inside the instance's own function");
    EXPECT_EQ(code, E_not_connected);
    EXPECT_EQ(leaver.code, E_ok);
    EXPECT_EQ(gi.getInstanceName(target), "");
}
