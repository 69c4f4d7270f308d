// The framework's trace field: name, description, type code, record sizes
// and a sorted table of enumeration symbols.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/yrb/EventFieldType.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vq {

class EventSourceBase;

class PYX_EXPORT VQEventFieldType final : public YRB::v1::EventFieldType {
public:
    // maxSize 0 with a non-zero size takes the size.
    VQEventFieldType(const char* name, const char* description, uint32_t type, uint16_t size, uint16_t maxSize);
    VQEventFieldType(const std::string& name, const std::string& description, uint32_t type, uint16_t size,
                     uint16_t maxSize);
    // Type, sizes and the whole enumeration table (symbol pointers) come from
    // the template; the two tables are independent afterwards.
    VQEventFieldType(const char* name, const char* description, const VQEventFieldType& templ);
    VQEventFieldType(const std::string& name, const std::string& description, const VQEventFieldType& templ);
    ~VQEventFieldType() override;

    VQEventFieldType(const VQEventFieldType&) = delete;
    VQEventFieldType& operator=(const VQEventFieldType&) = delete;

    YRB::v1::TraceSource* getTraceSource() const override;
    uint32_t getIndex() const override { return m_index; }
    const char* getName() const override { return m_name.c_str(); }
    const char* getDescription() const override { return m_description.c_str(); }
    uint32_t getType() const override { return m_type; }
    uint16_t getSize() const override { return m_size; }
    uint16_t getMaxSize() const override { return m_maxSize; }
    uint32_t getNumEnumElements() const override { return static_cast<uint32_t>(m_enums.size()); }
    YRB::v1::EnumElement getEnumElement(uint32_t index) const override;
    const char* lookupEnumSymbol(uint32_t value) const override;

    // 1 on success; 0 when the value is present (insert) or absent (rename, remove).
    // symbol is not copied: it must outlive the field.
    int insertEnumElement(uint32_t value, const char* symbol);
    int renameEnumElement(uint32_t value, const char* symbol);
    int removeEnumElement(uint32_t value);

    // Bytes the field takes in a record: its size, or a length word plus its maximum size.
    uint64_t recordExtent() const { return m_size != 0 ? m_size : 2u + m_maxSize; }
    bool isVariable() const { return m_size == 0; }

    EventSourceBase* source() const { return m_source; }
    void setName(const std::string& name) { m_name = name; }

private:
    friend class EventSourceBase;
    std::vector<YRB::v1::EnumElement>::iterator lowerBound(uint32_t value);
    std::vector<YRB::v1::EnumElement>::const_iterator lowerBound(uint32_t value) const;

    EventSourceBase* m_source = nullptr;
    uint32_t m_index = 0;
    std::string m_name;
    std::string m_description;
    uint32_t m_type;
    uint16_t m_size;
    uint16_t m_maxSize;
    std::vector<YRB::v1::EnumElement> m_enums;
};

} // namespace vq
