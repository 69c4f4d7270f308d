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
    Callback cb{callback, {}};
    if (enable)
        std::memcpy(cb.enable.data(), enable, cb.enable.size());
    std::lock_guard<std::recursive_mutex> guard(callbackLock);
    callbacks.push_back(cb);
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetCallbacks::removeCallback(XOBACallbackObj* callback)
{
    TQ_TRACE("XOBAXfaceRemoveCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> guard(callbackLock);
    std::erase_if(callbacks, [callback](const Callback& cb) { return cb.object == callback; });
    return XOBA_STATUS_OK;
}

void HostTargetCallbacks::notifyRefresh(uint32_t reason)
{
    std::lock_guard<std::recursive_mutex> guard(callbackLock);
    // By index (here and below): a debugger may remove its callback from
    // inside the call.
    for (size_t i = 0; i < callbacks.size(); ++i)
        if (const Callback cb = callbacks[i]; cb.enable[XOBA_CB_Refresh])
            cb.object->refresh(reason);
}

void HostTargetCallbacks::notifyModeChange(uint32_t mode, uint32_t bpt)
{
    std::lock_guard<std::recursive_mutex> guard(callbackLock);
    for (size_t i = 0; i < callbacks.size(); ++i)
        if (const Callback cb = callbacks[i]; cb.enable[XOBA_CB_ModeChange])
            cb.object->modeChange(mode, bpt);
}

void HostTargetCallbacks::notifyReset(uint32_t level)
{
    std::lock_guard<std::recursive_mutex> guard(callbackLock);
    for (size_t i = 0; i < callbacks.size(); ++i)
        if (const Callback cb = callbacks[i]; cb.enable[XOBA_CB_Reset])
            cb.object->reset(level);
}

void HostTargetCallbacks::killAll()
{
    // Under the lock for the whole walk, as every other notice: a debugger
    // that removes its callback object waits until the kill has reached it,
    // and frees it only then. The list is emptied first, so one that removes
    // itself from inside killInterface finds nothing to remove.
    std::lock_guard<std::recursive_mutex> guard(callbackLock);
    std::vector<XOBACallbackObj*> kill;
    for (const Callback& cb : callbacks)
        if (cb.enable[XOBA_CB_KillInterface])
            kill.push_back(cb.object);
    callbacks.clear();
    for (XOBACallbackObj* cb : kill)
        cb->killInterface();
}

} // namespace pyx
