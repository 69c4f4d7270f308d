// What all connections of one server hold together, so that a bound on it
// does not grow with the number of connections.
#pragma once

#include "interfaces/Export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace tarvo::impl {

// Bytes of output not yet sent (pending on the sockets and held back) of
// every connection of a server. Each connection adds the change of its own
// share; the server's events thread closes connections while it is above
// its bound.
class PYX_EXPORT TarvoOutputTotal {
public:
    // over is called, on the changing thread, while a change leaves the
    // total above limit: it wakes the thread that enforces the bound.
    TarvoOutputTotal(uint64_t limit, std::function<void()> over) : limit(limit), over(std::move(over)) {}

    void change(uint64_t from, uint64_t to)
    {
        const uint64_t now = total.fetch_add(to - from) + (to - from);
        if (to > from && now > limit && over)
            over();
    }
    uint64_t bytes() const { return total.load(); }
    bool aboveLimit() const { return total.load() > limit; }

    const uint64_t limit;

private:
    // Unsigned wrap-around adds a decrease as well.
    std::atomic<uint64_t> total{0};
    const std::function<void()> over;
};

// Bytes of the messages of every connection of a server that wait in another
// thread's queue (the engine's, for the simulation thread). Kept by the
// server's events thread alone: recounted at the start of each pass, raised
// by what each delivery leaves queued (what drains meanwhile shows in the
// next count).
struct TarvoQueueTotal {
    explicit TarvoQueueTotal(uint64_t limit) : limit(limit) {}
    bool aboveLimit() const { return queued > limit; }

    const uint64_t limit;
    uint64_t queued = 0;
};

} // namespace tarvo::impl
