// Page-granular memory and machine queries.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>

namespace vq {

// Protection kinds: 1 read, 2 read-write, 3 execute, 4 read-execute,
// 5 read-write-execute; anything else is no access.
enum PageKind : int {
    PAGE_READ = 1,
    PAGE_READ_WRITE = 2,
    PAGE_EXECUTE = 3,
    PAGE_READ_EXECUTE = 4,
    PAGE_READ_WRITE_EXECUTE = 5,
};

// Private anonymous, zero-filled mapping; null when it fails.
PYX_EXPORT void* page_alloc(size_t size, int kind);
PYX_EXPORT bool page_free(void* address, size_t size);
PYX_EXPORT bool page_protect(void* address, size_t size, int kind);
// normal: ordinary use; otherwise ask for transparent huge pages.
PYX_EXPORT bool page_advise(void* address, size_t size, bool normal);
PYX_EXPORT void flush_icache(void* address, size_t size);
PYX_EXPORT size_t page_size();
PYX_EXPORT uint64_t physical_memory_size();
PYX_EXPORT int32_t online_cpu_count();
PYX_EXPORT int last_os_error();

} // namespace vq
