// Unit loading from hand-made images: headers, abbreviations, lazy bodies,
// references, relocation, statistics and the messages for broken input.
#include "DwarfImage.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

using namespace DebugInfoDB;
using namespace dwarf_test;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// unit "u" [0x1000, 0x1100) holding function "f" [0x1000, 0x1010)
Bytes SmallUnitDies(const char* producer = "cc 1")
{
    Bytes d;
    // With the default producer the DIEs take 29 bytes: 16 for the unit, 11 for the function and 2
    // terminators. The 11-byte header brings the whole unit to 40, which is why the tests below
    // expect a second unit at 0x28.
    d.uleb(kUnit).str("u").str(producer).u32(0x1000).u32(0x100);
    d.uleb(kFunction).str("f").u32(0x1000).u32(0x10);
    d.u8(0); // end of f's children
    d.u8(0); // end of the unit's children
    return d;
}

// A 32-bit DWARF unit header of these versions takes 11 bytes: length 4, version 2, abbreviation
// offset 4 and address size 1. Ten bytes are one short. The message is expected although quiet was
// never switched off here.
TEST(DWARFInfoDBTest, TenByteInfoGivesInsufficientData)
{
    Image im;
    im.info.raw(std::vector<uint8_t>(10, 0));
    DWARFInfoDB db;
    CaptureStderr();
    im.Load(db);
    EXPECT_EQ(GetCapturedStderr(), "DWARFInfoDB::LoadDWARF: insufficient data for compilation unit header\n");
    EXPECT_TRUE(db.root.children.empty());
}

// The length field has the same place in the skipped unit, so the loader can step over it without
// understanding the rest. Only the accepted unit gets a node and counts in unitsTotal.
TEST(DWARFInfoDBTest, VersionFiveIsSkippedAndTheNextUnitLoads)
{
    Image im;
    im.info.raw(Unit(SmallUnitDies(), 5).b).raw(Unit(SmallUnitDies(), 4).b);
    DWARFInfoDB db;
    db.setQuiet(false);
    CaptureStderr();
    im.Load(db);
    EXPECT_EQ(GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: DWARF .debug_info version 5 not supported (only "
              "versions 2 and 3 are supported) (unit at 0x0)\n");
    ASSERT_EQ(db.root.children.size(), 1u);
    // A unit's node carries the offset of its first DIE, which is 11 bytes past the start of the
    // unit, not the offset of the header.
    EXPECT_EQ(db.root.children[0]->offset, Unit(SmallUnitDies(), 5).size() + 11);
    EXPECT_EQ(db.unitsTotal, 1u);

    DWARFInfoDB quietDb; // quiet by default
    CaptureStderr();
    im.Load(quietDb);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The same DIEs with 8-byte addresses are loaded twice for a 4-byte target. A version 2 unit that
// disagrees with the target is refused, while a version 3 unit is read with the address size from
// its own header.
TEST(DWARFInfoDBTest, VersionTwoNeedsTheTargetAddressSize)
{
    Bytes dies;
    dies.uleb(kUnit).str("u").str("p").u64(0x123456789).u32(0x10).u8(0);
    Image v2, v3;
    v2.info = Unit(dies, 2, 0, 8);
    v3.info = Unit(dies, 3, 0, 8);
    DWARFInfoDB db;
    db.setQuiet(false);
    CaptureStderr();
    v2.Load(db, 4);
    EXPECT_EQ(GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header says address size is "
              "8 but ELF header says address size is 4 (unit at 0x0)\n");
    EXPECT_TRUE(db.root.children.empty());

    CaptureStderr();
    v3.Load(db, 4);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(db.root.children.size(), 1u);
    const auto& unit = db.root.children[0];
    EXPECT_EQ(unit->addressSize, 8u);
    ASSERT_EQ(unit->ranges.size(), 1u);
    // The low address needs more than 32 bits, so reading it in 4 bytes would be noticed. The end
    // is low plus size: 0x123456789 + 0x10 = 0x123456799.
    EXPECT_EQ(unit->ranges[0].begin, 0x123456789u);
    EXPECT_EQ(unit->ranges[0].end, 0x123456799u);
}

TEST(DWARFInfoDBTest, HeaderErrorsSkipOnlyTheirUnit)
{
    struct Case {
        const char* label;
        Bytes unit;
        const char* message;
    };
    // The length field is little-endian and held 36 (40 minus its own 4 bytes), so replacing the
    // lowest byte is enough to make the whole field 6.
    Bytes shortLength = Unit(SmallUnitDies());
    shortLength.b[0] = 6; // below the 7 header bytes that follow the length
    // The offset 0x10000 lies far beyond the small abbreviation section. The length stays right,
    // so the start of the next unit is still known.
    Bytes badAbbrev = Unit(SmallUnitDies(), 4, 0x10000);
    const Case cases[] = {
        {"length below 7", shortLength,
         "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field (unit at 0x28)\n"},
        {"abbreviation offset past the section", badAbbrev,
         "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt offset into .debug_abbrev (unit at "
         "0x28)\n"},
    };
    // Each image starts with a good unit of 0x28 bytes, so the broken one is reported at 0x28. A
    // first length byte of 6 tells the two cases apart below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Image im;
        im.info.raw(Unit(SmallUnitDies()).b).raw(c.unit.b);
        // keep a well-formed unit after the broken one where its length allows
        if (c.unit.b[0] != 6)
            im.info.raw(Unit(SmallUnitDies()).b);
        DWARFInfoDB db;
        db.setQuiet(false);
        CaptureStderr();
        im.Load(db);
        const std::string err = GetCapturedStderr();
        // Only the beginning of the output is compared, which leaves room for further messages
        // after the expected one.
        EXPECT_EQ(err.substr(0, std::string(c.message).size()), c.message);
        EXPECT_GE(db.root.children.size(), 1u);
        // With a bad abbreviation offset the units on both sides load, giving 2. With a bad length
        // nothing follows the broken unit, so only the first remains.
        EXPECT_EQ(db.root.children.size(), c.unit.b[0] != 6 ? 2u : 1u);
    }
}

// In 32-bit arithmetic the end of the second unit would be 0x28 + 4 + 0xFFFFFFFF, which wraps to
// 0x2b and seems to lie inside the section. The length has to be checked in a way that still sees
// it as too large.
TEST(DWARFInfoDBTest, HugeUnitLengthDoesNotWrap)
{
    Image im;
    Bytes huge = Unit(SmallUnitDies());
    huge.b[0] = huge.b[1] = huge.b[2] = huge.b[3] = 0xff; // 0xFFFFFFFF: 64-bit DWARF, not supported
    im.info.raw(Unit(SmallUnitDies()).b).raw(huge.b);
    DWARFInfoDB db;
    db.setQuiet(false);
    CaptureStderr();
    im.Load(db);
    EXPECT_EQ(GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: DWARF compilation unit header: corrupt length field (unit at 0x28)\n");
    EXPECT_EQ(db.root.children.size(), 1u);
}

TEST(DWARFInfoDBTest, UndeclaredCodeEndsTheUnitAndKeepsWhatWasRead)
{
    Bytes dies;
    // The unit DIE runs from 0x0b to 0x18 and "kept" from there to 0x1e, where the undeclared code
    // 0x55 stands. That is the DIE offset in the message.
    dies.uleb(kUnit).str("u").str("p").u32(0x1000).u32(0x100);
    dies.uleb(kNamedFunction).str("kept");
    dies.uleb(0x55).str("junk");
    Image im;
    im.info = Unit(dies);
    DWARFInfoDB db;
    db.setQuiet(false);
    im.Load(db);
    // Capturing starts after Load because the unit's body is read by the GetChildren call, and the
    // message comes from there.
    CaptureStderr();
    const auto& children = db.root.children.at(0)->GetChildren();
    EXPECT_EQ(GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x55, ignoring rest of "
              "this compilation unit (DIE at 0x1e)\n");
    ASSERT_EQ(children.size(), 1u);
    EXPECT_STREQ(children[0]->GetName(), "kept");
}

// A too high code is reported twice: once when the table is built and its declaration is dropped,
// then again when a DIE uses the code. 70000 is 0x11170, and the DIE stands at 0xe, after the
// 11-byte header and the 3-byte unit DIE.
TEST(DWARFInfoDBTest, AbbreviationCodeTooHigh)
{
    Abbrevs a;
    a.Declare(1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}});
    a.Declare(70000, DW::TAG_subprogram, false, {{DW::AT_name, DW::FORM_string}});
    Bytes dies;
    dies.uleb(1).str("u").uleb(70000).str("f").u8(0);
    Image im;
    im.abbrev = a.End();
    im.info = Unit(dies);
    DWARFInfoDB db;
    db.setQuiet(false);
    CaptureStderr();
    im.Load(db);
    db.LoadAllUnits();
    EXPECT_EQ(
        GetCapturedStderr(),
        "DWARFInfoDB::LoadCompileUnit: DWARF abbreviation code too high (70000, limit=65536) (abbreviations at 0x0)\n"
        "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x11170, ignoring rest of this compilation "
        "unit (DIE at 0xe)\n");
}

TEST(DWARFInfoDBTest, EachAbbreviationOffsetHasItsOwnTable)
{
    // Table at 0 declares code 1 as a unit; the table at the second offset
    // declares code 2 only. A DIE of the second unit with code 1 is undeclared
    // there, although the first table declared it.
    Abbrevs first;
    first.Declare(1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}});
    Bytes abbrev = first.End();
    const uint32_t secondOffset = static_cast<uint32_t>(abbrev.size());
    Abbrevs second;
    second.Declare(2, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}});
    abbrev.raw(second.End().b);
    // The first unit takes 17 bytes, so the second one's DIEs start at 28. Its unit DIE takes 5
    // bytes (the code and "two" with its terminator), which puts the stale code at 33, or 0x21.
    Bytes d1, d2;
    d1.uleb(1).str("one").u8(0);
    d2.uleb(2).str("two").uleb(1).str("stale").u8(0);
    Image im;
    im.abbrev = abbrev;
    im.info.raw(Unit(d1).b).raw(Unit(d2, 4, secondOffset).b);
    DWARFInfoDB db;
    db.setQuiet(false);
    CaptureStderr();
    im.Load(db);
    db.LoadAllUnits();
    EXPECT_EQ(GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: undeclared abbreviation code 0x01, ignoring rest of "
              "this compilation unit (DIE at 0x21)\n");
    ASSERT_EQ(db.root.children.size(), 2u);
    // The field is read directly, not through GetChildren, since LoadAllUnits has already read the
    // body. The undeclared DIE left no node behind.
    EXPECT_TRUE(db.root.children[1]->children.empty());
}

// Both units use abbreviation offset 0. The verbose line must appear once, and the second search
// starts one character past the first match so that it can't find the same line again.
TEST(DWARFInfoDBTest, SharedAbbreviationTableIsBuiltOnce)
{
    Image im;
    im.info.raw(Unit(SmallUnitDies()).b).raw(Unit(SmallUnitDies()).b);
    DWARFInfoDB db;
    db.setQuiet(false);
    db.setVerbose(true);
    CaptureStdout();
    im.Load(db);
    const std::string out = GetCapturedStdout();
    const std::string line = "DWARFInfoDB::LoadCompileUnit: building abbreviation table for offset 0\n";
    ASSERT_NE(out.find(line), std::string::npos);
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos);
    EXPECT_EQ(db.abbrevTablesBuilt, 1u);
    EXPECT_NE(out.find("DWARFInfoDB::LoadDWARF: done  ("), std::string::npos);
    EXPECT_NE(out.find("DWARFInfoDB::LoadDWARF: GetHRInfo='Number of compilation units total: 2\n"), std::string::npos);
}

// Load leaves one node per unit with kFlagNotLoaded set and an empty children list. The children
// field shows the current state, while GetChildren reads the body first if needed, so the order of
// the checks here matters.
TEST(DWARFInfoDBTest, UnitBodiesAreReadOnDemand)
{
    Image im;
    im.info.raw(Unit(SmallUnitDies()).b).raw(Unit(SmallUnitDies()).b);
    DWARFInfoDB db;
    im.Load(db);
    ASSERT_EQ(db.root.children.size(), 2u);
    for (const auto& unit : db.root.children) {
        EXPECT_TRUE(unit->flags & kFlagNotLoaded);
        EXPECT_TRUE(unit->children.empty());
    }
    EXPECT_EQ(db.unitsLoaded, 0u);
    const auto& children = db.root.children[0]->GetChildren();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_STREQ(children[0]->GetName(), "f");
    EXPECT_FALSE(db.root.children[0]->flags & kFlagNotLoaded);
    EXPECT_EQ(db.unitsLoaded, 1u);
    // A second call must neither count the unit again nor append its DIEs a second time, hence the
    // checks on unitsLoaded and on the length of the list.
    db.root.children[0]->GetChildren();
    EXPECT_EQ(db.unitsLoaded, 1u);
    EXPECT_EQ(db.root.children[0]->children.size(), 1u);
    // The reference in children stays usable because the repeated call does not rebuild the list.
    EXPECT_EQ(children[0]->parent.get(), db.root.children[0].get());
}

TEST(DWARFInfoDBTest, ProducersAndStatistics)
{
    Image im;
    im.info.raw(Unit(SmallUnitDies("gcc 12")).b).raw(Unit(SmallUnitDies("gcc 12")).b).raw(Unit(SmallUnitDies("as")).b);
    DWARFInfoDB db;
    im.Load(db);
    // Reading the middle unit alone makes the loaded count 1 while the total stays 3. The
    // producers are known without the bodies, listed once each and in sorted order: "as" comes
    // before "gcc 12", although its unit is last.
    db.root.children[1]->GetChildren();
    EXPECT_EQ(db.GetHRInfo(),
              "Number of compilation units total: 3\n"
              "Number of compilation units loaded: 1\n"
              "Producer: as\n"
              "Producer: gcc 12\n");
    EXPECT_STREQ(db.GetProducer(), "gcc 12");
    db.Clear();
    EXPECT_TRUE(db.root.children.empty());
    EXPECT_EQ(db.unitsTotal, 0u);
    // The 36 characters are exactly the first line up to and including the digit, so the
    // statistics after it do not matter here.
    EXPECT_EQ(db.GetHRInfo().substr(0, 36), "Number of compilation units total: 0");
}

// The producer string in this image makes the loader switch on relocation for the unit. A variable
// whose start address lies outside the function that holds it is then moved to the function
// covering that address.
TEST(DWARFInfoDBTest, ErroneousLocalVariablesAreRelocated)
{
    Bytes d;
    d.uleb(kUnit).str("u").str("ETPUC 1.0").u32(0x100).u32(0x300);
    // "other" covers [0x300, 0x400) and "owner" [0x100, 0x200). Of owner's variables, 0x180 is in
    // its place, 0x340 belongs to "other", and 0x900 lies in neither function.
    d.uleb(kFunction).str("other").u32(0x300).u32(0x100).u8(0);
    d.uleb(kFunction).str("owner").u32(0x100).u32(0x100);
    d.uleb(kRangedVariable).str("inside").u32(0x180);
    d.uleb(kRangedVariable).str("moved").u32(0x340);
    d.uleb(kRangedVariable).str("lost").u32(0x900);
    d.u8(0).u8(0);
    Image im;
    im.info = Unit(d);
    DWARFInfoDB db;
    db.setQuiet(false);
    db.setVerbose(true);
    CaptureStdout();
    im.Load(db);
    EXPECT_NE(GetCapturedStdout().find("DWARFInfoDB::LoadCompileUnit: setting "
                                       "enable_erroneous_local_variable_relocation = true"),
              std::string::npos);
    // The switch is announced while Load reads the unit's own DIE, but the variables are handled
    // when the body is read, so the output is captured a second time.
    CaptureStdout();
    CaptureStderr();
    db.LoadAllUnits();
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(err,
              "DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: could not find "
              "enclosing function for local variable 'lost' (DIE at 0x56)\n");
    EXPECT_NE(out.find("DWARFInfoDB::LoadCompileUnit: enable_erroneous_local_variable_relocation: moving local "
                       "variable 'moved' from function 'owner' to function 'other'\n"),
              std::string::npos);
    // Only "moved" changes its parent, yet the expected count is 2: a misplaced variable counts
    // even if no function covers it. "lost" stays where it was and is reported on stderr.
    EXPECT_EQ(db.erroneousRelocations, 2u);
    const auto& functions = db.root.children[0]->children;
    ASSERT_EQ(functions.size(), 2u);
    ASSERT_EQ(functions[0]->children.size(), 1u);
    EXPECT_STREQ(functions[0]->children[0]->GetName(), "moved");
    ASSERT_EQ(functions[1]->children.size(), 2u);
    EXPECT_STREQ(functions[1]->children[0]->GetName(), "inside");
    EXPECT_STREQ(functions[1]->children[1]->GetName(), "lost");
    EXPECT_NE(db.GetHRInfo().find("Number of erroneous local variables relocated: 2\n"), std::string::npos);
}

TEST(DWARFInfoDBTest, ReferencesResolveAcrossUnitsAndReportMisses)
{
    // Unit A: a variable typed by a base type in unit B (ref_addr in DWARF 4:
    // 4 bytes) and one whose reference hits no DIE.
    Abbrevs a;
    a.Declare(1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}});
    a.Declare(2, DW::TAG_variable, false, {{DW::AT_name, DW::FORM_string}, {DW::AT_type, DW::FORM_ref_addr}});
    a.Declare(3, DW::TAG_base_type, false, {{DW::AT_name, DW::FORM_string}, {DW::AT_byte_size, DW::FORM_data1}});
    Bytes unitB;
    unitB.uleb(1).str("b").uleb(3).str("int").u8(4).u8(0);
    Bytes dA;
    dA.uleb(1).str("a");
    dA.uleb(2).str("x");
    // The reference needs the size of unit A, which is not known until its DIEs are complete. Four
    // zero bytes hold the place, so filling them in later moves nothing.
    const size_t patch = dA.size();
    dA.u32(0);
    dA.uleb(2).str("y").u32(0x7777);
    dA.u8(0);
    const uint32_t unitBOffset = static_cast<uint32_t>(Unit(dA).size());
    // Unit B starts at 29 here. Its header takes 11 bytes and its unit DIE 3 (the code and "b"
    // with its terminator), so "int" stands at 43. The loop below writes that as 2b 00 00 00.
    const uint32_t intOffset = unitBOffset + 11 + 3;
    for (int i = 0; i < 4; ++i)
        dA.b[patch + i] = static_cast<uint8_t>(intOffset >> (8 * i));
    Image im;
    im.abbrev = a.End();
    im.info.raw(Unit(dA).b).raw(Unit(unitB).b);
    DWARFInfoDB db;
    db.setQuiet(false);
    im.Load(db);
    CaptureStderr();
    CaptureStdout();
    // Reading unit A's body resolves both references. The offset 0x7777 lies beyond both units, so
    // the lookup reports on stdout that no unit covers it, and the loader reports the miss on
    // stderr.
    const auto& vars = db.root.children[0]->GetChildren();
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(GetCapturedStderr(),
              "DWARFInfoDB::LoadCompileUnit: unable to resolve reference to tree node at offset "
              "0x00007777, no tree node found at this offset\n");
    EXPECT_EQ(out,
              "DWARFInfoDB::Offset2NodeCache::Lookup(0x7777): no (partial) compilation unit found for this "
              "offset\n");
    ASSERT_EQ(vars.size(), 2u);
    ASSERT_TRUE(vars[0]->GetType());
    EXPECT_STREQ(vars[0]->GetType()->GetName(), "int");
    EXPECT_EQ(vars[0]->GetType()->GetByteSize(), 4u);
    EXPECT_TRUE(vars[0]->flags & kFlagRefAddr);
    // A reference that can't be resolved leaves the type null and does not drop the variable, so
    // callers have to check GetType before they use it.
    EXPECT_FALSE(vars[1]->GetType());
    EXPECT_EQ(db.unitsLoaded, 2u); // unit B was read to resolve the reference
}

TEST(DWARFInfoDBTest, RangeListsCountFromTheUnitLowPc)
{
    // The unit names its range list before its low_pc, as gcc writes it.
    Abbrevs a;
    a.Declare(1, DW::TAG_compile_unit, true, {{DW::AT_ranges, DW::FORM_sec_offset}, {DW::AT_low_pc, DW::FORM_addr}});
    a.Declare(2, DW::TAG_subprogram, false, {{DW::AT_name, DW::FORM_string}, {DW::AT_ranges, DW::FORM_sec_offset}});
    Bytes d;
    // The list offset is read before the base address, so the base can be settled only once the
    // whole DIE is known. Taking it while reading AT_ranges would give 0 instead of 0x1000.
    d.uleb(1).u32(0).u32(0x1000);
    // The unit's list takes 16 bytes, one pair and the zero pair that ends it at 8 bytes each, so
    // f's list starts at offset 16.
    d.uleb(2).str("f").u32(16);
    d.u8(0);
    Image im;
    im.abbrev = a.End();
    im.info = Unit(d);
    im.ranges.u32(0).u32(0x100).u32(0).u32(0); // unit: [0, 0x100) from its base
    im.ranges.u32(0x10).u32(0x20).u32(0).u32(0); // f: [0x10, 0x20) from the base
    DWARFInfoDB db;
    im.Load(db);
    const auto& unit = db.root.children.at(0);
    ASSERT_EQ(unit->ranges.size(), 1u);
    // A range from a list keeps its raw offset and holds the unit's low address apart as base. The
    // real address is base + begin, so code that reads begin alone gets it wrong.
    EXPECT_EQ(unit->ranges[0].begin, 0u);
    EXPECT_EQ(unit->ranges[0].base, 0x1000u);
    DWARFInfoTreeNode* f = db.FindFunctionByAddress(0x1015);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->GetName(), "f");
    EXPECT_EQ(f->ranges.at(0).base, 0x1000u);
    // 0x15 lies inside f's raw offsets [0x10, 0x20) but outside its addresses [0x1010, 0x1020). A
    // lookup that forgot the base would find f here.
    EXPECT_EQ(db.FindFunctionByAddress(0x15), nullptr);
    EXPECT_EQ(db.FindEnclosingFunction(0x101f), f);
    EXPECT_EQ(DWARFInfoDB::LowestAddress(f), 0x1010u);
}

// A chain of 5000 nested blocks without terminators must be cut at a fixed depth, so that code
// walking the tree recursively has a bounded stack.
TEST(DWARFInfoDBTest, NestingIsBounded)
{
    Abbrevs a;
    a.Declare(1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}});
    a.Declare(2, DW::TAG_lexical_block, true, {});
    Bytes d;
    d.uleb(1).str("u");
    for (int i = 0; i < 5000; ++i)
        d.uleb(2);
    Image im;
    im.abbrev = a.End();
    im.info = Unit(d);
    // The cut is told whatever the quiet setting: the unit is left short.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet);
        DWARFInfoDB db;
        db.setQuiet(quiet);
        im.Load(db);
        CaptureStderr();
        db.LoadAllUnits();
        // The first block stands at 14, after the 11-byte header and the 3-byte unit DIE, and each
        // block takes one byte. 0xd5 is 213 = 14 + 199, so the 200th block is refused.
        EXPECT_EQ(GetCapturedStderr(),
                  "DWARFInfoDB::LoadCompileUnit: DIEs nested deeper than 200 levels, ignoring rest "
                  "of this compilation unit (DIE at 0xd5)\n");
        unsigned depth = 0;
        // Steps below the unit are counted along the first children. The unit itself takes one of
        // the 200 levels, which leaves 199 blocks.
        for (DWARFInfoTreeNode* n = db.root.children[0].get(); !n->children.empty(); n = n->children[0].get())
            ++depth;
        EXPECT_EQ(depth, DWARFInfoDB::kMaxTreeDepth - 1);
        EXPECT_EQ(db.FindFunctionByAddress(0), nullptr);
    }
}

TEST(DWARFInfoDBTest, ClearFreesTheTreeDespiteCycles)
{
    // A structure whose member points back at the structure: parent, child
    // and type links form cycles.
    Abbrevs a;
    a.Declare(1, DW::TAG_compile_unit, true, {{DW::AT_name, DW::FORM_string}});
    a.Declare(2, DW::TAG_structure_type, true, {{DW::AT_name, DW::FORM_string}});
    // FORM_ref1 counts from the start of the unit. The unit begins at 0 here, so the offsets noted
    // below serve as both unit and section offsets.
    a.Declare(3, DW::TAG_member, false, {{DW::AT_name, DW::FORM_string}, {DW::AT_type, DW::FORM_ref1}});
    a.Declare(4, DW::TAG_pointer_type, false, {{DW::AT_type, DW::FORM_ref1}});
    Bytes d;
    d.uleb(1).str("u"); // DIE at 11
    d.uleb(2).str("s"); // 14
    d.uleb(3).str("next").u8(25); // 17: type -> the pointer
    d.u8(0); // 24: end of s
    d.uleb(4).u8(14); // 25: pointer -> s
    d.u8(0); // 27: end of the unit
    Image im;
    im.abbrev = a.End();
    im.info = Unit(d);
    NodePtr keep;
    {
        DWARFInfoDB db;
        im.Load(db);
        db.LoadAllUnits();
        const auto& types = db.root.children[0]->children;
        ASSERT_EQ(types.size(), 2u);
        ASSERT_TRUE(types[0]->children.at(0)->GetType());
        EXPECT_EQ(types[0]->children[0]->GetType().get(), types[1].get());
        EXPECT_EQ(types[1]->GetType().get(), types[0].get());
        // Holding one node of the cycle makes it possible to look at its count after Clear.
        // Counted links that point at each other never reach zero by themselves, so Clear has to
        // cut them one by one.
        keep = types[0];
        db.Clear();
        EXPECT_EQ(keep->GetReferenceCount(), 1u); // only ours: every link was dropped
        EXPECT_EQ(db.root.GetReferenceCount(), 1u);
    }
    // The node outlives the database because keep still owns a reference. It must have lost its
    // children as well, or they would live on with it.
    EXPECT_TRUE(keep->children.empty());
}

TEST(DWARFInfoDBTest, OverlongSectionIsTruncated)
{
    // One byte over the 1 GiB limit. The anonymous, unreserved mapping supplies that many zero
    // bytes without the test having to allocate and fill them.
    const size_t size = 0x40000001;
    void* zeros = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(zeros, MAP_FAILED);
    Image im;
    im.info = Unit(SmallUnitDies());
    DWARFInfoDB db;
    CaptureStdout();
    // The .debug_str and .debug_ranges sections are passed as null with size 0, which the loader
    // has to accept. The warning is expected on stdout even though the database is quiet by
    // default.
    db.LoadDWARF(im.info.b.data(), static_cast<uint32_t>(im.info.size()), im.abbrev.b.data(),
                 static_cast<uint32_t>(im.abbrev.size()), static_cast<const uint8_t*>(zeros),
                 static_cast<uint32_t>(size), nullptr, 0, nullptr, 0, false, 4);
    EXPECT_EQ(GetCapturedStdout(),
              "WARNING: DWARFInfoDB: truncating ridiculously long .debug_loc section (size was "
              "1073741825, truncated to 1073741824)\n");
    // locSize keeps the size the caller gave, while loc covers only the truncated part. Code that
    // walks the section has to take its bound from loc.
    EXPECT_EQ(db.locSize, size);
    EXPECT_EQ(db.loc.size(), 0x40000000u);
    EXPECT_EQ(db.root.children.size(), 1u);
    // The database is emptied while the mapping still exists, so nothing loaded from it is left to
    // use after munmap.
    db.Clear();
    munmap(zeros, size);
}

} // namespace
