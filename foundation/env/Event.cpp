// Resettable event over a POSIX mutex and condition variable.
#include "foundation/env/Event.h"

#include "foundation/env/Mutex.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace vq {

void Event::init(Event* e, bool manualReset, bool initialState)
{
    Mutex m;
    mutex_create(&m);
    Condition c;
    try {
        cond_create(&c);
    } catch (...) {
        mutex_free(&m);
        throw;
    }
    e->mutex = m.mutex;
    e->cond = c.cond;
    e->manualReset = manualReset ? 1 : 0;
    e->signalled = initialState ? 1 : 0;
}

void Event::destroy(Event* e)
{
    Mutex m{e->mutex};
    Condition c{e->cond};
    mutex_free(&m);
    cond_free(&c);
    e->mutex = nullptr;
    e->cond = nullptr;
}

void Event::signal(Event* e)
{
    if (pthread_mutex_lock(e->mutex) != 0)
        return;
    e->signalled = 1;
    if (e->manualReset)
        pthread_cond_broadcast(e->cond);
    else
        pthread_cond_signal(e->cond);
    pthread_mutex_unlock(e->mutex);
}

// Reset only clears the flag: waking waiters for a clear event would just
// send them back to sleep.
int Event::resetChecked(Event* e)
{
    const int rc = pthread_mutex_lock(e->mutex);
    if (rc != 0)
        return rc;
    // A reset that woke the waiters as a signal does would let a waiter
    // that waits once, rather than in a loop, return as if the event had
    // been signalled. Here every waiter loops on the flag
    // (also against spurious wake-ups), so a reset wakes no one: it only
    // clears the flag.
    e->signalled = 0;
    return pthread_mutex_unlock(e->mutex);
}

void Event::reset(Event* e) { resetChecked(e); }

int Event::wait(Event* e)
{
    const int rc = pthread_mutex_lock(e->mutex);
    if (rc != 0)
        return rc;
    // Loop: a spurious wake-up, or a waiter that took an auto-reset signal
    // first, must not release this waiter.
    while (!e->signalled)
        pthread_cond_wait(e->cond, e->mutex);
    if (!e->manualReset)
        e->signalled = 0;
    return pthread_mutex_unlock(e->mutex);
}

int Event::timedWait(Event* e, uint32_t timeoutMs)
{
    const timespec deadline = deadline_after_ms(timeoutMs);
    int rc = pthread_mutex_lock(e->mutex);
    if (rc != 0)
        return rc;
    int result = 0;
    while (!e->signalled) {
        result = pthread_cond_timedwait(e->cond, e->mutex, &deadline);
        if (result != 0)
            break;
    }
    if (e->signalled)
        result = 0;
    if (!e->manualReset)
        e->signalled = 0;
    pthread_mutex_unlock(e->mutex);
    return result;
}

} // namespace vq
