// The debugger callback objects of a host-written target, each with the
// notices it asked for.
#pragma once

#include "debug/xoba/XOBACallbackList.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>

namespace pyx {

class HostTargetCallbacks {
public:
    mdlapi::XOBAReturn_t addCallback(mdlapi::XOBACallbackObj* callback, const char* enable);
    // Once it returns the object is not called again, and no call of it is
    // in progress on another thread: the debugger may free it; not waited
    // for: a call on the caller's own thread, or on one that waits for the
    // caller's (XOBACallbackList::remove).
    mdlapi::XOBAReturn_t removeCallback(mdlapi::XOBACallbackObj* callback);
    void notifyRefresh(uint32_t reason);
    void notifyModeChange(uint32_t mode, uint32_t bpt);
    void notifyReset(uint32_t level);
    // Drops every callback; those that asked hear killInterface.
    void killAll();

private:
    // Each notice walks the callbacks registered when it came, with no lock
    // held while one runs; the same object added twice hears it twice.
    vq::XOBACallbackList callbacks{vq::XOBACallbackList::Repeat::Append};
};

} // namespace pyx
