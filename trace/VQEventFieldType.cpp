// The trace field: name, description, type code, record sizes and enumeration symbols.
#include "trace/VQEventFieldType.h"

#include "trace/EventSourceBase.h"

#include <algorithm>

namespace vq {

VQEventFieldType::VQEventFieldType(const char* name, const char* description, uint32_t type, uint16_t size,
                                   uint16_t maxSize)
    : m_name(name ? name : ""), m_description(description ? description : ""), m_type(type), m_size(size),
      m_maxSize(maxSize == 0 ? size : maxSize)
{}

VQEventFieldType::VQEventFieldType(const std::string& name, const std::string& description, uint32_t type,
                                   uint16_t size, uint16_t maxSize)
    : m_name(name), m_description(description), m_type(type), m_size(size), m_maxSize(maxSize == 0 ? size : maxSize)
{}

VQEventFieldType::VQEventFieldType(const char* name, const char* description, const VQEventFieldType& templ)
    : m_name(name ? name : ""), m_description(description ? description : ""), m_type(templ.m_type),
      m_size(templ.m_size), m_maxSize(templ.m_maxSize), m_enums(templ.m_enums)
{}

VQEventFieldType::VQEventFieldType(const std::string& name, const std::string& description,
                                   const VQEventFieldType& templ)
    : m_name(name), m_description(description), m_type(templ.m_type), m_size(templ.m_size), m_maxSize(templ.m_maxSize),
      m_enums(templ.m_enums)
{}

VQEventFieldType::~VQEventFieldType() = default;

YRB::v1::TraceSource* VQEventFieldType::getTraceSource() const { return m_source; }

std::vector<YRB::v1::EnumElement>::iterator VQEventFieldType::lowerBound(uint32_t value)
{
    return std::lower_bound(m_enums.begin(), m_enums.end(), value,
                            [](const YRB::v1::EnumElement& e, uint32_t v) { return e.value < v; });
}

std::vector<YRB::v1::EnumElement>::const_iterator VQEventFieldType::lowerBound(uint32_t value) const
{
    return std::lower_bound(m_enums.begin(), m_enums.end(), value,
                            [](const YRB::v1::EnumElement& e, uint32_t v) { return e.value < v; });
}

YRB::v1::EnumElement VQEventFieldType::getEnumElement(uint32_t index) const
{
    if (index >= m_enums.size())
        return YRB::v1::EnumElement{0, nullptr};
    return m_enums[index];
}

const char* VQEventFieldType::lookupEnumSymbol(uint32_t value) const
{
    auto it = lowerBound(value);
    return it != m_enums.end() && it->value == value ? it->symbol : nullptr;
}

int VQEventFieldType::insertEnumElement(uint32_t value, const char* symbol)
{
    auto it = lowerBound(value);
    if (it != m_enums.end() && it->value == value)
        return 0;
    m_enums.insert(it, YRB::v1::EnumElement{value, symbol});
    return 1;
}

int VQEventFieldType::renameEnumElement(uint32_t value, const char* symbol)
{
    auto it = lowerBound(value);
    if (it == m_enums.end() || it->value != value)
        return 0;
    it->symbol = symbol;
    return 1;
}

int VQEventFieldType::removeEnumElement(uint32_t value)
{
    auto it = lowerBound(value);
    if (it == m_enums.end() || it->value != value)
        return 0;
    m_enums.erase(it);
    return 1;
}

} // namespace vq
