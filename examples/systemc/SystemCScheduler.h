// The scheduler interface over SystemC time: ticks are the kernel's time
// resolution units, threads are SystemC processes, and callbacks posted from
// any thread run in the kernel's update phase on the simulation thread.
#pragma once

#include "component/scheduler/SchedulerInterface.h"

#include <systemc>

#include <functional>
#include <mutex>
#include <vector>

namespace pyxsc {

// A primitive channel that other OS threads use to get work done on the
// simulation thread. While attached it keeps the kernel from ending for lack
// of events: the simulation ends through sc_stop.
class AsyncChannel : public sc_core::sc_prim_channel {
public:
    AsyncChannel();
    // Any thread; fn runs in the next update phase.
    void post(std::function<void()> fn);

private:
    void update() override;

    std::mutex m_mutex;
    std::vector<std::function<void()>> m_pending;
};

class SystemCScheduler : public vq::v1_scheduler::SchedulerInterfaceForComponents {
public:
    using SchedulerInterfaceForComponents::getCurrentSimulatedTime;
    using SchedulerInterfaceForComponents::getGlobalQuantum;
    using SchedulerInterfaceForComponents::getMinSyncLatency;
    using SchedulerInterfaceForComponents::requestSync;
    using SchedulerInterfaceForComponents::setGlobalQuantum;
    using SchedulerInterfaceForComponents::setMinSyncLatency;
    using SchedulerInterfaceForComponents::wait;

    explicit SystemCScheduler(AsyncChannel& channel);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void wait(uint64_t ticks) override;
    void setGlobalQuantum(uint64_t ticks) override;
    uint64_t getGlobalQuantum(vq::v1_scheduler::Tag<unsigned long>*) override;
    void setMinSyncLatency(uint64_t ticks) override;
    uint64_t getMinSyncLatency(vq::v1_scheduler::Tag<unsigned long>*) override;
    void requestSync(uint64_t ticks) override;
    uint64_t getCurrentSimulatedTime(vq::v1_scheduler::Tag<unsigned long>*) override;
    double getSecondsPerTick() override;
    vq::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    vq::v1_scheduler::SchedulerRunnable* runnable) override;
    bool addCallback(vq::v1_scheduler::SchedulerCallback* cb) override;
    bool removeCallback(vq::v1_scheduler::SchedulerCallback* cb) override;

private:
    void runCallbacks();

    AsyncChannel& m_channel;
    uint64_t m_minSyncLatency = 0;
    std::mutex m_callbackMutex;
    std::vector<vq::v1_scheduler::SchedulerCallback*> m_callbacks;
    bool m_drainPosted = false;
};

} // namespace pyxsc
