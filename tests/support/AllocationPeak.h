// The most heap a piece of code holds at once while it runs, counted from
// the allocations it makes: under the sanitizers through their allocation
// hooks, elsewhere from the allocator's totals after the run (what is still
// held then, a lower bound of the peak).
#pragma once

#include <cstddef>
#include <functional>

namespace pyxtest {

struct AllocationPeak {
    size_t peakBytes = 0; // the most the run held at once beyond what it started with
    bool exact = false; // false: only what was still held when the run ended
};

// Runs f on the calling thread and measures its allocations (those of other
// threads during the run are counted too). Runs do not nest.
AllocationPeak measureAllocationPeak(const std::function<void()>& f);

} // namespace pyxtest
