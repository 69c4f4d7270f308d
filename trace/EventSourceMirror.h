// A copy of trace sources' descriptions kept by a debugger's event service.
// The debug layer implements it; trace sources only report their changes.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <string>

namespace vq {

class EventSourceBase;
class VQEventFieldType;

class PYX_EXPORT EventSourceMirror {
public:
    virtual ~EventSourceMirror() = default;
    // Builds the whole description of the source.
    virtual void create(const EventSourceBase& source) = 0;
    // Called after the source took its new name.
    virtual void renamed(const EventSourceBase& source, const std::string& oldName) = 0;
    // Called before the source takes the description.
    virtual void describe(const EventSourceBase& source, const std::string& description) = 0;
    virtual void fieldAdded(const EventSourceBase& source, const VQEventFieldType& field) = 0;
    virtual void enumAdded(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value,
                           const char* symbol) = 0;
    virtual void enumRenamed(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value,
                             const char* symbol) = 0;
    virtual void enumRemoved(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value) = 0;
};

} // namespace vq
