// Conversions between cycles, ticks and seconds. Each comes in a form given
// the scheduler and a form that finds it through a simulation context (and
// caches it for the rest of the simulation).
#pragma once

#include "component/scheduler/SchedulerInterface.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <string>

namespace vq {

class SimulationContext;
class ComponentRegistry;

// value + 0.5, truncated; negative or NaN gives 0, 2^64 or more the maximum.
PYX_EXPORT uint64_t toWholeCount(double value);

using Scheduler = v1_scheduler::SchedulerInterfaceForComponents;

PYX_EXPORT uint64_t cyclesToTicks(uint64_t cycles, v1_scheduler::FrequencySource* source, Scheduler* s);
PYX_EXPORT uint64_t cyclesToTicks(uint64_t cycles, v1_scheduler::FrequencySource* source, SimulationContext* c);
PYX_EXPORT uint64_t cyclesToTicks(uint64_t cycles, double hz, Scheduler* s);
PYX_EXPORT uint64_t cyclesToTicks(uint64_t cycles, double hz, SimulationContext* c);
PYX_EXPORT uint64_t secondsToTicks(double seconds, Scheduler* s);
PYX_EXPORT uint64_t secondsToTicks(double seconds, SimulationContext* c);
PYX_EXPORT uint64_t ticksToCycles(uint64_t ticks, v1_scheduler::FrequencySource* source, Scheduler* s);
PYX_EXPORT uint64_t ticksToCycles(uint64_t ticks, v1_scheduler::FrequencySource* source, SimulationContext* c);
PYX_EXPORT uint64_t ticksToCycles(uint64_t ticks, double hz, Scheduler* s);
PYX_EXPORT uint64_t ticksToCycles(uint64_t ticks, double hz, SimulationContext* c);
PYX_EXPORT double ticksToSeconds(uint64_t ticks, Scheduler* s);
PYX_EXPORT double ticksToSeconds(uint64_t ticks, SimulationContext* c);
PYX_EXPORT double getSecondsPerTick(SimulationContext* c);
// "fs", "ps", "ns", "us", "ms", "s", or "tic" (also for a null scheduler).
PYX_EXPORT std::string tickUnitName(Scheduler* s);
// Seconds, as printf's "%.9g" writes them; no unit.
PYX_EXPORT std::string ticksToString(uint64_t ticks, Scheduler* s);
PYX_EXPORT std::string ticksToString(uint64_t ticks, SimulationContext* c);

// The scheduler a context form uses: the cached one, or found through the
// context's component registry ("scheduler"); null when there is none.
PYX_EXPORT Scheduler* findScheduler(SimulationContext* c);
// Forgets a cached scheduler that came from this component registry (called
// when that registry goes away).
void forgetSchedulerFrom(const ComponentRegistry* registry);

} // namespace vq
