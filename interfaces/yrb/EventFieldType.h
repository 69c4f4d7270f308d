// Plug-in visible description of one field of a trace source's events.
// Public header: a trace plug-in compiles against it (C++17).
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace YRB {
namespace v1 {

class TraceSource;

// Answers of the trace interface operations.
enum Error : uint32_t {
    E_ok = 0,
    E_refused = 1,
    E_not_found = 3,
};

// Field type codes. TYPE_ENUM is a number with symbols and is presented as
// "uint"; TYPE_STRING is NUL-terminated text in a variable-length field.
enum FieldTypeCode : uint32_t {
    TYPE_UINT = 0,
    TYPE_INT = 1,
    TYPE_BOOL = 2,
    TYPE_ENUM = 3,
    TYPE_FLOAT = 4,
    TYPE_STRING = 5,
};

// One symbol of a numeric value; the symbol text belongs to whoever added it.
struct EnumElement {
    uint32_t value;
    const char* symbol;
};

class PYX_EXPORT EventFieldType {
public:
    virtual ~EventFieldType() {}
    // The owning source, or null before the field is added to one.
    virtual TraceSource* getTraceSource() const = 0;
    virtual uint32_t getIndex() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getDescription() const = 0;
    virtual uint32_t getType() const = 0;
    // Bytes in an event record; 0 means variable length (a 2-byte length
    // word, then getMaxSize() bytes reserved for the data).
    virtual uint16_t getSize() const = 0;
    virtual uint16_t getMaxSize() const = 0;
    virtual uint32_t getNumEnumElements() const = 0;
    // Elements in ascending value order; index must be below the count.
    virtual EnumElement getEnumElement(uint32_t index) const = 0;
    // Null when the value has no symbol.
    virtual const char* lookupEnumSymbol(uint32_t value) const = 0;
};

} // namespace v1
} // namespace YRB
