// Reads over a pyx::BoundedReader for the debug-information readers where a
// value cut by the end keeps what was read (the readers' long-standing rule)
// instead of failing the reader.
#pragma once

#include "foundation/bytes/BoundedReader.h"
#include "loader/bytes/ByteReaders.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace DebugInfoDB {

// Unsigned LEB128 cut by the end: the bits read, the reader at its end. At
// the end: 0, the reader unmoved. A failed reader gives 0.
inline uint64_t UlebToEnd(pyx::BoundedReader& r)
{
    // Most numbers are one byte: read those inline.
    if (r.has(1) && !(*r.cursor() & 0x80)) {
        const uint8_t byte = *r.cursor();
        r.skip(1);
        return byte;
    }
    if (!r.ok())
        return 0;
    const uint8_t* p = r.cursor();
    const uint64_t value = ReadULEB128(p, r.end());
    r.skip(static_cast<size_t>(p - r.cursor()));
    return value;
}

// Signed LEB128 with the same rule (at the end as ReadSLEB128 has it).
inline int64_t SlebToEnd(pyx::BoundedReader& r)
{
    if (r.has(1) && !(*r.cursor() & 0x80)) {
        const uint8_t byte = *r.cursor();
        r.skip(1);
        return byte & 0x40 ? static_cast<int64_t>(byte) - 128 : byte; // bit 6 is the sign
    }
    if (!r.ok())
        return 0;
    const uint8_t* p = r.cursor();
    const int64_t value = ReadSLEB128(p, r.end());
    r.skip(static_cast<size_t>(p - r.cursor()));
    return value;
}

// The characters up to a NUL, or up to the end when there is none; the
// reader moves past the NUL or to the end.
inline std::string_view CStringToEnd(pyx::BoundedReader& r)
{
    if (!r.ok())
        return {};
    const uint8_t* p = r.cursor();
    const std::string_view text = ReadCString(p, r.end());
    r.skip(static_cast<size_t>(p - r.cursor()));
    return text;
}

// What r.u8() gives (at the end: 0, the reader failed), without the
// reader's byte loop: opcodes are read one at a time.
inline uint8_t ByteOf(pyx::BoundedReader& r)
{
    if (!r.has(1))
        return r.u8();
    const uint8_t byte = *r.cursor();
    r.skip(1);
    return byte;
}

// What r.unsignedOfSize(size) gives (a size other than 1, 2, 4 or 8, or too
// few bytes, fails the reader and gives 0), read with one load: attribute
// values are the hottest reads of a unit walk.
inline uint64_t FixedOfSize(pyx::BoundedReader& r, unsigned size)
{
    if (!r.has(size))
        return r.unsignedOfSize(size);
    const uint8_t* p = r.cursor();
    const bool swap = r.byteSwap() != (std::endian::native == std::endian::big);
    uint64_t value = 0;
    switch (size) {
    case 1:
        return ByteOf(r);
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        value = swap ? __builtin_bswap16(v) : v;
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        value = swap ? __builtin_bswap32(v) : v;
        break;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        value = swap ? __builtin_bswap64(v) : v;
        break;
    }
    default:
        return r.unsignedOfSize(size);
    }
    r.skip(size);
    return value;
}

} // namespace DebugInfoDB
