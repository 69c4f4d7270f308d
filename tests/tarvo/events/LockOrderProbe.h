// Whether a call that waits leaves the service's own locks free: from inside
// the wait, another thread takes a lock of its own (standing for the engine's
// debug mutex) and, holding it, runs work that needs the service's lock. The
// wait then asks for that first lock. All waits are bounded, so a service
// that still holds its lock shows as a failed probe, not as a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace locktest {

class LockOrderProbe {
public:
    explicit LockOrderProbe(std::function<void()> work) : work(std::move(work)) {}
    LockOrderProbe(const LockOrderProbe&) = delete;
    LockOrderProbe& operator=(const LockOrderProbe&) = delete;
    ~LockOrderProbe() { join(); }

    // Called from inside the wait: true when the other thread's work got
    // through and so let go of the lock within 3 s.
    bool probe()
    {
        other = std::thread([this] {
            std::lock_guard<std::mutex> engine(engineLock);
            {
                std::lock_guard<std::mutex> l(m);
                held = true;
            }
            changed.notify_all();
            work();
        });
        {
            std::unique_lock<std::mutex> l(m);
            if (!changed.wait_for(l, std::chrono::seconds(10), [&] { return held; }))
                return false;
        }
        // Polled: the thread sanitizer does not follow timed locks.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            if (engineLock.try_lock()) {
                engineLock.unlock();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void join()
    {
        if (other.joinable())
            other.join();
    }

private:
    std::function<void()> work;
    std::mutex engineLock;
    std::mutex m;
    std::condition_variable changed;
    bool held = false;
    std::thread other;
};

} // namespace locktest
