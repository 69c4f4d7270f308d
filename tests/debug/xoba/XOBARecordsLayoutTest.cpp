// The layout of every XOBA record three ways: Python ctypes from the field
// lists, gdb's view of a program built from the public headers, and the
// static_asserts of the header itself.
#include "XOBATestSupport.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace xobatest;

// Compares the record layouts that the Python peer reports with what gdb reads from a compiled
// probe and with the numbers asserted in the header. The Python result is the reference for both
// comparisons. Python and gdb output are each reduced to a Layout, so they can be compared field
// by field, in order. The header's asserts and the reference are instead flattened into maps from
// name to number. A second test runs the ptype parser on a fixed listing and needs neither gdb nor
// a compiler.
struct Field {
    std::string name;
    unsigned long offset;
    unsigned long size;
    bool operator==(const Field& o) const { return name == o.name && offset == o.offset && size == o.size; }
};

struct Layout {
    unsigned long size = 0;
    std::vector<Field> fields;
};

// Lets gtest print a mismatching field readably, for example location@8+16 for offset 8 and size
// 16.
std::ostream& operator<<(std::ostream& os, const Field& f) { return os << f.name << "@" << f.offset << "+" << f.size; }

// "<record> <size>" and "<record>.<field> <offset> <size>" lines.
std::map<std::string, Layout> pythonLayouts()
{
    // Standard error is merged into the output, so a failing script's messages would be read as
    // records. The status check is an EXPECT because ASSERT macros cannot be used in a function
    // that returns a value.
    const CommandResult r = runCommand(pyxtest::pythonPeer("xoba_records.py"));
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, Layout> out;
    std::istringstream in(r.output);
    std::string key;
    // A key without a dot is followed by one number, a key with a dot by two. "XOBAAddr_t 16" sets
    // the size to 16, and "XOBAAddr_t.address 8 8" adds the field address at offset 8 with size 8.
    while (in >> key) {
        const auto dot = key.find('.');
        if (dot == std::string::npos) {
            in >> out[key].size;
        } else {
            Field f{key.substr(dot + 1), 0, 0};
            in >> f.offset >> f.size;
            // Indexing creates the record when needed, so its size line need not come first. The
            // order of the field lines does matter, because the vectors are compared element by
            // element.
            out[key.substr(0, dot)].fields.push_back(f);
        }
    }
    return out;
}

// Reads the top-level fields of one `ptype /o` listing; nested records are
// one field each, named on their closing line.
Layout parsePtype(const std::string& text)
{
    // The column heading has no digits and the hole lines have no bar, so neither matches as a
    // field.
    static const std::regex fieldLine(R"(^/\*\s+(\d+)\s+\|\s+(\d+) \*/\s+(.*)$)");
    // Array bounds are matched outside the captured name, so "data[4];" yields data.
    static const std::regex fieldName(R"((\w+)(\[\d+\])*;$)");
    // A name is required after the brace, so the bare brace that ends the outer record does not
    // match and leaves the depth alone.
    static const std::regex closing(R"(^\s*\} (\w+);$)");
    static const std::regex total(R"(/\* total size \(bytes\):\s+(\d+) \*/)");
    Layout l;
    // 0 before the type line, 1 directly inside the record, higher inside nested ones.
    int depth = 0;
    Field pending;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (line.find("type = struct") != std::string::npos) {
            depth = 1;
        } else if (std::regex_match(line, m, fieldLine)) {
            const std::string rest = m[3];
            const bool opens = !rest.empty() && rest.back() == '{';
            // Deeper fields are skipped, which also keeps pending intact until the nested record
            // closes.
            if (depth == 1) {
                pending = Field{"", std::stoul(m[1]), std::stoul(m[2])};
                std::smatch n;
                // An opening line carries offset and size but no name yet, so it is only held in
                // pending.
                if (!opens && std::regex_search(rest, n, fieldName)) {
                    pending.name = n[1];
                    l.fields.push_back(pending);
                }
            }
            // Raised after the depth test, so the opening line itself still counts as a field of
            // the outer record.
            if (opens)
                ++depth;
        } else if (std::regex_match(line, m, closing)) {
            // Only a return to depth 1 completes a field; closing a record two levels down stops
            // at 2 and adds nothing.
            if (--depth == 1) {
                pending.name = m[1];
                l.fields.push_back(pending);
            }
        } else if (depth == 1 && std::regex_search(line, m, total)) {
            l.size = std::stoul(m[1]);
        }
    }
    return l;
}

TEST(XOBARecordsLayout, PythonGdbAndStaticAssertsAgree)
{
    ASSERT_TRUE(haveTool("gdb")) << "gdb is needed to read the compiled layout";
    ASSERT_TRUE(fs::exists("/usr/bin/python3"));
    const std::map<std::string, Layout> expected = pythonLayouts();
    // Pins the record count, since the loops below check only the records the script listed.
    ASSERT_EQ(expected.size(), 23u);

    // A program built from the public headers alone, as a C++17 client
    // would, by each compiler at hand.
    ScratchDir dir("layout");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_TRUE(makePublicIncludeTree(dir.path() / "include"));
    for (const std::string& cxx : pluginCompilers()) {
        SCOPED_TRACE(cxx);
        const std::string probe = (dir.path() / ("probe-" + cxx)).string();
        const CommandResult build = runCommand(
            cxx + " " + kStrictCpp17 + " -g -O0 -I" + pyxtest::shellQuote((dir.path() / "include").string()) + " -o " +
            pyxtest::shellQuote(probe) + " " +
            pyxtest::shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/tests/debug/hosts/xoba_record_probe.cpp"));
        ASSERT_EQ(build.status, 0) << build.output;

        std::string gdb = "gdb -batch -nx";
        // The @@ line marks where each record's listing starts. The shell's single quotes keep the
        // backslash and n intact, and gdb's echo turns them into a newline.
        for (const auto& [name, layout] : expected)
            gdb += " -ex 'echo @@" + name + "\\n' -ex 'ptype /o mdlapi::" + name + "'";
        const CommandResult listing = runCommand(gdb + " " + pyxtest::shellQuote(probe));
        ASSERT_EQ(listing.status, 0) << listing.output;

        std::map<std::string, std::string> perRecord;
        std::istringstream in(listing.output);
        std::string line, current;
        while (std::getline(in, line)) {
            if (line.rfind("@@", 0) == 0)
                current = line.substr(2);
            else if (!current.empty())
                perRecord[current] += line + "\n";
        }
        for (const auto& [name, layout] : expected) {
            SCOPED_TRACE(name);
            // A record gdb printed nothing for parses as size 0 with no fields and so fails
            // against a real layout.
            const Layout seen = parsePtype(perRecord[name]);
            EXPECT_EQ(seen.size, layout.size) << perRecord[name];
            EXPECT_EQ(seen.fields, layout.fields) << perRecord[name];
        }
    }

    // The header pins exactly these numbers: every size and every offset.
    std::ifstream header(std::string(PYX_TEST_SOURCE_DIR) + "/interfaces/xoba/XOBARecords.h");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    static const std::regex sizeAssert(R"(static_assert\(sizeof\((\w+)\) == (\d+)\);)");
    static const std::regex offsetAssert(R"(static_assert\(offsetof\((\w+), (\w+)\) == (\d+)\);)");
    std::map<std::string, unsigned long> pinned, wanted;
    for (std::sregex_iterator it(text.begin(), text.end(), sizeAssert), end; it != end; ++it)
        pinned[(*it)[1]] = std::stoul((*it)[2]);
    for (std::sregex_iterator it(text.begin(), text.end(), offsetAssert), end; it != end; ++it)
        pinned[std::string((*it)[1]) + "." + std::string((*it)[2])] = std::stoul((*it)[3]);
    for (const auto& [name, layout] : expected) {
        wanted[name] = layout.size;
        for (const Field& f : layout.fields)
            wanted[name + "." + f.name] = f.offset;
    }
    // Map equality works both ways: a missing assert fails, and so does one for a name Python does
    // not list. Field sizes are not part of this comparison.
    EXPECT_EQ(pinned, wanted);
}

// The parser itself, on a listing with a nested record and padding.
TEST(XOBARecordsLayout, PtypeParserReadsNestedRecordsAsOneField)
{
    const std::string listing = "/* offset      |    size */  type = struct mdlapi::XOBAAddrComplete_t {\n"
                                "/*      0      |       4 */    uint32_t overlay;\n"
                                "/* XXX  4-byte hole      */\n"
                                "/*      8      |      16 */    struct mdlapi::XOBAAddr_t {\n"
                                "/*      8      |       4 */        uint32_t space;\n"
                                "/* XXX  4-byte hole      */\n"
                                "/*     16      |       8 */        uint64_t address;\n"
                                "\n"
                                "                                   /* total size (bytes):   16 */\n"
                                "                               } location;\n"
                                "\n"
                                "                               /* total size (bytes):   24 */\n"
                                "                             }\n";
    // overlay covers bytes 0 to 3, location starts at 8 after the hole, and 8 + 16 gives the total
    // of 24. Neither space nor address may appear.
    const Layout l = parsePtype(listing);
    EXPECT_EQ(l.size, 24u);
    EXPECT_EQ(l.fields, (std::vector<Field>{{"overlay", 0, 4}, {"location", 8, 16}}));
}

} // namespace
