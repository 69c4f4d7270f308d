// Run control of a host-written target.
#include "Framework/Runtime/HostTargetRunControl.h"

#include "Framework/Runtime/HostTargetCallbacks.h"
#include "Framework/Runtime/HostTargetEngine.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetLoading.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/Runtime/HostTargetSupport.h"

using namespace mdlapi;

namespace pyx {

// Turns a debugger's run, stop, step and reset calls into requests to the shared engine, adding
// the argument and busy checks. Run and stop answer OK once the request is made, while step and
// reset are refused with XOBA_STATUS_TargetBusy when the simulation runs. The counters come
// straight from the host's control interface. Control also flows the other way through
// acknowledge, which reports a halted target to the engine and then requests a stop.
XOBAReturn_t HostTargetRunControl::setMode(uint32_t mode)
{
    if (mode == XOBA_EXECMODE_Stop) {
        TQ_TRACE("XOBAExecSetMode(XOBA_EXECMODE_Stop)");
        return execStop();
    }
    if (mode == XOBA_EXECMODE_Run) {
        TQ_TRACE("XOBAExecSetMode(XOBA_EXECMODE_Run)");
        return execContinue();
    }
    TQ_TRACE("XOBAExecSetMode(%u)", mode);
    return XOBA_STATUS_ArgNotSupported;
}

XOBAReturn_t HostTargetRunControl::getMode(uint32_t* mode)
{
    if (!mode)
        return XOBA_STATUS_IllegalArgument;
    bool running = hostTargetEngine().simulationRunning();
    if (running)
        TQ_TRACE("XOBAExecGetMode(XOBA_EXECMODE_Run)");
    else
        TQ_TRACE("XOBAExecGetMode(XOBA_EXECMODE_Stop)");
    *mode = running ? XOBA_EXECMODE_Run : XOBA_EXECMODE_Stop;
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetRunControl::singleStep(uint32_t count, int8_t stepCycle, int8_t stepOver)
{
    TQ_TRACE("XOBAExecSingleStep(%u)", count);
    if (stepCycle || stepOver)
        return XOBA_STATUS_ArgNotSupported;
    if (!host.control)
        return XOBA_STATUS_CmdNotSupported;
    if (hostTargetEngine().simulationRunning())
        return XOBA_STATUS_TargetBusy;
    // The engine's answer is a second busy check, because the simulation may have been resumed
    // since the test above.
    return hostTargetEngine().broadcastStep(host.control, count) ? XOBA_STATUS_OK : XOBA_STATUS_TargetBusy;
}

XOBAReturn_t HostTargetRunControl::execReset(uint32_t level)
{
    TQ_TRACE("XOBAExecReset(%u)", level);
    // Levels count from 0: with two levels, 0 and 1 pass and 2 is refused; with none, every level
    // is refused.
    if (level >= model.resetLevelCount())
        return XOBA_STATUS_IllegalArgument;
    if (hostTargetEngine().simulationRunning())
        return XOBA_STATUS_TargetBusy;
    // The model's reset is model code, and the test above does not keep
    // another debugger from resuming the simulation meanwhile: it runs
    // through the engine's deferral, on the simulation thread or here while
    // the engine holds the simulation, never beside the model's execution.
    // A simulation that resumed first answers XOBA_STATUS_TargetBusy.
    struct ModelReset : vq::Runnable {
        ModelReset(HostTargetLoading& l, pyx_debug_control_if* c, uint32_t v) : loading(l), control(c), level(v) {}
        XOBAReturn_t run() override
        {
            loading.clearPending();
            if (control)
                control->reset(level);
            return XOBA_STATUS_OK;
        }
        HostTargetLoading& loading;
        pyx_debug_control_if* control;
        uint32_t level;
    } modelReset(loading, host.control, level);
    if (hostTargetEngine().runRunnable(modelReset) != XOBA_STATUS_OK)
        return XOBA_STATUS_TargetBusy;
    // Reached only once the model's own reset has run. A target without a control interface gets
    // here too, since its runnable skips the host call and still succeeds.
    XOBAReturn_t status = hostTargetEngine().reset(level);
    // Debuggers are told whatever status the engine's reset gave, because the model side has been
    // reset by then.
    callbacks.notifyReset(level);
    return status;
}

XOBAReturn_t HostTargetRunControl::execContinue()
{
    TQ_TRACE("XOBAExecContinue()");
    hostTargetEngine().broadcastRun();
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetRunControl::execStop()
{
    TQ_TRACE("XOBAExecStop()");
    hostTargetEngine().requestStop(host.control);
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetRunControl::instructionCount(uint64_t& count)
{
    // A missing control interface and a host that declines to count give the same answer.
    if (!host.control || !host.control->get_instruction_count(count))
        return XOBA_STATUS_CmdNotSupported;
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetRunControl::cycleCount(uint64_t& count, bool systemCycles)
{
    if (!host.control || !host.control->get_cycle_count(count, systemCycles))
        return XOBA_STATUS_CmdNotSupported;
    return XOBA_STATUS_OK;
}

void HostTargetRunControl::acknowledge(bool atDebugPoint, int line)
{
    // Not being at a debug point is only worth a warning: the engine gets the flag as it is, and
    // the stop is requested either way.
    if (!atDebugPoint)
        ::pyx::xobaWarning(model.instanceName(), "pyx_xoba_target", line, "not at a debug-able point");
    hostTargetEngine().controlTargetHalted(host.control, atDebugPoint);
    execStop();
}

} // namespace pyx
