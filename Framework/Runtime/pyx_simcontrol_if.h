// The host's simulation control and the callbacks through which it tells the
// engine that the simulation runs, stops or idles. The host implements
// pyx_simcontrol_if; the engine implements pyx_simcallback_if.
#pragma once

#include "Framework/Runtime/PyxApiVersion.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "interfaces/Export.h"

namespace mdlapi {
class CAInterface;
}

namespace pyx {

class PYX_EXPORT pyx_simcallback_if {
public:
    virtual void notify_running() = 0;
    virtual void notify_stopped() = 0;
    // Runs the work queued for the simulation thread.
    virtual void processDebug() = 0;
    // The host has nothing to simulate for now.
    virtual void notify_idle() = 0;
    virtual ~pyx_simcallback_if();
};

class PYX_EXPORT pyx_simcontrol_if {
public:
    // Answers "vq.SchedulerInterfaceForComponents" revision 1; not owned.
    virtual mdlapi::CAInterface* scheduler_interface() = 0;
    // Not owned; lives as long as the host.
    virtual pyx_report_handler_if* get_report_handler() = 0;
    // Lets a stopped simulation go on.
    virtual void run() = 0;
    // Pauses the simulation at the next point the host can stop at; any thread.
    virtual void stop() = 0;
    virtual bool simulation_running() = 0;
    // Work was queued for the simulation thread; the default does nothing.
    virtual void wake_simulation();
    // Ends the simulation; any thread, idempotent. True when accepted.
    virtual bool end_simulation() = 0;
    // Callbacks are not owned.
    virtual void add_simcallback(pyx_simcallback_if* cb) = 0;
    virtual void remove_simcallback(pyx_simcallback_if* cb) = 0;
    virtual ~pyx_simcontrol_if();
};

} // namespace pyx
