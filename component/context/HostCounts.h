// Process figures for the engine's statistics: the peak resident size, and
// the hooks of a host instruction counter, which this library does not have.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pyx {

// The peak resident set size of the process in bytes (the kernel's figure in
// kilobytes times 1024); 0 when the query fails.
PYX_EXPORT uint64_t getPeakResidentBytes();

// Start-up hook of the host instruction counter; errorCallback would report a
// failure. There is no counter: nothing happens and the callback is not called.
PYX_EXPORT void initHostInstCount(const std::function<void(const std::string&)>& errorCallback);

// The counter's readings: always 0, so their difference is 0.
PYX_EXPORT uint64_t getHostInstCount();
PYX_EXPORT uint64_t getHostInstructionCount();

} // namespace pyx
