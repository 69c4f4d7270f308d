// The host's scheduler as the engine holds it: synchronisation requests and
// the minimum synchronisation latency, in seconds or in scheduler ticks.
#pragma once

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

} // namespace pyx
