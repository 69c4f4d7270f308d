// The count of one channel's queued message bytes, which holds its reader back while above the bound.
#include "tarvo/events/TarvoQueuedBytes.h"

namespace tarvo::r0main {

namespace {
thread_local std::shared_ptr<TarvoQueuedBytes> current;
} // namespace

void TarvoQueuedBytes::release(uint64_t n)
{
    const uint64_t before = queued.fetch_sub(n);
    if (before > bound && before - n <= bound) {
        std::lock_guard<std::mutex> lock(handlerLock);
        if (drained)
            drained();
    }
}

void TarvoQueuedBytes::setDrainedHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(handlerLock);
    drained = std::move(handler);
}

std::shared_ptr<TarvoQueuedBytes> currentQueuedBytes() { return current; }

TarvoQueuedCharge::TarvoQueuedCharge(uint64_t n) : account(current), bytes(n)
{
    if (account)
        account->add(bytes);
}

TarvoQueuedCharge::~TarvoQueuedCharge()
{
    if (account)
        account->release(bytes);
}

TarvoQueuedBytesScope::TarvoQueuedBytesScope(std::shared_ptr<TarvoQueuedBytes> account) : previous(std::move(current))
{
    current = std::move(account);
}

TarvoQueuedBytesScope::~TarvoQueuedBytesScope() { current = std::move(previous); }

} // namespace tarvo::r0main
