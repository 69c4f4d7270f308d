// The callback list of a XOBA target and its walk.
#include "debug/xoba/XOBACallbackList.h"

#include <algorithm>
#include <cstring>

namespace vq {

using namespace mdlapi;

XOBACallbackList::XOBACallbackList(Repeat repeat) : repeat(repeat) {}

void XOBACallbackList::add(XOBACallbackObj* callback, const char* enable)
{
    std::array<char, XOBA_CB_EnableCount> flags{};
    if (enable)
        std::memcpy(flags.data(), enable, flags.size());
    std::lock_guard<std::mutex> guard(lock);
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
    std::unique_lock<std::mutex> guard(lock);
    const bool found = std::erase_if(entries, [callback](const Entry& e) { return e.object == callback; }) > 0;
    // A call of it on another thread ends first; one on this thread is the
    // caller's own (a removal from inside a notice), which cannot be waited
    // for. Also when it is listed no more: a kill may have taken it off
    // and be calling it.
    const std::thread::id self = std::this_thread::get_id();
    callEnded.wait(guard, [&] {
        return std::none_of(inCalls.begin(), inCalls.end(),
                            [&](const InCall& c) { return c.object == callback && c.thread != self; });
    });
    return found;
}

bool XOBACallbackList::anyEnabled(uint32_t index)
{
    std::lock_guard<std::mutex> guard(lock);
    return index < XOBA_CB_EnableCount &&
        std::any_of(entries.begin(), entries.end(), [index](const Entry& e) { return e.enable[index] != 0; });
}

size_t XOBACallbackList::size()
{
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}

void XOBACallbackList::clear()
{
    std::lock_guard<std::mutex> guard(lock);
    entries.clear();
}

std::vector<XOBACallbackList::Entry> XOBACallbackList::snapshot()
{
    std::lock_guard<std::mutex> guard(lock);
    return entries;
}

XOBACallbackObj* XOBACallbackList::enter(uint64_t serial, uint32_t index, bool drop)
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = std::find_if(entries.begin(), entries.end(), [serial](const Entry& e) { return e.serial == serial; });
    if (it == entries.end())
        return nullptr;
    XOBACallbackObj* object = it->object;
    const bool enabled = index < XOBA_CB_EnableCount && it->enable[index];
    if (drop)
        entries.erase(it);
    if (!enabled)
        return nullptr;
    inCalls.push_back({object, std::this_thread::get_id()});
    return object;
}

void XOBACallbackList::leave(XOBACallbackObj* object)
{
    std::lock_guard<std::mutex> guard(lock);
    const std::thread::id self = std::this_thread::get_id();
    // The innermost call of it on this thread: calls nest (a callback that
    // is itself a target's callback object forwards further).
    auto mine = std::find_if(inCalls.rbegin(), inCalls.rend(),
                             [&](const InCall& c) { return c.object == object && c.thread == self; });
    if (mine != inCalls.rend())
        inCalls.erase(std::next(mine).base());
    callEnded.notify_all();
}

} // namespace vq
