// POSIX mutex and condition wrappers.
#include "foundation/env/Mutex.h"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/time.h>

namespace vq {

void mutex_create(Mutex* m)
{
    m->mutex = nullptr;
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        throw std::runtime_error("pthread_mutexattr_init() returned " + std::to_string(rc) + "\n");
    auto* p = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!p) {
        pthread_mutexattr_destroy(&attr);
        throw std::bad_alloc();
    }
    rc = pthread_mutex_init(p, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        std::free(p);
        throw std::runtime_error("pthread_mutex_init() returned " + std::to_string(rc) + "\n");
    }
    m->mutex = p;
}

void mutex_free(Mutex* m)
{
    if (!m->mutex)
        return;
    pthread_mutex_destroy(m->mutex);
    std::free(m->mutex);
    m->mutex = nullptr;
}

void mutex_lock(Mutex* m) { pthread_mutex_lock(m->mutex); }
int mutex_unlock(Mutex* m) { return pthread_mutex_unlock(m->mutex); }
int mutex_trylock(Mutex* m) { return pthread_mutex_trylock(m->mutex); }

void cond_create(Condition* c)
{
    c->cond = nullptr;
    auto* p = static_cast<pthread_cond_t*>(std::malloc(sizeof(pthread_cond_t)));
    if (!p)
        throw std::bad_alloc();
    const int rc = pthread_cond_init(p, nullptr);
    if (rc != 0) {
        std::free(p);
        throw std::runtime_error("pthread_cond_init() returned " + std::to_string(rc) + "\n");
    }
    c->cond = p;
}

void cond_free(Condition* c)
{
    if (!c->cond)
        return;
    pthread_cond_destroy(c->cond);
    std::free(c->cond);
    c->cond = nullptr;
}

int cond_wait(Condition* c, Mutex* m) { return pthread_cond_wait(c->cond, m->mutex); }

timespec deadline_from(int64_t seconds, int64_t micros, uint32_t timeoutMs)
{
    const uint32_t ns = static_cast<uint32_t>(micros) * 1000u + (timeoutMs % 1000u) * 1000000u;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds + timeoutMs / 1000u + ns / 1000000000u);
    ts.tv_nsec = static_cast<long>(ns % 1000000000u);
    return ts;
}

timespec deadline_after_ms(uint32_t timeoutMs)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return deadline_from(now.tv_sec, now.tv_usec, timeoutMs);
}

int cond_timedwait(Condition* c, Mutex* m, uint32_t timeoutMs)
{
    const timespec deadline = deadline_after_ms(timeoutMs);
    return pthread_cond_timedwait(c->cond, m->mutex, &deadline);
}

int cond_signal(Condition* c) { return pthread_cond_signal(c->cond); }
int cond_broadcast(Condition* c) { return pthread_cond_broadcast(c->cond); }

} // namespace vq
