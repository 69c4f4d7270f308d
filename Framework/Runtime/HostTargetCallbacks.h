// The debugger callback objects of a host-written target, each with the
// notices it asked for.
#pragma once

#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pyx {

class HostTargetCallbacks {
public:
    mdlapi::XOBAReturn_t addCallback(mdlapi::XOBACallbackObj* callback, const char* enable);
    mdlapi::XOBAReturn_t removeCallback(mdlapi::XOBACallbackObj* callback);
    void notifyRefresh(uint32_t reason);
    void notifyModeChange(uint32_t mode, uint32_t bpt);
    void notifyReset(uint32_t level);
    // Drops every callback; those that asked hear killInterface, under the
    // lock.
    void killAll();

private:
    struct Callback {
        mdlapi::XOBACallbackObj* object;
        std::array<char, mdlapi::XOBA_CB_EnableCount> enable;
    };

    // Held while the debuggers' callbacks run; the target takes none of its
    // other locks under it. Recursive: a debugger may remove its callback
    // object from inside a call it receives (killInterface above all).
    std::recursive_mutex callbackLock;
    std::vector<Callback> callbacks;
};

} // namespace pyx
