// A fixed-capacity array with a count: no allocation, and an addition to a
// full vector is an error rather than a reallocation.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>

namespace vq {

template <class T, std::size_t Capacity>
class FixedVector {
public:
    class OutOfSpace : public std::runtime_error {
    public:
        OutOfSpace() : std::runtime_error("FixedVector: no room for another element") {}
    };

    std::size_t size() const { return count_; }
    static constexpr std::size_t capacity() { return Capacity; }
    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == Capacity; }

    T& operator[](std::size_t i) { return slots_[i]; }
    const T& operator[](std::size_t i) const { return slots_[i]; }
    T& back() { return slots_[count_ - 1]; }

    void push_back(const T& v)
    {
        if (full())
            throw OutOfSpace();
        slots_[count_++] = v;
    }
    void pop_back() { --count_; }
    void clear() { count_ = 0; }

    T* begin() { return slots_.data(); }
    T* end() { return slots_.data() + count_; }

private:
    std::array<T, Capacity> slots_{};
    std::size_t count_ = 0;
};

} // namespace vq
