// Small fixed-size blocks for the records a JSON value owns (its string, its
// member map and the map's nodes, its element sequence). A parse makes
// millions of them; per-thread free lists make each one a few instructions
// instead of a trip through malloc, and freeing a large tree does not leave
// the general heap to consolidate. Blocks above kMaxBlock go to operator new.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <new>

namespace vq {

struct PYX_EXPORT JSONBlocks {
    static constexpr size_t kGranule = 16;
    static constexpr size_t kMaxBlock = 128;

    static void* allocate(size_t size);
    static void deallocate(void* p, size_t size) noexcept;
};

// Allocator of the value's containers; stateless, so containers move and
// swap freely and a block freed on another thread is simply reused there.
template <typename T>
struct JSONAllocator {
    using value_type = T;

    JSONAllocator() noexcept = default;
    template <typename U>
    JSONAllocator(const JSONAllocator<U>&) noexcept
    {}

    T* allocate(size_t n)
    {
        if (n > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(JSONBlocks::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { JSONBlocks::deallocate(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const JSONAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace vq
