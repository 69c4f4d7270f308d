// Mirrors trace sources into a Tarvo instance's event sources, dropping changes once the instance is gone.
#include "debug/tarvo/TarvoEventSourceMirror.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/services/TarvoInstanceBuilder.h"
#include "trace/EventSourceBase.h"
#include "trace/VQEventFieldType.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vq {

using tarvo::r0main::EnumElementInfo;
using tarvo::r0main::EventSourceEntry;
using tarvo::r0main::EventSourceFieldInfo;
using tarvo::r0main::TarvoInternalError;
using tarvo::r0main::TarvoValue;

namespace {

const char* const kUseByteArray = "useByteArray";

uint64_t roundHalfUp(double x)
{
    if (std::isnan(x))
        return 0;
    double r = std::floor(x + 0.5);
    // 2^64 itself does not fit either.
    if (r < 0 || r >= 18446744073709551616.0)
        return 0;
    return static_cast<uint64_t>(r);
}

bool onlySpace(const char* p)
{
    while (*p != '\0') {
        if (!std::isspace(static_cast<unsigned char>(*p)))
            return false;
        ++p;
    }
    return true;
}

uint64_t textValue(const std::string& text)
{
    const char* begin = text.c_str();
    const char* p = begin;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = 0;
    // A sign is not part of an unsigned number; the floating-point form decides.
    if (*p != '-' && *p != '+') {
        v = std::strtoull(p, &end, 0);
    } else {
        end = const_cast<char*>(p);
    }
    if (end != p && errno == 0 && onlySpace(end))
        return v;
    if (std::strchr(".eEpP", *end) != nullptr && *end != '\0') {
        errno = 0;
        char* fend = nullptr;
        double d = std::strtod(p, &fend);
        if (fend != p && errno == 0 && onlySpace(fend))
            return roundHalfUp(d);
        return 0;
    }
    if (*p == '-' || *p == '+') {
        // "-1.5" and the like: only the floating-point form may hold a sign.
        errno = 0;
        char* fend = nullptr;
        double d = std::strtod(p, &fend);
        if (fend != p && errno == 0 && onlySpace(fend) && std::strpbrk(p, ".eEpP") != nullptr)
            return roundHalfUp(d);
    }
    return 0;
}

bool needsByteArrayOption(const VQEventFieldType& field) { return field.getSize() == 0 || field.getSize() > 8; }

EventSourceFieldInfo describeField(const VQEventFieldType& field)
{
    EventSourceFieldInfo info;
    info.name = field.getName();
    info.type = traceFieldTypeText(field.getType());
    info.size = field.getSize();
    info.description = field.getDescription();
    return info;
}

void addByteArrayOption(EventSourceEntry& entry)
{
    if (entry.options.count(kUseByteArray) != 0)
        return;
    tarvo::r0main::AttributeInfo option;
    option.type = "bool";
    option.description = "Use byte array type for data (true, default) or use uint64_t[] array for data (false).";
    option.defval = TarvoValue::makeBool(true);
    entry.options[kUseByteArray] = option;
}

EventSourceFieldInfo& mirroredField(EventSourceEntry& entry, const VQEventFieldType& field, const char* operation)
{
    for (EventSourceFieldInfo& f : entry.fields)
        if (f.name == field.getName())
            return f;
    throw TarvoInternalError(std::string(operation) + "(): Field " + field.getName() + " not found");
}

} // namespace

uint64_t mirroredEnumValue(const TarvoValue& value)
{
    switch (value.type) {
    case tarvo::r0main::U64JSON_NULL:
        return 0;
    case tarvo::r0main::U64JSON_STRING:
        return textValue(value.data);
    case tarvo::r0main::U64JSON_NUMBER_DOUBLE:
        return roundHalfUp(value.toDouble());
    case tarvo::r0main::U64JSON_BYTE_ARRAY: {
        if (value.data.empty() || value.data.size() > 8)
            return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < value.data.size(); ++i)
            v |= uint64_t{static_cast<unsigned char>(value.data[i])} << (8 * i);
        return v;
    }
    default:
        return value.number;
    }
}

const char* traceFieldTypeText(uint32_t type)
{
    switch (type) {
    case 0:
    case 3:
        return "uint";
    case 1:
        return "int";
    case 2:
        return "bool";
    case 4:
        return "float";
    case 5:
        return "string";
    default:
        return "(invalid YRB field type)";
    }
}

TarvoEventSourceMirror::TarvoEventSourceMirror(tarvo::r0main::TarvoInstance* instance) : m_instance(instance)
{
    if (m_instance != nullptr)
        m_events = &m_instance->getBuilder().getEventService();
}

void TarvoEventSourceMirror::revoke()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_instance = nullptr;
    m_events = nullptr;
}

EventSourceEntry* TarvoEventSourceMirror::find(const EventSourceBase& source)
{
    if (m_events == nullptr || !m_events->hasEventSource(source.getName()))
        return nullptr;
    return &m_events->enhanceEventSource(source.getName());
}

void TarvoEventSourceMirror::create(const EventSourceBase& source)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_events == nullptr)
        return;
    std::string name = source.getName();
    if (m_events->hasEventSource(name)) {
        std::printf("Warning: EventSourceBase::createTarvoEventSource(): Overwriting existing event source '%s'\n",
                    name.c_str());
        std::fflush(stdout);
        m_events->deleteEventSource(name);
    }
    EventSourceEntry& entry = m_events->addEventSource(name, source.isHidden());
    entry.description = source.getDescription();
    bool byteArrays = false;
    for (uint32_t i = 0; i < source.getNumFields(); ++i) {
        const auto* field = static_cast<const VQEventFieldType*>(source.getField(i));
        EventSourceFieldInfo info = describeField(*field);
        for (uint32_t e = 0; e < field->getNumEnumElements(); ++e) {
            YRB::v1::EnumElement element = field->getEnumElement(e);
            info.enums.push_back(
                EnumElementInfo{TarvoValue::makeU64(element.value), element.symbol ? element.symbol : "", ""});
        }
        entry.fields.push_back(std::move(info));
        byteArrays = byteArrays || needsByteArrayOption(*field);
    }
    if (byteArrays)
        addByteArrayOption(entry);
}

void TarvoEventSourceMirror::renamed(const EventSourceBase& source, const std::string& oldName)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_events == nullptr)
        return;
    if (m_events->hasEventSource(oldName))
        m_events->renameEventSource(oldName, source.getName());
    else
        create(source);
}

void TarvoEventSourceMirror::describe(const EventSourceBase& source, const std::string& description)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (EventSourceEntry* entry = find(source))
        entry->description = description;
}

void TarvoEventSourceMirror::fieldAdded(const EventSourceBase& source, const VQEventFieldType& field)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    EventSourceEntry* entry = find(source);
    if (entry == nullptr)
        return;
    // The description only: the "useByteArray" option is announced when a
    // mirror is built (a stream takes the option whether announced or not).
    entry->fields.push_back(describeField(field));
}

void TarvoEventSourceMirror::enumAdded(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value,
                                       const char* symbol)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    EventSourceEntry* entry = find(source);
    if (entry == nullptr)
        return;
    if (entry->fields.empty())
        throw TarvoInternalError("EventSourceInfo has no fields to add an enum element to.");
    mirroredField(*entry, field, "addEnumElement")
        .enums.push_back(EnumElementInfo{TarvoValue::makeU64(value), symbol ? symbol : "", ""});
}

void TarvoEventSourceMirror::enumRenamed(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value,
                                         const char* symbol)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    EventSourceEntry* entry = find(source);
    if (entry == nullptr)
        return;
    for (EnumElementInfo& e : mirroredField(*entry, field, "renameEnumElement").enums)
        if (mirroredEnumValue(e.value) == value)
            e.symbol = symbol ? symbol : "";
}

void TarvoEventSourceMirror::enumRemoved(const EventSourceBase& source, const VQEventFieldType& field, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    EventSourceEntry* entry = find(source);
    if (entry == nullptr)
        return;
    auto& enums = mirroredField(*entry, field, "removeEnumElement").enums;
    enums.erase(std::remove_if(enums.begin(), enums.end(),
                               [value](const EnumElementInfo& e) { return mirroredEnumValue(e.value) == value; }),
                enums.end());
}

} // namespace vq
