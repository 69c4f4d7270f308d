// The scheduler interface that the host implements over its own time, and
// the objects it hands out. Paired time operations have default bodies
// written in terms of each other, so a host overrides one form of each pair.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"

#include <cstdint>

namespace vq::v1_scheduler {

// A null Tag<unsigned long>* selects the tick form of an overloaded getter.
template <class T>
struct Tag {};

class PYX_EXPORT SchedulerObject {
public:
    virtual const char* getName() = 0;
    virtual ~SchedulerObject();
};

class PYX_EXPORT FrequencySource : public SchedulerObject {
public:
    // Not called by the library.
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    // Hz.
    virtual double getFrequency() = 0;
    // Not called by the library.
    virtual double reserved4() = 0;
    virtual const char* reserved5() = 0;
    virtual void reserved6() = 0;
};

class PYX_EXPORT SchedulerRunnable : public SchedulerObject {
public:
    // The thread body, run by the scheduler on the thread createThread made.
    virtual void run() = 0;
    // Not called by the library.
    virtual void reserved1() = 0;
    virtual int reserved2() = 0;
    virtual void reserved3() = 0;
    virtual int reserved4() = 0;
    virtual int reserved5() = 0;
};

class PYX_EXPORT SchedulerThread {
public:
    // Lets the scheduler begin running the runnable.
    virtual void start() = 0;
    virtual ~SchedulerThread();
};

// A one-shot call that the scheduler makes on its simulation thread; the
// object stays the caller's.
class PYX_EXPORT SchedulerCallback : public SchedulerObject {
public:
    ~SchedulerCallback() override;
    virtual void schedulerCallback() = 0;
};

// "vq.SchedulerInterfaceForComponents", revision 1. One set of names, with
// overloaded getters: getCurrentSimulatedTime has a tick and a seconds form
// (what would be getCurrentTime / getCurrentTimeSeconds), getGlobalQuantum
// both forms, and getSecondsPerTick gives the time resolution; each pair's
// defaults are written in terms of the other form.
class PYX_EXPORT SchedulerInterfaceForComponents : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "vq.SchedulerInterfaceForComponents"; }
    static constexpr uint32_t IFREVISION() { return 1; }

    // Runs at the tick rate: a tick count passed as a count of its cycles.
    class PYX_EXPORT GlobalFrequencySource : public FrequencySource {
    public:
        explicit GlobalFrequencySource(double hz) : frequency(hz) {}
        const char* getName() override;
        ~GlobalFrequencySource() override;
        void reserved1() override;
        void reserved2() override;
        double getFrequency() override;
        double reserved4() override;
        const char* reserved5() override;
        void reserved6() override;

        double frequency;
    };

    virtual void wait(uint64_t ticks);
    virtual void wait(uint64_t count, FrequencySource* source);
    virtual void setGlobalQuantum(uint64_t ticks);
    virtual void setGlobalQuantum(uint64_t count, FrequencySource* source);
    virtual uint64_t getGlobalQuantum(Tag<unsigned long>*);
    virtual double getGlobalQuantum();
    virtual void setMinSyncLatency(uint64_t ticks);
    virtual void setMinSyncLatency(uint64_t count, FrequencySource* source);
    virtual uint64_t getMinSyncLatency(Tag<unsigned long>*);
    virtual double getMinSyncLatency();
    virtual void requestSync(uint64_t ticks);
    virtual void requestSync(uint64_t count, FrequencySource* source);
    virtual uint64_t getCurrentSimulatedTime(Tag<unsigned long>*);
    virtual double getCurrentSimulatedTime();
    // Default: 1e-12 (a tick is a picosecond).
    virtual double getSecondsPerTick();
    // A thread that will run the runnable, or null; the caller owns it.
    virtual SchedulerThread* createThread(const char* name, SchedulerRunnable* runnable) = 0;
    // Not called by the library; they keep addCallback at its table slot.
    virtual void reserved19();
    virtual void reserved20();
    virtual void reserved21();
    // Asks for one call of cb->schedulerCallback() on the simulation thread,
    // from any thread. False when this scheduler offers no callbacks (the
    // default body). Adding a callback that is already pending adds nothing.
    virtual bool addCallback(SchedulerCallback* cb);
    // Withdraws a pending callback; false when it was not pending.
    virtual bool removeCallback(SchedulerCallback* cb);

    // Whether getSecondsPerTick is this class's default body.
    bool keepsDefaultTick() const;
};

} // namespace vq::v1_scheduler
