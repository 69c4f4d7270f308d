// COFF debug symbols: tables from the test-side builder, embedded into ELF
// files with objcopy and read back, walked into module records and converted
// into the DWARF tree.
#include "loader/formats/coff/COFFConversion.h"
#include "loader/formats/coff/SymbolList.h"
#include "loader/dwarf/DWARFInfoDB.h"

#include "loader/dwarf/DwarfImage.h"
#include "CoffTableBuilder.h"

#include "support/RunCommand.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace DebugInfoDB;
using coff_test::CoffTable;
using dwarf_test::Shell;

namespace {

// The walk's example table: file-level variables, two functions (one named
// through the string table), a block, register variables and parameters.
CoffTable StandardTable(bool big)
{
    CoffTable t(big);
    t.File("prog.c");
    t.Sym("counter", 0x1234, 4, 2); // C_EXT int
    t.Sym("gstat", 0x40, 3, 1); // C_AUTO before any .bf: file level
    t.Sym("main", 0x100, 0x24, 2); // C_EXT function: names the next .bf
    t.Bracket(".bf", 0x100, 101);
    t.Sym("argc", 8, 4, 1); // C_AUTO
    t.Sym("r5var", 327680, 14, 4); // C_REG, register 5
    t.Bracket(".bb", 0x110, 100);
    t.Sym("inner", 0xFFFFFFFC, 2, 1); // C_AUTO at -4
    t.Bracket(".eb", 0x130, 100);
    t.Sym("lim", 0x2000, 4, 2); // C_EXT int inside a function: still file level
    t.Bracket(".ef", 0x180, 101);
    t.Sym("a_very_long_function", 0x200, 0x24, 2);
    t.Bracket(".bf", 0x200, 101);
    t.Sym("p", 3u << 16, 0x14, 17); // register parameter, pointer type word
    t.Sym("s", 12, 8, 1); // struct on the stack
    t.Bracket(".ef", 0x240, 101);
    t.Sym(".text", 0, 0, 3, 1).Aux();
    t.File("other.c");
    t.Sym("end", 0, 0, 0); // storage class 0 ends the walk
    t.Sym("after", 0x3000, 4, 2);
    return t;
}

struct Loaded {
    DWARFInfoDB db;
    SymbolList list;
    std::string fileName = "unset";
    std::string out;
};

void Load(Loaded& l, const std::vector<uint8_t>& syms, const std::vector<uint8_t>& strs, bool big, bool verbose = false,
          uint32_t frameRegister = 13)
{
    SymbolList::init(&l.list);
    l.list.coffPresent = 1;
    l.list.verbose = verbose;
    setCOFFImage(&l.list, syms.data(), static_cast<uint32_t>(syms.size()), "image");
    setSectionData(&l.list, strs.data(), static_cast<uint32_t>(strs.size()));
    l.list.frameRegister = frameRegister;
    testing::internal::CaptureStdout();
    LoadCOFFDebugSymbols(&l.list, big, l.fileName, &l.db);
    std::fflush(stdout);
    l.out = testing::internal::GetCapturedStdout();
}

// objcopy --add-section into an object of the byte order, then read back.
void EmbedAndExtract(const CoffTable& t, bool big, std::vector<uint8_t>& syms, std::vector<uint8_t>& strs)
{
    const std::string dir = dwarf_test::ScratchDir(big ? "coff_big" : "coff_little");
    dwarf_test::WriteFile(dir + "/main.c", "int main(void) { return 0; }\n");
    dwarf_test::WriteFile(dir + "/syms.bin", std::string(t.syms.b.begin(), t.syms.b.end()));
    dwarf_test::WriteFile(dir + "/strs.bin", std::string(t.strs.begin(), t.strs.end()));
    const std::string compiler = big ? "clang --target=powerpc-linux-gnu" : "gcc";
    int status = 0;
    const auto in = [&](const char* name) { return pyxtest::shellQuote(dir + "/" + name); };
    std::string out = Shell(compiler + " -c -o " + in("plain.o") + " " + in("main.c") + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string fmt = dwarf_test::ObjcopyFormat(dir + "/plain.o");
    out = Shell("objcopy " + fmt + "--add-section dbg_syms=" + in("syms.bin") +
                    " --add-section dbg_strs=" + in("strs.bin") + " " + in("plain.o") + " " + in("coff.o") + " 2>&1",
                &status);
    ASSERT_EQ(status, 0) << out;
    const std::string headers = Shell("readelf -S -W " + in("coff.o"));
    ASSERT_NE(headers.find(" dbg_syms "), std::string::npos) << headers;
    ASSERT_NE(headers.find(" dbg_strs "), std::string::npos) << headers;
    ASSERT_NE(Shell("readelf -h " + in("coff.o")).find(big ? "big endian" : "little endian"), std::string::npos);
    Shell("objcopy " + fmt + "--dump-section dbg_syms=" + in("syms.out") +
          " --dump-section dbg_strs=" + in("strs.out") + " " + in("coff.o") + " " + in("scratch.o") + " 2>&1");
    const std::string s = dwarf_test::ReadFile(dir + "/syms.out"), k = dwarf_test::ReadFile(dir + "/strs.out");
    syms.assign(s.begin(), s.end());
    strs.assign(k.begin(), k.end());
}

void ExpectVariable(const COFFVariableRecord& v, const char* name, uint32_t type, uint8_t isStack, uint8_t isParameter,
                    uint32_t value)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(v.name, name);
    EXPECT_EQ(v.type, type);
    EXPECT_EQ(v.isStack, isStack);
    EXPECT_EQ(v.isParameter, isParameter);
    EXPECT_EQ(v.value, value);
}

std::vector<uint8_t> Expression(const LocationEntry& e)
{
    return std::vector<uint8_t>(e.expression, e.expression + e.expressionLength);
}

void CheckStandard(Loaded& l, bool big)
{
    EXPECT_EQ(l.fileName, "other.c");
    ASSERT_EQ(l.list.sourceFiles.size(), 2u);
    EXPECT_EQ(l.list.sourceFiles[0].name, "prog.c");
    EXPECT_EQ(l.list.sourceFiles[0].position, 20u);
    EXPECT_EQ(l.list.sourceFiles[1].name, "other.c");
    EXPECT_EQ(l.list.sourceFiles[1].position, 18u * 20 + 40 * 8 + 20);

    ASSERT_EQ(l.list.modules.size(), 1u);
    const COFFModule& m = *l.list.modules[0];
    EXPECT_EQ(m.frameRegister, 13u);
    ASSERT_EQ(m.completedFunctions.size(), 2u);
    const COFFFunctionRecord& main = m.completedFunctions[0];
    EXPECT_EQ(main.name, "main");
    EXPECT_EQ(main.start, 0x100u);
    EXPECT_EQ(main.end, 0x180u);
    ASSERT_EQ(main.variables.size(), 2u);
    ExpectVariable(main.variables[0], "argc", 4, 1, 0, 8);
    ExpectVariable(main.variables[1], "r5var", 14, 0, 0, 5);
    ASSERT_EQ(main.blocks.size(), 1u);
    EXPECT_EQ(main.blocks[0].name, "main");
    EXPECT_EQ(main.blocks[0].start, 0x110u);
    EXPECT_EQ(main.blocks[0].end, 0x130u);
    ASSERT_EQ(main.blocks[0].variables.size(), 1u);
    ExpectVariable(main.blocks[0].variables[0], "inner", 2, 1, 0, 0xFFFFFFFC);
    const COFFFunctionRecord& other = m.completedFunctions[1];
    EXPECT_EQ(other.name, "a_very_long_function");
    EXPECT_EQ(other.start, 0x200u);
    EXPECT_EQ(other.end, 0x240u);
    ASSERT_EQ(other.variables.size(), 2u);
    ExpectVariable(other.variables[0], "p", 0x14, 0, 1, 3);
    ExpectVariable(other.variables[1], "s", 8, 1, 0, 12);
    EXPECT_TRUE(m.openFunctions.empty());
    EXPECT_TRUE(m.openBlocks.empty());
    ASSERT_EQ(m.completedBlocks.size(), 1u);
    ASSERT_EQ(m.fileVariables.size(), 3u);
    ExpectVariable(m.fileVariables[0], "counter", 4, 0, 0, 0x1234);
    ExpectVariable(m.fileVariables[1], "gstat", 3, 1, 0, 0x40);
    ExpectVariable(m.fileVariables[2], "lim", 4, 0, 0, 0x2000);
    EXPECT_EQ(m.currentFunctionName, "a_very_long_function");

    // The tree: one unit under the root, 19 base types, 2 subprograms, 3 variables.
    ASSERT_EQ(l.db.root.children.size(), 1u);
    DWARFInfoTreeNode* unit = l.db.root.children[0].get();
    EXPECT_EQ(unit->tag, DW::TAG_compile_unit);
    EXPECT_EQ(unit->builtFromSymbols, 1);
    EXPECT_EQ(unit->parent.get(), &l.db.root);
    EXPECT_TRUE(unit->ranges.empty());
    ASSERT_EQ(unit->children.size(), 24u);
    for (uint32_t code = 0; code < 19; ++code) {
        EXPECT_EQ(unit->children[code]->tag, DW::TAG_base_type);
        EXPECT_STREQ(unit->children[code]->name, COFFTypeName(code));
    }
    DWARFInfoTreeNode* s0 = unit->children[19].get();
    DWARFInfoTreeNode* s1 = unit->children[20].get();
    EXPECT_EQ(s0->tag, DW::TAG_subprogram);
    EXPECT_STREQ(s0->name, "main");
    EXPECT_EQ(s0->parent.get(), unit);
    ASSERT_EQ(s0->ranges.size(), 1u);
    EXPECT_EQ(s0->ranges[0].begin, 0x100u);
    EXPECT_EQ(s0->ranges[0].end, 0x180u);
    EXPECT_TRUE(s0->HasAttribute(DW::AT_high_pc));
    const LocationList& frameBase = s0->GetFrameBase();
    ASSERT_EQ(frameBase.size(), 1u);
    EXPECT_EQ(frameBase[0].begin, 0x100u);
    EXPECT_EQ(frameBase[0].end, 0x180u);
    EXPECT_EQ(Expression(frameBase[0]), (std::vector<uint8_t>{0x7d, 0x00})); // DW_OP_breg13 0
    EXPECT_STREQ(s1->name, "a_very_long_function");

    struct Var {
        DWARFInfoTreeNode* node;
        const char* name;
        int typeCode; // -1: null
        uint64_t begin, end;
        std::vector<uint8_t> expression;
    };
    const std::vector<uint8_t> addr1234 =
        big ? std::vector<uint8_t>{0x03, 0, 0, 0x12, 0x34} : std::vector<uint8_t>{0x03, 0x34, 0x12, 0, 0};
    const std::vector<uint8_t> addr2000 =
        big ? std::vector<uint8_t>{0x03, 0, 0, 0x20, 0x00} : std::vector<uint8_t>{0x03, 0x00, 0x20, 0, 0};
    ASSERT_EQ(s0->children.size(), 3u);
    ASSERT_EQ(s1->children.size(), 2u);
    const Var vars[] = {
        {s0->children[0].get(), "inner", 2, 0x110, 0x130, {0x91, 0x7c}},
        {s0->children[1].get(), "argc", 4, 0x100, 0x180, {0x91, 0x08}},
        {s0->children[2].get(), "r5var", 14, 0x100, 0x180, {0x90, 0x05}},
        {s1->children[0].get(), "p", -1, 0x200, 0x240, {0x90, 0x03}},
        {s1->children[1].get(), "s", 8, 0x200, 0x240, {0x91, 0x0c}},
        {unit->children[21].get(), "counter", 4, 0, 0xFFFFFFFF, addr1234},
        {unit->children[22].get(), "gstat", 3, 0, 0xFFFFFFFF, {0x03, 0x40, 0, 0, 0}},
        {unit->children[23].get(), "lim", 4, 0, 0xFFFFFFFF, addr2000},
    };
    for (const Var& v : vars) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.node->tag, DW::TAG_variable);
        EXPECT_STREQ(v.node->name, v.name);
        if (v.typeCode < 0)
            EXPECT_FALSE(v.node->type);
        else
            EXPECT_EQ(v.node->type.get(), unit->children[static_cast<size_t>(v.typeCode)].get());
        EXPECT_TRUE(v.node->HasAttribute(DW::AT_location));
        const LocationList& loc = v.node->GetLocation();
        ASSERT_EQ(loc.size(), 1u);
        EXPECT_EQ(loc[0].begin, v.begin);
        EXPECT_EQ(loc[0].end, v.end);
        std::vector<uint8_t> expected = v.expression;
        if (std::string(v.name) == "gstat" && big)
            expected = {0x03, 0, 0, 0, 0x40};
        EXPECT_EQ(Expression(loc[0]), expected);
        const bool local = v.begin != 0;
        EXPECT_EQ(v.node->ranges.size(), local ? 1u : 0u);
        EXPECT_EQ(v.node->HasAttribute(DW::AT_high_pc), local);
    }

    // Queries: the unit has no ranges, yet its functions are found.
    EXPECT_EQ(l.db.FindEnclosingFunction(0x100), s0);
    EXPECT_EQ(l.db.FindEnclosingFunction(0x150), s0);
    EXPECT_EQ(l.db.FindEnclosingFunction(0x17F), s0);
    EXPECT_EQ(l.db.FindEnclosingFunction(0x180), nullptr);
    EXPECT_EQ(l.db.FindEnclosingFunction(0x23F), s1);
    EXPECT_EQ(l.db.FindEnclosingFunction(0x1000), nullptr);
    EXPECT_EQ(l.db.FindFunctionByAddress(0x150), nullptr);
}

TEST(COFFSymbols, EmbeddedTablesInBothByteOrdersGiveRecordsAndTree)
{
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        if (big && !dwarf_test::HaveTool("clang"))
            FAIL() << "clang is not installed (scripts/install-deps installs it)";
        const CoffTable t = StandardTable(big);
        std::vector<uint8_t> syms, strs;
        EmbedAndExtract(t, big, syms, strs);
        ASSERT_EQ(syms, t.syms.b);
        ASSERT_EQ(strs, t.strs);
        Loaded l;
        l.db.byteSwap = big; // the image's byte order, as its DWARF load would set it
        Load(l, syms, strs, big);
        EXPECT_EQ(l.out, "");
        CheckStandard(l, big);
        SymbolList::release(&l.list);
        EXPECT_TRUE(l.list.modules.empty());
        EXPECT_FALSE(l.list.symbolImage);
        EXPECT_EQ(l.db.FindEnclosingFunction(0x150)->name, std::string("main")); // the tree stays
    }
}

TEST(COFFSymbols, ConvertedUnitBesideDwarfUnitsKeepsTheirReferencesResolvable)
{
    using namespace dwarf_test;
    // A DWARF image, then a COFF one, in one database: the converted unit
    // spans no bytes of .debug_info (offset = end = 0).
    Bytes dies;
    dies.uleb(kBareUnit).str("first.c");
    const uint32_t typeAt = 11 + static_cast<uint32_t>(dies.size());
    dies.uleb(kBaseType).str("int").u32(4);
    dies.uleb(kTypedVariable).str("t").u32(typeAt);
    dies.u8(0);
    Image image;
    image.info.raw(Unit(dies).b).raw(Unit(dies).b);
    Loaded l;
    image.Load(l.db);
    const CoffTable t = StandardTable(false);
    Load(l, t.syms.b, t.strs, false);
    ASSERT_EQ(l.db.root.children.size(), 3u);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (size_t u = 0; u < 2; ++u) {
        SCOPED_TRACE(u);
        const auto& children = l.db.root.children[u]->GetChildren();
        ASSERT_EQ(children.size(), 2u);
        EXPECT_STREQ(children[1]->GetName(), "t");
        ASSERT_TRUE(children[1]->type);
        EXPECT_EQ(children[1]->type.get(), children[0].get());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("no (partial) compilation unit found"), std::string::npos) << out;
    EXPECT_EQ(err, "");
    SymbolList::release(&l.list);
}

TEST(COFFSymbols, TreeDumpOfAConvertedFunction)
{
    const CoffTable t = StandardTable(false);
    Loaded l;
    Load(l, t.syms.b, t.strs, false);
    DWARFInfoTreeNode* unit = l.db.root.children.at(0).get();
    testing::internal::CaptureStdout();
    l.db.Dump(unit->children.at(19).get(), 0, 2, true);
    l.db.Dump(unit->children.at(4).get(), 1, 1, false);
    l.db.Dump(unit->children.at(21).get(), 0, 1, false);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "        DW_TAG_subprogram:\n"
              "         DW_AT_name        : main\n"
              "         DW_AT_low_pc      : 0x100 256\n"
              "         DW_AT_high_pc     : 0x180x 384\n"
              "         DW_AT_frame_base  : 0\t(location list)\n"
              "            DW_TAG_variable:\n"
              "             DW_AT_name        : inner\n"
              "             DW_AT_type        : <ffffffff>\n"
              "             DW_AT_low_pc      : 0x110 272\n"
              "             DW_AT_high_pc     : 0x130x 304\n"
              "             DW_AT_location    : 0\t(location list)\n"
              "            DW_TAG_variable:\n"
              "             DW_AT_name        : argc\n"
              "             DW_AT_type        : <ffffffff>\n"
              "             DW_AT_low_pc      : 0x100 256\n"
              "             DW_AT_high_pc     : 0x180x 384\n"
              "             DW_AT_location    : 0\t(location list)\n"
              "            DW_TAG_variable:\n"
              "             DW_AT_name        : r5var\n"
              "             DW_AT_type        : <ffffffff>\n"
              "             DW_AT_low_pc      : 0x100 256\n"
              "             DW_AT_high_pc     : 0x180x 384\n"
              "             DW_AT_location    : 0\t(location list)\n"
              " <1><ffffffff>: Abbrev Number: 0 (DW_TAG_base_type)\n"
              "     DW_AT_name        : int\n"
              "     DW_AT_byte_size   : 4\n"
              "     DW_AT_bit_offset  : 0\n"
              "     DW_AT_encoding    : 5\t(signed)\n"
              "    DW_TAG_variable:\n"
              "     DW_AT_name        : counter\n"
              "     DW_AT_type        : <ffffffff>\n"
              "     DW_AT_location    : 0\t(location list)\n");
}

TEST(COFFSymbols, VerboseWalkTranscript)
{
    CoffTable t(false);
    t.File("a.c");
    t.Sym("main", 0x10, 0x24, 2);
    t.Bracket(".bf", 0x10, 101);
    t.Sym("x", 4, 4, 1);
    t.Sym("r", 2u << 16, 4, 4);
    t.Sym("q", 7u << 16, 4, 17);
    t.Sym("g", 0x99, 6, 2, 0, 2);
    t.Bracket(".bb", 0x14, 100);
    t.Bracket(".eb", 0x18, 100);
    t.Bracket(".ef", 0x20, 101);
    t.Sym(".data", 0, 0, 3);
    t.Sym(".eof", 0, 0, 103 - 2); // any class: the name decides
    t.Sym("lbl", 0x30, 0, 6);
    t.Sym("tag", 0, 0, 10);
    t.Sym("end", 0, 0, 0);
    Loaded l;
    Load(l, t.syms.b, t.strs, false, true);
    EXPECT_EQ(l.out,
              "DWARF info created, going ahead\n"
              "^^^ Loading COFF Debug Symbols with BigEndian=0 and size=0x1f4\n"
              "*** Adding new file section: @@@ detected start of file: 'a.c currentPos20\n"
              "%%%%%%%%%%%%% numaux=1\n"
              "*** detected C_EXT not handled: main scnum:1 value: 0x10 type: undefined\n"
              " *** detected begin of function 'main\n"
              "%%%%%%%%%%%%% numaux=1\n"
              "*** detected auto(stack) variable, name = x index=4\n"
              "*** detected registervariable, name = r index=2\n"
              "*** detected register parametervariable, name = q index=7\n"
              "*** detected global variable g scnum:2 value: 0x99 type: float\n"
              " *** detected begin of block 'g\n"
              "%%%%%%%%%%%%% numaux=1\n"
              " *** ab in die Funktionsliste\n"
              " *** detected end of block 'g\n"
              "*** block end address: 18\n"
              "*** block end address: 18\n"
              "%%%%%%%%%%%%% numaux=1\n"
              "*** end function\n"
              "*** end address: 20\n"
              " *** detected end of function '\n"
              "---Function: gstart: 10 endAddress: 20\n"
              "%%%%%%%%%%%%% numaux=1\n"
              "*** detected text/data/bss\n"
              "*** detected EndOfFile\n"
              "*** detected label, name = lbl index=48\n"
              "*** detected tagname block\n"
              "^^^ unhandled aux entry\n"
              "^^^ Symbol Entry name: end nvalue=0x0 ntype =0x0 numaux=0 sclass= 0 scnum=1 currentPos=0x1f4\n"
              "####### filename module detected:a.c\n");
}

TEST(COFFSymbols, NothingIsReadWithoutDatabaseBuffersOrLeadingFileEntry)
{
    struct Case {
        const char* what;
        bool withDb, withBuffers;
        std::vector<uint8_t> syms;
        std::string out;
    };
    CoffTable good(false);
    good.File("a.c");
    CoffTable notFile(false);
    notFile.Sym("x", 0, 4, 2);
    const std::string created = "DWARF info created, going ahead\n";
    const Case cases[] = {
        {"no database", false, true, good.syms.b, "no dwarf info pointer available, exiting\n"},
        {"no buffers", true, false, good.syms.b, created},
        {"fewer than 18 bytes", true, true, std::vector<uint8_t>(17, 0),
         created + "^^^ Loading COFF Debug Symbols with BigEndian=0 and size=0x11\n"},
        {"first entry not C_FILE", true, true, notFile.syms.b,
         created +
             "^^^ Loading COFF Debug Symbols with BigEndian=0 and size=0x14\n"
             "Reading COFF file returned an error, 'file' entry not where it was expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWARFInfoDB db;
        SymbolList list;
        SymbolList::init(&list);
        list.verbose = 1;
        if (c.withBuffers) {
            setCOFFImage(&list, c.syms.data(), static_cast<uint32_t>(c.syms.size()), nullptr);
            setSectionData(&list, good.strs.data(), static_cast<uint32_t>(good.strs.size()));
        }
        std::string fileName = "kept";
        testing::internal::CaptureStdout();
        LoadCOFFDebugSymbols(&list, false, fileName, c.withDb ? &db : nullptr);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_TRUE(list.modules.empty());
        EXPECT_TRUE(db.root.children.empty());
        EXPECT_EQ(fileName, "kept");
    }
}

TEST(COFFSymbols, EntryEdgeCases)
{
    CoffTable t(true);
    t.File("x.c");
    // Plain-order ".file" reads as "lif." and is an ordinary C_EXT name.
    t.Raw8({'.', 'f', 'i', 'l', 'e', 0, 0, 0}, 0x10, 4, 2);
    // String-table offset past the end: empty name, the walk goes on.
    t.Raw8({0, 0, 0, 0, 0, 0, 0x03, 0xE7}, 0x20, 4, 2);
    t.Bracket(".ef", 0x30, 101); // no open function: nothing
    t.Bracket(".eb", 0x30, 100); // no open block: nothing
    t.Bracket(".bb", 0x40, 100); // a block closed outside any function
    t.Bracket(".eb", 0x48, 100);
    t.Sym("open", 0x50, 0x24, 2);
    t.Bracket(".bf", 0x50, 101); // never closed: not converted
    t.Sym("loc", 4, 4, 1);
    Loaded l;
    Load(l, t.syms.b, t.strs, true, true);
    EXPECT_NE(l.out.find("Offset larger than number of elements in Stringsegment\n"), std::string::npos);
    EXPECT_NE(l.out.find("*** end function\n*** end address: 30\n%%%%%%%%%%%%% numaux=1\n"), std::string::npos);
    ASSERT_EQ(l.list.modules.size(), 1u);
    const COFFModule& m = *l.list.modules[0];
    ASSERT_EQ(m.fileVariables.size(), 2u);
    EXPECT_EQ(m.fileVariables[0].name, "lif.");
    EXPECT_EQ(m.fileVariables[1].name, "");
    EXPECT_EQ(m.fileVariables[1].value, 0x20u);
    EXPECT_EQ(m.completedBlocks.size(), 1u);
    EXPECT_TRUE(m.completedFunctions.empty());
    ASSERT_EQ(m.openFunctions.size(), 1u);
    EXPECT_EQ(m.openFunctions[0].variables.size(), 1u);
    ASSERT_EQ(l.db.root.children.size(), 1u);
    EXPECT_EQ(l.db.root.children[0]->children.size(), 19u + 2u); // base types and the two variables
    EXPECT_EQ(l.db.FindEnclosingFunction(0x50), nullptr);
}

TEST(COFFSymbols, TruncatedTablesEndTheWalkBeforeTheCutEntry)
{
    const CoffTable t = StandardTable(false);
    const size_t cuts[] = {t.syms.size() - 1, 20 * 5 + 40 * 1 + 10, 20 * 4 + 40 + 30, 21, 18};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        Loaded l;
        Load(l, std::vector<uint8_t>(t.syms.b.begin(), t.syms.b.begin() + static_cast<long>(cut)), t.strs, false);
        ASSERT_EQ(l.list.modules.size(), 1u);
        ASSERT_EQ(l.db.root.children.size(), 1u);
        EXPECT_GE(l.db.root.children[0]->children.size(), 19u);
    }
    // The whole table but the cut-off last entry: everything up to it.
    Loaded l;
    Load(l, std::vector<uint8_t>(t.syms.b.begin(), t.syms.b.end() - 1), t.strs, false);
    EXPECT_EQ(l.list.modules[0]->completedFunctions.size(), 2u);
    // An entry whose auxiliary entry is cut off is still acted on; the walk
    // ends after it.
    CoffTable g(false);
    g.File("x.c");
    g.Sym("f", 0x100, 0x24, 2);
    g.Bracket(".bf", 0x100, 101);
    g.Bracket(".ef", 0x140, 101);
    Loaded auxCut;
    Load(auxCut, std::vector<uint8_t>(g.syms.b.begin(), g.syms.b.end() - 10), g.strs, false);
    ASSERT_EQ(auxCut.list.modules[0]->completedFunctions.size(), 1u);
    EXPECT_EQ(auxCut.list.modules[0]->completedFunctions[0].end, 0x140u);
    // A C_FILE entry whose auxiliary entry is cut off reads nothing.
    CoffTable f(false);
    f.Sym(".file", 0, 0, 103, 1);
    Loaded cut;
    Load(cut, f.syms.b, f.strs, false);
    EXPECT_TRUE(cut.list.sourceFiles.empty());
    EXPECT_EQ(cut.fileName, "unset");
}

TEST(COFFSymbols, EmptyModuleStillGivesAUnitWithTheBaseTypes)
{
    CoffTable t(false);
    t.File("empty.c");
    Loaded l;
    Load(l, t.syms.b, t.strs, false);
    EXPECT_EQ(l.fileName, "empty.c");
    ASSERT_EQ(l.db.root.children.size(), 1u);
    DWARFInfoTreeNode* unit = l.db.root.children[0].get();
    ASSERT_EQ(unit->children.size(), 19u);
    struct Expected {
        uint32_t code, encoding, byteSize;
    };
    const Expected table[] = {{2, 5, 1},  {3, 5, 2},  {4, 5, 4},  {5, 5, 8},  {6, 4, 4}, {7, 4, 4},
                              {12, 7, 1}, {13, 7, 2}, {14, 7, 4}, {15, 7, 8}, {0, 0, 0}, {1, 0, 0},
                              {8, 0, 0},  {11, 0, 0}, {16, 0, 0}, {18, 0, 0}};
    for (const Expected& e : table) {
        SCOPED_TRACE(e.code);
        DWARFInfoTreeNode* node = unit->children[e.code].get();
        EXPECT_EQ(node->GetEncoding(), e.encoding);
        EXPECT_EQ(node->byteSize, e.byteSize);
        EXPECT_EQ(node->GetBitOffset(), 0u);
        EXPECT_FALSE(node->parent);
    }
    // A second load adds a second module and unit.
    std::string name;
    testing::internal::CaptureStdout();
    LoadCOFFDebugSymbols(&l.list, false, name, &l.db);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(l.list.modules.size(), 2u);
    EXPECT_EQ(l.db.root.children.size(), 2u);
    EXPECT_EQ(l.list.sourceFiles.size(), 2u);
    l.db.Clear();
    EXPECT_TRUE(l.db.root.children.empty());
}

TEST(COFFSymbols, FrameBaseAndOperandEncodings)
{
    struct Case {
        uint32_t frameRegister;
        std::vector<uint8_t> frameBase;
    };
    const Case cases[] = {{13, {0x7d, 0x00}}, {0, {0x70, 0x00}}, {31, {0x8f, 0x00}}, {40, {0x92, 0x28, 0x00}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameRegister);
        CoffTable t(false);
        t.File("f.c");
        t.Sym("f", 0x10, 0x24, 2);
        t.Bracket(".bf", 0x10, 101);
        t.Sym("far", 200, 4, 1); // stack offset beyond one SLEB byte
        t.Sym("deep", 0xFFFFFF00, 4, 1); // -256
        t.Sym("hi", 300u << 16, 4, 4); // register 300
        t.Bracket(".ef", 0x20, 101);
        Loaded l;
        Load(l, t.syms.b, t.strs, false, false, c.frameRegister);
        DWARFInfoTreeNode* s = l.db.root.children.at(0)->children.at(19).get();
        EXPECT_EQ(Expression(s->GetFrameBase().at(0)), c.frameBase);
        ASSERT_EQ(s->children.size(), 3u);
        EXPECT_EQ(Expression(s->children[0]->GetLocation().at(0)), (std::vector<uint8_t>{0x91, 0xc8, 0x01}));
        EXPECT_EQ(Expression(s->children[1]->GetLocation().at(0)), (std::vector<uint8_t>{0x91, 0x80, 0x7e}));
        EXPECT_EQ(Expression(s->children[2]->GetLocation().at(0)), (std::vector<uint8_t>{0x90, 0xac, 0x02}));
    }
}

TEST(COFFSymbols, TypeNames)
{
    const char* expected[] = {"No Type",
                              "Function Argument",
                              "char",
                              "short",
                              "int",
                              "long",
                              "float",
                              "double",
                              "struct",
                              "union",
                              "enum",
                              "member of enum",
                              "unsigned char",
                              "unsigned short",
                              "unsigned int",
                              "unsigned long",
                              "complex (non standard)",
                              "signed long long",
                              "unsigned long long",
                              "_frac char",
                              "_frac short",
                              "_frac int",
                              "_frac long",
                              "_frac longlong",
                              "quad short",
                              "quad unsigned short",
                              "quad char",
                              "quad unsigned char"};
    for (uint32_t code = 0; code < 28; ++code)
        EXPECT_STREQ(COFFTypeName(code), expected[code]) << code;
    EXPECT_STREQ(COFFTypeName(28), "undefined");
    EXPECT_STREQ(COFFTypeName(0x24), "undefined");
}

TEST(COFFSymbols, DiagnosticRecordDumps)
{
    COFFSectionHeader h;
    std::memcpy(h.name, ".textXYZ", 8);
    h.physicalAddress = 0x1000;
    h.virtualAddress = 0x2000;
    h.size = 0x30;
    h.sectionPointer = 0x40;
    h.relocationPointer = 0x50;
    h.lineNumberPointer = 0x60;
    h.numberOfRelocations = 7;
    h.numberOfLineEntries = 0x11;
    h.flags = 0x20;
    COFFTessaronSectionHeader t;
    t.as_bits = 8;
    t.as_bytes = 0x10;
    t.as_inc = 'i';
    t.as_memtype = 'P';
    t.as_entry = 0xabc;
    t.as_numaux = 2;
    const uint8_t bytes[] = {'a', 0, 'b', 'c', 'd'};
    testing::internal::CaptureStdout();
    DumpSectionHeader(h);
    DumpTessaronSectionHeader(t);
    HexDump(bytes, 5);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string(32, '-') +
                  "\n"
                  "SectionHeader.name                :.textXYZ\n"
                  "SectionHeader.physicalAddress   0x:1000\n"
                  "SectionHeader.virtualAddress    0x:2000\n"
                  "SectionHeader.size                :30\n"
                  "SectionHeader.sectionPointer    0x:40\n"
                  "SectionHeader.relocationPointer   :50\n"
                  "SectionHeader.lineNumberPointer 0x:60\n"
                  "SectionHeader.numberOfRelocations :7\n"
                  "SectionHeader.numberOfLineEntries :11\n"
                  "SectionHeader.flags               :20\n" +
                  std::string(40, '-') +
                  "\n"
                  " =========TessaronSectionHeader Entries========== \n"
                  " as_bits   :8\n"
                  " as_bytes  :10\n"
                  " as_inc:   :i\n"
                  " as_memtype:P\n"
                  " as_entry  :abc\n"
                  " as_numaux :2\n"
                  "i:00000000--->61\t00\t62\t63\ta.bc\n"
                  "i:00000004--->64\td\n");
}

} // namespace
