// A reader over [begin, end) whose every read checks the bytes left. The
// first read that does not fit marks the reader failed and records where;
// from then on reads give zeros and empty texts without moving, so a parser
// can read a whole record and test ok() once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pyx {

class BoundedReader {
public:
    BoundedReader() = default;
    BoundedReader(const uint8_t* begin, const uint8_t* end, bool byteSwap = false)
        : begin_(begin), cur_(begin), end_(end < begin ? begin : end), byteSwap_(byteSwap)
    {}

    bool ok() const { return !failed_; }
    // Offset from begin of the read that did not fit, once failed.
    size_t failedAt() const { return failedAt_; }
    size_t offset() const { return static_cast<size_t>(cur_ - begin_); }
    size_t left() const { return static_cast<size_t>(end_ - cur_); }
    bool atEnd() const { return cur_ == end_; }
    const uint8_t* begin() const { return begin_; }
    const uint8_t* cursor() const { return cur_; }
    const uint8_t* end() const { return end_; }
    bool byteSwap() const { return byteSwap_; }
    void setByteSwap(bool swap) { byteSwap_ = swap; }

    // True when n more bytes can be read; does not fail the reader.
    bool has(size_t n) const { return !failed_ && n <= left(); }

    uint8_t u8() { return fixed<uint8_t>(); }
    uint16_t u16() { return fixed<uint16_t>(); }
    uint32_t u32() { return fixed<uint32_t>(); }
    uint64_t u64() { return fixed<uint64_t>(); }
    int8_t s8() { return static_cast<int8_t>(u8()); }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    int64_t s64() { return static_cast<int64_t>(u64()); }

    // size 1, 2, 4 or 8; any other size fails the reader and gives 0.
    uint64_t unsignedOfSize(unsigned size)
    {
        switch (size) {
        case 1:
            return u8();
        case 2:
            return u16();
        case 4:
            return u32();
        case 8:
            return u64();
        default:
            fail();
            return 0;
        }
    }

    // Unsigned LEB128; a number cut by the end fails the reader. Bits past
    // the 64th are dropped.
    uint64_t uleb128()
    {
        uint64_t value = 0;
        unsigned shift = 0;
        const uint8_t* p = cur_;
        while (!failed_) {
            if (p == end_) {
                fail();
                return 0;
            }
            const uint8_t byte = *p++;
            value |= static_cast<uint64_t>(byte & 0x7f) << (shift % 64);
            shift += 7;
            if (!(byte & 0x80))
                break;
        }
        if (failed_)
            return 0;
        cur_ = p;
        return value;
    }

    // Signed LEB128 with the same rule; the sign comes from bit 6 of the
    // last byte when fewer than 64 bits were filled.
    int64_t sleb128()
    {
        uint64_t value = 0;
        unsigned shift = 0;
        uint8_t byte = 0;
        const uint8_t* p = cur_;
        if (failed_)
            return 0;
        do {
            if (p == end_) {
                fail();
                return 0;
            }
            byte = *p++;
            value |= static_cast<uint64_t>(byte & 0x7f) << (shift % 64);
            shift += 7;
        } while (byte & 0x80);
        if (shift < 64 && (byte & 0x40))
            value |= ~uint64_t{0} << shift;
        cur_ = p;
        return static_cast<int64_t>(value);
    }

    // The characters up to a NUL, which must come before the end; the cursor
    // moves past the NUL.
    std::string_view cString()
    {
        if (failed_)
            return {};
        // memchr may not be given a null range, which an empty reader has.
        const void* nul = left() ? std::memchr(cur_, 0, left()) : nullptr;
        if (!nul) {
            fail();
            return {};
        }
        std::string_view text(reinterpret_cast<const char*>(cur_),
                              static_cast<size_t>(static_cast<const uint8_t*>(nul) - cur_));
        cur_ = static_cast<const uint8_t*>(nul) + 1;
        return text;
    }

    // The characters up to a NUL or, without one, up to the end; the cursor
    // moves past the NUL or to the end. Never fails the reader.
    std::string_view cStringToEnd()
    {
        if (failed_ || !left())
            return {};
        const void* nul = std::memchr(cur_, 0, left());
        const uint8_t* stop = nul ? static_cast<const uint8_t*>(nul) : end_;
        std::string_view text(reinterpret_cast<const char*>(cur_), static_cast<size_t>(stop - cur_));
        cur_ = nul ? stop + 1 : end_;
        return text;
    }

    // n bytes as they stand; empty once failed.
    std::string_view bytes(size_t n)
    {
        if (!need(n))
            return {};
        std::string_view out(reinterpret_cast<const char*>(cur_), n);
        cur_ += n;
        return out;
    }

    // Copies n bytes; once failed, dest gets zeros. A zero count touches
    // nothing (an empty reader's range may be null).
    void copy(void* dest, size_t n)
    {
        if (!need(n)) {
            if (n)
                std::memset(dest, 0, n);
            return;
        }
        if (n)
            std::memcpy(dest, cur_, n);
        cur_ += n;
    }

    void skip(size_t n)
    {
        if (need(n))
            cur_ += n;
    }

    // Moves to an offset from begin; past the end fails the reader.
    void seek(size_t offset)
    {
        if (failed_)
            return;
        if (offset > static_cast<size_t>(end_ - begin_)) {
            failAt(offset);
            return;
        }
        cur_ = begin_ + offset;
    }

    // A reader over the next n bytes, which this reader skips; a range
    // past the end fails both.
    BoundedReader sub(size_t n)
    {
        if (!need(n)) {
            BoundedReader failed(end_, end_, byteSwap_);
            failed.failAt(0);
            return failed;
        }
        BoundedReader part(cur_, cur_ + n, byteSwap_);
        cur_ += n;
        return part;
    }

    // Marks the reader failed at the cursor (for a caller's own checks).
    void fail() { failAt(offset()); }

private:
    void failAt(size_t at)
    {
        if (!failed_) {
            failed_ = true;
            failedAt_ = at;
        }
    }

    bool need(size_t n)
    {
        if (failed_)
            return false;
        if (n > left()) {
            fail();
            return false;
        }
        return true;
    }

    // One load, swapped when the data's order is not the host's: these are
    // the hottest reads of the object-file parsers.
    template <class T>
    T fixed()
    {
        if (!need(sizeof(T)))
            return 0;
        T value;
        std::memcpy(&value, cur_, sizeof value);
        cur_ += sizeof(T);
        if constexpr (sizeof(T) == 1)
            return value;
        const bool swap = byteSwap_ != (std::endian::native == std::endian::big);
        if (!swap)
            return value;
        if constexpr (sizeof(T) == 2)
            return __builtin_bswap16(value);
        else if constexpr (sizeof(T) == 4)
            return __builtin_bswap32(value);
        else
            return __builtin_bswap64(value);
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* cur_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool byteSwap_ = false;
    bool failed_ = false;
    size_t failedAt_ = 0;
};

} // namespace pyx
