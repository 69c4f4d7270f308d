// The kernel tells the address sanitizer of every switch between its
// coroutines, but names no bounds for the main stack when it switches back
// to it: from the first switch on, the sanitizer takes that stack to be
// empty and skips the clean-up it owes a throw there, and false reports of
// stack misuse follow. The kernel's own work (update phases, the host's loop
// between runs) is on the main stack, where Tarvo handlers may throw their
// error answers: calling this first gives the sanitizer the true bounds back.
// It is a switch to the stack already in use, so nothing else changes; off
// the main stack (in a coroutine) and without the sanitizer it does nothing.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PYXSC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYXSC_ASAN 1
#endif
#endif

#if defined(PYXSC_ASAN)
#include <pthread.h>
#include <sanitizer/common_interface_defs.h>

#include <cstddef>
#include <cstdint>
#endif

namespace pyxsc {

inline void restoreMainStackBounds()
{
#if defined(PYXSC_ASAN)
    struct Bounds {
        uintptr_t low = 0;
        size_t size = 0;
    };
    // The thread's own stack as the C library reports it, read once per thread.
    thread_local const Bounds bounds = [] {
        Bounds b;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0)
            return b;
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0) {
            b.low = reinterpret_cast<uintptr_t>(low);
            b.size = size;
        }
        pthread_attr_destroy(&attr);
        return b;
    }();
    char here = 0;
    const auto at = reinterpret_cast<uintptr_t>(&here);
    if (bounds.size == 0 || at < bounds.low || at - bounds.low >= bounds.size)
        return; // on a coroutine's stack, whose bounds the kernel does name
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, reinterpret_cast<const void*>(bounds.low), bounds.size);
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
}

} // namespace pyxsc
