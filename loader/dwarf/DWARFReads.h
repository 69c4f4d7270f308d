// Reads over a pyx::BoundedReader for the debug-information readers where a
// value cut by the end keeps what was read (the readers' long-standing rule)
// instead of failing the reader.
#pragma once

#include "foundation/bytes/BoundedReader.h"
#include "loader/bytes/ByteReaders.h"

#include <cstddef>
#include <cstdint>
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

} // namespace DebugInfoDB
