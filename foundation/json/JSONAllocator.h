// Storage for what a JSON value owns: its string record, its member table and
// element blocks. A large document is made of millions of such small blocks;
// taken from and given back to the general heap one by one, they cost the
// reader and the destructor more than the parsing itself. Blocks up to
// kMaxPooled bytes come instead from slabs of one block size, owned by the
// thread that made them (see the .cpp). Every block is still given back by
// the value that owns it; a thread keeps a bounded number of empty slabs for
// its next values and releases the rest.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <new>

namespace vq {

class PYX_EXPORT JSONBlockPool {
public:
    static constexpr std::size_t kMaxPooled = 512; // larger blocks go to the general heap

    // bytes of storage aligned for any standard type; raises std::bad_alloc.
    static void* allocate(std::size_t bytes);
    // p came from allocate with the same bytes (or is null).
    static void deallocate(void* p, std::size_t bytes) noexcept;
};

// The standard allocator interface over the pool, for the owned tables.
template <typename T>
struct JSONAllocator {
    using value_type = T;

    JSONAllocator() noexcept = default;
    template <typename U>
    JSONAllocator(const JSONAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(JSONBlockPool::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { JSONBlockPool::deallocate(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const JSONAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace vq
