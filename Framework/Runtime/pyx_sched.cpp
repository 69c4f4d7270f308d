// The host scheduler's synchronisation requests and latency, through the engine.
#include "Framework/Runtime/pyx_sched.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "component/scheduler/TimeConversion.h"

namespace pyx {

namespace {
using Ticks = vq::v1_scheduler::Tag<unsigned long>*;

vq::v1_scheduler::SchedulerInterfaceForComponents* scheduler() { return SimulationEngine::instance()->getScheduler(); }
} // namespace

void pyx_sync(double t)
{
    pyx_get_curr_report_handler()->report_warning(
        PYX_ID_KV_DEPRECATION, "pyx_sched", __LINE__, "%s",
        "pyx::pyx_sync(): deprecated, use sc_core::sc_prim_channel::async_request_update() instead.");
    auto* s = scheduler();
    s->requestSync(vq::secondsToTicks(t, s));
}

void pyx_set_min_sync_latency(double t)
{
    auto* s = scheduler();
    s->setMinSyncLatency(vq::secondsToTicks(t, s));
}

void pyx_set_min_sync_latency(unsigned long ticks) { scheduler()->setMinSyncLatency(static_cast<uint64_t>(ticks)); }

double pyx_get_min_sync_latency()
{
    auto* s = scheduler();
    return vq::ticksToSeconds(s->getMinSyncLatency(static_cast<Ticks>(nullptr)), s);
}

unsigned long pyx_get_min_sync_latency(vq::v1_scheduler::Tag<unsigned long>*)
{
    return static_cast<unsigned long>(scheduler()->getMinSyncLatency(static_cast<Ticks>(nullptr)));
}

vq::v1_scheduler::SchedulerInterfaceForComponents* pyx_get_curr_scheduler_mapping() { return scheduler(); }

// ---------------------------------------------------------------- simulation limits

const char* SimLimit::getName() { return "pyx::SimLimit"; }

SimLimit::~SimLimit() { delete thread; }

void SimLimit::run()
{
    SimulationEngine* engine = SimulationEngine::instance();
    engine->getScheduler()->wait(limitTicks);
    pyx_report_handler_if* h = pyx_get_curr_report_handler();
    if (h->get_verbosity() > 199)
        h->report_info("Simulation is stopping. Reason", "pyx_sched", __LINE__, "%s",
                       "Simulated time has been exceeded.");
    // Straight to the host: the subsystems are not interrupted for it.
    engine->getSimControl()->end_simulation();
}

void SimLimit::reserved1() {}
int SimLimit::reserved2() { return 0; }
void SimLimit::reserved3() {}
int SimLimit::reserved4() { return 0; }
int SimLimit::reserved5() { return 0; }

namespace {

// Built by the first positive limit; a throwing scheduler leaves it unbuilt,
// so a later call tries again.
struct InstalledSimLimit {
    explicit InstalledSimLimit(double t)
    {
        auto* s = scheduler();
        limit.limitTicks = vq::secondsToTicks(t, s);
        limit.thread = s->createThread("$simlimit", &limit);
        if (limit.thread)
            limit.thread->start();
    }
    SimLimit limit;
};

} // namespace

void pyx_simlimit(double t)
{
    if (!(t > 0))
        return;
    static InstalledSimLimit installed(t);
}

void pyx_cyclelimit(unsigned long cycles) { SimulationEngine::instance()->setCycleLimit(cycles); }

} // namespace pyx
