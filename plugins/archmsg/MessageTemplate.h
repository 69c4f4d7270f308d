// The compiled form of one architectural message: literal pieces and value
// placeholders bound to the fields of the source's event class.
#pragma once

#include "plugins/archmsg/ArchMsgTrace.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ArchMsgTrace::FieldFormat {
    struct Slice {
        int32_t shift;
        uint64_t mask;
    };
    std::vector<std::string> names;
    std::vector<Slice> slices;
};

class ArchMsgTrace::MessageTemplate {
public:
    enum class Op : uint8_t {
        InlineHex, // digits written into the literal
        Decimal,
        Bool,
        Enum,
        StringVar,
        StringFixed,
        HexVar,
        HexOdd,
        Named, // value names and bit slices
    };

    struct Placeholder {
        uint32_t kind; // 1 hexadecimal, 2 decimal, 0 other
        int64_t inlinePosition; // -1 for a variable-width placeholder
        uint32_t width;
        uint64_t offset;
        Op op;
        uint16_t size; // field size (0 variable)
        uint16_t maxSize; // reserved bytes of a variable-size field
        uint32_t argument; // index into enums or formats
    };

    // The event class's record size bounds every field the template reads.
    MessageTemplate(const YRB::v1::EventClass& eventClass, std::string indentation);

    // Appends the message's text to out.
    void render(std::string& out, const uint8_t* record);

    // Builders used by compilation.
    void appendLiteral(std::string_view text) { current.append(text); }
    // The default placeholder of a field.
    void addFieldFormatter(uint64_t offset, const YRB::v1::EventFieldType& field, bool numericEnum);
    // A placeholder with value names or bit slices; false when the field cannot take one.
    bool addNamedFormatter(uint64_t offset, const YRB::v1::EventFieldType& field, FieldFormat format,
                           unsigned highestBit);
    void finish();

    bool decimal = false;
    const std::vector<std::string>& literalPieces() const { return pieces; }
    const std::vector<Placeholder>& placeholderList() const { return placeholders; }

private:
    bool fits(uint64_t offset, uint16_t size, uint16_t maxSize) const;
    void addVariable(Placeholder p);
    void format(const Placeholder& p, std::string& out, const uint8_t* record) const;

    uint64_t recordSize;
    std::string indentation;
    std::string current;
    std::vector<std::string> pieces;
    std::vector<Placeholder> placeholders;
    std::vector<std::map<uint32_t, std::string>> enums;
    std::vector<FieldFormat> formats;
};
