// Resettable event over a POSIX mutex and condition variable.
#include "foundation/env/Event.h"

#include "foundation/env/Mutex.h"

#include <cerrno>
#include <cstdlib>
#include <new>

namespace vq {

namespace {

// The event's condition with what its waiters need to tell a release from a
// spurious wake-up: a reset releases the waiters as a signal does (all in
// manual-reset mode, one otherwise) while the flag stays clear, so a waiter
// cannot loop on the flag alone. e->cond points at the condition, the
// first member, so the record is what callers see as the condition.
struct EventCondition {
    pthread_cond_t cond;
    uint64_t generation = 0; // manual-reset: counted up by each reset
    uint32_t waiting = 0; // auto-reset: waiters now waiting
    uint32_t releases = 0; // auto-reset: waiters a reset released, not yet returned
};

EventCondition* conditionOf(Event* e) { return reinterpret_cast<EventCondition*>(e->cond); }

// Wakes waiters as a signal does; the caller holds the mutex.
void wake(Event* e)
{
    if (e->manualReset)
        pthread_cond_broadcast(e->cond);
    else
        pthread_cond_signal(e->cond);
}

// The waiting part of wait and timedWait, under the mutex: until the flag is
// set or a reset released this waiter; a null deadline waits without end.
// 0 when released, else the timed wait's error.
int waitLocked(Event* e, const timespec* deadline)
{
    EventCondition* c = conditionOf(e);
    const uint64_t generation = c->generation;
    const auto released = [&] { return e->manualReset && c->generation != generation; };
    ++c->waiting;
    int result = 0;
    while (!e->signalled && !released() && (e->manualReset || c->releases == 0)) {
        result = deadline ? pthread_cond_timedwait(e->cond, e->mutex, deadline) : pthread_cond_wait(e->cond, e->mutex);
        if (result != 0)
            break;
    }
    --c->waiting;
    if (e->signalled || released()) {
        result = 0;
    } else if (!e->manualReset && c->releases > 0) {
        --c->releases;
        result = 0;
    }
    // A release is for a waiter of the reset's time, never a later one.
    if (c->releases > c->waiting)
        c->releases = c->waiting;
    return result;
}

} // namespace

void Event::init(Event* e, bool manualReset, bool initialState)
{
    Mutex m;
    mutex_create(&m);
    auto* c = new (std::nothrow) EventCondition;
    if (!c) {
        mutex_free(&m);
        throw std::bad_alloc();
    }
    if (pthread_cond_init(&c->cond, nullptr) != 0) {
        delete c;
        mutex_free(&m);
        throw std::bad_alloc();
    }
    e->mutex = m.mutex;
    e->cond = &c->cond;
    e->manualReset = manualReset ? 1 : 0;
    e->signalled = initialState ? 1 : 0;
}

void Event::destroy(Event* e)
{
    Mutex m{e->mutex};
    mutex_free(&m);
    if (e->cond) {
        pthread_cond_destroy(e->cond);
        delete conditionOf(e);
    }
    e->mutex = nullptr;
    e->cond = nullptr;
}

void Event::signal(Event* e)
{
    if (pthread_mutex_lock(e->mutex) != 0)
        return;
    e->signalled = 1;
    wake(e);
    pthread_mutex_unlock(e->mutex);
}

// A reset clears the flag and releases the waiters as a signal would: a
// thread waiting for the event returns, as one does after a signal.
int Event::resetChecked(Event* e)
{
    const int rc = pthread_mutex_lock(e->mutex);
    if (rc != 0)
        return rc;
    e->signalled = 0;
    EventCondition* c = conditionOf(e);
    if (e->manualReset)
        ++c->generation;
    else if (c->releases < c->waiting)
        ++c->releases;
    wake(e);
    return pthread_mutex_unlock(e->mutex);
}

void Event::reset(Event* e) { resetChecked(e); }

int Event::wait(Event* e)
{
    const int rc = pthread_mutex_lock(e->mutex);
    if (rc != 0)
        return rc;
    waitLocked(e, nullptr);
    if (!e->manualReset)
        e->signalled = 0;
    return pthread_mutex_unlock(e->mutex);
}

int Event::timedWait(Event* e, uint32_t timeoutMs)
{
    const timespec deadline = deadline_after_ms(timeoutMs);
    const int rc = pthread_mutex_lock(e->mutex);
    if (rc != 0)
        return rc;
    const int result = waitLocked(e, &deadline);
    if (!e->manualReset)
        e->signalled = 0;
    pthread_mutex_unlock(e->mutex);
    return result;
}

} // namespace vq
