// Messages the engine queued for an in-process instance that is destroyed
// before the simulation thread serves them: they reach nothing (the
// instance's memory is gone), and a request among them is answered. The
// engine is one per process: each case runs in a child process.
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "support/ChildCase.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace tarvo::r0main;
using Clock = std::chrono::steady_clock;

using pyxtest::expect;

std::atomic<int> served{0};

// Counts and answers "test_count".
struct Receiver {
    explicit Receiver(TarvoConnectionInterface* gi) : instance(gi, "test.receiver", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_count", &Receiver::count, "{}", "Receiver");
    }
    void count(TarvoReceivedRequest& r)
    {
        ++served;
        if (!r.isNotification())
            instance.functionDecoder.sendResponse(r, r.nullResponse());
    }
    TarvoInstance instance;
};

// One flag a thread waits for.
struct Gate {
    void open()
    {
        std::lock_guard<std::mutex> l(m);
        isOpen = true;
        cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [this] { return isOpen; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool isOpen = false;
};

// From a thread the engine marshals: a notification and a request for the
// receiver, queued (the call returns once both are); the request's error
// code (E_ok when answered) comes back.
std::thread sendFromAnotherThread(pyxtest::FakeSimControl& host, TarvoInstance& sender, uint64_t target,
                                  std::atomic<int>& code)
{
    const int posted = host.scheduler.adds.load();
    std::thread other([&sender, target, &code] {
        TarvoCallRequest note;
        note.beginRequest("test_count", target);
        note.expectsResponse = false;
        sender.callContext.callFunction(note, false);
        TarvoCallRequest request;
        request.beginRequest("test_count", target);
        try {
            code = sender.callContext.callFunction(request, false, 10) ? E_ok : request.errorCode;
        } catch (const TarvoErrorException& e) {
            code = e.errorCode;
        }
    });
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (host.scheduler.adds.load() < posted + 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    expect(host.scheduler.adds.load() >= posted + 2, "both messages were queued");
    return other;
}

// The simulation thread serves the queue (between instructions when the
// host does not report the simulation running) until done says so.
template <class Done>
void serveUntil(TarvoConnectionInterface* gi, Done done)
{
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!done() && Clock::now() < until)
        (void)gi->processQueuedMessages(true);
    expect(done(), "the queue was served in time");
}

void runInChild(void (*body)()) { pyxtest::runInChild(40, "the case did not end", body); }

} // namespace

// The receiver lives on the simulation thread, which destroys it between
// the post and its next processing of the queue.
TEST(EngineTarvoQueue, MessagesForAnInstanceDestroyedBeforeTheyAreServedReachNothing)
{
    runInChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        TarvoConnectionInterface* gi = pyx::SimulationEngine::instance()->getTarvoConnectionInterface();
        TarvoInstance sender(gi, "test.sender", TarvoInstance::THROW_ON_ERROR);
        auto receiver = std::make_unique<Receiver>(gi);
        std::atomic<int> code{E_no_response_yet};
        std::thread other = sendFromAnotherThread(host, sender, receiver->instance.getInstId(), code);
        receiver.reset();
        (void)gi->processQueuedMessages(false);
        serveUntil(gi, [&] { return code.load() != E_no_response_yet; });
        other.join();
        expect(served.load() == 0, "nothing reached the destroyed instance");
        expect(code.load() == E_not_connected,
               "the request is answered E_not_connected, not " +
                   errorCodeToString(static_cast<TarvoErrorCode>(code.load())));
    });
}

// The receiver lives on a thread of its own. The messages for it wait while
// the simulation thread is inside an instruction (they change state); its
// unregistration is served meanwhile, so the instance is gone when the
// simulation thread serves them between instructions.
TEST(EngineTarvoQueue, MessagesHeldForAnInstanceThatLeavesOnItsOwnThreadReachNothing)
{
    runInChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        TarvoConnectionInterface* gi = pyx::SimulationEngine::instance()->getTarvoConnectionInterface();
        TarvoInstance sender(gi, "test.sender", TarvoInstance::THROW_ON_ERROR);
        std::atomic<uint64_t> receiverId{0};
        std::atomic<bool> gone{false};
        Gate go;
        std::thread owner([&] {
            auto receiver = std::make_unique<Receiver>(gi);
            // Its teardown's calls that wait behind the instruction end soon.
            receiver->instance.callContext.defaultTimeoutSeconds = 0.2;
            receiverId = receiver->instance.getInstId();
            go.wait();
            receiver.reset();
            gone = true;
        });
        serveUntil(gi, [&] { return receiverId.load() != 0; });
        host.running = true;
        std::atomic<int> code{E_no_response_yet};
        std::thread other = sendFromAnotherThread(host, sender, receiverId.load(), code);
        go.open();
        serveUntil(gi, [&] { return gone.load(); });
        owner.join();
        expect(served.load() == 0, "the held messages did not run during the instruction");
        host.running = false;
        serveUntil(gi, [&] { return code.load() != E_no_response_yet; });
        other.join();
        (void)gi->processQueuedMessages(false);
        expect(served.load() == 0, "nothing reached the destroyed instance");
        expect(code.load() == E_not_connected,
               "the request is answered E_not_connected, not " +
                   errorCodeToString(static_cast<TarvoErrorCode>(code.load())));
    });
}

namespace {

std::atomic<int> slowEntered{0};
std::atomic<int> slowLeft{0};

// "test_slow" takes a while and then reads its instance.
struct SlowReceiver {
    explicit SlowReceiver(TarvoConnectionInterface* gi) : instance(gi, "test.slow", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_slow", &SlowReceiver::slow, "{}", "SlowReceiver");
    }
    void slow(TarvoReceivedRequest&)
    {
        ++slowEntered;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        expect(instance.getInstId() == id, "the instance is alive while its function runs");
        ++slowLeft;
    }
    TarvoInstance instance;
    uint64_t id = 0;
};

} // namespace

// The receiver lives on a thread of its own and leaves while a third thread
// keeps sending it notifications. The simulation thread answers its
// unregistration and goes on with the next queued message for it, which may
// already be running when the owner frees the instance: the owner waits for
// that delivery to leave, and what is queued after it reaches nothing.
TEST(EngineTarvoQueue, AnInstanceThatLeavesWhileTheSimulationThreadDeliversToItWaitsForTheDelivery)
{
    runInChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        TarvoConnectionInterface* gi = pyx::SimulationEngine::instance()->getTarvoConnectionInterface();
        TarvoInstance sender(gi, "test.sender", TarvoInstance::THROW_ON_ERROR);
        for (int round = 0; round < 8 && pyxtest::checksPassed(); ++round) {
            std::atomic<uint64_t> receiverId{0};
            std::atomic<bool> gone{false};
            std::atomic<bool> stop{false};
            std::thread owner([&] {
                auto receiver = std::make_unique<SlowReceiver>(gi);
                receiver->id = receiver->instance.getInstId();
                receiverId = receiver->id;
                const int before = slowEntered.load();
                const auto until = Clock::now() + std::chrono::seconds(10);
                while (slowEntered.load() < before + 2 && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                receiver.reset();
                gone = true;
            });
            serveUntil(gi, [&] { return receiverId.load() != 0; });
            // One notification waits in the queue at any time: the next one
            // is sent as soon as the last one began.
            std::thread notifier([&] {
                while (!stop.load()) {
                    const int began = slowEntered.load();
                    TarvoCallRequest note;
                    note.beginRequest("test_slow", receiverId.load());
                    note.expectsResponse = false;
                    sender.callContext.callFunction(note, false);
                    while (!stop.load() && slowEntered.load() == began)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            serveUntil(gi, [&] { return gone.load(); });
            owner.join();
            stop = true;
            notifier.join();
            (void)gi->processQueuedMessages(false);
            expect(slowEntered.load() == slowLeft.load(), "every delivery that began has ended");
        }
    });
}
