// The process-wide record of restricted function names.
#include "tarvo/protocol/TarvoFunctionReach.h"

#include "tarvo/core/TarvoErrorException.h"

#include <algorithm>
#include <cstring>

namespace tarvo::r0main {

TarvoFunctionReachTable::Entry TarvoFunctionReachTable::entries[kCapacity];
std::atomic<size_t> TarvoFunctionReachTable::count{0};
std::mutex TarvoFunctionReachTable::writers;

void TarvoFunctionReachTable::restrict(const std::string& name, TarvoFunctionReach reach, bool stem)
{
    // A name that a stem (or an earlier entry) already holds as narrowly
    // takes no entry, so a family's many members do not fill the table.
    if (reach == TarvoFunctionReach::anyChannel || (!stem && reachOf(name) >= reach))
        return;
    std::lock_guard<std::mutex> lock(writers);
    const size_t n = count.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) {
        Entry& e = entries[i];
        if (e.stem == stem && e.length == name.size() && std::memcmp(e.name, name.data(), e.length) == 0) {
            const uint8_t narrower = std::max(e.reach.load(std::memory_order_relaxed), static_cast<uint8_t>(reach));
            e.reach.store(narrower, std::memory_order_release);
            return;
        }
    }
    if (n == kCapacity || name.size() >= sizeof entries[0].name)
        throw TarvoInternalError("TarvoFunctionReachTable: no room to restrict function '" + name + "'.");
    Entry& e = entries[n];
    std::memcpy(e.name, name.data(), name.size());
    e.length = name.size();
    e.stem = stem;
    e.reach.store(static_cast<uint8_t>(reach), std::memory_order_relaxed);
    count.store(n + 1, std::memory_order_release);
}

TarvoFunctionReach TarvoFunctionReachTable::reachOf(const std::string& method)
{
    const size_t n = count.load(std::memory_order_acquire);
    uint8_t reach = 0;
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries[i];
        const bool match = e.stem ? method.size() >= e.length && std::memcmp(method.data(), e.name, e.length) == 0
                                  : method.size() == e.length && std::memcmp(method.data(), e.name, e.length) == 0;
        if (match)
            reach = std::max(reach, e.reach.load(std::memory_order_acquire));
    }
    return static_cast<TarvoFunctionReach>(reach);
}

} // namespace tarvo::r0main
