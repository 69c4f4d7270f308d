// Which callers may reach a Tarvo function: the flag a function is registered
// with, and the process-wide record of the restricted names that the
// channel checks read.
#pragma once

#include "interfaces/Export.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tarvo::r0main {

enum class TarvoFunctionReach : uint8_t {
    // Every channel, TCP peers included.
    anyChannel,
    // Refused to TCP peers; plug-in channels and direct callers may call it
    // (starting servers, dialling out: things the process's own code may do).
    inProcess,
    // Refused to TCP peers and plug-in channels: direct callers only
    // (loading code, handing out process pointers).
    hostOnly,
};

// Names registered with a reach other than anyChannel, by name or by a stem
// that every name of a family begins with. Lookups take no lock: entries are
// appended once, published by the count, and never change or go away, so a
// check on every incoming request costs a few compares.
class PYX_EXPORT TarvoFunctionReachTable {
public:
    // Records name (or, with stem, every name beginning with it); a name
    // recorded already keeps the narrower of its reaches (hostOnly over inProcess). TarvoInternalError
    // when the table is full.
    static void restrict(const std::string& name, TarvoFunctionReach reach, bool stem = false);
    // anyChannel for a name nobody restricted.
    static TarvoFunctionReach reachOf(const std::string& method);

private:
    struct Entry {
        char name[64];
        size_t length;
        std::atomic<uint8_t> reach;
        bool stem;
    };
    static constexpr size_t kCapacity = 32;
    static Entry entries[kCapacity];
    static std::atomic<size_t> count;
    // Serialises the writers; readers never take it.
    static std::mutex writers;
};

} // namespace tarvo::r0main
