// Debug-information root: construction, reset, function names by address and
// the function list from the DWARF tree (hand-made and from the host gcc).
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/dwarf/DwarfImage.h"
#include "loader/lineinfo/LineInfoDB.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace DebugInfoDB;
using namespace dwarf_test;

namespace {

std::set<std::tuple<std::string, uint64_t, uint64_t>> Functions(const FunctionInfoDB& db)
{
    std::set<std::tuple<std::string, uint64_t, uint64_t>> out;
    for (const FunctionInfoRecord& r : db.functions)
        out.emplace(r.name, r.start, r.end);
    return out;
}

TEST(DebugInfoRoot, Construction)
{
    DebugInfoRoot owned;
    EXPECT_NE(owned.lineInfo, nullptr);
    EXPECT_NE(owned.functionInfo, nullptr);
    EXPECT_NE(owned.dwarfInfo, nullptr);
    EXPECT_NE(owned.coffSymbols, nullptr);
    EXPECT_NE(owned.callFrameInfo, nullptr);
    EXPECT_EQ(owned.machine, -1);
    EXPECT_EQ(owned.valid, 0);
    EXPECT_EQ(owned.bigEndian, 0);
    EXPECT_EQ(owned.coffSymbolOption, 0u);
    EXPECT_EQ(owned.programStartAddress, ~uint64_t{0});
    EXPECT_EQ(owned.interfaceVersion(), 3);

    // Over objects owned elsewhere: used, cleared on request, never freed
    // (the sanitizer build would report a double free).
    LineInfoDB lines;
    FunctionInfoDB functions;
    {
        DebugInfoRoot root(&lines, nullptr, &functions, nullptr, nullptr);
        EXPECT_EQ(root.lineInfo, &lines);
        EXPECT_EQ(root.functionInfo, &functions);
        root.valid = 1;
        root.machine = 62;
        root.bigEndian = 1;
        root.programStartAddress = 0x400000;
        lines.addRow(0x10, lines.fileIndex("a.c"), 3, 0, true, false, false);
        functions.addFunction({"f", 0x10, 0x20, 0, nullptr});
        root.clear();
        EXPECT_EQ(root.machine, -1);
        EXPECT_EQ(root.valid, 0);
        EXPECT_EQ(root.bigEndian, 0);
        EXPECT_EQ(root.programStartAddress, ~uint64_t{0});
        EXPECT_TRUE(lines.getRows().empty());
        EXPECT_EQ(functions.functionCount(), 0u);
        EXPECT_EQ(root.functionNameForAddress(0x10), "");
        root.loadFunctionsFromDWARF(); // no DWARF database: nothing
        root.setDWARFQuiet(false);
    }
    lines.addRow(0x10, 0, 3, 0, true, false, false);
    EXPECT_EQ(lines.getRows().size(), 1u);
}

// Unit [0x1000, 0x2000) with "dfunc" [0x1000, 0x1010) that has a nested
// "hidden" function, a declaration, and "split" given by a range list with a
// base-address selection.
Image TreeImage()
{
    using namespace DebugInfoDB::DW;
    Image im;
    Abbrevs a;
    a.Declare(kUnit, TAG_compile_unit, true,
              {{AT_name, FORM_string}, {AT_producer, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(kFunction, TAG_subprogram, true,
              {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(kDeclaredFunction, TAG_subprogram, false,
              {{AT_name, FORM_string}, {AT_declaration, FORM_flag}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(20, TAG_subprogram, false, {{AT_name, FORM_string}, {AT_ranges, FORM_data4}});
    a.Declare(21, TAG_lexical_block, true, {});
    im.abbrev = a.End();
    Bytes d;
    d.uleb(kUnit).str("u.c").str("test").u32(0x1000).u32(0x1000);
    d.uleb(kFunction).str("dfunc").u32(0x1000).u32(0x10);
    d.uleb(kFunction).str("hidden").u32(0x1004).u32(0x4).u8(0);
    d.u8(0);
    d.uleb(kDeclaredFunction).str("decl").u8(1).u32(0x1800).u32(0x10);
    d.uleb(21);
    d.uleb(20).str("split").u32(0);
    d.u8(0);
    d.u8(0);
    im.info = Unit(d, 3);
    im.ranges.u32(0xFFFFFFFF).u32(0x4000).u32(0x10).u32(0x20).u32(0).u32(0);
    return im;
}

// "split" lists [0x10, 0x20) after a base selection of 0x4000: only the based
// range is a function record (the stored pair would name 0x15 "split").
TEST(DebugInfoRoot, FunctionsFromTheTree)
{
    DebugInfoRoot root;
    TreeImage().Load(*root.dwarfInfo);
    root.loadFunctionsFromDWARF();
    EXPECT_EQ(
        Functions(*root.functionInfo),
        (std::set<std::tuple<std::string, uint64_t, uint64_t>>{{"dfunc", 0x1000, 0x1010}, {"split", 0x4010, 0x4020}}));
}

TEST(DebugInfoRoot, FunctionNameForAddress)
{
    DebugInfoRoot root;
    TreeImage().Load(*root.dwarfInfo);
    root.functionInfo->addFunction({"listed", 0x3000, 0x3100, 0, nullptr});
    root.functionInfo->addFunction({"dfunc_sym", 0x1000, 0x1010, 0, nullptr});
    const struct {
        uint64_t address;
        const char* name;
    } cases[] = {{0x1000, "dfunc"},  {0x1006, "hidden"}, {0x100f, "dfunc"}, {0x1010, ""},
                 {0x3000, "listed"}, {0x30ff, "listed"}, {0x3100, ""},      {0x1804, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(root.functionNameForAddress(c.address), c.name) << std::hex << c.address;
    // The list's answer is cached until the next change.
    root.functionNameForAddress(0x3004);
    ASSERT_NE(root.functionInfo->lastFound, nullptr);
    EXPECT_EQ(root.functionInfo->lastFound->name, "listed");
    root.functionInfo->addFunction({"late", 0x3200, 0x3300, 0, nullptr});
    EXPECT_EQ(root.functionInfo->lastFound, nullptr);
    EXPECT_EQ(root.functionNameForAddress(0x3204), "late");

    root.setDWARFQuiet(false);
    EXPECT_FALSE(root.dwarfInfo->quiet);
    root.setDWARFQuiet(true);
    EXPECT_TRUE(root.dwarfInfo->quiet);
    root.clear();
    EXPECT_EQ(root.functionNameForAddress(0x1000), "");
}

TEST(DebugInfoRoot, FunctionsMatchTheSymbolTable)
{
    const std::string dir = ScratchDir("root_functions");
    WriteFile(dir + "/f.c",
              "static int twice(int x) { return 2 * x; }\n"
              "int helper(int a) { return twice(a) + 1; }\n"
              "int other(int a, int b) { return helper(a) * b; }\n"
              "void _start(void) { for (;;) other(1, 2); }\n");
    int status = 0;
    const std::string out =
        Shell("cd '" + dir + "' && gcc -O0 -gdwarf-3 -fno-pie -no-pie -nostdlib -static f.c -o prog 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const DwarfSections s = DumpSections(dir + "/prog", dir);
    DebugInfoRoot root;
    root.dwarfInfo->LoadDWARF(s.info.data(), static_cast<uint32_t>(s.info.size()), s.abbrev.data(),
                              static_cast<uint32_t>(s.abbrev.size()), s.loc.data(), static_cast<uint32_t>(s.loc.size()),
                              s.str.data(), static_cast<uint32_t>(s.str.size()), s.ranges.data(),
                              static_cast<uint32_t>(s.ranges.size()), false, 8);
    root.loadFunctionsFromDWARF();
    // readelf -sW: Num: Value Size Type Bind Vis Ndx Name
    std::set<std::tuple<std::string, uint64_t, uint64_t>> expected;
    std::istringstream symbols(Shell("readelf -sW '" + dir + "/prog'"));
    for (std::string l; std::getline(symbols, l);) {
        std::istringstream f(l);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (f >> num >> value >> size >> type >> bind >> vis >> ndx >> name && type == "FUNC")
            expected.emplace(name, std::stoull(value, nullptr, 16),
                             std::stoull(value, nullptr, 16) + std::stoull(size, nullptr, 0));
    }
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(Functions(*root.functionInfo), expected);
    for (const auto& [name, start, end] : expected)
        EXPECT_EQ(root.functionNameForAddress((start + end) / 2), name);
}

} // namespace
