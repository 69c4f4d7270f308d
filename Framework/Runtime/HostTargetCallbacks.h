// The debugger callback objects of a host-written target, each with the
// notices it asked for.
#pragma once

#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pyx {

class HostTargetCallbacks {
public:
    mdlapi::XOBAReturn_t addCallback(mdlapi::XOBACallbackObj* callback, const char* enable);
    // Once it returns the object is not called again, and no call of it is
    // in progress on another thread: the debugger may free it. From inside
    // a notice (any callback's, on the notifying thread) it returns at once.
    mdlapi::XOBAReturn_t removeCallback(mdlapi::XOBACallbackObj* callback);
    void notifyRefresh(uint32_t reason);
    void notifyModeChange(uint32_t mode, uint32_t bpt);
    void notifyReset(uint32_t level);
    // Drops every callback; those that asked hear killInterface.
    void killAll();

private:
    struct Callback {
        mdlapi::XOBACallbackObj* object;
        std::array<char, mdlapi::XOBA_CB_EnableCount> enable;
        // Tells an entry from a later one of the same object.
        uint64_t serial;
    };
    // A call of a callback object in progress, and on which thread.
    struct InCall {
        mdlapi::XOBACallbackObj* object;
        std::thread::id thread;
    };
    // Sends a notice to each entry of the list as it is now whose enable
    // flag at index is set, in order; an entry removed meanwhile (by a
    // callback on this thread or by another thread) is skipped, one added
    // meanwhile waits for the next notice. dropEach: each entry is also
    // taken off the list, just before its call (the kill).
    template <class Call>
    void notify(uint32_t index, bool dropEach, Call call);

    // A leaf: held only to read or change the list and the calls in
    // progress, never while a callback runs, so a callback may block on a
    // debugger thread that is adding or removing meanwhile.
    std::mutex callbackLock;
    std::condition_variable callEnded;
    std::vector<Callback> callbacks;
    std::vector<InCall> inCalls;
    uint64_t nextSerial = 0;
};

} // namespace pyx
