// DumpDebugLoc over the .debug_loc of a gcc build, checked entry by entry
// against readelf --debug-dump=loc.
#include "loader/dwarf/DWARFInfoDB.h"

#include "../dwarf/DwarfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace dwarf_test;

namespace {

// Compiles an optimised C program whose variables move between registers and memory, then checks
// DumpDebugLoc against readelf's listing of the same location lists. Each output is parsed by its
// own regular expression into a sequence of LocEntry, with end markers kept as entries so that
// list boundaries are compared too. Normalise rewrites readelf's expressions into the dump's
// notation and flags those that cannot be compared as text. Ranges are checked for every pair,
// expressions only where the flag allows it.
const char kSource[] = R"(
#include <stdio.h>
#include <stdlib.h>
struct P { int x; long y; };
__attribute__((noinline)) long mix(long a, long b, int c)
{
    long r = a * 3;
    for (int i = 0; i < c; ++i) { r += b ^ i; b = r >> 2; }
    printf("%ld\n", r);
    return r + b;
}
__attribute__((noinline)) int sum(const int* v, int n)
{
    int s = 0;
    for (int i = 0; i < n; ++i) s += v[i] * 7;
    return s;
}
__attribute__((noinline)) struct P make(int x) { struct P p = { x, x * 2L }; return p; }
__attribute__((noinline)) unsigned shifts(unsigned char c, short s) { return (c << 20) | (unsigned)(s * 300); }
int main(int argc, char** argv)
{
    int v[8];
    for (int i = 0; i < 8; ++i) v[i] = atoi(argv[0]) + i;
    struct P p = make(argc);
    return (int)mix(p.y, sum(v, argc), p.x) + (int)shifts((unsigned char)argc, (short)argc);
}
)";

// One parsed output line: either an address range with its expression, or an end marker, for which
// the range stays 0 and the expression empty.
struct LocEntry {
    bool endOfList = false;
    uint32_t begin = 0, end = 0;
    std::string expression;
    bool operator==(const LocEntry&) const = default;
};

// readelf's operation text in the form the dump writes it: no register names,
// no separators, hex operands of the fixed-size forms.
std::string Normalise(const std::string& text, bool& comparable)
{
    // Turns "DW_OP_reg5 (rdi)" into "DW_OP_reg5". The name has to start with a lowercase letter,
    // so a parenthesised number is left alone.
    static const std::regex registerName(R"( \([a-z][a-z0-9]*\))");
    static const std::regex fixed(R"(^(DW_OP_(const[124][us]|pick|deref_size|xderef_size|bra|skip)): (-?[0-9]+)$)");
    std::string out;
    std::stringstream in(text);
    // The semicolons are consumed here and the operations joined without them: "DW_OP_breg5 (rdi):
    // 0; DW_OP_stack_value" becomes "DW_OP_breg5: 0DW_OP_stack_value".
    for (std::string op; std::getline(in, op, ';');) {
        if (!op.empty() && op[0] == ' ')
            op.erase(0, 1);
        op = std::regex_replace(op, registerName, "");
        // The flag is only ever cleared here, so the caller has to set it to true first. One such
        // operation rules out the whole expression.
        if (op.find("GNU") != std::string::npos || op.find("entry_value") != std::string::npos ||
            op.find("implicit") != std::string::npos || op.find("parameter_ref") != std::string::npos)
            comparable = false;
        std::smatch m;
        if (std::regex_match(op, m, fixed)) {
            const long long value = std::stoll(m[3]);
            const std::string form = m[2];
            // Index 5 of "const2s" is the operand size digit, '2'. The other forms get 0 and are
            // told apart by name below.
            const char width = form.rfind("const", 0) == 0 ? form[5] : 0;
            unsigned long long bits = 0xff; // pick, deref_size, xderef_size, const1
            if (form == "bra" || form == "skip" || width == '2')
                bits = 0xffff;
            else if (width == '4')
                bits = 0xffffffffull;
            char buf[32];
            // Masking to the operand's width gives the two's complement bytes of a negative value:
            // const1s with -1 becomes ff, const2s with -2 becomes fffe.
            std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value) & bits);
            op = m[1].str() + ": " + buf;
        }
        out += op;
    }
    return out;
}

TEST(DebugLocToolchain, DumpMatchesReadelfLoc)
{
    const std::string dir = ScratchDir("loc_dump");
    WriteFile(dir + "/src.c", kSource);
    int status = 0;
    const std::string elf = dir + "/a.elf";
    // DWARF 4 keeps location lists in .debug_loc, while DWARF 5 moves them to another section.
    // Switching off location views keeps gcc's view number pairs out of the lists.
    const std::string built =
        Shell("gcc -O2 -gdwarf-4 -gno-variable-location-views -o '" + elf + "' '" + dir + "/src.c' 2>&1", &status);
    ASSERT_EQ(status, 0) << built;
    const DwarfSections s = DumpSections(elf, dir);
    ASSERT_FALSE(s.loc.empty());

    DWARFInfoDB db;
    testing::internal::CaptureStderr();
    db.LoadDWARF(s.info.data(), static_cast<uint32_t>(s.info.size()), s.abbrev.data(),
                 static_cast<uint32_t>(s.abbrev.size()), s.loc.data(), static_cast<uint32_t>(s.loc.size()),
                 s.str.data(), static_cast<uint32_t>(s.str.size()), s.ranges.data(),
                 static_cast<uint32_t>(s.ranges.size()), 0, 8);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStdout();
    db.DumpDebugLoc();
    std::fflush(stdout);
    const std::string ours = testing::internal::GetCapturedStdout();
    EXPECT_NE(ours.find("correct end of .debug_loc section reached"), std::string::npos) << ours;

    static const std::regex ourEntry(R"(^    ([0-9A-F]{8}) ([0-9A-F]{8}) len=[ 0-9]{2} expr='(.*)'$)");
    // The first column is the entry's offset in the section. It is matched but not captured, since
    // only the range and the expression are compared.
    static const std::regex theirEntry(R"(^    [0-9a-f]{8} ([0-9a-f]+) ([0-9a-f]+) \((.*)\)$)");
    std::vector<LocEntry> mine, theirs;
    std::vector<bool> comparable;
    std::istringstream a(ours);
    for (std::string line; std::getline(a, line);) {
        std::smatch m;
        if (std::regex_match(line, m, ourEntry))
            mine.push_back(LocEntry{false, static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                                    static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)), m[3]});
        else if (line.find("(end of list)") != std::string::npos)
            mine.push_back(LocEntry{true, 0, 0, ""});
    }
    std::istringstream b(Shell("readelf --debug-dump=loc '" + elf + "'"));
    for (std::string line; std::getline(b, line);) {
        std::smatch m;
        if (std::regex_match(line, m, theirEntry)) {
            bool ok = true;
            const std::string text = Normalise(m[3], ok);
            // The addresses are parsed as 64-bit values and cut to their low 32 bits, matching the
            // eight digits read from our dump.
            theirs.push_back(LocEntry{false, static_cast<uint32_t>(std::stoull(m[1], nullptr, 16)),
                                      static_cast<uint32_t>(std::stoull(m[2], nullptr, 16)), text});
            // Pushed together with each entry of theirs, end markers included, so one index serves
            // both vectors.
            comparable.push_back(ok);
        } else if (line.find("<End of list>") != std::string::npos) {
            theirs.push_back(LocEntry{true, 0, 0, ""});
            comparable.push_back(true);
        }
    }
    // Has to be fatal: the loop runs over mine and uses the same index in theirs and comparable.
    ASSERT_EQ(mine.size(), theirs.size());
    size_t compared = 0, lists = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mine[i].endOfList, theirs[i].endOfList);
        EXPECT_EQ(mine[i].begin, theirs[i].begin);
        EXPECT_EQ(mine[i].end, theirs[i].end);
        if (comparable[i]) {
            EXPECT_EQ(mine[i].expression, theirs[i].expression);
            ++compared;
        }
        // The bool adds 0 or 1, so this counts the end markers.
        lists += mine[i].endOfList;
    }
    EXPECT_GE(lists, 8u);
    // Limits how many expressions may be skipped: with 40 entries, at least 30 must have been
    // compared. End markers count as compared.
    EXPECT_GE(compared, mine.size() * 3 / 4);
}

} // namespace
