// The record writer's field writers that leave the inline fast path: text,
// bytes, variable-length fields and integers of other widths.
#include "trace/TraceRecordWriter.h"

#include "interfaces/yrb/EventFieldType.h"

#include <algorithm>
#include <cstring>

namespace vq {

bool TraceRecordWriter::takeSelectedField(const VQEventFieldType*& f)
{
    uint32_t index = field++;
    // The layout mask holds only fields that exist.
    if (index >= 32 || (mask & (1u << index)) == 0 || cursor == nullptr)
        return false;
    f = fields[index].get();
    return true;
}

// Length word, then the pending number of bytes (at most the reserved size),
// then zeros to the end of the reserved area.
void TraceRecordWriter::writeVariableBytes(const VQEventFieldType* f, const void* data)
{
    uint16_t reserved = f->getMaxSize();
    uint16_t length = 0;
    if (pendingSet != 0 && pendingLength >= 0 && data != nullptr)
        length = pendingLength > reserved ? reserved : static_cast<uint16_t>(pendingLength);
    pendingLength = 0;
    pendingSet = 0;
    std::memcpy(cursor, &length, 2);
    uint8_t* area = cursor + 2;
    if (length != 0)
        std::memcpy(area, data, length);
    std::memset(area + length, 0, reserved - length);
    cursor += 2u + reserved;
}

void TraceRecordWriter::writeText(const char* text)
{
    const VQEventFieldType* f = nullptr;
    if (!takeSelectedField(f))
        return;
    if (f->isVariable()) {
        if (f->getType() != YRB::v1::TYPE_STRING) {
            writeVariableBytes(f, text);
            return;
        }
        // Text: with its NUL, cut to the reserved size (the last byte a NUL).
        // A field that reserves nothing holds the empty length only.
        const char* t = text != nullptr ? text : "";
        uint16_t reserved = f->getMaxSize();
        uint16_t length = 0;
        uint8_t* area = cursor + 2;
        if (reserved != 0) {
            size_t n = strnlen(t, reserved);
            if (n >= reserved) {
                length = reserved;
                std::memcpy(area, t, reserved - 1u);
                area[reserved - 1u] = 0;
            } else {
                length = static_cast<uint16_t>(n + 1);
                std::memcpy(area, t, n + 1);
                std::memset(area + n + 1, 0, reserved - (n + 1));
            }
        }
        std::memcpy(cursor, &length, 2);
        cursor += 2u + reserved;
        return;
    }
    uint16_t size = f->getSize();
    if (size == 8) {
        uint64_t bits = reinterpret_cast<uintptr_t>(text);
        std::memcpy(cursor, &bits, 8);
    } else {
        std::memset(cursor, 0, size);
    }
    cursor += size;
}

void TraceRecordWriter::writeBytes(const uint8_t* data, uint32_t length)
{
    const VQEventFieldType* f = nullptr;
    if (!takeSelectedField(f))
        return;
    if (f->isVariable()) {
        pendingLength = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(length);
        pendingSet = 1;
        writeVariableBytes(f, data);
        return;
    }
    uint16_t size = f->getSize();
    uint32_t n = data == nullptr ? 0 : std::min<uint32_t>(length, size);
    if (n != 0)
        std::memcpy(cursor, data, n);
    std::memset(cursor + n, 0, size - n);
    cursor += size;
}

void TraceRecordWriter::writeIntegerSlow(uint64_t bits, unsigned width)
{
    const VQEventFieldType* f = nullptr;
    if (!takeSelectedField(f))
        return;
    if (f->isVariable()) {
        pendingLength = static_cast<int32_t>(width);
        pendingSet = 1;
        writeVariableBytes(f, &bits);
        return;
    }
    uint16_t size = f->getSize();
    switch (size) {
    case 1: {
        uint8_t v = static_cast<uint8_t>(bits);
        std::memcpy(cursor, &v, 1);
        break;
    }
    case 2: {
        uint16_t v = static_cast<uint16_t>(bits);
        std::memcpy(cursor, &v, 2);
        break;
    }
    case 4: {
        uint32_t v = static_cast<uint32_t>(bits);
        std::memcpy(cursor, &v, 4);
        break;
    }
    case 8:
        std::memcpy(cursor, &bits, 8);
        break;
    default:
        // Other widths: the value's bytes in host order, zero-filled or cut.
        std::memset(cursor, 0, size);
        std::memcpy(cursor, &bits, std::min<size_t>(size, sizeof bits));
        break;
    }
    cursor += size;
}

} // namespace vq
