// The debugger callback list of a host-written target and its notices.
#include "Framework/Runtime/HostTargetCallbacks.h"

#include "Framework/Runtime/HostTargetSupport.h"

using namespace mdlapi;

namespace pyx {

XOBAReturn_t HostTargetCallbacks::addCallback(XOBACallbackObj* callback, const char* enable)
{
    TQ_TRACE("XOBAXfaceAddCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    callbacks.add(callback, enable);
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetCallbacks::removeCallback(XOBACallbackObj* callback)
{
    TQ_TRACE("XOBAXfaceRemoveCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    // Removing an object that is not listed is no error here.
    callbacks.remove(callback);
    return XOBA_STATUS_OK;
}

void HostTargetCallbacks::notifyRefresh(uint32_t reason)
{
    callbacks.forEach(XOBA_CB_Refresh, [reason](XOBACallbackObj* cb) { cb->refresh(reason); });
}

void HostTargetCallbacks::notifyModeChange(uint32_t mode, uint32_t bpt)
{
    callbacks.forEach(XOBA_CB_ModeChange, [mode, bpt](XOBACallbackObj* cb) { cb->modeChange(mode, bpt); });
}

void HostTargetCallbacks::notifyReset(uint32_t level)
{
    callbacks.forEach(XOBA_CB_Reset, [level](XOBACallbackObj* cb) { cb->reset(level); });
}

void HostTargetCallbacks::killAll()
{
    // Each entry is taken off the list just before its kill: one that
    // removes itself from inside killInterface finds nothing to remove, one
    // that another's killInterface removed (and freed) is not called, and a
    // debugger that removes its object meanwhile waits only for a kill of
    // that object in progress, then may free it.
    callbacks.forEach(
        XOBA_CB_KillInterface, [](XOBACallbackObj* cb) { cb->killInterface(); }, true);
    // What a debugger added during the kill goes too, unheard, as it would
    // have had the kill come just before.
    callbacks.clear();
}

} // namespace pyx
