// Byte-stream readers shared by the object-file and debug-information parsers.
#include "loader/bytes/ByteReaders.h"

#include <cstring>

namespace {

template <class T>
T readFixed(const uint8_t*& cursor, bool byteSwap)
{
    T value = 0;
    for (unsigned i = 0; i < sizeof(T); ++i) {
        const unsigned shift = byteSwap ? 8 * (sizeof(T) - 1 - i) : 8 * i;
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(cursor[i]) << shift));
    }
    cursor += sizeof(T);
    return value;
}

} // namespace

uint16_t ReadU16(const uint8_t*& cursor, bool byteSwap) { return readFixed<uint16_t>(cursor, byteSwap); }
uint32_t ReadU32(const uint8_t*& cursor, bool byteSwap) { return readFixed<uint32_t>(cursor, byteSwap); }
uint64_t ReadU64(const uint8_t*& cursor, bool byteSwap) { return readFixed<uint64_t>(cursor, byteSwap); }

uint64_t ReadUnsigned(const uint8_t*& cursor, bool byteSwap, unsigned size)
{
    switch (size) {
    case 1:
        return *cursor++;
    case 2:
        return ReadU16(cursor, byteSwap);
    case 4:
        return ReadU32(cursor, byteSwap);
    case 8:
        return ReadU64(cursor, byteSwap);
    default:
        return 0;
    }
}

uint64_t ReadULEB128(const uint8_t*& cursor, const uint8_t* end)
{
    uint64_t value = 0;
    unsigned shift = 0;
    while (cursor < end) {
        const uint8_t byte = *cursor++;
        value |= static_cast<uint64_t>(byte & 0x7f) << (shift % 64); // shift counts taken modulo 64
        shift += 7;
        if (!(byte & 0x80))
            break;
    }
    return value;
}

int64_t ReadSLEB128(const uint8_t*& cursor, const uint8_t* end)
{
    uint64_t value = 0;
    unsigned shift = 0;
    uint8_t byte = 0;
    // One reader serves the byte readers and the debug-information facade:
    // at the end it gives -1 when bit 6 of the byte before is set, else 0.
    // At the end the sign comes from the byte before the cursor, which every
    // caller has consumed (an opcode or a field before the number). Past the
    // end that byte lies outside the range, so the range's last byte is taken.
    if (cursor >= end)
        return ((cursor > end ? end : cursor)[-1] & 0x40) ? -1 : 0;
    while (cursor < end) {
        byte = *cursor++;
        value |= static_cast<uint64_t>(byte & 0x7f) << (shift % 64);
        shift += 7;
        if (!(byte & 0x80))
            break;
    }
    if (shift < 64 && (byte & 0x40))
        value |= ~uint64_t{0} << shift;
    return static_cast<int64_t>(value);
}

std::string_view ReadCString(const uint8_t*& cursor, const uint8_t* end)
{
    if (cursor >= end)
        return {};
    const auto* start = cursor;
    const void* nul = std::memchr(start, 0, static_cast<size_t>(end - start));
    if (!nul) {
        cursor = end;
        return {reinterpret_cast<const char*>(start), static_cast<size_t>(end - start)};
    }
    cursor = static_cast<const uint8_t*>(nul) + 1;
    return {reinterpret_cast<const char*>(start), static_cast<size_t>(cursor - 1 - start)};
}
