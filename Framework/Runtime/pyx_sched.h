// The host's scheduler as the engine holds it: synchronisation requests and
// the minimum synchronisation latency, in seconds or in scheduler ticks.
#pragma once

#include "Framework/Runtime/PyxApiVersion.h"
#include "component/scheduler/SchedulerInterface.h"
#include "interfaces/Export.h"

namespace pyx {

// Deprecated: warns on every call, then requests a synchronisation t seconds
// ahead.
PYX_EXPORT void pyx_sync(double t);
PYX_EXPORT void pyx_set_min_sync_latency(double t);
PYX_EXPORT void pyx_set_min_sync_latency(unsigned long ticks);
// Whole ticks, expressed in seconds.
PYX_EXPORT double pyx_get_min_sync_latency();
// Ticks; tag only selects this form.
PYX_EXPORT unsigned long pyx_get_min_sync_latency(vq::v1_scheduler::Tag<unsigned long>* tag);
PYX_EXPORT vq::v1_scheduler::SchedulerInterfaceForComponents* pyx_get_curr_scheduler_mapping();

// The simulated-time limit: the scheduler runs it on its thread "$simlimit",
// which waits limitTicks and then asks the host to end the simulation.
class PYX_EXPORT SimLimit : public vq::v1_scheduler::SchedulerRunnable {
public:
    SimLimit() = default;
    SimLimit(const SimLimit&) = delete;
    SimLimit& operator=(const SimLimit&) = delete;
    const char* getName() override;
    ~SimLimit() override;
    void run() override;
    void reserved1() override;
    int reserved2() override;
    void reserved3() override;
    int reserved4() override;
    int reserved5() override;

    uint64_t limitTicks = 0;
    // Owned; null when the scheduler made none.
    vq::v1_scheduler::SchedulerThread* thread = nullptr;
};

// Installs the process's one limit of t seconds of simulated time: t <= 0,
// and every call after the first installed limit, do nothing.
PYX_EXPORT void pyx_simlimit(double t);
// The engine's cycle limit; 0 is none.
PYX_EXPORT void pyx_cyclelimit(unsigned long cycles);

} // namespace pyx
