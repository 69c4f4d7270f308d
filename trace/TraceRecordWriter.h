// Writing one event record field by field: where the record of one class is
// being written, and the writers that take the next field of the source.
#pragma once

#include "interfaces/Export.h"
#include "trace/VQEventFieldType.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace vq {

// Kept in locals by the fire operations, so the stores into the record do not
// force the source's members to be reloaded. Each write takes the next field
// of the source and writes only when the class selects it.
class PYX_EXPORT TraceRecordWriter {
public:
    // cursor: just past the class id in the record, or null when the class is
    // skipped; mask: the class's layout mask; fields: the source's fields.
    TraceRecordWriter(uint8_t* start, uint32_t layoutMask, const std::unique_ptr<VQEventFieldType>* sourceFields)
        : cursor(start), mask(layoutMask), fields(sourceFields)
    {}

    // False when the class is skipped (its record does not fit the buffer).
    bool writes() const { return cursor != nullptr; }

    void writeText(const char* text);
    void writeBytes(const uint8_t* data, uint32_t length);
    // bits: the value widened to 64 bits; width: its size in bytes.
    void writeInteger(uint64_t bits, unsigned width)
    {
        uint32_t index = field;
        // The class layout only selects fields that exist.
        if (index < 32 && (mask & (1u << index)) != 0 && cursor != nullptr) {
            uint16_t size = fields[index]->getSize();
            if (size == 8) {
                std::memcpy(cursor, &bits, 8);
                cursor += 8;
                ++field;
                return;
            }
            if (size == 4) {
                uint32_t v = static_cast<uint32_t>(bits);
                std::memcpy(cursor, &v, 4);
                cursor += 4;
                ++field;
                return;
            }
        }
        writeIntegerSlow(bits, width);
    }

    // One plain integer field of a record whose layout the class gives.
    static void storePlain(uint8_t* slot, uint64_t bits, uint8_t width)
    {
        switch (width) {
        case 8:
            std::memcpy(slot, &bits, 8);
            break;
        case 4: {
            uint32_t v = static_cast<uint32_t>(bits);
            std::memcpy(slot, &v, 4);
            break;
        }
        case 2: {
            uint16_t v = static_cast<uint16_t>(bits);
            std::memcpy(slot, &v, 2);
            break;
        }
        case 1: {
            uint8_t v = static_cast<uint8_t>(bits);
            std::memcpy(slot, &v, 1);
            break;
        }
        default:
            break; // the class does not hold the field
        }
    }

private:
    void writeIntegerSlow(uint64_t bits, unsigned width);
    bool takeSelectedField(const VQEventFieldType*& f);
    void writeVariableBytes(const VQEventFieldType* f, const void* data);

    uint8_t* cursor; // null: the class is skipped
    uint32_t mask; // the class's layout mask
    uint32_t field = 0; // index of the next field
    int32_t pendingLength = 0;
    uint8_t pendingSet = 0;
    const std::unique_ptr<VQEventFieldType>* fields;
};

} // namespace vq
