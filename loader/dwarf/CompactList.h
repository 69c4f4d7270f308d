// A vector that takes one pointer inside its owner.
//
// Every tree node holds several lists (children, ranges, location lists) and
// most of them stay empty, so the node keeps only a pointer; size and
// capacity live in front of the elements in the one heap block.
#pragma once

#include "loader/dwarf/NodeMemoryPool.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace DebugInfoDB {

// Keeps a growable array behind one pointer: the heap block starts with a Header holding size and
// capacity, and the elements follow it. A null block is the empty list, so size() and data() test
// for it, while unchecked element access needs a valid index. Growth goes through reallocate(),
// which moves the elements to a new block and invalidates pointers, references and iterators into
// the old one. Copying builds a separate list and swaps it in, so the source may lie inside the
// list being replaced.
template <class T>
class CompactList {
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    CompactList() = default;
    CompactList(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    CompactList(const CompactList& other) { assign(other.begin(), other.end()); }
    CompactList(CompactList&& other) noexcept : block(std::exchange(other.block, nullptr)) {}
    ~CompactList() { release(); }

    CompactList& operator=(const CompactList& other)
    {
        if (this != &other) {
            CompactList copy(other);
            swap(copy);
        }
        return *this;
    }
    CompactList& operator=(CompactList&& other) noexcept
    {
        // The old elements end up in the local list and are destroyed on return. Moving a list
        // onto itself keeps its contents: the block goes out to the local and comes straight back
        // with the swap.
        CompactList moved(std::move(other));
        swap(moved);
        return *this;
    }
    CompactList& operator=(std::initializer_list<T> values)
    {
        CompactList copy(values);
        swap(copy);
        return *this;
    }

    size_t size() const { return block ? block->size : 0; }
    size_t capacity() const { return block ? block->capacity : 0; }
    bool empty() const { return size() == 0; }
    // The header counts in 32 bits, so this limit holds however small T is.
    static constexpr size_t max_size() { return std::numeric_limits<uint32_t>::max(); }

    T* data() { return block ? elements() : nullptr; }
    const T* data() const { return block ? elements() : nullptr; }
    T* begin() { return data(); }
    T* end() { return data() + size(); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    const T* cbegin() const { return begin(); }
    const T* cend() const { return end(); }

    T& operator[](size_t i) { return elements()[i]; }
    const T& operator[](size_t i) const { return elements()[i]; }
    T& at(size_t i)
    {
        if (i >= size())
            throw std::out_of_range("CompactList::at");
        return elements()[i];
    }
    const T& at(size_t i) const
    {
        if (i >= size())
            throw std::out_of_range("CompactList::at");
        return elements()[i];
    }
    T& front() { return elements()[0]; }
    const T& front() const { return elements()[0]; }
    T& back() { return elements()[size() - 1]; }
    const T& back() const { return elements()[size() - 1]; }

    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template <class... Args>
    T& emplace_back(Args&&... args)
    {
        if (size() == capacity()) {
            // The value may live in this list: build it before moving house.
            T value(std::forward<Args>(args)...);
            grow(size() + 1);
            return *new (elements() + block->size++) T(std::move(value));
        }
        // With spare room nothing moves, so arguments that refer to elements of this list stay
        // valid while the new one is built.
        return *new (elements() + block->size++) T(std::forward<Args>(args)...);
    }
    void pop_back() { elements()[--block->size].~T(); }

    // Destroys the elements; the block stays for the next fill, like std::vector.
    void clear()
    {
        if (!block)
            return;
        for (uint32_t i = 0; i < block->size; ++i)
            elements()[i].~T();
        block->size = 0;
    }
    void reserve(size_t n)
    {
        if (n > capacity())
            reallocate(n);
    }
    // Gives the block back when empty, else fits it to the elements.
    void shrink_to_fit()
    {
        if (empty())
            release();
        else if (capacity() > size())
            reallocate(size());
    }
    void resize(size_t n)
    {
        while (size() > n)
            pop_back();
        // Reserving the exact count up front avoids the stepwise growth of emplace_back; when
        // shrinking, it does nothing and the block keeps its capacity.
        reserve(n);
        while (size() < n)
            emplace_back();
    }
    void assign(size_t n, const T& value)
    {
        CompactList fresh;
        // Reserves exactly n, so the loop never reallocates; with n of 0 no block is made at all.
        fresh.reserve(n);
        for (size_t i = 0; i < n; ++i)
            fresh.emplace_back(value);
        swap(fresh);
    }
    template <class It>
    void assign(It first, It last)
    {
        CompactList fresh;
        // The subtraction needs random access iterators.
        fresh.reserve(static_cast<size_t>(last - first));
        for (; first != last; ++first)
            fresh.emplace_back(*first);
        swap(fresh);
    }
    void swap(CompactList& other) noexcept { std::swap(block, other.block); }

    bool operator==(const CompactList& other) const
    {
        // Capacity does not count: a list without a block equals one whose block is empty.
        if (size() != other.size())
            return false;
        for (size_t i = 0; i < size(); ++i)
            if (!(elements()[i] == other.elements()[i]))
                return false;
        return true;
    }

private:
    // Aligned to at least 8 and to T, so that the first element, directly behind the header, is
    // aligned too. For a T aligned to 16 the header is padded from 8 to 16 bytes.
    struct alignas(alignof(T) > 8 ? alignof(T) : 8) Header {
        uint32_t size;
        uint32_t capacity;
    };
    static_assert(sizeof(Header) % alignof(T) == 0);

    T* elements() { return reinterpret_cast<T*>(block + 1); }
    const T* elements() const { return reinterpret_cast<const T*>(block + 1); }

    void grow(size_t needed)
    {
        // Small lists grow by one, to waste little on the many short ones, and from 4 on by half:
        // 0, 1, 2, 3, 4, 6, 9, 13.
        const size_t doubled = capacity() < 4 ? capacity() + 1 : capacity() + capacity() / 2;
        reallocate(needed > doubled ? needed : doubled);
    }
    void reallocate(size_t n)
    {
        // Checked before anything changes, so a refused size leaves the list as it was. The second
        // test keeps the sum in bytesFor() from wrapping.
        if (n > max_size() || n > (std::numeric_limits<size_t>::max() - sizeof(Header)) / sizeof(T))
            throw std::length_error("CompactList");
        auto* fresh = static_cast<Header*>(NodeMemoryPool::AllocateShared(bytesFor(n)));
        fresh->capacity = static_cast<uint32_t>(n);
        fresh->size = 0;
        T* to = reinterpret_cast<T*>(fresh + 1);
        if (block) {
            // A move that threw halfway would leave the elements split between two blocks.
            static_assert(std::is_nothrow_move_constructible_v<T>);
            for (uint32_t i = 0; i < block->size; ++i) {
                new (to + i) T(std::move(elements()[i]));
                elements()[i].~T();
            }
            fresh->size = block->size;
            // The pool is given the same byte count that was allocated, computed from the
            // capacity; the stored capacity must therefore always match the block.
            NodeMemoryPool::FreeShared(block, bytesFor(block->capacity));
        }
        block = fresh;
    }
    void release()
    {
        clear();
        if (block)
            NodeMemoryPool::FreeShared(block, bytesFor(block->capacity));
        block = nullptr;
    }
    static size_t bytesFor(size_t n) { return sizeof(Header) + n * sizeof(T); }

    Header* block = nullptr;
};

} // namespace DebugInfoDB
