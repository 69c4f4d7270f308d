// Plug-in visible trace source: one kind of event with its typed fields.
// Public header: a trace plug-in compiles against it (C++17).
#pragma once

#include "interfaces/yrb/EventClass.h"
#include "interfaces/yrb/EventFieldType.h"

#include <cstdint>

namespace YRB {
namespace v1 {

class PYX_EXPORT TraceSource {
public:
    virtual ~TraceSource() {}
    // Position among the component's visible sources; 0xFFFFFFFF without one.
    virtual uint32_t getIndexInComponent() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getDescription() const = 0;
    virtual uint32_t getNumFields() const = 0;
    // Null when index is not below getNumFields().
    virtual const EventFieldType* getField(uint32_t index) const = 0;
    // The first field of that name, or null.
    virtual const EventFieldType* getFieldByName(const char* name) const = 0;
    // The class of that mask, created on first request and owned by the
    // source; null only when no class id is free.
    virtual EventClass* createEventClass(uint32_t fieldMask) = 0;
    // Counter variables stay the caller's; each is incremented once per event.
    virtual Error addCounter64(uint64_t* counter) = 0;
    virtual Error removeCounter64(uint64_t* counter) = 0;
    virtual Error addCounter32(uint32_t* counter) = 0;
    virtual Error removeCounter32(uint32_t* counter) = 0;
    // Drops every callback and counter.
    virtual void disconnectAll() = 0;
    virtual void updateState() = 0;
    virtual Error eventClassControl(EventClass* eventClass, uint64_t a, uint64_t b) = 0;
    // Hooks of the source itself: the activity changed; connections changed.
    virtual void activeChanged(bool active) = 0;
    virtual void connectionsChanged(bool countersChanged, bool callbacksChanged) = 0;
};

} // namespace v1
} // namespace YRB
