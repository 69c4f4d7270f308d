// Schedulers for the conversion tests: each overrides a chosen form of the
// pairs and records what reaches it.
#pragma once

#include "component/scheduler/SchedulerInterface.h"

#include <cstdint>
#include <string>

namespace testsched {

using vq::v1_scheduler::FrequencySource;
using vq::v1_scheduler::SchedulerInterfaceForComponents;
using vq::v1_scheduler::Tag;

// Keeps every default but createThread/ObtainInterface.
class Bare : public SchedulerInterfaceForComponents {
public:
    vq::v1_scheduler::SchedulerThread* createThread(const char*, vq::v1_scheduler::SchedulerRunnable*) override
    {
        return nullptr;
    }
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t rev, uint32_t* actual) override
    {
        if (std::string(name) == IFNAME() && rev <= 1) {
            if (actual)
                *actual = 1;
            return this;
        }
        return nullptr;
    }
};

// A tick of a chosen length.
class WithTick : public Bare {
public:
    explicit WithTick(double t) : tick(t) {}
    double getSecondsPerTick() override { return tick; }
    double tick;
};

// Implements only the count form of wait; records the arguments.
class CountWaiter : public Bare {
public:
    using Bare::wait;
    void wait(uint64_t count, FrequencySource* source) override
    {
        lastCount = count;
        lastFrequency = source ? source->getFrequency() : -1;
        lastSource = source;
    }
    uint64_t lastCount = 0;
    double lastFrequency = 0;
    FrequencySource* lastSource = nullptr;
};

// Implements only the tick form of wait.
class TickWaiter : public Bare {
public:
    using Bare::wait;
    void wait(uint64_t ticks) override { lastTicks = ticks; }
    uint64_t lastTicks = 12345;
};

class FixedSource : public FrequencySource {
public:
    explicit FixedSource(double hz) : hz(hz) {}
    const char* getName() override { return "fixed"; }
    void reserved1() override {}
    void reserved2() override {}
    double getFrequency() override { return hz; }
    double reserved4() override { return hz; }
    const char* reserved5() override { return ""; }
    void reserved6() override {}
    double hz;
};

} // namespace testsched
