// Cycle, tick and second conversions, given a scheduler or found through a simulation context.
#include "component/scheduler/TimeConversion.h"

#include "component/context/SimulationContext.h"
#include "component/registry/ComponentRegistry.h"

#include <atomic>
#include <sstream>

namespace vq {

namespace {

std::atomic<Scheduler*> cachedScheduler{nullptr};
std::atomic<const ComponentRegistry*> cachedFrom{nullptr};

uint64_t ticksFromSeconds(double seconds, double secondsPerTick)
{
    if (secondsPerTick == 0)
        return 0;
    return toWholeCount(seconds / secondsPerTick);
}

uint64_t cyclesToTicksAt(uint64_t cycles, double hz, double secondsPerTick)
{
    if (cycles == 0 || hz == 0 || secondsPerTick == 0)
        return 0;
    return toWholeCount((static_cast<double>(cycles) / hz) / secondsPerTick);
}

uint64_t ticksToCyclesAt(uint64_t ticks, double hz, double secondsPerTick)
{
    return toWholeCount((static_cast<double>(ticks) * secondsPerTick) * hz);
}

std::string secondsText(double seconds)
{
    std::ostringstream os;
    os.precision(9);
    os << seconds;
    return os.str();
}

double spt(Scheduler* s) { return s ? s->getSecondsPerTick() : 0.0; }

} // namespace

uint64_t toWholeCount(double value)
{
    if (!(value >= 0))
        return 0;
    const double rounded = value + 0.5;
    if (rounded >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(rounded);
}

Scheduler* findScheduler(SimulationContext* c)
{
    if (Scheduler* s = cachedScheduler.load(std::memory_order_acquire))
        return s;
    if (!c)
        return nullptr;
    mdlapi::CAInterface* global = c->getGlobalInterface();
    if (!global)
        return nullptr;
    auto* registry = static_cast<ComponentRegistry*>(global->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
    if (!registry)
        return nullptr;
    mdlapi::CAInterface* component = registry->lookupComponent("scheduler");
    if (!component)
        return nullptr;
    auto* s =
        static_cast<Scheduler*>(component->ObtainInterface(Scheduler::IFNAME(), Scheduler::IFREVISION(), nullptr));
    if (s) {
        cachedFrom.store(registry, std::memory_order_release);
        cachedScheduler.store(s, std::memory_order_release);
    }
    return s;
}

// The cache is cleared with the engine: after the engine that held the
// scheduler has gone (a second simulation in one process), every conversion
// would otherwise call a scheduler that no longer exists.
void forgetSchedulerFrom(const ComponentRegistry* registry)
{
    if (cachedFrom.load(std::memory_order_acquire) == registry) {
        cachedScheduler.store(nullptr, std::memory_order_release);
        cachedFrom.store(nullptr, std::memory_order_release);
    }
}

uint64_t cyclesToTicks(uint64_t cycles, v1_scheduler::FrequencySource* source, Scheduler* s)
{
    return cyclesToTicksAt(cycles, source->getFrequency(), s->getSecondsPerTick());
}
uint64_t cyclesToTicks(uint64_t cycles, v1_scheduler::FrequencySource* source, SimulationContext* c)
{
    return cyclesToTicksAt(cycles, source->getFrequency(), spt(findScheduler(c)));
}
uint64_t cyclesToTicks(uint64_t cycles, double hz, Scheduler* s)
{
    return cyclesToTicksAt(cycles, hz, s->getSecondsPerTick());
}
uint64_t cyclesToTicks(uint64_t cycles, double hz, SimulationContext* c)
{
    return cyclesToTicksAt(cycles, hz, spt(findScheduler(c)));
}
uint64_t secondsToTicks(double seconds, Scheduler* s) { return ticksFromSeconds(seconds, s->getSecondsPerTick()); }
uint64_t secondsToTicks(double seconds, SimulationContext* c)
{
    return ticksFromSeconds(seconds, spt(findScheduler(c)));
}
uint64_t ticksToCycles(uint64_t ticks, v1_scheduler::FrequencySource* source, Scheduler* s)
{
    return ticksToCyclesAt(ticks, source->getFrequency(), s->getSecondsPerTick());
}
uint64_t ticksToCycles(uint64_t ticks, v1_scheduler::FrequencySource* source, SimulationContext* c)
{
    return ticksToCyclesAt(ticks, source->getFrequency(), spt(findScheduler(c)));
}
uint64_t ticksToCycles(uint64_t ticks, double hz, Scheduler* s)
{
    return ticksToCyclesAt(ticks, hz, s->getSecondsPerTick());
}
uint64_t ticksToCycles(uint64_t ticks, double hz, SimulationContext* c)
{
    return ticksToCyclesAt(ticks, hz, spt(findScheduler(c)));
}
double ticksToSeconds(uint64_t ticks, Scheduler* s) { return static_cast<double>(ticks) * s->getSecondsPerTick(); }
double ticksToSeconds(uint64_t ticks, SimulationContext* c)
{
    return static_cast<double>(ticks) * spt(findScheduler(c));
}
double getSecondsPerTick(SimulationContext* c) { return spt(findScheduler(c)); }

std::string tickUnitName(Scheduler* s)
{
    if (!s)
        return "tic";
    const double t = s->getSecondsPerTick();
    if (t == 1e-15)
        return "fs";
    if (t == 1e-12)
        return "ps";
    if (t == 1e-9)
        return "ns";
    if (t == 1e-6)
        return "us";
    if (t == 1e-3)
        return "ms";
    if (t == 1.0)
        return "s";
    return "tic";
}

std::string ticksToString(uint64_t ticks, Scheduler* s) { return secondsText(ticksToSeconds(ticks, s)); }
std::string ticksToString(uint64_t ticks, SimulationContext* c)
{
    Scheduler* s = findScheduler(c);
    return s ? secondsText(ticksToSeconds(ticks, s)) : "0";
}

} // namespace vq
