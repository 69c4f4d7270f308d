// The one consumer a trace source can hand its events to, value by value,
// past the event classes (the trace bypass printer implements it).
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace vq {

class EventSourceBase;

class PYX_EXPORT BypassTraceConsumer {
public:
    virtual ~BypassTraceConsumer() = default;
    // Each write gets the binding handed over by connectSource and the field index.
    virtual void writeBool(uint64_t binding, uint32_t field, bool v) = 0;
    virtual void writeChar(uint64_t binding, uint32_t field, char v) = 0;
    virtual void writeSignedChar(uint64_t binding, uint32_t field, int8_t v) = 0;
    virtual void writeUnsignedChar(uint64_t binding, uint32_t field, uint8_t v) = 0;
    virtual void writeShort(uint64_t binding, uint32_t field, int16_t v) = 0;
    virtual void writeUnsignedShort(uint64_t binding, uint32_t field, uint16_t v) = 0;
    virtual void writeInt(uint64_t binding, uint32_t field, int32_t v) = 0;
    virtual void writeUnsignedInt(uint64_t binding, uint32_t field, uint32_t v) = 0;
    virtual void writeLong(uint64_t binding, uint32_t field, int64_t v) = 0;
    virtual void writeUnsignedLong(uint64_t binding, uint32_t field, uint64_t v) = 0;
    virtual void writeLongLong(uint64_t binding, uint32_t field, int64_t v) = 0;
    virtual void writeUnsignedLongLong(uint64_t binding, uint32_t field, uint64_t v) = 0;
    virtual void writeBytes(uint64_t binding, uint32_t field, const uint8_t* data, uint64_t length) = 0;
    virtual void writeString(uint64_t binding, uint32_t field, const char* text) = 0;
    virtual void writePointer(uint64_t binding, uint32_t field, const void* p) = 0;
    virtual void writeUInt64(uint64_t binding, uint32_t field, uint64_t v) = 0;
    virtual void endEvent(uint64_t binding) = 0;
    // Makes a binding and starts delivery (through source->setSink).
    virtual void connectSource(EventSourceBase* source) = 0;
    virtual void disconnectSource(EventSourceBase* source, uint64_t binding) = 0;
    // Attaches the source with its connection made at its next event.
    virtual void addSource(EventSourceBase* source) = 0;
    virtual void addHiddenSource(EventSourceBase* source) = 0;
};

} // namespace vq
