// Trees loaded from executables that the host toolchain builds, compared
// with llvm-dwarfdump (DIEs) and addr2line (functions by address).
#include "DwarfTestSupport.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/core/ObjectLoader.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/dwarf/DWARFNames.h"
#include "loader/formats/elf/ElfDebugInfoRootSink.h"
#include "loader/formats/elf/ObjectLoaderFormatSpecificLoaderELFType.h"

#include "support/RunCommand.h"
#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace DebugInfoDB;
using namespace dwarf_test;

namespace {

// Freestanding, so that it builds for a bare target as well.
const char kProgram[] = R"(
enum Colour { RED, GREEN = 5, BLUE = 200 };
typedef unsigned char u8;
struct Point { int x; int y; };
struct Shape {
    struct Point corner[2];
    union { long wide; u8 bytes[8]; } tag;
    unsigned flag : 3;
    unsigned mode : 5;
    enum Colour colour;
    const volatile struct Shape* next;
    int (*callback)(int, ...);
    char name[3][4];
};
volatile int sink;
static struct Shape shapes[4];

static inline int square(int v) { return v * v; }

static int __attribute__((noinline)) area(const struct Shape* s)
{
    int w = s->corner[1].x - s->corner[0].x;
    int h = s->corner[1].y - s->corner[0].y;
    {
        int local = square(w) + square(h);
        sink = local;
    }
    return w * h;
}

int __attribute__((noinline)) walk(int n)
{
    int total = 0;
    for (int i = 0; i < n && i < 4; ++i) {
        shapes[i].corner[1].x = i * 3;
        shapes[i].corner[1].y = square(i) + 1;
        shapes[i].colour = (enum Colour)(i % 2 ? GREEN : BLUE);
        total += area(&shapes[i]);
        if (total > 1000)
            sink = total;
    }
    return total;
}

int __attribute__((cold, noinline)) rarely(int v)
{
    return v > 3 ? walk(v - 1) : square(v);
}

int main(void)
{
    int r = walk(sink + 4);
    if (r < 0)
        r = rarely(r);
    return r + EXTRA;
}
)";

// Second unit for the link-time build: calls across units get inlined.
const char kSecond[] = R"(
int __attribute__((noinline)) twice(int v) { return v * 2; }
int helper(int v) { return twice(v) + 1; }
)";

// What the dump says about one DIE. The two has flags keep a missing attribute apart from an empty
// name or an offset of 0, and the first member of a structure really does have offset 0.
struct Die {
    uint32_t offset = 0;
    int depth = 0;
    std::string tag;
    bool hasName = false;
    std::string name;
    bool hasMemberOffset = false;
    uint64_t memberOffset = 0;
};

// Text after "key" up to the next blank; empty when key is absent.
std::string After(const std::string& line, const std::string& key)
{
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    // When no delimiter follows, find_first_of gives npos and the count becomes large enough to
    // take the rest of the line. A comma is no delimiter: "version = 0x0004, ..." yields
    // "0x0004,", and stoi stops at the comma.
    const size_t from = at + key.size();
    return line.substr(from, line.find_first_of(" )\t", from) - from);
}

// Value of an attribute line "   DW_AT_x<TAB>(value)"; false for other lines.
bool AttributeValue(const std::string& line, const std::string& attribute, std::string& value)
{
    const size_t at = line.find_first_not_of(' ');
    // Comparing the tab together with the name rejects longer attribute names that begin the same
    // way.
    if (at == std::string::npos || line.compare(at, attribute.size() + 1, attribute + "\t") != 0)
        return false;
    const size_t open = line.find('(', at);
    if (open == std::string::npos || line.back() != ')')
        return false;
    // Only the first opening and the last closing bracket go, so brackets inside a value survive.
    // For a name, what remains is the text still in its quotes.
    value = line.substr(open + 1, line.size() - open - 2);
    return true;
}

// A quoted string as llvm-dwarfdump prints it, without its quotes: it escapes
// backslash, tab, newline and the quote, and writes other bytes that are not
// printable ASCII (those of a UTF-8 path too) as three octal digits.
std::string Unescaped(const std::string& quoted)
{
    std::string out;
    const std::string s = quoted.substr(1, quoted.size() - 2);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
        } else if (s[i + 1] == 't' || s[i + 1] == 'n') {
            // The increment moves onto the letter after the backslash, and the loop's own step
            // then passes it.
            out += s[++i] == 't' ? '\t' : '\n';
        } else if (i + 3 < s.size() && s.find_first_not_of("01234567", i + 1) >= i + 4) {
            // Three octal digits make one byte: \303 gives 195, or 0xC3. The condition above also
            // holds when find_first_not_of returns npos, that is, when only octal digits are left
            // in the string.
            out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            // Any other escaped character stands for itself, which covers the backslash and the
            // quote. A lone backslash at the very end was already copied by the first branch.
            out += s[++i];
        }
    }
    return out;
}

// The DIEs of `llvm-dwarfdump --debug-info`, NULL entries left out.
std::vector<Die> ParseDwarfdump(const std::string& text, std::vector<int>& versions)
{
    std::vector<Die> dies;
    std::istringstream in(text);
    std::string line, value;
    bool inNull = false;
    while (std::getline(in, line)) {
        if (line.find("Compile Unit: ") != std::string::npos) {
            // The version is printed in hexadecimal. One entry is added per unit header, so the
            // length of versions is also the number of units.
            versions.push_back(std::stoi(After(line, "version = "), nullptr, 16));
        } else if (line.size() > 12 && line.compare(0, 2, "0x") == 0 && line[10] == ':') {
            // A DIE line starts with "0x", eight digits and a colon at index 10. The tag begins at
            // column 12 for a unit and two columns further right per level, so column 16 gives (16
            // - 11 - 1) / 2 = 2.
            const size_t tagAt = line.find_first_not_of(' ', 11);
            const std::string tag = line.substr(tagAt);
            inNull = tag == "NULL";
            if (!inNull) {
                Die d;
                d.offset = static_cast<uint32_t>(std::stoul(line.substr(2, 8), nullptr, 16));
                d.depth = static_cast<int>((tagAt - 11 - 1) / 2);
                d.tag = tag;
                dies.push_back(d);
            }
        } else if (!inNull && !dies.empty() && AttributeValue(line, "DW_AT_name", value)) {
            // Attribute lines follow their DIE, so they belong to the last one stored.
            dies.back().hasName = true;
            dies.back().name = Unescaped(value);
        } else if (!inNull && !dies.empty() && AttributeValue(line, "DW_AT_data_member_location", value)) {
            // The offset may be written as a location expression instead of a plain number.
            // Cutting the 18 characters of the operator and its blank turns "DW_OP_plus_uconst
            // 0x8" into "0x8"; a value that then has no 0x prefix is not recorded.
            if (value.rfind("DW_OP_plus_uconst ", 0) == 0)
                value = value.substr(18);
            if (value.rfind("0x", 0) == 0) {
                dies.back().hasMemberOffset = true;
                dies.back().memberOffset = std::stoull(value, nullptr, 16);
            }
        }
    }
    return dies;
}

// Appends a node before its children, which is the order in which the dump lists DIEs, so the two
// lists can be compared index by index. GetChildren also reads a unit's body if that has not
// happened yet.
void CollectOurs(DWARFInfoTreeNode* node, int depth, std::vector<std::pair<DWARFInfoTreeNode*, int>>& out)
{
    out.emplace_back(node, depth);
    for (const auto& child : node->GetChildren())
        CollectOurs(child.get(), depth + 1, out);
}

// One compiler invocation and what the loader must be told about its result. version is what the
// dump has to confirm, byteSwap and addressSize go to LoadDWARF, and expectRefAddr demands at
// least one reference of the FORM_ref_addr kind.
struct Build {
    const char* label;
    std::string command; // {src} {src2} {out} are replaced
    int version;
    bool byteSwap;
    uint32_t addressSize;
    bool expectRefAddr;
};

// GoogleTest finds this overload by argument lookup and prints the label; without it a failure
// would show the parameter as raw bytes.
void PrintTo(const Build& b, std::ostream* os) { *os << b.label; }

// Replaces until no key is left, so a value must not contain its own key or the loop would not
// end. "{src}" does not match inside "{src2}" because of the closing brace.
std::string Expand(std::string s, const std::map<std::string, std::string>& vars)
{
    for (const auto& [key, value] : vars)
        for (size_t at; (at = s.find(key)) != std::string::npos;)
            s.replace(at, key.size(), value);
    return s;
}

// Each test gets a new fixture, which builds the program and loads only the unit headers. The
// bodies are left unread, so a test can check lazy loading or let a lookup trigger it.
class ToolchainTest : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // the tools, the executable and the loaded sections.
        for (const char* tool :
             {"gcc", "clang", "ld.lld", "llvm-dwarfdump", "addr2line", "objcopy", "readelf", "objdump"})
            if (!HaveTool(tool))
                FAIL() << tool << " is not installed (scripts/install-deps installs it)";
        const Build& b = GetParam();
        // ctest runs the tests of one build in parallel: one directory each
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test name carries the parameter after a slash, as in
        // "TreeMatchesDwarfdump/gcc_dwarf2_O0". Cutting there keeps the slash out of the path, and
        // the label already names the build.
        dir = ScratchDir(std::string(b.label) + "_" + test.substr(0, test.find('/')));
        WriteFile(dir + "/prog.c", kProgram);
        WriteFile(dir + "/second.c", kSecond);
        exe = dir + "/prog";
        int status = 0;
        const std::string log = Shell(Expand(b.command,
                                             {{"{src}", pyxtest::shellQuote(dir + "/prog.c")},
                                              {"{src2}", pyxtest::shellQuote(dir + "/second.c")},
                                              {"{out}", pyxtest::shellQuote(exe)}}) +
                                          " 2>&1",
                                      &status);
        ASSERT_EQ(status, 0) << log;
        sections = DumpSections(exe, dir);
        ASSERT_FALSE(sections.info.empty());
        db.LoadDWARF(sections.info.data(), static_cast<uint32_t>(sections.info.size()), sections.abbrev.data(),
                     static_cast<uint32_t>(sections.abbrev.size()), sections.loc.data(),
                     static_cast<uint32_t>(sections.loc.size()), sections.str.data(),
                     static_cast<uint32_t>(sections.str.size()), sections.ranges.data(),
                     static_cast<uint32_t>(sections.ranges.size()), b.byteSwap, b.addressSize);
    }

    std::string dir, exe;
    DwarfSections sections;
    // Members are destroyed in reverse order, so the database goes before the section bytes it was
    // loaded from. Declaring it above sections would reverse that.
    DWARFInfoDB db;
};

TEST_P(ToolchainTest, TreeMatchesDwarfdump)
{
    std::vector<int> versions;
    const std::vector<Die> expected = ParseDwarfdump(Shell("llvm-dwarfdump --debug-info '" + exe + "'"), versions);
    ASSERT_FALSE(versions.empty());
    for (int v : versions)
        EXPECT_EQ(v, GetParam().version) << "the fixture must name its DWARF version";

    EXPECT_EQ(db.unitsTotal, versions.size());
    // Load must have counted the units without reading a single body; LoadAllUnits then brings the
    // two numbers together.
    EXPECT_EQ(db.unitsLoaded, 0u);
    db.LoadAllUnits();
    EXPECT_EQ(db.unitsLoaded, versions.size());

    std::vector<std::pair<DWARFInfoTreeNode*, int>> ours;
    for (const auto& unit : db.root.GetChildren())
        CollectOurs(unit.get(), 0, ours);
    // This has to be a fatal assertion, since the loop uses one index for both lists.
    ASSERT_EQ(ours.size(), expected.size());
    size_t members = 0, refAddr = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const DWARFInfoTreeNode* node = ours[i].first;
        const Die& want = expected[i];
        SCOPED_TRACE(::testing::Message() << "DIE at 0x" << std::hex << want.offset);
        // Fatal as well: once the offsets differ the lists are out of step, and each later
        // comparison would fail for no reason of its own.
        ASSERT_EQ(node->offset, want.offset);
        EXPECT_EQ(ours[i].second, want.depth);
        const std::string tagName = vq::dwarfTagName(static_cast<int32_t>(node->tag));
        // Tags from the vendor range come back from dwarfTagName as a name built on lo_user, which
        // can't equal the name the dump prints, so the tag comparison is left out for them.
        if (tagName.find("lo_user") == std::string::npos) {
            EXPECT_EQ(tagName, want.tag);
        }
        EXPECT_EQ(std::string(node->name), want.hasName ? want.name : "");
        // A loaded tree keeps no spare room in its lists.
        EXPECT_EQ(node->children.capacity(), node->children.size());
        EXPECT_EQ(node->ranges.capacity(), node->ranges.size());
        EXPECT_EQ(node->GetLocation().capacity(), node->GetLocation().size());
        uint64_t memberOffset = 0;
        // The return value tells whether the DIE has a usable member offset, and the number comes
        // back through the argument. Both are checked, so an offset of 0 is not mistaken for a
        // missing one.
        EXPECT_EQ(node->GetDataMemberOffset(memberOffset), want.hasMemberOffset);
        if (want.hasMemberOffset) {
            EXPECT_EQ(memberOffset, want.memberOffset);
            ++members;
        }
        if (node->flags & kFlagRefAddr) {
            ++refAddr;
            EXPECT_TRUE(node->abstractOrigin || node->type) << "a ref_addr reference was left unresolved";
        }
    }
    // Guards against a comparison that passes because the parser found no offsets: Point has two
    // members and Shape eight.
    EXPECT_GT(members, 8u);
    if (GetParam().expectRefAddr) {
        EXPECT_GT(refAddr, 0u);
    }
}

TEST_P(ToolchainTest, FunctionsByAddressMatchAddr2line)
{
    // Without a symbol table addr2line names only what the DWARF tree names.
    const std::string stripped = exe + ".nosym";
    int status = 0;
    Shell("objcopy " + ObjcopyFormat(exe) + "--strip-all --keep-section='.debug*' '" + exe + "' '" + stripped + "'",
          &status);
    ASSERT_EQ(status, 0);
    const std::string headers = Shell("objdump -h '" + exe + "'");
    // " 13 .text         0000011c  0000000000001040 ..."
    std::istringstream lines(headers);
    std::string line;
    uint64_t size = 0, start = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, name, sizeText, vma;
        // Only lines with at least four fields and the exact name .text count, which passes over
        // the headings and the flag lines. Size and address are printed in hexadecimal without a
        // prefix.
        if (fields >> index >> name >> sizeText >> vma && name == ".text") {
            size = std::stoull(sizeText, nullptr, 16);
            start = std::stoull(vma, nullptr, 16);
        }
    }
    ASSERT_GT(size, 0u);
    std::string addresses;
    // One query per byte of .text, including bytes inside an instruction, so both ends of each
    // function's range are tested.
    for (uint64_t a = start; a < start + size; ++a)
        addresses += "0x" +
            [](uint64_t v) {
                std::ostringstream o;
                o << std::hex << v;
                return o.str();
            }(a) +
            "\n";
    WriteFile(dir + "/addresses.txt", addresses);
    const std::string out = Shell("addr2line -a -f -i -e '" + stripped + "' < '" + dir + "/addresses.txt'", &status);
    ASSERT_EQ(status, 0);

    std::istringstream in(out);
    std::vector<std::pair<uint64_t, std::string>> innermost;
    bool wantFunction = false;
    // With -a, -f and -i each answer is the address, then pairs of function and source line from
    // the innermost inlined function outwards. Only the line right after the address is kept; the
    // source line and the callers are passed over.
    while (std::getline(in, line)) {
        if (line.rfind("0x", 0) == 0) {
            innermost.emplace_back(std::stoull(line, nullptr, 16), "");
            wantFunction = true;
        } else if (wantFunction) {
            innermost.back().second = line;
            wantFunction = false;
        }
    }
    // One answer is required per query, otherwise addresses and functions could have been paired
    // wrongly.
    ASSERT_EQ(innermost.size(), size);
    size_t named = 0;
    for (const auto& [address, function] : innermost) {
        DWARFInfoTreeNode* found = db.FindFunctionByAddress(address);
        const std::string ours = found ? found->GetName() : "??";
        EXPECT_EQ(ours, function) << "at 0x" << std::hex << address;
        named += found != nullptr;
    }
    EXPECT_GT(named, size / 4);
}

// EXTRA is added to main's return value, and 0 leaves it alone. The link-time build does not use
// this prefix because it sets EXTRA to a call.
const std::string kGccHost = "gcc -DEXTRA=0 -fno-pie -no-pie ";
// There are no libraries or start files for this target, hence the freestanding build with main as
// the entry point. It supplies the big-endian, 4-byte-address images, which are loaded with
// byteSwap set.
const std::string kClangPpc = "clang --target=powerpc-unknown-linux-gnu -ffreestanding -nostdlib -fuse-ld=lld "
                              "-Wl,-e,main -DEXTRA=0 ";

// In the link-time build, -Dmain turns "int main(void)" into "int helper(int); int main(void)",
// which declares the function that EXTRA calls in the second source. In the one_text build,
// -Dcold=noinline removes the cold attribute. The labels become test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Builds, ToolchainTest,
    ::testing::Values(Build{"gcc_dwarf2_O0", kGccHost + "-gdwarf-2 -O0 -o {out} {src}", 2, false, 8, false},
                      Build{"gcc_dwarf2_O2", kGccHost + "-gdwarf-2 -O2 -o {out} {src}", 2, false, 8, false},
                      Build{"gcc_dwarf3_O0", kGccHost + "-gdwarf-3 -O0 -o {out} {src}", 3, false, 8, false},
                      Build{"gcc_dwarf3_O2", kGccHost + "-gdwarf-3 -O2 -o {out} {src}", 3, false, 8, false},
                      Build{"gcc_dwarf4_O0", kGccHost + "-gdwarf-4 -O0 -o {out} {src}", 4, false, 8, false},
                      Build{"gcc_dwarf4_O2", kGccHost + "-gdwarf-4 -O2 -o {out} {src}", 4, false, 8, false},
                      // One text range: the unit has a low_pc, and the range lists of its inlined
                      // subroutines and blocks count from it (their entries are offsets from it).
                      Build{"gcc_dwarf4_O2_one_text",
                            kGccHost + "-gdwarf-4 -O2 -fno-reorder-functions -Dcold=noinline -o {out} {src}", 4, false,
                            8, false},
                      Build{"gcc_dwarf4_O2_lto",
                            "gcc -fno-pie -no-pie -gdwarf-4 -O2 -flto -DEXTRA='helper(r)' "
                            "-Dmain='helper(int); int main' -o {out} {src} {src2}",
                            4, false, 8, true},
                      Build{"clang_ppc32be_dwarf4_O0", kClangPpc + "-gdwarf-4 -O0 -o {out} {src}", 4, true, 4, false},
                      Build{"clang_ppc32be_dwarf4_O2", kClangPpc + "-gdwarf-4 -O2 -o {out} {src}", 4, true, 4, false}),
    [](const ::testing::TestParamInfo<Build>& p) { return std::string(p.param.label); });

TEST(DwarfFiveTest, UnitsOfTheCompilersDefaultAreSkipped)
{
    if (!HaveTool("gcc") || !HaveTool("objcopy"))
        FAIL() << "gcc or objcopy is not installed (scripts/install-deps installs them)";
    const std::string dir = ScratchDir("gcc_default_dwarf5");
    WriteFile(dir + "/prog.c", kProgram);
    int status = 0;
    Shell("gcc -DEXTRA=0 -g -O1 -o " + pyxtest::shellQuote(dir + "/prog") + " " + pyxtest::shellQuote(dir + "/prog.c"),
          &status);
    ASSERT_EQ(status, 0);
    // The dump confirms that the compiler's default really is version 5. Otherwise the messages
    // expected below would have no cause.
    std::vector<int> versions;
    ParseDwarfdump(Shell("llvm-dwarfdump --debug-info " + pyxtest::shellQuote(dir + "/prog")), versions);
    ASSERT_FALSE(versions.empty());
    for (int v : versions)
        EXPECT_EQ(v, 5);
    const DwarfSections s = DumpSections(dir + "/prog", dir);
    DWARFInfoDB db;
    db.setQuiet(false);
    testing::internal::CaptureStderr();
    db.LoadDWARF(s.info.data(), static_cast<uint32_t>(s.info.size()), s.abbrev.data(),
                 static_cast<uint32_t>(s.abbrev.size()), nullptr, 0, s.str.data(), static_cast<uint32_t>(s.str.size()),
                 nullptr, 0, false, 8);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(db.root.children.empty());
    EXPECT_EQ(db.unitsTotal, 0u);
    // One line per unit, naming the unit's offset (the headers' own lengths).
    std::string expected;
    // The expected offsets come from the section bytes and not from the loader, so a wrong step
    // from unit to unit would show up in the text.
    size_t at = 0;
    for (size_t i = 0; i < versions.size(); ++i) {
        char where[32];
        std::snprintf(where, sizeof where, " (unit at 0x%zx)\n", at);
        expected += std::string("DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version 5 not supported (only "
                                "versions 2 and 3 are supported)") +
            where;
        // The length field does not count its own 4 bytes: a length of 36 puts the next unit 40
        // bytes further on. The top byte is widened before its shift, because shifting it by 24 as
        // an int could reach the sign bit.
        at += 4 + (s.info[at] | s.info[at + 1] << 8 | s.info[at + 2] << 16 | static_cast<size_t>(s.info[at + 3]) << 24);
    }
    EXPECT_EQ(err, expected);
}

// Class declarations make the densest trees compilers write: a declared
// method's parameter is a DIE of five bytes (its code and a type) and a node
// of 176. 400 classes of 30 methods of 20 parameters (a 2 MB program), read
// through the ELF loader as a debugger reads them, load whole, with every DIE
// that llvm-dwarfdump lists and no word of a spent budget, whose node
// charges once cut a third of them.
TEST(DeclarationTreesTest, ClassesOfManyMethodDeclarationsLoadWhole)
{
    for (const char* tool : {"g++", "llvm-dwarfdump"})
        if (!HaveTool(tool))
            FAIL() << tool << " is not installed (scripts/install-deps installs it)";
    const std::string dir = ScratchDir("class_declarations");
    std::string source;
    std::string parameters = "int";
    // The list starts with one int and gains 19, which gives the 20 parameters.
    for (int p = 1; p < 20; ++p)
        parameters += ", int";
    for (int c = 0; c < 400; ++c) {
        source += "struct C" + std::to_string(c) + " {\n";
        for (int m = 0; m < 30; ++m)
            source += "    int m" + std::to_string(m) + "(" + parameters + ");\n";
        // The function reads a member through a pointer to the class, so each class is used in the
        // program and its full declaration belongs in the debug information.
        source += "    int v;\n};\nint use" + std::to_string(c) + "(C" + std::to_string(c) + "* p) { return p->v; }\n";
    }
    source += "int main() { return 0; }\n";
    WriteFile(dir + "/decl.cpp", source);
    const std::string exe = dir + "/decl";
    int status = 0;
    const std::string log = Shell("g++ -O0 -gdwarf-4 -o " + pyxtest::shellQuote(exe) + " " +
                                      pyxtest::shellQuote(dir + "/decl.cpp") + " 2>&1",
                                  &status);
    ASSERT_EQ(status, 0) << log;
    // Counts the lines that carry a tag after the offset, which leaves out NULL entries and
    // attribute lines. CollectOurs makes no node for a NULL entry either, so the two totals are
    // comparable.
    const uint64_t dies =
        std::stoull(Shell("llvm-dwarfdump --debug-info " + pyxtest::shellQuote(exe) + " | grep -c ': *DW_TAG_'"));
    // The parameters alone make 400 * 30 * 20 = 240,000 DIEs, and the methods with their implicit
    // object parameters add 24,000. A lower count would mean that the program no longer puts the
    // intended load on the reader.
    ASSERT_GT(dies, 250000u);

    // Joins the warning texts into one string, so a single search covers both loadFile and the
    // later reading of the bodies.
    struct Warnings : pyx::LoaderWarningHandler {
        std::string texts;
        void warning(const pyx::LoaderWarning& w) override { texts += w.text; }
    } warnings;
    DebugInfoRoot root;
    ElfDebugInfoRootSink sink(root);
    ObjectLoader loader(nullptr, nullptr);
    loader.setWarningHandler(&warnings);
    // The sink has to be attached before loadFile, as it is the link through which the debug
    // information reaches root.
    static_cast<ObjectLoaderFormatSpecificLoaderELFType*>(loader.findFormatSpecificLoader("ELF"))->setDebugInfo(&sink);
    ASSERT_NO_THROW(loader.loadFile(exe));
    {
        // The bodies are read here, outside loadFile, so the handler is installed again for this
        // scope. Without it a warning about a spent budget could miss the string searched below.
        const pyx::ScopedLoaderWarningHandler scope(&warnings);
        root.dwarfInfo->LoadAllUnits();
    }
    std::vector<std::pair<DWARFInfoTreeNode*, int>> ours;
    for (const auto& unit : root.dwarfInfo->root.GetChildren())
        CollectOurs(unit.get(), 0, ours);
    EXPECT_EQ(ours.size(), dies);
    // The equal counts show that nothing was cut, and this check that nothing was reported as cut.
    // The failure text is limited to 2000 characters because the warnings could be long.
    EXPECT_EQ(warnings.texts.find("used its budget"), std::string::npos) << warnings.texts.substr(0, 2000);
}

} // namespace
