// The bytes of one channel's messages that wait in another thread's queue
// (the engine's queue for the simulation thread). A transport reading the
// channel stops while they are above its bound and goes on when told they
// have drained; waiting in the queue's owner instead would stop the very
// thread that reads the answers.
#pragma once

#include "interfaces/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tarvo::r0main {

class PYX_EXPORT TarvoQueuedBytes {
public:
    explicit TarvoQueuedBytes(uint64_t bound) : bound(bound) {}

    void add(uint64_t bytes) { queued.fetch_add(bytes); }
    // Calls the drained handler when the count falls from above the bound to
    // at or below it.
    void release(uint64_t bytes);
    uint64_t bytes() const { return queued.load(); }
    bool aboveBound() const { return queued.load() > bound; }
    // Called on the releasing thread; cleared (null) before whatever it uses goes.
    void setDrainedHandler(std::function<void()> handler);

    const uint64_t bound;

private:
    std::atomic<uint64_t> queued{0};
    std::mutex handlerLock;
    std::function<void()> drained;
};

// The account of the channel whose message this thread is delivering, or null.
PYX_EXPORT std::shared_ptr<TarvoQueuedBytes> currentQueuedBytes();

// Bytes charged to the current account (if any) until destruction: for work
// a delivery leaves queued elsewhere, such as a job for a call worker.
class PYX_EXPORT TarvoQueuedCharge {
public:
    explicit TarvoQueuedCharge(uint64_t bytes);
    ~TarvoQueuedCharge();
    TarvoQueuedCharge(const TarvoQueuedCharge&) = delete;
    TarvoQueuedCharge& operator=(const TarvoQueuedCharge&) = delete;

private:
    std::shared_ptr<TarvoQueuedBytes> account;
    uint64_t bytes;
};

// Makes account the current one for the deliveries within its lifetime.
class PYX_EXPORT TarvoQueuedBytesScope {
public:
    explicit TarvoQueuedBytesScope(std::shared_ptr<TarvoQueuedBytes> account);
    ~TarvoQueuedBytesScope();
    TarvoQueuedBytesScope(const TarvoQueuedBytesScope&) = delete;
    TarvoQueuedBytesScope& operator=(const TarvoQueuedBytesScope&) = delete;

private:
    std::shared_ptr<TarvoQueuedBytes> previous;
};

} // namespace tarvo::r0main
