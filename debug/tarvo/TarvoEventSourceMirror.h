// Keeps trace sources' descriptions in step with the event sources of one
// Tarvo instance. Revocable: once the instance is gone, changes are dropped.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "trace/EventSourceMirror.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace tarvo::r0main {
class TarvoInstance;
class TarvoInstanceEvent;
struct EventSourceEntry;
} // namespace tarvo::r0main

namespace vq {

// A mirrored enumeration value read as a number: texts in base 0 with a
// floating-point fallback rounded half up, little-endian byte arrays of 1 to
// 8 bytes; anything unreadable is 0.
PYX_EXPORT uint64_t mirroredEnumValue(const tarvo::r0main::TarvoValue& value);

// The event-source type text of a trace field type code.
PYX_EXPORT const char* traceFieldTypeText(uint32_t type);

class PYX_EXPORT TarvoEventSourceMirror final : public EventSourceMirror {
public:
    // The instance's event service is created here when it has none.
    explicit TarvoEventSourceMirror(tarvo::r0main::TarvoInstance* instance);

    // Drops the instance: later changes reach nothing.
    void revoke();
    tarvo::r0main::TarvoInstance* instance() const { return m_instance; }

    void create(const EventSourceBase& source) override;
    void renamed(const EventSourceBase& source, const std::string& oldName) override;
    void describe(const EventSourceBase& source, const std::string& description) override;
    void fieldAdded(const EventSourceBase& source, const VQEventFieldType& field) override;
    void enumAdded(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value,
                   const char* symbol) override;
    void enumRenamed(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value,
                     const char* symbol) override;
    void enumRemoved(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value) override;

private:
    // The mirror of the source under its current name, or null.
    tarvo::r0main::EventSourceEntry* find(const EventSourceBase& source);

    std::recursive_mutex m_mutex;
    tarvo::r0main::TarvoInstance* m_instance = nullptr;
    tarvo::r0main::TarvoInstanceEvent* m_events = nullptr;
};

} // namespace vq
