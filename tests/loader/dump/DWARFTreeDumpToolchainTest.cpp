// The dumper-like tree layout over a gcc build: the DIE header lines and the
// plain attributes that both print match readelf --debug-dump=info.
#include "loader/dwarf/DWARFInfoDB.h"

#include "../dwarf/DwarfTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace dwarf_test;

namespace {

// Builds a small C program with gcc once per DWARF version, loads its debug sections into a
// DWARFInfoDB and compares the tree it prints with readelf's listing of the same ELF. Both texts
// go through Comparable, which reduces them to header lines and a few plain attributes, so
// differences in attribute order or string notes do not count. The two resulting line lists must
// then agree index by index.
const char kSource[] = R"(
struct Pair { int first; unsigned char second; };
static const struct Pair table[2] = { { 1, 2 }, { 3, 4 } };
__attribute__((noinline)) int pick(int i) { return table[i & 1].first + table[i & 1].second; }
int main(int argc, char** argv) { (void)argv; return pick(argc); }
)";

// Per DIE: its header line, then the attributes listed, sorted (the dump has
// its own attribute order), without readelf's offsets and string notes.
std::vector<std::string> Comparable(const std::string& text)
{
    static const std::regex header(R"(^ <(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+) \((DW_TAG_\w+)\)$)");
    // The leading offset is optional, so lines with and without it both match. Group 1 includes
    // the spaces before the colon, so the padding of attribute names is compared too.
    static const std::regex attribute(
        R"(^\s+(?:<[0-9a-f]+>\s+)?(DW_AT_(name|byte_size|decl_file|decl_line|decl_column)\s*): (.*)$)");
    static const std::regex indirect(R"(^\(indirect string, offset: (0x[0-9a-f]+|0)\): )");
    std::vector<std::string> out;
    size_t dieStart = 0;
    // Sorts from the line after the current header to the end, leaving the header first. With a
    // header at index 5, the range starts at 6. The min covers the call made before anything is
    // stored, where dieStart + 1 would be past the end.
    auto sortDie = [&] { std::sort(out.begin() + static_cast<long>(std::min(dieStart + 1, out.size())), out.end()); };
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, header)) {
            if (m[3] != "0") {
                sortDie();
                dieStart = out.size();
                out.push_back(line);
            }
        } else if (std::regex_match(line, m, attribute)) {
            const std::string value = std::regex_replace(m[3].str(), indirect, "");
            // Applied to both texts alike, so an empty name counts the same as an absent one.
            if (m[2] == "name" && value.empty())
                continue;
            out.push_back(m[1].str() + ": " + value);
        }
    }
    // No header follows the last DIE, so its attributes are sorted here.
    sortDie();
    return out;
}

TEST(DWARFTreeDumpToolchain, DumperLayoutMatchesReadelfInfo)
{
    for (const char* dwarf : {"-gdwarf-2", "-gdwarf-4"}) {
        SCOPED_TRACE(dwarf);
        // Adding 2 skips "-g", so "-gdwarf-2" gives the directory name "tree_dumpdwarf-2" and each
        // version has its own files.
        const std::string dir = ScratchDir(std::string("tree_dump") + (dwarf + 2));
        WriteFile(dir + "/src.c", kSource);
        const std::string elf = dir + "/a.elf";
        int status = 0;
        const std::string built = Shell(
            std::string("gcc -O1 -gstrict-dwarf ") + dwarf + " -o '" + elf + "' '" + dir + "/src.c' 2>&1", &status);
        ASSERT_EQ(status, 0) << built;
        const DwarfSections s = DumpSections(elf, dir);
        DWARFInfoDB db;
        testing::internal::CaptureStderr();
        db.LoadDWARF(s.info.data(), static_cast<uint32_t>(s.info.size()), s.abbrev.data(),
                     static_cast<uint32_t>(s.abbrev.size()), s.loc.data(), static_cast<uint32_t>(s.loc.size()),
                     s.str.data(), static_cast<uint32_t>(s.str.size()), s.ranges.data(),
                     static_cast<uint32_t>(s.ranges.size()), 0, 8);
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStdout();
        db.DumpChildren(&db.root, 1);
        std::fflush(stdout);
        const std::vector<std::string> ours = Comparable(testing::internal::GetCapturedStdout());
        const std::vector<std::string> theirs = Comparable(Shell("readelf --debug-dump=info '" + elf + "'"));
        // Without a minimum, two empty lists would compare equal and the test would pass having
        // checked nothing.
        ASSERT_GE(theirs.size(), 20u);
        // Runs to the longer length, so a surplus line on either side is reported against
        // "(none)". The assertion stops at the first mismatch, because one missing line would
        // shift all that follow.
        for (size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
            const std::string a = i < ours.size() ? ours[i] : "(none)", b = i < theirs.size() ? theirs[i] : "(none)";
            ASSERT_EQ(a, b) << "line " << i;
        }
    }
}

} // namespace
