// Thin wrappers over POSIX mutexes and condition variables. Handles are
// created and freed explicitly by their owner; nothing frees them implicitly.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <pthread.h>

namespace vq {

// One pointer to a heap-allocated POSIX mutex; null until mutex_create.
struct Mutex {
    pthread_mutex_t* mutex = nullptr;
};

// One pointer to a heap-allocated POSIX condition variable (real-time clock).
struct Condition {
    pthread_cond_t* cond = nullptr;
};

// Throws std::runtime_error when the attribute object or the mutex cannot be
// initialised, std::bad_alloc when allocation fails.
PYX_EXPORT void mutex_create(Mutex* m);
PYX_EXPORT void mutex_free(Mutex* m);
PYX_EXPORT void mutex_lock(Mutex* m);
PYX_EXPORT int mutex_unlock(Mutex* m);
PYX_EXPORT int mutex_trylock(Mutex* m);

PYX_EXPORT void cond_create(Condition* c);
PYX_EXPORT void cond_free(Condition* c);
PYX_EXPORT int cond_wait(Condition* c, Mutex* m);
// 0 when signalled, ETIMEDOUT when the deadline passed, or another POSIX error.
PYX_EXPORT int cond_timedwait(Condition* c, Mutex* m, uint32_t timeoutMs);
PYX_EXPORT int cond_signal(Condition* c);
PYX_EXPORT int cond_broadcast(Condition* c);

// Wall-clock deadline timeoutMs from now, as a timed wait measures it.
PYX_EXPORT timespec deadline_after_ms(uint32_t timeoutMs);
// The same computation from a given wall-clock time (seconds, microseconds).
PYX_EXPORT timespec deadline_from(int64_t seconds, int64_t micros, uint32_t timeoutMs);

// Holds a lock for the length of a block.
class PYX_EXPORT ScopedLock {
public:
    explicit ScopedLock(Mutex* m) : m_(m) { mutex_lock(m_); }
    ~ScopedLock() { mutex_unlock(m_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex* m_;
};

} // namespace vq
