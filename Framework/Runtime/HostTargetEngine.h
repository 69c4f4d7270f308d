// What a host-written target asks of the engine's run control, and the
// switch through which tests put their own engine in its place.
#pragma once

#include "Framework/Runtime/pyx_debug_control_if.h"
#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "component/protocols/Runnable.h"
#include "interfaces/xoba/XOBA.h"

#include <cstdint>
#include <string>

namespace pyx {

// What a host-written target asks of the engine's run control. The default
// goes to the engine's debug-target controller; tests install their own.
class HostTargetEngine {
public:
    virtual ~HostTargetEngine() = default;
    virtual void registerControlTarget(pyx_debug_control_if* control, const std::string& instanceName) = 0;
    virtual void unregisterControlTarget(pyx_debug_control_if* control) = 0;
    virtual void broadcastRun() = 0;
    // False when no target started running or stepping.
    virtual bool broadcastStep(pyx_debug_control_if* control, uint32_t count) = 0;
    virtual void requestStop(pyx_debug_control_if* control) = 0;
    virtual void controlTargetHalted(pyx_debug_control_if* control, bool atDebugPoint) = 0;
    virtual bool simulationRunning() = 0;
    virtual mdlapi::XOBAReturn_t reset(uint32_t level) = 0;
    // Whether a debugger call on the calling thread has to be run on the
    // simulation thread; the base lets every call run at once.
    virtual bool mustDefer() { return false; }
    // Runs the runnable on the simulation thread and waits for it; a status
    // other than OK means it did not run.
    virtual mdlapi::XOBAReturn_t runRunnable(vq::Runnable& runnable)
    {
        runnable.run();
        return mdlapi::XOBA_STATUS_OK;
    }
    // The host's simulation callbacks (run and stop notices).
    virtual void addSimCallback(pyx_simcallback_if*) {}
    virtual void removeSimCallback(pyx_simcallback_if*) {}
};

// Null restores the engine's own.
void setHostTargetEngine(HostTargetEngine* engine);
HostTargetEngine& hostTargetEngine();

} // namespace pyx
