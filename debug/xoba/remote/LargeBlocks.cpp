// Large blocks mapped from the system, and the few kept for reuse.
#include "debug/xoba/remote/LargeBlocks.h"

#include <mutex>
#include <sys/mman.h>
#include <utility>

namespace mdlapi::largeblocks {

namespace {

// Sizes are kept in steps of 64 KiB, so that blocks of nearly one size
// (an answer and the output kept of it) find each other.
constexpr size_t kStep = size_t{64} << 10;

size_t rounded(size_t bytes) { return (bytes + kStep - 1) / kStep * kStep; }

struct Kept {
    std::mutex mutex;
    std::vector<std::pair<void*, size_t>> blocks;
    size_t bytes = 0;
};

// Never destroyed: blocks are given back from threads that may outlive
// static destruction.
Kept& keptBlocks()
{
    static Kept* k = new Kept;
    return *k;
}

} // namespace

void* take(size_t bytes)
{
    const size_t size = rounded(bytes);
    Kept& k = keptBlocks();
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        // The one kept last first: its pages are the likeliest resident.
        for (size_t i = k.blocks.size(); i-- > 0;) {
            if (k.blocks[i].second == size) {
                void* block = k.blocks[i].first;
                k.bytes -= size;
                k.blocks.erase(k.blocks.begin() + static_cast<std::ptrdiff_t>(i));
                return block;
            }
        }
    }
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

void give(void* block, size_t bytes) noexcept
{
    const size_t size = rounded(bytes);
    Kept& k = keptBlocks();
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.bytes + size <= kKept) {
            try {
                k.blocks.emplace_back(block, size);
                k.bytes += size;
                return;
            } catch (...) {
            }
        }
    }
    ::munmap(block, size);
}

void releaseKept() noexcept
{
    std::vector<std::pair<void*, size_t>> blocks;
    Kept& k = keptBlocks();
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        blocks.swap(k.blocks);
        k.bytes = 0;
    }
    for (const auto& [block, size] : blocks)
        ::munmap(block, size);
}

size_t kept()
{
    Kept& k = keptBlocks();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.bytes;
}

} // namespace mdlapi::largeblocks
