// The remote server's large buffers (frames, answers, kept output): blocks of
// 1 MiB and more are mapped from the system, and given back to it, or kept
// for the next block of the same size up to kKept bytes in all. The calls of
// many debuggers run on threads of their own, and the C library's allocator
// keeps, in each thread's arena, up to tens of MiB of what it freed there:
// once large answers were made on several threads at once the process would
// keep that much per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace mdlapi {

#if defined(__SANITIZE_THREAD__)
#define PYX_LARGE_BLOCKS_ALLOCATED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PYX_LARGE_BLOCKS_ALLOCATED 1
#endif
#endif

namespace largeblocks {
#ifdef PYX_LARGE_BLOCKS_ALLOCATED
// The thread sanitizer's allocator keeps no arena per thread, and the
// sanitizer keeps shadow memory for every address ever mapped: under it
// every block is the allocator's, which reuses its addresses.
constexpr size_t kMapped = SIZE_MAX;
#else
constexpr size_t kMapped = size_t{1} << 20;
#endif
constexpr size_t kKept = size_t{32} << 20;
// Blocks of at least kMapped bytes; take throws std::bad_alloc.
void* take(size_t bytes);
void give(void* block, size_t bytes) noexcept;
// What is kept for reuse.
size_t kept();
// Gives every kept block back to the system (the server stops).
void releaseKept() noexcept;
} // namespace largeblocks

template <typename T>
struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept
    {}

    T* allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes < largeblocks::kMapped ? ::operator new(bytes) : largeblocks::take(bytes));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < largeblocks::kMapped)
            ::operator delete(p);
        else
            largeblocks::give(p, bytes);
    }
    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

using LargeBytes = std::vector<uint8_t, LargeBlockAllocator<uint8_t>>;

} // namespace mdlapi
