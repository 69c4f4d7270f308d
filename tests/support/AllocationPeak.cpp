// Peak heap of a run: a running sum of the sizes allocated and freed while
// the run is armed, whose maximum is the peak.
#include "support/AllocationPeak.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

extern "C" {
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
}

namespace pyxtest {

namespace {

std::atomic<bool> armed{false};
std::atomic<int64_t> held{0};
std::atomic<int64_t> peak{0};

void onMalloc(const volatile void*, size_t size)
{
    if (!armed.load(std::memory_order_relaxed))
        return;
    const int64_t now = held.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) + int64_t(size);
    int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void onFree(const volatile void* p)
{
    if (!armed.load(std::memory_order_relaxed) || !p)
        return;
    held.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

// The sanitizers keep only a few hooks and never drop one: installed once.
bool hooksInstalled()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks && __sanitizer_get_allocated_size &&
        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    return installed;
}

size_t heldByAllocator()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

AllocationPeak measureAllocationPeak(const std::function<void()>& f)
{
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);
    AllocationPeak result;
    if (hooksInstalled()) {
        held = 0;
        peak = 0;
        armed = true;
        f();
        armed = false;
        result.peakBytes = static_cast<size_t>(std::max<int64_t>(peak.load(), 0));
        result.exact = true;
        return result;
    }
    const size_t before = heldByAllocator();
    f();
    const size_t after = heldByAllocator();
    result.peakBytes = after > before ? after - before : 0;
    return result;
}

} // namespace pyxtest
