// Broken images made from real ones (bytes flipped, sections cut) load
// without sanitizer reports or leaks, and the fuzz target replays them.
#include "support/FuzzReplay.h"
#include "DwarfTestSupport.h"
#include "loader/dwarf/DWARFInfoDB.h"

#include "support/RunCommand.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

using namespace DebugInfoDB;
using namespace dwarf_test;

namespace {

const char kProgram[] = R"(
struct Node { struct Node* next; int value; unsigned bits : 3; };
static inline int twice(int v) { return 2 * v; }
int __attribute__((noinline)) sum(struct Node* n)
{
    int s = 0;
    for (; n; n = n->next)
        s += twice(n->value) + n->bits;
    return s;
}
int main(void) { struct Node a = {0, 3, 1}, b = {&a, 4, 2}; return sum(&b); }
)";

// Returns the DWARF sections of a freshly built kProgram, or an empty DwarfSections when gcc
// fails, which callers catch by asserting that info is not empty. The flags go to the shell
// unquoted so that several options split into words, while the paths are quoted.
DwarfSections BuildSections(const std::string& label, const std::string& flags)
{
    const std::string dir = ScratchDir(label);
    WriteFile(dir + "/prog.c", kProgram);
    int status = 0;
    Shell("gcc " + flags + " -o " + pyxtest::shellQuote(dir + "/prog") + " " + pyxtest::shellQuote(dir + "/prog.c") +
              " 2>&1",
          &status);
    if (status != 0)
        return {};
    return DumpSections(dir + "/prog", dir);
}

// Nothing returned here is checked: the point is to drive the loader and its lookups over whatever
// the bytes have become. Messages are switched on because the caller captures stderr and expects
// some.
void LoadAndWalk(const DwarfSections& s, bool byteSwap, uint32_t addressSize)
{
    DWARFInfoDB db;
    db.setQuiet(false);
    db.LoadDWARF(s.info.data(), static_cast<uint32_t>(s.info.size()), s.abbrev.data(),
                 static_cast<uint32_t>(s.abbrev.size()), s.loc.data(), static_cast<uint32_t>(s.loc.size()),
                 s.str.data(), static_cast<uint32_t>(s.str.size()), s.ranges.data(),
                 static_cast<uint32_t>(s.ranges.size()), byteSwap, addressSize);
    db.LoadAllUnits();
    for (uint64_t a : {0x0ull, 0x401000ull, 0x401130ull, 0x401140ull})
        db.FindFunctionByAddress(a);
    uint64_t v;
    int64_t sv;
    db.FindEnumeratorValue("X", v, sv);
    db.GetProducer();
    db.GetHRInfo();
}

TEST(DWARFInfoDBMalformedTest, MutatedImagesLoadCleanly)
{
    if (!HaveTool("gcc") || !HaveTool("objcopy"))
        FAIL() << "gcc or objcopy is not installed (scripts/install-deps installs them)";
    // A fixed seed makes mt19937 give the same sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(14);
    for (const char* flags : {"-gdwarf-2 -O0", "-gdwarf-4 -O2"}) {
        // Index 8 of the flags is the DWARF version digit, as in "-gdwarf-2", and gives each build
        // its own scratch directory.
        const DwarfSections clean = BuildSections(std::string("malformed_") + (flags[8] == '2' ? "2" : "4"), flags);
        ASSERT_FALSE(clean.info.empty()) << flags;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        for (int round = 0; round < 400; ++round) {
            DwarfSections s = clean;
            // The pointers lead into this round's copy, so clean stays intact for the next one.
            // Listing info three times among seven entries sends about three flips in seven to the
            // DIEs.
            std::vector<uint8_t>* targets[] = {&s.info, &s.info, &s.info, &s.abbrev, &s.loc, &s.ranges, &s.str};
            const int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) {
                std::vector<uint8_t>& t = *targets[random() % 7];
                // An empty section would make the modulus below zero.
                if (!t.empty())
                    t[random() % t.size()] = static_cast<uint8_t>(random());
            }
            // Rounds 0, 10, 20 and so on cut .debug_info, and 5, 15, 25 take .debug_abbrev
            // instead. The modulus and the halving apply from left to right, and the + 1 keeps the
            // modulus from being zero.
            if (round % 5 == 0) // cut a section short
                (round % 2 ? s.abbrev : s.info).resize(random() % (clean.info.size() + 1) / 2);
            // Byte order and address size are also set against the image in some rounds: round 7
            // swaps bytes, round 3 claims 4-byte addresses and round 21 does both.
            LoadAndWalk(s, round % 7 == 0, round % 3 == 0 ? 4 : 8);
        }
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty()); // the broken images were reported
    }
}

TEST(DWARFInfoDBMalformedTest, FuzzTargetReplaysRealImages)
{
    if (pyxtest::fuzzTargetPath("fuzz_dwarf_units").empty())
        FAIL() << "fuzz target fuzz_dwarf_units is not built (ninja fuzz_targets)";
    const DwarfSections s = BuildSections("fuzz_seed", "-gdwarf-4 -O2");
    ASSERT_FALSE(s.info.empty());
    // flags, four 16-bit lengths, the sections, then .debug_info
    std::string seed(1, '\x02');
    // Each length is written low byte first in two bytes, so 0x1234 becomes 34 12, and the
    // assertion keeps it within that field. The info section gets no length because it takes the
    // rest of the input.
    for (const auto* section : {&s.abbrev, &s.loc, &s.str, &s.ranges}) {
        ASSERT_LT(section->size(), 0x10000u);
        seed += static_cast<char>(section->size() & 0xff);
        seed += static_cast<char>(section->size() >> 8);
    }
    for (const auto* section : {&s.abbrev, &s.loc, &s.str, &s.ranges, &s.info})
        seed.append(section->begin(), section->end());
    // Besides the whole seed, one input loses the last 7 bytes of .debug_info and one keeps 12
    // bytes: the 9 bytes of flags and lengths, then 3 bytes of section data, fewer than the
    // lengths promise.
    const std::vector<std::string> inputs{seed, seed.substr(0, seed.size() - 7), seed.substr(0, 12)};
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget("fuzz_dwarf_units", inputs);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
}

} // namespace
