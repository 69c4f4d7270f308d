// The peak resident size and the host instruction-counter hooks of the statistics.
#include "component/context/HostCounts.h"

#include <sys/resource.h>

namespace pyx {

uint64_t getPeakResidentBytes()
{
    rusage ru{};
    if (getrusage(RUSAGE_SELF, &ru) != 0 || ru.ru_maxrss < 0)
        return 0;
    return static_cast<uint64_t>(ru.ru_maxrss) * 1024u;
}

void initHostInstCount(const std::function<void(const std::string&)>&) {}

uint64_t getHostInstCount() { return 0; }

uint64_t getHostInstructionCount() { return 0; }

} // namespace pyx
