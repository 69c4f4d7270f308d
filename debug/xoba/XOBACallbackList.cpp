// The callback list of a XOBA target and its walk.
#include "debug/xoba/XOBACallbackList.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace vq {

using namespace mdlapi;

namespace {

// A call of a callback object of a list in progress, and on which thread.
struct InCall {
    const XOBACallbackList* list;
    XOBACallbackObj* object;
    std::thread::id thread;
};

// A removal waiting for the calls of an object of a list on other threads.
struct Waiting {
    std::thread::id thread;
    const XOBACallbackList* list;
    XOBACallbackObj* object;
};

// What every callback list of the process shares: the lock over the lists,
// the calls in progress and the waiting removals. One lock for all, so that
// a removal on one target's list sees a removal on another's that waits for
// it.
struct Calls {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<InCall> inCalls;
    std::vector<Waiting> waiting;

    // Whether the removal that thread is waiting in (if any) waits, directly
    // or through the removals of the threads it waits for, for a call on
    // target. seen: the threads already followed.
    bool waitsFor(std::thread::id thread, std::thread::id target, std::vector<std::thread::id>& seen) const
    {
        if (std::find(seen.begin(), seen.end(), thread) != seen.end())
            return false;
        seen.push_back(thread);
        auto w = std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& x) { return x.thread == thread; });
        if (w == waiting.end())
            return false;
        for (const InCall& c : inCalls)
            if (c.list == w->list && c.object == w->object && c.thread != thread &&
                (c.thread == target || waitsFor(c.thread, target, seen)))
                return true;
        return false;
    }

    // Whether a removal on self must go on waiting for a call of object:
    // one on another thread is in progress, and that thread does not wait
    // for self.
    bool mustWait(const XOBACallbackList* list, XOBACallbackObj* object, std::thread::id self) const
    {
        return std::any_of(inCalls.begin(), inCalls.end(), [&](const InCall& c) {
            std::vector<std::thread::id> seen{self};
            return c.list == list && c.object == object && c.thread != self && !waitsFor(c.thread, self, seen);
        });
    }
};

// Never destroyed: a target's list may still be walked or changed while
// the process ends.
Calls& calls()
{
    static Calls* shared = new Calls;
    return *shared;
}

} // namespace

XOBACallbackList::XOBACallbackList(Repeat repeat) : repeat(repeat) {}

void XOBACallbackList::add(XOBACallbackObj* callback, const char* enable)
{
    std::array<char, XOBA_CB_EnableCount> flags{};
    if (enable)
        std::memcpy(flags.data(), enable, flags.size());
    std::lock_guard<std::mutex> guard(calls().lock);
    if (repeat == Repeat::Replace)
        for (Entry& e : entries)
            if (e.object == callback) {
                e.enable = flags;
                return;
            }
    entries.push_back({callback, flags, nextSerial++});
}

bool XOBACallbackList::remove(XOBACallbackObj* callback)
{
    Calls& c = calls();
    std::unique_lock<std::mutex> guard(c.lock);
    const bool found = std::erase_if(entries, [callback](const Entry& e) { return e.object == callback; }) > 0;
    // A call of it on another thread ends first, also when it is listed no
    // more: a kill may have taken it off and be calling it. Not waited for:
    // one on this thread (the caller's own, a removal from inside a
    // notice), and one whose thread waits for this one (see the header).
    const std::thread::id self = std::this_thread::get_id();
    if (!c.mustWait(this, callback, self))
        return found;
    c.waiting.push_back({self, this, callback});
    c.ended.wait(guard, [&] { return !c.mustWait(this, callback, self); });
    std::erase_if(c.waiting, [self](const Waiting& w) { return w.thread == self; });
    return found;
}

bool XOBACallbackList::anyEnabled(uint32_t index)
{
    std::lock_guard<std::mutex> guard(calls().lock);
    return index < XOBA_CB_EnableCount &&
        std::any_of(entries.begin(), entries.end(), [index](const Entry& e) { return e.enable[index] != 0; });
}

size_t XOBACallbackList::size()
{
    std::lock_guard<std::mutex> guard(calls().lock);
    return entries.size();
}

void XOBACallbackList::clear()
{
    std::lock_guard<std::mutex> guard(calls().lock);
    entries.clear();
}

std::vector<XOBACallbackList::Entry> XOBACallbackList::snapshot()
{
    std::lock_guard<std::mutex> guard(calls().lock);
    return entries;
}

XOBACallbackObj* XOBACallbackList::enter(uint64_t serial, uint32_t index, bool drop)
{
    Calls& c = calls();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = std::find_if(entries.begin(), entries.end(), [serial](const Entry& e) { return e.serial == serial; });
    if (it == entries.end())
        return nullptr;
    XOBACallbackObj* object = it->object;
    const bool enabled = index < XOBA_CB_EnableCount && it->enable[index];
    if (drop)
        entries.erase(it);
    if (!enabled)
        return nullptr;
    c.inCalls.push_back({this, object, std::this_thread::get_id()});
    return object;
}

void XOBACallbackList::leave(XOBACallbackObj* object)
{
    Calls& c = calls();
    std::lock_guard<std::mutex> guard(c.lock);
    const std::thread::id self = std::this_thread::get_id();
    // The innermost call of it on this thread: calls nest (a callback that
    // is itself a target's callback object forwards further).
    auto mine = std::find_if(c.inCalls.rbegin(), c.inCalls.rend(),
                             [&](const InCall& i) { return i.list == this && i.object == object && i.thread == self; });
    if (mine != c.inCalls.rend())
        c.inCalls.erase(std::next(mine).base());
    if (!c.waiting.empty())
        c.ended.notify_all();
}

} // namespace vq
