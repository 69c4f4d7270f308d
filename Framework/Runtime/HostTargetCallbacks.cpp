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
    std::lock_guard<std::mutex> guard(callbackLock);
    callbacks.push_back(cb);
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetCallbacks::removeCallback(XOBACallbackObj* callback)
{
    TQ_TRACE("XOBAXfaceRemoveCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::mutex> guard(callbackLock);
    std::erase_if(callbacks, [callback](const Callback& cb) { return cb.object == callback; });
    return XOBA_STATUS_OK;
}

void HostTargetCallbacks::notifyRefresh(uint32_t reason)
{
    std::lock_guard<std::mutex> guard(callbackLock);
    for (const Callback& cb : callbacks)
        if (cb.enable[XOBA_CB_Refresh])
            cb.object->refresh(reason);
}

void HostTargetCallbacks::notifyModeChange(uint32_t mode, uint32_t bpt)
{
    std::lock_guard<std::mutex> guard(callbackLock);
    for (const Callback& cb : callbacks)
        if (cb.enable[XOBA_CB_ModeChange])
            cb.object->modeChange(mode, bpt);
}

void HostTargetCallbacks::notifyReset(uint32_t level)
{
    std::lock_guard<std::mutex> guard(callbackLock);
    for (const Callback& cb : callbacks)
        if (cb.enable[XOBA_CB_Reset])
            cb.object->reset(level);
}

void HostTargetCallbacks::killAll()
{
    std::vector<XOBACallbackObj*> kill;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        for (const Callback& cb : callbacks)
            if (cb.enable[XOBA_CB_KillInterface])
                kill.push_back(cb.object);
        callbacks.clear();
    }
    for (XOBACallbackObj* cb : kill)
        cb->killInterface();
}

} // namespace pyx
