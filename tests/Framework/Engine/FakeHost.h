// A host for engine tests: a scheduler with settable time and resolution that
// records callback requests, and a simulation control that records the
// engine's run, stop and end requests.
#pragma once

#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "Framework/Engine/RecordingReportHandler.h"
#include "component/scheduler/SchedulerInterface.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace pyxtest {

// Time, quantum and resolution are plain members a test can change between calls. The using
// declarations keep the base class's other overloads visible, which the overrides of the same
// names would otherwise hide.
class FakeScheduler : public vq::v1_scheduler::SchedulerInterfaceForComponents {
public:
    using SchedulerInterfaceForComponents::getCurrentSimulatedTime;
    using SchedulerInterfaceForComponents::getGlobalQuantum;
    using SchedulerInterfaceForComponents::getMinSyncLatency;
    using SchedulerInterfaceForComponents::setGlobalQuantum;
    using SchedulerInterfaceForComponents::setMinSyncLatency;

    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev) override
    {
        // The null test comes before strcmp, which must not be given a null pointer. A refusal
        // leaves actualRev as it was.
        if (!offered || !name || std::strcmp(name, IFNAME()) != 0 || minRev > 1)
            return nullptr;
        if (actualRev)
            *actualRev = 1;
        return this;
    }
    vq::v1_scheduler::SchedulerThread* createThread(const char*, vq::v1_scheduler::SchedulerRunnable*) override
    {
        return nullptr;
    }
    uint64_t getCurrentSimulatedTime(vq::v1_scheduler::Tag<unsigned long>*) override { return now; }
    uint64_t getGlobalQuantum(vq::v1_scheduler::Tag<unsigned long>*) override { return quantum; }
    uint64_t getMinSyncLatency(vq::v1_scheduler::Tag<unsigned long>*) override { return latency; }
    void setGlobalQuantum(uint64_t ticks) override { quantum = ticks; }
    void setMinSyncLatency(uint64_t ticks) override { latency = ticks; }
    double getSecondsPerTick() override { return secondsPerTick; }
    bool addCallback(vq::v1_scheduler::SchedulerCallback* cb) override
    {
        // Runs before the lock is taken, so a hook that sleeps holds up only its own thread and
        // not others that use the list.
        if (onAddCallback)
            onAddCallback();
        std::lock_guard<std::mutex> l(mutex);
        callbacks.push_back(cb);
        ++adds;
        return true;
    }
    bool removeCallback(vq::v1_scheduler::SchedulerCallback*) override { return true; }
    // Runs the callbacks requested so far, as the simulation thread would.
    void runCallbacks()
    {
        std::vector<vq::v1_scheduler::SchedulerCallback*> run;
        {
            std::lock_guard<std::mutex> l(mutex);
            // The list is taken under the lock but run outside it. A callback may therefore ask
            // for another one without blocking on the mutex; the new request waits for the next
            // call.
            run.swap(callbacks);
        }
        for (auto* cb : run)
            cb->schedulerCallback();
    }

    bool offered = true;
    uint64_t now = 0;
    uint64_t quantum = 7;
    uint64_t latency = 3;
    double secondsPerTick = 1e-12;
    std::mutex mutex;
    std::vector<vq::v1_scheduler::SchedulerCallback*> callbacks;
    // Runs on the requesting thread before a request is recorded.
    std::function<void()> onAddCallback;
    // Counts the requests made over the whole life of the object, while the list is emptied by
    // each run. Atomic, so a test can read it without the mutex.
    std::atomic<int> adds{0};
};

class FakeSimControl : public pyx::pyx_simcontrol_if {
public:
    explicit FakeSimControl(int verbosity = 500) : handler(verbosity) {}
    mdlapi::CAInterface* scheduler_interface() override { return noScheduler ? nullptr : &scheduler; }
    pyx::pyx_report_handler_if* get_report_handler() override { return &handler; }
    void run() override { ++runs; }
    void stop() override { ++stops; }
    bool simulation_running() override { return running; }
    bool end_simulation() override
    {
        ++ends;
        return true;
    }
    // There is room for one callback object: a later one replaces the earlier.
    void add_simcallback(pyx::pyx_simcallback_if* cb) override { callback = cb; }
    void remove_simcallback(pyx::pyx_simcallback_if* cb) override
    {
        // Clears the slot only for the object it holds, so removing an older one does not drop its
        // successor.
        if (callback == cb)
            callback = nullptr;
    }

    FakeScheduler scheduler;
    RecordingReportHandler handler;
    bool noScheduler = false;
    bool running = false;
    // Atomic because the engine may call the host from one thread while the test reads the counts
    // on another.
    std::atomic<int> runs{0}, stops{0}, ends{0};
    pyx::pyx_simcallback_if* callback = nullptr;
};

} // namespace pyxtest
