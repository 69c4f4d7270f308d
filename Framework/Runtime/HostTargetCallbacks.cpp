// The debugger callback list of a host-written target and its notices.
#include "Framework/Runtime/HostTargetCallbacks.h"

#include "Framework/Runtime/HostTargetSupport.h"

#include <algorithm>

using namespace mdlapi;

namespace pyx {

XOBAReturn_t HostTargetCallbacks::addCallback(XOBACallbackObj* callback, const char* enable)
{
    TQ_TRACE("XOBAXfaceAddCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    Callback cb{callback, {}, 0};
    if (enable)
        std::memcpy(cb.enable.data(), enable, cb.enable.size());
    std::lock_guard<std::mutex> guard(callbackLock);
    cb.serial = nextSerial++;
    callbacks.push_back(cb);
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetCallbacks::removeCallback(XOBACallbackObj* callback)
{
    TQ_TRACE("XOBAXfaceRemoveCallback(%p)", static_cast<void*>(callback));
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    std::unique_lock<std::mutex> guard(callbackLock);
    std::erase_if(callbacks, [callback](const Callback& cb) { return cb.object == callback; });
    // A call of it on another thread ends first; one on this thread is the
    // caller's own (a removal from inside a notice), which cannot be waited for.
    const std::thread::id self = std::this_thread::get_id();
    callEnded.wait(guard, [&] {
        return std::none_of(inCalls.begin(), inCalls.end(),
                            [&](const InCall& c) { return c.object == callback && c.thread != self; });
    });
    return XOBA_STATUS_OK;
}

template <class Call>
void HostTargetCallbacks::notify(uint32_t index, bool dropEach, Call call)
{
    // The list is walked as a copy, and each entry is looked up again
    // before its call: a callback that removes itself (or another) from
    // inside its notice neither makes the next one miss it nor has a freed
    // object called. No lock is held across a call.
    std::vector<Callback> walk;
    {
        std::lock_guard<std::mutex> guard(callbackLock);
        walk = callbacks;
    }
    const std::thread::id self = std::this_thread::get_id();
    for (const Callback& cb : walk) {
        {
            std::lock_guard<std::mutex> guard(callbackLock);
            auto it = std::find_if(callbacks.begin(), callbacks.end(),
                                   [&](const Callback& c) { return c.serial == cb.serial; });
            if (it == callbacks.end())
                continue;
            if (dropEach)
                callbacks.erase(it);
            if (!cb.enable[index])
                continue;
            inCalls.push_back({cb.object, self});
        }
        call(cb.object);
        std::lock_guard<std::mutex> guard(callbackLock);
        auto mine = std::find_if(inCalls.begin(), inCalls.end(),
                                 [&](const InCall& c) { return c.object == cb.object && c.thread == self; });
        if (mine != inCalls.end())
            inCalls.erase(mine);
        callEnded.notify_all();
    }
}

void HostTargetCallbacks::notifyRefresh(uint32_t reason)
{
    notify(XOBA_CB_Refresh, false, [reason](XOBACallbackObj* cb) { cb->refresh(reason); });
}

void HostTargetCallbacks::notifyModeChange(uint32_t mode, uint32_t bpt)
{
    notify(XOBA_CB_ModeChange, false, [mode, bpt](XOBACallbackObj* cb) { cb->modeChange(mode, bpt); });
}

void HostTargetCallbacks::notifyReset(uint32_t level)
{
    notify(XOBA_CB_Reset, false, [level](XOBACallbackObj* cb) { cb->reset(level); });
}

void HostTargetCallbacks::killAll()
{
    // Each entry is taken off the list just before its kill: one that
    // removes itself from inside killInterface finds nothing to remove, one
    // that another's killInterface removed (and freed) is not called, and a
    // debugger that removes its object meanwhile waits only for a kill of
    // that object in progress, then may free it.
    notify(XOBA_CB_KillInterface, true, [](XOBACallbackObj* cb) { cb->killInterface(); });
    // What a debugger added during the kill goes too, unheard, as it would
    // have had the kill come just before.
    std::lock_guard<std::mutex> guard(callbackLock);
    callbacks.clear();
}

} // namespace pyx
