// The debugger callback objects registered with a XOBA target, each with the
// notices it asked for, and the walk that sends a notice to them. The debug
// base of components and the host-written targets keep theirs in one.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vq {

class PYX_EXPORT XOBACallbackList {
public:
    // What adding an object that is listed already does: Replace gives its
    // entry the new enable flags; Append lists it once more (it hears each
    // notice once per entry).
    enum class Repeat { Replace, Append };

    explicit XOBACallbackList(Repeat repeat);
    XOBACallbackList(const XOBACallbackList&) = delete;
    XOBACallbackList& operator=(const XOBACallbackList&) = delete;

    // enable: XOBA_CB_EnableCount flags; null sets none.
    void add(mdlapi::XOBACallbackObj* callback, const char* enable);
    // Takes every entry of the object off the list; false when it had none.
    // Once it returns the object is not called again, and no call of it is
    // in progress on another thread: the caller may free it. Not waited for:
    // a call of it on the caller's own thread (a removal from inside a
    // notice), and one on a thread that is itself waiting, in a removal from
    // any list, for a call on the caller's thread to end (two callbacks on
    // two threads that remove each other, or themselves, inside their
    // notices): each would wait for the other for ever. Such a call is still
    // in progress when this returns; its thread goes on once the caller's
    // own call has ended.
    bool remove(mdlapi::XOBACallbackObj* callback);
    bool anyEnabled(uint32_t index);
    size_t size();
    // Drops every entry, calling none.
    void clear();

    // Sends a notice to each entry of the list as it is now whose flag at
    // index is set, in order: call(object) gets it, and may return true to
    // end the walk there. An entry removed meanwhile (by a callback on this
    // thread or by another thread), or whose flag was cleared, is skipped;
    // one added meanwhile waits for the next notice. No lock is held while
    // call runs. dropEach: each entry is also taken off the list just before
    // its turn, whether its flag is set or not (the kill).
    template <class Call>
    void forEach(uint32_t index, Call&& call, bool dropEach = false)
    {
        for (const Entry& e : snapshot()) {
            mdlapi::XOBACallbackObj* object = enter(e.serial, index, dropEach);
            if (!object)
                continue;
            const Leave leave{*this, object};
            if constexpr (std::is_void_v<decltype(call(object))>)
                call(object);
            else if (call(object))
                return;
        }
    }

private:
    struct Entry {
        mdlapi::XOBACallbackObj* object;
        std::array<char, mdlapi::XOBA_CB_EnableCount> enable;
        // Tells an entry from a later one of the same object.
        uint64_t serial;
    };
    struct Leave {
        XOBACallbackList& list;
        mdlapi::XOBACallbackObj* object;
        ~Leave() { list.leave(object); }
    };

    std::vector<Entry> snapshot();
    // The object of the entry with that serial when it is still listed with
    // the flag at index set, recorded as in a call on this thread; else null.
    mdlapi::XOBACallbackObj* enter(uint64_t serial, uint32_t index, bool drop);
    void leave(mdlapi::XOBACallbackObj* object);

    const Repeat repeat;
    // Guarded by the one lock of all callback lists of the process (a leaf:
    // never held while a callback runs), which also keeps the calls in
    // progress and the removals waiting for them, so that a removal sees
    // the waits of removals on other targets' lists too.
    std::vector<Entry> entries;
    uint64_t nextSerial = 0;
};

} // namespace vq
