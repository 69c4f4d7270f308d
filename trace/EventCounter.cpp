// The wrapping counter that follows a trace source's event count.
#include "trace/EventCounter.h"

#include "trace/EventSourceBase.h"

namespace vq {

EventCounter::EventCounter(uint32_t value, uint32_t start, EventSourceBase* source, bool enabled)
    : m_source(source), m_value(value), m_start(start), m_enabled(enabled ? 1 : 0)
{
    if (m_source != nullptr)
        m_source->m_namingCounters.push_back(this);
}

EventCounter::~EventCounter()
{
    // Leaving the source's lists keeps the source free of a dangling entry;
    // the source is alive while m_source is set (its destructor clears it).
    if (m_source != nullptr)
        m_source->forgetCounter(this);
}

uint32_t EventCounter::getValue() const
{
    if (m_source == nullptr)
        return m_value;
    return m_start + (m_source->getEventCount() - m_base);
}

} // namespace vq
