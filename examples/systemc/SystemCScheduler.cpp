// The scheduler interface over SystemC time, and callbacks from any thread run on the simulation thread.
#define SC_INCLUDE_DYNAMIC_PROCESSES
#include "examples/systemc/SystemCScheduler.h"

#include "examples/systemc/SystemCStackBounds.h"

#include <tlm>

#include <algorithm>
#include <cstring>
#include <string>

namespace pyxsc {

using vq::v1_scheduler::SchedulerCallback;
using vq::v1_scheduler::SchedulerRunnable;
using vq::v1_scheduler::SchedulerThread;
using vq::v1_scheduler::Tag;

AsyncChannel::AsyncChannel() : sc_core::sc_prim_channel(sc_core::sc_gen_unique_name("pyx_async"))
{
    // With the channel attached as suspending, a kernel that has run out of events waits for
    // async_request_update instead of returning from sc_start.
    async_attach_suspending();
}

void AsyncChannel::post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_pending.push_back(std::move(fn));
    }
    // The entry is queued before the update is requested, so the update phase that answers finds
    // it. async_request_update is the kernel call made for use from other OS threads.
    async_request_update();
}

void AsyncChannel::update()
{
    // The update phase runs on the kernel's main stack.
    restoreMainStackBounds();
    // The batch is swapped out so that the functions run without m_mutex: one of them may call
    // post again, which would deadlock on this non-recursive mutex. What it posts waits for
    // another update phase.
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        run.swap(m_pending);
    }
    for (auto& fn : run)
        fn();
}

SystemCScheduler::SystemCScheduler(AsyncChannel& channel) : m_channel(channel) {}

mdlapi::CAInterface* SystemCScheduler::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName)
        return nullptr;
    uint32_t rev;
    if (std::strcmp(ifName, IFNAME()) == 0)
        rev = IFREVISION();
    else if (std::strcmp(ifName, "mdlapi.CAInterface") == 0)
        rev = 0;
    else
        return nullptr;
    // A revision below the one asked for counts as not found: "mdlapi.CAInterface" with minRev 1
    // gives null, as its revision is 0. actualRev is written only on success.
    if (minRev > rev)
        return nullptr;
    if (actualRev)
        *actualRev = rev;
    return this;
}

// Ticks pass unscaled as resolution units: at 1 ps, 1000 ticks are 1 ns. It suspends the calling
// process, so it needs a SystemC thread process.
void SystemCScheduler::wait(uint64_t ticks) { sc_core::wait(sc_core::sc_time::from_value(ticks)); }

void SystemCScheduler::setGlobalQuantum(uint64_t ticks)
{
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time::from_value(ticks));
}

uint64_t SystemCScheduler::getGlobalQuantum(Tag<unsigned long>*)
{
    return tlm::tlm_global_quantum::instance().get().value();
}

void SystemCScheduler::setMinSyncLatency(uint64_t ticks) { m_minSyncLatency = ticks; }

uint64_t SystemCScheduler::getMinSyncLatency(Tag<unsigned long>*) { return m_minSyncLatency; }

// Components here synchronise at their quantum; a request only wakes the
// kernel's loop (an update phase) so that it looks at its work again.
void SystemCScheduler::requestSync(uint64_t)
{
    m_channel.post([] {});
}

uint64_t SystemCScheduler::getCurrentSimulatedTime(Tag<unsigned long>*) { return sc_core::sc_time_stamp().value(); }

double SystemCScheduler::getSecondsPerTick() { return sc_core::sc_get_time_resolution().to_seconds(); }

namespace {

class SpawnedThread : public SchedulerThread {
public:
    // SystemC object names take no '.'.
    SpawnedThread(const char* name, SchedulerRunnable* runnable) : m_name(name ? name : "thread"), m_runnable(runnable)
    {
        std::replace(m_name.begin(), m_name.end(), '.', '_');
    }
    void start() override
    {
        if (m_started || !m_runnable)
            return;
        m_started = true;
        // The process captures the runnable and not this object, so it is the runnable that must
        // live as long as the process runs.
        SchedulerRunnable* r = m_runnable;
        sc_core::sc_spawn([r] { r->run(); }, sc_core::sc_gen_unique_name(m_name.c_str()));
    }

private:
    std::string m_name;
    SchedulerRunnable* m_runnable;
    bool m_started = false;
};

} // namespace

SchedulerThread* SystemCScheduler::createThread(const char* name, SchedulerRunnable* runnable)
{
    if (!runnable)
        return nullptr;
    return new SpawnedThread(name, runnable);
}

bool SystemCScheduler::addCallback(SchedulerCallback* cb)
{
    if (!cb)
        return false;
    bool post = false;
    {
        std::lock_guard<std::mutex> l(m_callbackMutex);
        // A callback already pending is not queued twice, yet the call still returns true.
        if (std::find(m_callbacks.begin(), m_callbacks.end(), cb) == m_callbacks.end())
            m_callbacks.push_back(cb);
        // One drain serves all callbacks added before it runs: three adds in a row post
        // runCallbacks once.
        if (!m_drainPosted)
            post = m_drainPosted = true;
    }
    if (post)
        m_channel.post([this] { runCallbacks(); });
    return true;
}

bool SystemCScheduler::removeCallback(SchedulerCallback* cb)
{
    std::lock_guard<std::mutex> l(m_callbackMutex);
    auto it = std::find(m_callbacks.begin(), m_callbacks.end(), cb);
    // False also covers a callback that runCallbacks has already taken out, whose call may still
    // be in progress.
    if (it == m_callbacks.end())
        return false;
    m_callbacks.erase(it);
    return true;
}

// One call per callback pending now, each taken out before it runs, so a
// callback removed meanwhile is not called; one added meanwhile gets the next
// update phase.
void SystemCScheduler::runCallbacks()
{
    std::unique_lock<std::mutex> l(m_callbackMutex);
    // Cleared before any callback runs, so that an add from within one posts a new drain.
    m_drainPosted = false;
    // The count is fixed at the start: with two pending, a first one that adds itself again is not
    // called a second time in this pass. The empty check covers removals made while the lock is
    // released.
    for (size_t n = m_callbacks.size(); n > 0 && !m_callbacks.empty(); --n) {
        SchedulerCallback* cb = m_callbacks.front();
        m_callbacks.erase(m_callbacks.begin());
        // Released for the call, so the callback can use addCallback and removeCallback itself.
        l.unlock();
        cb->schedulerCallback();
        l.lock();
    }
}

} // namespace pyxsc
