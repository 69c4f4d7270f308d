// Warnings of the debug-information readers reach the loader warning handler
// current when a reader was made (or when a load began), each with the section
// offset of the unit, entry or instruction that was wrong; the default handler
// prints the text unchanged.
#include "DwarfImage.h"
#include "loader/cfi/DWARFCallFrameInfoDB.h"
#include "loader/core/LoaderWarnings.h"
#include "loader/lineinfo/LineInfoDB.h"

#include "support/RunCommand.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

using namespace DebugInfoDB;
using namespace dwarf_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

class RecordingHandler final : public pyx::LoaderWarningHandler {
public:
    void warning(const pyx::LoaderWarning& w) override { seen.push_back(w); }
    std::vector<pyx::LoaderWarning> seen;
};

// unit "u" holding function "f"
Bytes UnitDies()
{
    Bytes d;
    d.uleb(kUnit).str("u").str("cc 1").u32(0x1000).u32(0x100);
    d.uleb(kFunction).str("f").u32(0x1000).u32(0x10).u8(0);
    d.u8(0);
    return d;
}

std::string Hex(uint64_t v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

TEST(DWARFWarningHandler, MalformedUnitWarningNamesTheUnitOffset)
{
    struct Case {
        const char* label;
        std::vector<uint8_t> broken; // appended after two good units
        bool quiet;
        std::string text; // with @ for the broken unit's offset
    };
    Bytes corruptLength = Unit(UnitDies());
    corruptLength.b[0] = 0xf0; // runs far past the section
    corruptLength.b[1] = 0xff;
    Bytes badVersion = Unit(UnitDies(), 7);
    const Case cases[] = {
        {"corrupt length", corruptLength.b, false,
         "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field (unit at @)\n"},
        {"unsupported version", badVersion.b, false,
         "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version 7 not supported (only versions 2 and 3 are "
         "supported) (unit at @)\n"},
        // not silenced by quiet
        {"header cut short", std::vector<uint8_t>(9, 0), true,
         "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Image im;
        im.info.raw(Unit(UnitDies()).b).raw(Unit(UnitDies()).b);
        const uint64_t brokenAt = im.info.size();
        im.info.raw(c.broken);
        RecordingHandler handler;
        CaptureStderr();
        CaptureStdout();
        {
            pyx::ScopedLoaderWarningHandler scope(&handler);
            DWARFInfoDB db;
            db.setQuiet(c.quiet);
            im.Load(db);
            EXPECT_EQ(db.root.children.size(), 2u);
        }
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(GetCapturedStderr(), "");
        ASSERT_EQ(handler.seen.size(), 1u);
        const pyx::LoaderWarning& w = handler.seen[0];
        EXPECT_TRUE(w.hasOffset);
        EXPECT_EQ(w.offset, brokenAt);
        EXPECT_EQ(w.stream, pyx::LoaderStream::Err);
        std::string expected = c.text;
        if (const size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, Hex(brokenAt));
        EXPECT_EQ(w.text, expected);
    }
}

// A unit made by the host compiler, its second unit's length corrupted: the
// warning's offset is the one the host's readelf gives that unit.
TEST(DWARFWarningHandler, CorruptedCompilerUnitNamesReadelfOffset)
{
    if (!HaveTool("gcc") || !HaveTool("objcopy") || !HaveTool("readelf"))
        GTEST_SKIP() << "needs gcc, objcopy and readelf";
    const std::string dir = ScratchDir("warning-handler-units");
    WriteFile(dir + "/a.c", "int alpha(int v) { return v + 1; }\n");
    WriteFile(dir + "/b.c", "int alpha(int); int main(void) { return alpha(2); }\n");
    int status = 0;
    Shell("gcc -g -gdwarf-4 -O0 -o " + pyxtest::shellQuote(dir + "/prog") + " " + pyxtest::shellQuote(dir + "/a.c") +
              " " + pyxtest::shellQuote(dir + "/b.c") + " 2>&1",
          &status);
    ASSERT_EQ(status, 0);
    DwarfSections s = DumpSections(dir + "/prog", dir);
    const std::string listing =
        Shell("readelf --debug-dump=info " + pyxtest::shellQuote(dir + "/prog") + " 2>/dev/null", &status);
    std::vector<uint64_t> units;
    const std::regex unitLine(R"(Compilation Unit @ offset (0x[0-9a-f]+|0):)");
    for (std::sregex_iterator it(listing.begin(), listing.end(), unitLine), end; it != end; ++it)
        units.push_back(std::stoull((*it)[1].str(), nullptr, 16));
    ASSERT_GE(units.size(), 2u);
    const uint64_t second = units[1];
    ASSERT_LT(second + 4, s.info.size());
    // 0xfffffff0: more than the section holds, not the 64-bit escape
    s.info[second] = 0xf0;
    s.info[second + 1] = s.info[second + 2] = s.info[second + 3] = 0xff;

    RecordingHandler handler;
    DWARFInfoDB db; // made before the handler is current: the load takes it
    db.setQuiet(false);
    {
        pyx::ScopedLoaderWarningHandler scope(&handler);
        db.LoadDWARF(s.info.data(), static_cast<uint32_t>(s.info.size()), s.abbrev.data(),
                     static_cast<uint32_t>(s.abbrev.size()), s.loc.data(), static_cast<uint32_t>(s.loc.size()),
                     s.str.data(), static_cast<uint32_t>(s.str.size()), s.ranges.data(),
                     static_cast<uint32_t>(s.ranges.size()), false, 8);
    }
    bool found = false;
    for (const pyx::LoaderWarning& w : handler.seen) {
        if (w.text.find("corrupt length field") == std::string::npos)
            continue;
        found = true;
        EXPECT_TRUE(w.hasOffset);
        EXPECT_EQ(w.offset, second);
        EXPECT_NE(w.text.find("(unit at " + Hex(second) + ")"), std::string::npos) << w.text;
    }
    EXPECT_TRUE(found);
}

// A database keeps its handler: a unit body read after the load (on first
// use of its children) still warns there, with the DIE's offset.
TEST(DWARFWarningHandler, LazyUnitBodyWarnsToTheKeptHandler)
{
    Bytes dies;
    dies.uleb(kUnit).str("u").str("cc 1").u32(0x1000).u32(0x100);
    const uint64_t badDie = 11 + dies.size();
    dies.uleb(60).u8(0); // an undeclared code
    Image im;
    im.info = Unit(dies);
    RecordingHandler handler;
    DWARFInfoDB* db = nullptr;
    {
        pyx::ScopedLoaderWarningHandler scope(&handler);
        db = new DWARFInfoDB;
        db->setQuiet(false);
        im.Load(*db);
    }
    EXPECT_TRUE(handler.seen.empty());
    CaptureStderr();
    db->LoadAllUnits();
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0].offset, badDie);
    EXPECT_EQ(handler.seen[0].text,
              "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x3C, ignoring rest of this compilation "
              "unit (DIE at " +
                  Hex(badDie) + ")\n");
    delete db;
}

// A value the unit cannot hold warns with the offset of its DIE.
TEST(DWARFWarningHandler, ValueCutByTheUnitEndNamesItsDie)
{
    Bytes dies;
    dies.uleb(kUnit).str("u").str("cc 1").u32(0x1000).u32(0x100);
    const uint64_t cutDie = 11 + dies.size();
    // byte_size data4 with three bytes left; read as codes they end the children
    dies.uleb(kBaseType).str("int").u8(0).u8(0).u8(0);
    Image im;
    im.info = Unit(dies);
    RecordingHandler handler;
    pyx::ScopedLoaderWarningHandler scope(&handler);
    DWARFInfoDB db;
    im.Load(db);
    db.LoadAllUnits();
    ASSERT_FALSE(handler.seen.empty());
    for (const pyx::LoaderWarning& w : handler.seen) {
        EXPECT_TRUE(w.hasOffset);
        EXPECT_EQ(w.offset, cutDie);
        EXPECT_EQ(w.text,
                  "DWARFInfoTreeNode::ReadIntValue: too few data bytes available for value of attribute "
                  "DW_AT_byte_size of tag DW_TAG_base_type for form DW_FORM_data4\n");
    }
}

// Call-frame warnings carry the FDE's entry offset, or the instruction's.
TEST(DWARFWarningHandler, CallFrameWarningsNameEntryAndInstruction)
{
    Bytes frame;
    // CIE at 0: version 1, no augmentation, factors 1 and -4, return column 8, one nop
    frame.u32(12).u32(0xffffffff).u8(1).str("").uleb(1).sleb(-4).u8(8).u8(0).u8(0).u8(0);
    const uint64_t badFde = frame.size();
    // FDE naming no CIE
    frame.u32(12).u32(0x40).u32(0x2000).u32(0x10);
    const uint64_t goodFde = frame.size();
    // FDE over [0x1000, 0x1100): advance_loc 1, then an unknown instruction
    frame.u32(14).u32(0).u32(0x1000).u32(0x100).u8(0x41).u8(0x3f);
    const uint64_t unknownAt = goodFde + 4 + 4 + 8 + 1;

    RecordingHandler handler;
    DWARFCallFrameInfoDB db;
    {
        pyx::ScopedLoaderWarningHandler scope(&handler);
        db.LoadDWARF(frame.b.data(), static_cast<uint32_t>(frame.size()), 0, 4);
    }
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0].offset, badFde);
    EXPECT_EQ(handler.seen[0].text,
              "DWARFCallFrameInfoDB::LoadDWARF: FDE entry 0 is pointing to invalid address 0x00000040\n");

    uint32_t reg = 0, offset = 0, ra = 0;
    DWARFCallFrameInfoDB::RuleTable rules;
    CaptureStderr();
    EXPECT_TRUE(db.FindRulesForAddress(0x1080, reg, offset, ra, rules));
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(handler.seen.size(), 2u);
    EXPECT_TRUE(handler.seen[1].hasOffset);
    EXPECT_EQ(handler.seen[1].offset, unknownAt);
    EXPECT_EQ(handler.seen[1].text,
              "DWARFCallFrameInfoDB::ExecuteCallFrameInstructions: warning: unknown call frame "
              "instruction 0x3F ignored\n");
}

// A COFF line entry naming an unknown file warns with the entry's offset;
// without a handler the text is printed as before.
TEST(DWARFWarningHandler, CoffLineWarningNamesTheEntry)
{
    Bytes lines;
    lines.u32(5).u16(0); // file key 5: "a.c"
    lines.u32(77).u16(0); // file key 77: unknown
    const std::string text = "LineInfoDB::LoadCOFF() error: at offset 0x0000000000000006 cannot determine source "
                             "file index for COFF file index 77\n";
    RecordingHandler handler;
    {
        pyx::ScopedLoaderWarningHandler scope(&handler);
        LineInfoDB db;
        db.registerFile("a.c", 5);
        db.LoadCOFF(lines.b.data(), static_cast<uint32_t>(lines.size()), false);
    }
    ASSERT_EQ(handler.seen.size(), 1u);
    EXPECT_EQ(handler.seen[0].stream, pyx::LoaderStream::Out);
    EXPECT_EQ(handler.seen[0].offset, 6u);
    EXPECT_EQ(handler.seen[0].text, text);

    LineInfoDB plain;
    plain.registerFile("a.c", 5);
    CaptureStdout();
    plain.LoadCOFF(lines.b.data(), static_cast<uint32_t>(lines.size()), false);
    EXPECT_EQ(GetCapturedStdout(), text);
}
