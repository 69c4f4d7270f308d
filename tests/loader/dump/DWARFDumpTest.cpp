// Tree dump, location texts and the .debug_loc dump over nodes and sections
// made by hand.
#include "loader/dwarf/DWARFDump.h"
#include "loader/dwarf/DWARFInfoDB.h"

#include "../dwarf/DwarfImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace DebugInfoDB;
using dwarf_test::Bytes;

namespace {

std::string Captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

template <class T>
T* As(const NodePtr& p)
{
    return static_cast<T*>(p.get());
}

NodePtr Node(DWARFInfoDB& db, uint32_t tag, uint32_t offset)
{
    NodePtr n = CreateNode(&db, tag, 0xFFFFFFFF);
    n->offset = offset;
    return n;
}

TEST(DWARFDump, UnitAtDepthOneInPlainLayout)
{
    DWARFInfoDB db;
    NodePtr unit = Node(db, DW::TAG_compile_unit, 0xb);
    auto* cu = As<TreeNode_DW_TAG_compile_unit>(unit);
    cu->name = "a.c";
    cu->compDir = "/src";
    cu->producer = "cc 1";
    cu->language = 0x0c;
    cu->stmtList = 0;
    unit->ranges.push_back(RangeEntry{0x1000, 0x1040, 0, 0});
    unit->SetAttributePresent(DW::AT_high_pc);
    EXPECT_EQ(Captured([&] { db.Dump(unit.get(), 0, 1, false); }),
              "    DW_TAG_compile_unit:\n"
              "     DW_AT_name        : a.c\n"
              "     DW_AT_low_pc      : 0x1000 4096\n"
              "     DW_AT_high_pc     : 0x1040x 4160\n"
              "     DW_AT_comp_dir    : /src\n"
              "     DW_AT_producer    : cc 1\n"
              "     DW_AT_language    : 12\t(C99)\n"
              "     DW_AT_stmt_list   : 0\n");
    db.Clear();
}

TEST(DWARFDump, DumperLayoutIndentsEveryAttributeByFiveAndShowsTheDepth)
{
    DWARFInfoDB db;
    NodePtr base = Node(db, DW::TAG_base_type, 0x2d);
    base->abbrevCode = 3;
    base->name = "int";
    base->byteSize = 4;
    As<TreeNode_DW_TAG_base_type>(base)->encoding = 5;
    NodePtr var = Node(db, DW::TAG_variable, 0x40);
    var->abbrevCode = 7;
    var->name = "v";
    var->type = base;
    var->declFile = 1;
    var->declLine = 12;
    var->declColumn = 5;
    var->flags |= kFlagRefAddr;
    for (int depth : {0, 3}) {
        SCOPED_TRACE(depth);
        const std::string d = std::to_string(depth);
        EXPECT_EQ(Captured([&] { db.Dump(var.get(), 1, depth, false); }),
                  " <" + d +
                      "><40>: Abbrev Number: 7 (DW_TAG_variable)\n"
                      "     DW_AT_decl_file   : 1\n"
                      "     DW_AT_decl_line   : 12\n"
                      "     DW_AT_decl_column : 5\n"
                      "     DW_AT_name        : v\n"
                      "     DW_AT_type        : <#2d>\n");
        EXPECT_EQ(Captured([&] { db.Dump(base.get(), 1, depth, false); }),
                  " <" + d +
                      "><2d>: Abbrev Number: 3 (DW_TAG_base_type)\n"
                      "     DW_AT_name        : int\n"
                      "     DW_AT_byte_size   : 4\n"
                      "     DW_AT_encoding    : 5\t(signed)\n");
    }
    var->flags = 0;
    EXPECT_EQ(ReferenceText(var.get(), base.get()), "<2d>");
}

TEST(DWARFDump, RangesLineInsteadOfLowAndHighPc)
{
    DWARFInfoDB db;
    NodePtr fn = Node(db, DW::TAG_lexical_block, 0x50);
    fn->ranges = {RangeEntry{0x10, 0x20, 0, 0}, RangeEntry{0x30, 0x40, 0, 0}};
    fn->rangesOffset = 0x60;
    EXPECT_EQ(Captured([&] { db.Dump(fn.get(), 0, 0, false); }), "DW_TAG_lexical_block:\n DW_AT_ranges      : 96\n");
    // One range without DW_AT_high_pc read: the low_pc line only.
    fn->ranges.resize(1);
    fn->rangesOffset = 0;
    EXPECT_EQ(Captured([&] { db.Dump(fn.get(), 0, 0, false); }),
              "DW_TAG_lexical_block:\n DW_AT_low_pc      : 0x10 16\n");
}

TEST(DWARFDump, BaseAttributesInOrder)
{
    DWARFInfoDB db;
    NodePtr origin = Node(db, DW::TAG_subprogram, 0x99);
    NodePtr n = Node(db, DW::TAG_typedef, 0x10);
    n->visibility = 2;
    n->accessibility = 3;
    n->declaration = 1;
    n->startScope = 7;
    n->abstractOrigin = origin;
    n->byteSize = 2;
    EXPECT_EQ(Captured([&] { db.Dump(n.get(), 0, 0, false); }),
              "DW_TAG_typedef:\n"
              " DW_AT_visibility  : 2\n"
              " DW_AT_accessibility: 3\t(private)\n"
              " DW_AT_declaration : 1\n"
              " DW_AT_start_scope : 7\n"
              " DW_AT_abstract_origin: <99>\n"
              " DW_AT_byte_size   : 2\n");
    n->abstractOrigin = nullptr;
}

TEST(DWARFDump, VariableLocationBlockAndLists)
{
    static const uint8_t fbreg[] = {0x91, 0x7c};
    DWARFInfoDB db;
    NodePtr var = Node(db, DW::TAG_variable, 0x30);
    auto* v = As<TreeNode_DW_TAG_variable>(var);
    var->name = "x";
    v->location.push_back(LocationEntry{0, ~uint64_t{0}, 0, 0, fbreg, 2});
    v->constValue = -5;
    var->SetAttributePresent(DW::AT_const_value);
    var->SetAttributePresent(DW::AT_external);
    v->variableFlags = 1;
    v->linkageName = "_Z1x";
    var->SetAttributePresent(DW::AT_linkage_name);
    EXPECT_EQ(Captured([&] { db.Dump(var.get(), 0, 0, false); }),
              "DW_TAG_variable:\n"
              " DW_AT_name        : x\n"
              " DW_AT_const_value : -5\n"
              " DW_AT_linkage_name: _Z1x\n"
              " DW_AT_MIPS_linkage_name: _Z1x\n"
              " DW_AT_location    : 2 byte block: 91 7c \t(DW_OP_fbreg: -4)\n"
              " DW_AT_external    : 1\n");
    // A list read from .debug_loc, and an empty list with an offset.
    v->location.push_back(LocationEntry{0x10, 0x20, 0, 0, fbreg, 2});
    var->locationListOffset = 0x44;
    EXPECT_EQ(Captured([&] { LocationText("  ", "location", v->location, var.get()); }),
              "  DW_AT_location    : 68\t(location list)\n");
    v->location.clear();
    EXPECT_EQ(Captured([&] { LocationText("  ", "location", v->location, var.get()); }),
              "  DW_AT_location    : 68\t(location list)\n");
    var->locationListOffset = 0;
    EXPECT_EQ(Captured([&] { LocationText("  ", "location", v->location, var.get()); }), "");
}

TEST(DWARFDump, UnionPrintsSpecificationFirstStructureContainingTypeFirst)
{
    DWARFInfoDB db;
    NodePtr spec = Node(db, DW::TAG_structure_type, 0x100);
    NodePtr holder = Node(db, DW::TAG_class_type, 0x200);
    NodePtr u = Node(db, DW::TAG_union_type, 0x300);
    NodePtr s = Node(db, DW::TAG_structure_type, 0x400);
    As<TreeNode_DW_TAG_union_type>(u)->specification = spec;
    As<TreeNode_DW_TAG_union_type>(u)->containingType = holder;
    As<TreeNode_DW_TAG_structure_type>(s)->specification = spec;
    As<TreeNode_DW_TAG_structure_type>(s)->containingType = holder;
    EXPECT_EQ(Captured([&] { db.Dump(u.get(), 0, 0, false); }),
              "DW_TAG_union_type:\n DW_AT_specification: <100>\n DW_AT_containing_type: <200>\n");
    EXPECT_EQ(Captured([&] { db.Dump(s.get(), 0, 0, false); }),
              "DW_TAG_structure_type:\n DW_AT_containing_type: <200>\n DW_AT_specification: <100>\n");
    As<TreeNode_DW_TAG_union_type>(u)->specification = nullptr;
    As<TreeNode_DW_TAG_union_type>(u)->containingType = nullptr;
    As<TreeNode_DW_TAG_structure_type>(s)->specification = nullptr;
    As<TreeNode_DW_TAG_structure_type>(s)->containingType = nullptr;
}

TEST(DWARFDump, ClassAttributeLines)
{
    static const uint8_t plus8[] = {0x23, 0x08};
    DWARFInfoDB db;
    NodePtr sp = Node(db, DW::TAG_subprogram, 0x10);
    auto* s = As<TreeNode_DW_TAG_subprogram>(sp);
    s->frameBase.push_back(LocationEntry{0, ~uint64_t{0}, 0, 0, plus8, 2});
    s->subprogramFlags = 7;
    s->inlineValue = 3;
    s->virtuality = 1;
    for (uint32_t a : {DW::AT_external, DW::AT_inline, DW::AT_prototyped, DW::AT_artificial, DW::AT_virtuality})
        sp->SetAttributePresent(a);
    EXPECT_EQ(Captured([&] { sp->DumpAttributes(0, "_"); }),
              "_DW_AT_frame_base  : 2 byte block: 23 8 \t(DW_OP_plus_uconst: 8)\n"
              "_DW_AT_external    : 1\n"
              "_DW_AT_inline      : 3\t(declared as inline and inlined)\n"
              "_DW_AT_prototyped  : 1\n"
              "_DW_AT_artificial  : 1\n"
              "_DW_AT_virtuality  : 1\t(virtual)\n");

    NodePtr m = Node(db, DW::TAG_member, 0x20);
    auto* mem = As<TreeNode_DW_TAG_member>(m);
    mem->dataMemberLocation.push_back(LocationEntry{0, ~uint64_t{0}, 0, 0, plus8, 2});
    mem->bitOffset = 3;
    mem->bitSize = 5;
    m->SetAttributePresent(DW::AT_bit_offset);
    m->SetAttributePresent(DW::AT_bit_size);
    EXPECT_EQ(Captured([&] { m->DumpAttributes(0, ""); }),
              "DW_AT_data_member_location: 2 byte block: 23 8 \t(DW_OP_plus_uconst: 8)\n"
              "DW_AT_bit_offset  : 3\n"
              "DW_AT_bit_size    : 5\n");

    struct Case {
        uint32_t tag, attribute;
        std::function<void(DWARFInfoTreeNode*)> set;
        std::string line;
    };
    const Case cases[] = {
        {DW::TAG_enumerator, DW::AT_const_value,
         [](DWARFInfoTreeNode* n) { static_cast<TreeNode_DW_TAG_enumerator*>(n)->constValue = 42; },
         "DW_AT_const_value : 42\n"},
        {DW::TAG_array_type, DW::AT_stride_size,
         [](DWARFInfoTreeNode* n) { static_cast<TreeNode_DW_TAG_array_type*>(n)->strideSize = 16; },
         "DW_AT_stride_size : 16\n"},
        {DW::TAG_subrange_type, DW::AT_upper_bound,
         [](DWARFInfoTreeNode* n) { static_cast<TreeNode_DW_TAG_subrange_type*>(n)->upperBound = 9; },
         "DW_AT_upper_bound : 9\n"},
        {DW::TAG_subroutine_type, DW::AT_prototyped,
         [](DWARFInfoTreeNode* n) { static_cast<TreeNode_DW_TAG_subroutine_type*>(n)->prototyped = 1; },
         "DW_AT_prototyped  : 1\n"},
        {DW::TAG_inheritance, DW::AT_virtuality,
         [](DWARFInfoTreeNode* n) { static_cast<TreeNode_DW_TAG_inheritance*>(n)->virtuality = 2; },
         "DW_AT_virtuality  : 2\t(pure_virtual)\n"},
        {DW::TAG_formal_parameter, DW::AT_artificial,
         [](DWARFInfoTreeNode* n) { static_cast<TreeNode_DW_TAG_formal_parameter*>(n)->artificial = 1; },
         "DW_AT_artificial  : 1\n"},
        {DW::TAG_base_type, DW::AT_bit_size,
         [](DWARFInfoTreeNode* n) {
             auto* b = static_cast<TreeNode_DW_TAG_base_type*>(n);
             b->bitOffset = 2;
             b->bitSize = 6;
             b->encoding = 8;
         },
         "DW_AT_bit_offset  : 2\nDW_AT_bit_size    : 6\nDW_AT_encoding    : 8\t(unsigned char)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        NodePtr n = Node(db, c.tag, 0x40);
        EXPECT_EQ(Captured([&] { n->DumpAttributes(0, ""); }), "");
        c.set(n.get());
        n->SetAttributePresent(c.attribute);
        EXPECT_EQ(Captured([&] { n->DumpAttributes(0, ""); }), c.line);
    }
}

TEST(DWARFDump, ChildrenRecurseWithDeeperIndent)
{
    DWARFInfoDB db;
    NodePtr unit = Node(db, DW::TAG_compile_unit, 0xb);
    NodePtr fn = Node(db, DW::TAG_subprogram, 0x20);
    fn->name = "f";
    NodePtr v = Node(db, DW::TAG_variable, 0x30);
    v->name = "v";
    unit->Attach(fn);
    fn->Attach(v);
    db.root.Attach(unit);
    EXPECT_EQ(Captured([&] { db.DumpChildren(&db.root, 0); }),
              "DW_TAG_compile_unit:\n"
              "    DW_TAG_subprogram:\n"
              "     DW_AT_name        : f\n"
              "        DW_TAG_variable:\n"
              "         DW_AT_name        : v\n");
    EXPECT_EQ(Captured([&] { db.Dump(unit.get(), 1, -1, true); }),
              " <0><20>: Abbrev Number: 0 (DW_TAG_subprogram)\n"
              "     DW_AT_name        : f\n"
              " <1><30>: Abbrev Number: 0 (DW_TAG_variable)\n"
              "     DW_AT_name        : v\n");
}

struct ExprCase {
    std::vector<uint8_t> bytes;
    bool swap;
    uint32_t addressSize;
    std::string text;
};

TEST(DWARFDump, ExpressionTexts)
{
    const ExprCase cases[] = {
        {{0x30, 0x9f}, false, 4, "DW_OP_lit0DW_OP_stack_value"},
        {{0x91, 0x7c}, false, 4, "DW_OP_fbreg: -4"},
        {{0x03, 0x34, 0x12, 0, 0}, false, 4, "DW_OP_addr: 1234"},
        {{0x03, 0, 0, 0x12, 0x34}, true, 4, "DW_OP_addr: 1234"},
        {{0x03, 1, 2, 3, 4, 5, 6, 7, 8}, false, 8, "DW_OP_addr: 807060504030201"},
        {{0x03, 0x34, 0x12, 0}, false, 4, "DW_OP_addr"},
        {{0x08, 0xff, 0x09, 0x80}, false, 4, "DW_OP_const1u: ffDW_OP_const1s: 80"},
        {{0x0b, 0xfe, 0xff, 0x2f, 0x02, 0x00}, false, 4, "DW_OP_const2s: fffeDW_OP_skip: 2"},
        {{0x0c, 1, 0, 0, 0x80}, false, 4, "DW_OP_const4u: 80000001"},
        {{0x0e, 1, 0, 0, 0, 0, 0, 0, 0x10}, false, 4, "DW_OP_const8u: 1000000000000001"},
        {{0x0c, 1, 0}, false, 4, "DW_OP_const4u"},
        {{0x10, 0x80, 0x01, 0x11, 0x7f}, false, 4, "DW_OP_constu: 128DW_OP_consts: -1"},
        {{0x77, 0x08, 0x8f, 0x70}, false, 4, "DW_OP_breg7: 8DW_OP_breg31: -16"},
        {{0x92, 0x21, 0x78}, false, 4, "DW_OP_bregx: 33 -8"},
        {{0x90, 0x05, 0x93, 0x04}, false, 4, "DW_OP_regx: 5DW_OP_piece: 4"},
        {{0x50, 0x06, 0x94, 0x04, 0x15}, false, 4, "DW_OP_reg0DW_OP_derefDW_OP_deref_size: 4DW_OP_pick"},
        {{0x10}, false, 4, "DW_OP_constu: 0"},
    };
    for (const ExprCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExpressionToText(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.swap, c.addressSize),
                  c.text);
    }
    EXPECT_EQ(ExpressionToText(nullptr, 4, false, 4), "");
}

// A database whose only section is the given .debug_loc.
void LoadLoc(DWARFInfoDB& db, const Bytes& loc, uint32_t addressSize = 4, bool swap = false)
{
    dwarf_test::Image image;
    image.loc = loc;
    testing::internal::CaptureStderr();
    image.Load(db, addressSize, swap);
    testing::internal::GetCapturedStderr();
}

TEST(DWARFDump, DebugLocLists)
{
    Bytes loc;
    loc.u32(0x10).u32(0x20).u16(2).u8(0x91).u8(0x7c); // fbreg -4
    loc.u32(0xFFFFFFFF).u32(0x1000); // base 0x1000
    loc.u32(0x4).u32(0x8).u16(1).u8(0x50); // reg0
    loc.u32(0).u32(0);
    loc.u32(0x1).u32(0x2).u16(2).u8(0x30).u8(0x9f); // the base carries over
    loc.u32(0).u32(0);
    DWARFInfoDB db;
    LoadLoc(db, loc);
    EXPECT_EQ(Captured([&] { db.DumpDebugLoc(); }),
              "=== Dump of .debug_loc section === (len = 0x003B (59))\n"
              "Offset 0x0000 (0):\n"
              "    00000010 00000020 len= 2 expr='DW_OP_fbreg: -4'\n"
              "    FFFFFFFF 00001000 (set new base address to 00001000)\n"
              "    00001004 00001008 len= 1 expr='DW_OP_reg0'\n"
              "    00000000 00000000 (end of list)\n\n"
              "Offset 0x0027 (39):\n"
              "    00001001 00001002 len= 2 expr='DW_OP_lit0DW_OP_stack_value'\n"
              "    00000000 00000000 (end of list)\n\n"
              "correct end of .debug_loc section reached\n");
}

TEST(DWARFDump, DebugLocBigEndianEightByteAddresses)
{
    Bytes loc;
    loc.big = true;
    loc.u64(0x123400000010).u64(0x123400000020).u16(1).u8(0x53);
    loc.u64(~uint64_t{0}).u64(0x100);
    loc.u64(0).u64(0);
    DWARFInfoDB db;
    LoadLoc(db, loc, 8, true);
    EXPECT_EQ(Captured([&] { db.DumpDebugLoc(); }),
              "=== Dump of .debug_loc section === (len = 0x0033 (51))\n"
              "Offset 0x0000 (0):\n"
              "    00000010 00000020 len= 1 expr='DW_OP_reg3'\n"
              "    FFFFFFFF 00000100 (set new base address to 00000100)\n"
              "    00000000 00000000 (end of list)\n\n"
              "correct end of .debug_loc section reached\n");
}

TEST(DWARFDump, DebugLocCutOff)
{
    struct Case {
        Bytes loc;
        std::string last;
    };
    const Case cases[] = {
        {Bytes().u32(0x10).u32(0x20).u16(2).u8(0x91).u8(0x7c).u32(7).u8(1),
         "error: early end of .debug_loc section when reading start/end! only 5 bytes remaining (7 0 0 0 1 )\n"},
        {Bytes().u32(0x10).u32(0x20).u8(2), "error: early end of .debug_loc section when reading len!\n"},
        {Bytes().u32(0x10).u32(0x20).u16(3).u8(0x91).u8(0x7c),
         "error: early end of .debug_loc section when reading location!\n"},
        {Bytes().u32(0x10).u32(0x20).u16(1).u8(0x50), "correct end of .debug_loc section reached\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        DWARFInfoDB db;
        LoadLoc(db, c.loc);
        const std::string out = Captured([&] { db.DumpDebugLoc(); });
        ASSERT_GE(out.size(), c.last.size());
        EXPECT_EQ(out.substr(out.size() - c.last.size()), c.last);
    }
    DWARFInfoDB none;
    EXPECT_EQ(Captured([&] { none.DumpDebugLoc(); }), "no .debug_loc section present\n");
    // A size given without data makes no copy: nothing is read past it.
    DWARFInfoDB sizeOnly;
    sizeOnly.LoadDWARF(nullptr, 0, nullptr, 0, nullptr, 0x100, nullptr, 0, nullptr, 0, false, 4);
    EXPECT_EQ(sizeOnly.locSize, 0x100u);
    EXPECT_EQ(Captured([&] { sizeOnly.DumpDebugLoc(); }), "no .debug_loc section present\n");
}

} // namespace
