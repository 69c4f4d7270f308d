// Large blocks mapped from the system, and the few kept for reuse.
#include "debug/xoba/remote/LargeBlocks.h"

#include <mutex>
#include <sys/mman.h>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define PYX_LARGE_BLOCKS_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYX_LARGE_BLOCKS_POISONED 1
#endif
#endif
#ifdef PYX_LARGE_BLOCKS_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace mdlapi::largeblocks {

namespace {

// Sizes are kept in steps of 64 KiB, so that blocks of nearly one size
// (an answer and the output kept of it) find each other.
constexpr size_t kStep = size_t{64} << 10;

size_t rounded(size_t bytes) { return (bytes + kStep - 1) / kStep * kStep; }

// The address sanitizer knows nothing of mapped blocks: a read past a
// frame's end into the rest of its block, or of a block freed and kept,
// would go unseen where the allocator's redzones would have caught it. What
// a block's user may not touch is marked for it. Only the tail is marked on
// a new block, and unmarked before it goes back: marking a whole block
// writes its shadow, which would then stay resident for every address the
// system hands out; kept blocks are few and reused at their addresses.
void handOut(void* block, size_t bytes, size_t size, bool reused)
{
#ifdef PYX_LARGE_BLOCKS_POISONED
    if (reused)
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + bytes, size - bytes);
#else
    (void)block, (void)bytes, (void)size, (void)reused;
#endif
}

// bytes: what its user had, or 0 for a kept block (all of it marked).
void takeBack(void* block, size_t bytes, size_t size, bool kept)
{
#ifdef PYX_LARGE_BLOCKS_POISONED
    if (kept)
        ASAN_POISON_MEMORY_REGION(block, size);
    else
        ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(block) + bytes, size - bytes);
#else
    (void)block, (void)bytes, (void)size, (void)kept;
#endif
}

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
                handOut(block, bytes, size, true);
                return block;
            }
        }
    }
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    handOut(block, bytes, size, false);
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
                takeBack(block, bytes, size, true);
                return;
            } catch (...) {
            }
        }
    }
    takeBack(block, bytes, size, false);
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
    for (const auto& [block, size] : blocks) {
        takeBack(block, 0, size, false);
        ::munmap(block, size);
    }
}

size_t kept()
{
    Kept& k = keptBlocks();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.bytes;
}

} // namespace mdlapi::largeblocks
