// Message formatting: the line prefix, DISPLAY placeholders with their
// grammar, and the default field formats, over event classes of real trace
// sources and records laid out at the classes' own offsets.
#include "plugins/archmsg/ArchMsgTrace.h"
#include "plugins/archmsg/MessageTemplate.h"
#include "trace/EventSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Field {
    std::string name;
    uint32_t type;
    uint16_t size;
    uint16_t maxSize;
    std::vector<uint8_t> value; // for a variable-size field: its bytes; the length word is written from it
    std::vector<std::pair<uint32_t, const char*>> enums = {};
};

std::vector<uint8_t> le(uint64_t v, unsigned n)
{
    std::vector<uint8_t> out(n);
    for (unsigned i = 0; i < n; ++i)
        out[i] = uint8_t(v >> (8 * i));
    return out;
}

std::vector<uint8_t> text(const std::string& s, bool terminator = true)
{
    std::vector<uint8_t> out(s.begin(), s.end());
    if (terminator)
        out.push_back(0);
    return out;
}

// One source of the given fields, an instance to render with, and a record.
class Rendering {
public:
    Rendering(const std::string& sourceName, const std::string& description, const std::vector<Field>& fields,
              const std::string& displayComponent = "")
        : source(sourceName.c_str(), description.c_str())
    {
        for (const Field& f : fields) {
            const uint32_t k = source.addField(f.name.c_str(), "", f.type, f.size, f.maxSize);
            for (const auto& [v, s] : f.enums)
                source.addEnumElement(k, v, s);
        }
        entry.owner = &instance;
        entry.sourceName = sourceName;
        const size_t dot = sourceName.find('.', 8);
        entry.eventName = dot == std::string::npos ? "" : sourceName.substr(dot + 1);
        entry.displayComponent = displayComponent;
        entry.fieldMask = fields.size() >= 32 ? 0xFFFFFFFFu : (1u << fields.size()) - 1;
        entry.traceSource = &source;
        entry.eventClass = source.createEventClass(entry.fieldMask);
        entry.description = ArchMsgTrace::parseFieldSpec(description);
        record.assign(entry.eventClass->getRecordSize(), 0xEE);
        for (size_t k = 0; k < fields.size(); ++k) {
            const uint64_t offset = entry.eventClass->getFieldOffset(int32_t(k));
            const std::vector<uint8_t>& v = fields[k].value;
            if (fields[k].size == 0) {
                const uint16_t length = uint16_t(v.size());
                std::memcpy(&record[offset - 2], &length, 2);
            }
            if (!v.empty())
                std::memcpy(&record[offset], v.data(), std::min<size_t>(v.size(), record.size() - offset));
        }
    }
    ~Rendering() { instance.release(); }
    std::string render() { return instance.renderForTest(entry, record.data()); }

    vq::EventSource<> source;
    ArchMsgTrace& instance = *new ArchMsgTrace("t", 0, nullptr, true);
    ArchMsgTrace::SourceInfo entry;
    std::vector<uint8_t> record;
};

using namespace YRB::v1;

const std::vector<Field> kAddrSize = {{"ADDR", TYPE_UINT, 8, 8, le(0x1000, 8)}, {"SIZE", TYPE_UINT, 4, 4, le(4, 4)}};

struct Case {
    const char* what;
    std::string description;
    std::vector<Field> fields;
    std::string expected;
};

std::vector<Case> displayCases()
{
    return {
        {"no display: the text and every field as name=value", "Access seen", kAddrSize,
         "Warning: SomeEvent: Access seen ADDR=0x0000000000001000 SIZE=0x00000004\n"},
        {"placeholders, hexadecimal and decimal", "DISPLAY Access to %{ADDR} of %{SIZE:d} bytes", kAddrSize,
         "Warning: SomeEvent: Access to 0x0000000000001000 of 4 bytes\n"},
        {"bit slices: the first element gives the high bits",
         "DISPLAY %{INSTR[31:28.3:0]}",
         {{"INSTR", TYPE_UINT, 4, 4, le(0xA000000B, 4)}},
         "Warning: SomeEvent: 0x000000ab\n"},
        {"single bits", "DISPLAY %{F[3.0]}", {{"F", TYPE_UINT, 1, 1, le(0x08, 1)}}, "Warning: SomeEvent: 0x02\n"},
        {"unknown field: no text", "DISPLAY a%{NOPE}b", kAddrSize, "Warning: SomeEvent: ab\n"},
        {"value names",
         "DISPLAY %{MODE(user|kernel|)}",
         {{"MODE", TYPE_UINT, 1, 1, le(1, 1)}},
         "Warning: SomeEvent: kernel\n"},
        {"value names, empty last name: nothing out of range",
         "DISPLAY [%{MODE(user|kernel|)}]",
         {{"MODE", TYPE_UINT, 1, 1, le(5, 1)}},
         "Warning: SomeEvent: []\n"},
        {"value names out of range: hexadecimal of the field size",
         "DISPLAY %{F(a|b)}",
         {{"F", TYPE_UINT, 2, 2, le(7, 2)}},
         "Warning: SomeEvent: 0x0007\n"},
        {"names with slices",
         "DISPLAY %{F[7:4](zero|one|two)}",
         {{"F", TYPE_UINT, 1, 1, le(0x2F, 1)}},
         "Warning: SomeEvent: two\n"},
        {"names on a field of 3 bytes: nothing",
         "DISPLAY <%{F(a|b)}>",
         {{"F", TYPE_UINT, 3, 3, le(1, 3)}},
         "Warning: SomeEvent: <>\n"},
        {"a percent without a brace is literal", "DISPLAY 100% %{SIZE:d}", kAddrSize, "Warning: SomeEvent: 100% 4\n"},
        {"an unclosed placeholder ends the text", "DISPLAY x %{SIZE:d", kAddrSize, "Warning: SomeEvent: x 4\n"},
        {"a line break, and a double one ends the display",
         "DISPLAY one\ntwo\n\nthree",
         {},
         "Warning: SomeEvent: one\ntwo\n"},
        {"signed 1-byte -1", "DISPLAY %{S}", {{"S", TYPE_INT, 1, 1, le(0xFF, 1)}}, "Warning: SomeEvent: 0xff\n"},
        {"signed decimal prints unsigned",
         "DISPLAY %{S:d}",
         {{"S", TYPE_INT, 2, 2, le(0xFFFF, 2)}},
         "Warning: SomeEvent: 65535\n"},
        {"booleans",
         "DISPLAY %{A} %{B} %{C}",
         {{"A", TYPE_BOOL, 1, 1, le(0, 1)}, {"B", TYPE_BOOL, 1, 1, le(1, 1)}, {"C", TYPE_BOOL, 1, 1, le(7, 1)}},
         "Warning: SomeEvent: N Y ?7\n"},
        {"enumerations by name, unknown value, and numeric with x",
         "DISPLAY %{E} %{G} %{E:x}",
         {{"E", TYPE_ENUM, 1, 1, le(2, 1), {{1, "ONE"}, {2, "TWO"}}}, {"G", TYPE_ENUM, 2, 2, le(9, 2), {{1, "ONE"}}}},
         "Warning: SomeEvent: TWO ?9 0x02\n"},
        {"strings of variable and fixed size",
         "DISPLAY %{S} %{T}",
         {{"S", TYPE_STRING, 0, 16, text("hello")}, {"T", TYPE_STRING, 3, 3, text("abc", false)}},
         "Warning: SomeEvent: \"hello\" \"abc\"\n"},
        {"a string of stored length 0 prints two quotes and reads nothing",
         "DISPLAY %{S}",
         {{"S", TYPE_STRING, 0, 16, {}}},
         "Warning: SomeEvent: \"\"\n"},
        {"floating point is unsupported",
         "DISPLAY %{F}",
         {{"F", TYPE_FLOAT, 8, 8, le(0, 8)}},
         "Warning: SomeEvent: Yet unsupported type.\n"},
        {"integers of variable size: bytes last to first and the length",
         "DISPLAY %{V}",
         {{"V", TYPE_UINT, 0, 8, {0x01, 0x02, 0x03}}},
         "Warning: SomeEvent: 0x030201:3\n"},
        {"integers of an odd size",
         "DISPLAY %{V}",
         {{"V", TYPE_UINT, 3, 3, {0x01, 0x02, 0x03}}},
         "Warning: SomeEvent: 0x030201:3\n"},
        // What has no meaning produces no text rather than an overflow.
        {"a name of 128 characters",
         "DISPLAY <%{" + std::string(128, 'N') + "}>",
         {{std::string(128, 'N'), TYPE_UINT, 1, 1, le(1, 1)}},
         "Warning: SomeEvent: <>\n"},
        {"a slice with l > h + 1",
         "DISPLAY <%{F[2:5]}>",
         {{"F", TYPE_UINT, 4, 4, le(1, 4)}},
         "Warning: SomeEvent: <>\n"},
        {"a bit beyond the field's width",
         "DISPLAY <%{F[8]}>",
         {{"F", TYPE_UINT, 1, 1, le(1, 1)}},
         "Warning: SomeEvent: <>\n"},
        {"a bit beyond 64", "DISPLAY <%{F[99:64]}>", {{"F", TYPE_UINT, 8, 8, le(1, 8)}}, "Warning: SomeEvent: <>\n"},
        {"an empty slice (l = h + 1) reads nothing",
         "DISPLAY <%{F[3:4]}>",
         {{"F", TYPE_UINT, 1, 1, le(0xFF, 1)}},
         "Warning: SomeEvent: <0x00>\n"},
    };
}

TEST(MessageTemplate, DisplayAndDefaultFormats)
{
    for (const Case& c : displayCases()) {
        Rendering r("ArchMsg.Warning.SomeEvent", c.description, c.fields);
        EXPECT_EQ(r.render(), c.expected) << c.what;
        EXPECT_EQ(r.render(), c.expected) << c.what << " (second rendering)";
    }
}

TEST(MessageTemplate, NameOf127CharactersStillWorks)
{
    const std::string name(127, 'N');
    Rendering r("ArchMsg.Warning.E", "DISPLAY <%{" + name + ":d}>", {{name, TYPE_UINT, 1, 1, le(9, 1)}});
    EXPECT_EQ(r.render(), "Warning: E: <9>\n");
}

TEST(MessageTemplate, PrefixesAndSupplementalIndentation)
{
    struct P {
        const char* source;
        const char* display;
        const char* description;
        const char* expected;
    } cases[] = {
        {"ArchMsg.Warning.SomeEvent", "cpu1.", "DISPLAY x", "Warning: cpu1.SomeEvent: x\n"},
        {"ArchMsg.Info", "", "DISPLAY x", "Info: : x\n"},
        {"ArchMsg.Warning.SomeEvent#1", "cpu1.", "DISPLAY first\nsecond", "    first\n    second\n"},
        {"ArchMsg.Warning.SomeEvent#1", "", "plain\ntext", "    plain\ntext\n"},
    };
    for (const P& c : cases) {
        Rendering r(c.source, c.description, {}, c.display);
        EXPECT_EQ(r.render(), c.expected) << c.source;
    }
}

TEST(MessageTemplate, InlinePlaceholdersReserveTheirDigits)
{
    Rendering r(
        "ArchMsg.Warning.E", "DISPLAY %{A}-%{B:d}-%{C}",
        {{"A", TYPE_UINT, 2, 2, le(0xBEEF, 2)}, {"B", TYPE_UINT, 1, 1, le(7, 1)}, {"C", TYPE_UINT, 1, 1, le(0xC, 1)}});
    r.render();
    const auto& t = *r.entry.messageTemplate;
    // One variable-width placeholder (B): two literal pieces.
    EXPECT_EQ(t.literalPieces().size(), 2u);
    ASSERT_EQ(t.placeholderList().size(), 3u);
    EXPECT_EQ(t.placeholderList()[0].kind, 1u);
    EXPECT_EQ(t.placeholderList()[0].width, 2u);
    EXPECT_EQ(t.placeholderList()[1].inlinePosition, -1);
    EXPECT_EQ(t.placeholderList()[1].kind, 2u);
    EXPECT_EQ(r.render(), "Warning: E: 0xbeef-7-0x0c\n");
}

} // namespace
