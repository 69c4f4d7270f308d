// Plug-in visible event class: a selection of a source's fields, the packed
// record layout its callbacks receive, and the callback list.
// Public header: a trace plug-in compiles against it (C++17).
#pragma once

#include "interfaces/yrb/EventFieldType.h"

#include <cstdint>

namespace YRB {
namespace v1 {

class EventClass;

// Start of every event record; the selected fields follow packed, without
// padding, in field-index order, all values in host byte order. A
// variable-length field is a 2-byte length word followed by its reserved
// data area; its offset is that of the data.
struct EventRecord {
    uint16_t classId;
};

// Called once per event with the user data given at registration.
typedef void (*EventCallback)(void* userData, const EventClass* eventClass, const EventRecord* record);

class PYX_EXPORT EventClass {
public:
    virtual ~EventClass() {}
    virtual uint16_t getId() const = 0;
    virtual TraceSource* getTraceSource() const = 0;
    // Bit i selects the source's field with index i.
    virtual uint32_t getFieldMask() const = 0;
    virtual uint64_t getRecordSize() const = 0;
    virtual uint8_t getNumFields() const = 0;
    // The k-th selected field; null when k is not below getNumFields().
    virtual const EventFieldType* getField(uint32_t k) const = 0;
    // Position among the selected fields, or -1.
    virtual int32_t getFieldPosition(const char* name) const = 0;
    // Offset in the record of the k-th selected field's data; 0 when out of range.
    virtual uint64_t getFieldOffset(int32_t k) const = 0;
    // E_ok, or E_refused. The same pair may be registered more than once.
    virtual Error registerCallback(EventCallback callback, void* userData) = 0;
    // E_ok, E_refused, or E_not_found when the pair is not registered.
    virtual Error unregisterCallback(EventCallback callback, void* userData) = 0;
    // Source-specific control; E_refused when the source does not support it.
    virtual Error classControl(uint64_t a, uint64_t b) = 0;
};

} // namespace v1
} // namespace YRB
