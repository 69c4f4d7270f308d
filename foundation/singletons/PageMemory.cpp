// Page allocation, protection and advice over mmap, and the machine queries (page size, memory, CPUs).
#include "foundation/singletons/PageMemory.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace vq {

namespace {

int protection(int kind)
{
    switch (kind) {
    case PAGE_READ:
        return PROT_READ;
    case PAGE_READ_WRITE:
        return PROT_READ | PROT_WRITE;
    case PAGE_EXECUTE:
        return PROT_EXEC;
    case PAGE_READ_EXECUTE:
        return PROT_READ | PROT_EXEC;
    case PAGE_READ_WRITE_EXECUTE:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
        return PROT_NONE;
    }
}

} // namespace

void* page_alloc(size_t size, int kind)
{
    void* p = mmap(nullptr, size, protection(kind), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool page_free(void* address, size_t size) { return munmap(address, size) == 0; }

bool page_protect(void* address, size_t size, int kind) { return mprotect(address, size, protection(kind)) == 0; }

bool page_advise(void* address, size_t size, bool normal)
{
    return madvise(address, size, normal ? MADV_NORMAL : MADV_HUGEPAGE) == 0;
}

void flush_icache(void* address, size_t size)
{
    char* b = static_cast<char*>(address);
    __builtin___clear_cache(b, b + size);
}

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

uint64_t physical_memory_size()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<uint64_t>(pages) * page_size() : 0;
}

int32_t online_cpu_count()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n <= 0 ? 1 : static_cast<int32_t>(n);
}

int last_os_error() { return errno; }

} // namespace vq
