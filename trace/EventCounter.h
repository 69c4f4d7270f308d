// A wrapping 32-bit counter that follows a trace source's event count and is
// told when its value reaches zero.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace vq {

class EventSourceBase;

class PYX_EXPORT EventCounter {
public:
    // Detached, all numbers 0, disabled.
    EventCounter() = default;
    // Does not attach: EventSourceBase::addEventCounter does. The source
    // still knows the counter names it, so that a source destroyed first
    // leaves the counter detached (with its last value) instead of pointing
    // at freed memory.
    EventCounter(uint32_t value, uint32_t start, EventSourceBase* source, bool enabled);
    // Leaves the source that it follows or names, whichever list holds it.
    virtual ~EventCounter();
    // A copy would name a source that does not know it.
    EventCounter(const EventCounter&) = delete;
    EventCounter& operator=(const EventCounter&) = delete;
    // Told when an enabled, attached counter's value becomes 0.
    virtual void counterReachedZero() {}

    // Detached: the stored value; attached: start + (source count - base), wrapping.
    uint32_t getValue() const;
    void setValue(uint32_t v) { m_value = v; }
    uint32_t getStart() const { return m_start; }
    void setStart(uint32_t v) { m_start = v; }
    uint32_t getBase() const { return m_base; }
    void setBase(uint32_t v) { m_base = v; }
    bool isEnabled() const { return m_enabled != 0; }
    void setEnabled(bool e) { m_enabled = e ? 1 : 0; }
    EventSourceBase* getSource() const { return m_source; }

private:
    friend class EventSourceBase;
    EventSourceBase* m_source = nullptr;
    uint32_t m_value = 0;
    uint32_t m_base = 0;
    uint32_t m_start = 0;
    uint8_t m_enabled = 0;
};

} // namespace vq
