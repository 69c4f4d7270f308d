// A resettable event: manual-reset events stay set and release every waiter
// until reset; auto-reset events release one waiter, which clears them. A
// reset clears the event and releases the waiters as a signal does.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <pthread.h>

namespace vq {

struct PYX_EXPORT Event {
    pthread_mutex_t* mutex = nullptr;
    pthread_cond_t* cond = nullptr;
    uint32_t manualReset = 0;
    uint32_t signalled = 0;

    // Allocates the mutex and the condition; the owner calls destroy.
    static void init(Event* e, bool manualReset, bool initialState);
    static void destroy(Event* e);
    // Both do nothing when the lock cannot be taken.
    static void signal(Event* e);
    static void reset(Event* e);
    // As reset; returns the lock error, or the unlock result.
    static int resetChecked(Event* e);
    // Waits until the event is set; 0, or the lock error.
    static int wait(Event* e);
    // 0 when set in time, ETIMEDOUT when the deadline passed.
    static int timedWait(Event* e, uint32_t timeoutMs);
};

} // namespace vq
