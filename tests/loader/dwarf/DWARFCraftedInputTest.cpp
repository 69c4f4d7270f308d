// Crafted debug information that once cost far more stack, time or memory
// than its size: read on a small stack, within a second, and kept as seeds
// of the ELF debug-information fuzz target.
#include "DwarfImage.h"
#include "loader/core/CraftedInput.h"
#include "loader/debuginfo/DebugInfoRoot.h"
#include "loader/debuginfo/FunctionInfoDB.h"
#include "loader/formats/elf/ElfBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <malloc.h>
#include <pthread.h>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

using namespace DebugInfoDB;
using namespace dwarf_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Runs body on a thread of a 1 MiB stack, as simulation threads often have.
void onSmallStack(const std::function<void()>& body)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1u << 20);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

double secondsOf(const std::function<void()>& body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A database of im with every unit read: the warnings the reads gave and
// the time they took.
struct AllUnitsRead {
    DWARFInfoDB db;
    std::string err;
    double seconds = 0;
    explicit AllUnitsRead(const Image& im)
    {
        im.Load(db);
        CaptureStderr();
        seconds = secondsOf([&] { db.LoadAllUnits(); });
        err = GetCapturedStderr();
    }
};

// An image of the DWARF sections in an ELF file, as the fuzz target reads it.
std::string elfWith(const Image& im)
{
    elftest::Image img;
    img.entry = 0x1000;
    elftest::Seg s;
    s.vaddr = s.paddr = 0x1000;
    s.data = "codecodecodecode";
    img.segs.push_back(s);
    img.secs.push_back(elftest::Sec{".text", 1, 6, 0x1000, s.data});
    auto add = [&](const char* name, const Bytes& b) {
        if (b.size())
            img.secs.push_back(elftest::Sec{name, 1, 0, 0, std::string(b.b.begin(), b.b.end())});
    };
    add(".debug_info", im.info);
    add(".debug_abbrev", im.abbrev);
    add(".debug_loc", im.loc);
    add(".debug_str", im.str);
    add(".debug_ranges", im.ranges);
    return img.build();
}

constexpr uint32_t kBase = 0x1000;

// Units of the producer whose variables are relocated, each holding one
// function and one variable whose address lies in the next unit's function:
// the relocation of each names the next unit.
Image relocationChain(unsigned units)
{
    Image im;
    for (unsigned i = 0; i < units; ++i) {
        Bytes d;
        const uint32_t at = kBase + 16 * i;
        d.uleb(kUnit).str("u").str("ETPUC 1.0").u32(at).u32(16);
        d.uleb(kFunction).str("f").u32(at).u32(16);
        d.uleb(kRangedVariable).str("v").u32(at + 16);
        d.u8(0).u8(0);
        const Bytes u = Unit(d);
        im.info.raw(u.b);
    }
    return im;
}

// One unit of that producer: many functions, then one holding as many
// variables whose addresses lie in the others.
Image relocationsInOneUnit(unsigned functions)
{
    Bytes d;
    d.uleb(kUnit).str("u").str("ETPUC 1.0").u32(kBase).u32(16 * (functions + 1));
    for (unsigned i = 0; i < functions; ++i)
        d.uleb(kFunction).str("g").u32(kBase + 16 * i).u32(16).u8(0);
    d.uleb(kFunction).str("last").u32(kBase + 16 * functions).u32(16);
    for (unsigned i = 0; i < functions; ++i)
        d.uleb(kRangedVariable).str("v").u32(kBase + 16 * i + 4);
    d.u8(0).u8(0);
    Image im;
    im.info = Unit(d);
    return im;
}

// One unit of dies lexical blocks naming one range list and as many
// variables naming one location list, each list of entries entries.
Image sharedLists(unsigned dies, unsigned entries)
{
    using namespace DebugInfoDB::DW;
    Abbrevs a;
    a.Declare(1, TAG_compile_unit, true, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(2, 0x0b, false, {{AT_ranges, FORM_data4}});
    a.Declare(3, TAG_variable, false, {{AT_name, FORM_string}, {AT_location, FORM_data4}});
    Image im;
    im.abbrev = a.End();
    for (unsigned i = 0; i < entries; ++i) {
        im.ranges.u32(16 * i).u32(16 * i + 8); // from the unit's low_pc
        im.loc.u32(16 * i).u32(16 * i + 8).u16(1).u8(0x50);
    }
    im.ranges.u32(0).u32(0);
    im.loc.u32(0).u32(0);
    Bytes d;
    d.uleb(1).str("u").u32(kBase).u32(16 * entries);
    for (unsigned i = 0; i < dies; ++i)
        d.uleb(2).u32(0);
    for (unsigned i = 0; i < dies; ++i)
        d.uleb(3).str("v").u32(0);
    d.u8(0);
    im.info = Unit(d, 3);
    return im;
}

// Each DIE that names a list holds a copy of it, charged to the database's
// budget: the first DIEs hold the whole list, and once the budget is spent
// reading stops, with a warning that the database's quiet setting (on by
// default) does not mute.
TEST(DWARFCraftedInput, ManyDIEsNamingOneListStopWithinTheBudget)
{
    const unsigned dies = 4000, entries = 8000;
    AllUnitsRead read(sharedLists(dies, entries));
    const DWARFInfoDB& db = read.db;
    const std::string& err = read.err;
    EXPECT_LT(read.seconds, 1.0);
    const auto& top = db.root.children[0]->children;
    ASSERT_GT(top.size(), 2u);
    ASSERT_LT(top.size(), 2u * dies);
    EXPECT_EQ(top[0]->ranges.size(), entries);
    EXPECT_EQ(DWARFInfoDB::LowestAddress(top[0].get()), kBase);
    uint64_t held = 0;
    for (const auto& n : top) {
        const size_t size = n->tag == DW::TAG_variable ? n->GetLocation().size() : n->ranges.size();
        EXPECT_TRUE(size == 0 || size == entries);
        held += size * (n->tag == DW::TAG_variable ? sizeof(LocationEntry) : sizeof(RangeEntry));
    }
    EXPECT_LE(held, db.Budget().limit());
    EXPECT_TRUE(db.Budget().spent());
    EXPECT_NE(err.find("DWARFInfoDB: the DWARF read used its budget of 33554432 bytes (fourteen times the input's size, "
                       "at least 32 MiB): the rest of this unit and every unit not read yet are left unread (DIE at "
                       "0x"),
              std::string::npos)
        << err.substr(0, 2000);
}

// Lists shared a few hundred times by valid DWARF are all held: the lists
// had a bound of their own, a quarter entry per section byte, which left
// 33 of 100 blocks sharing one list of 1,000 pairs without ranges, and said
// so only with the quiet setting off.
TEST(DWARFCraftedInput, ListsSharedByValidDWARFAreAllHeld)
{
    const unsigned dies = 100, entries = 1000;
    AllUnitsRead read(sharedLists(dies, entries));
    const DWARFInfoDB& db = read.db;
    EXPECT_EQ(read.err, "");
    const auto& top = db.root.children[0]->children;
    ASSERT_EQ(top.size(), 2u * dies);
    for (const auto& n : top) {
        const size_t size = n->tag == DW::TAG_variable ? n->GetLocation().size() : n->ranges.size();
        EXPECT_EQ(size, entries) << n->offset;
    }
    EXPECT_FALSE(db.Budget().spent());
}

namespace {

// One unit of count DIEs of one byte each, whose abbreviation has
// attributes attributes of a form that takes no bytes (DW_FORM_flag_present).
Image flagDIEs(unsigned count, unsigned attributes)
{
    using namespace DebugInfoDB::DW;
    std::vector<std::pair<uint64_t, uint64_t>> flags;
    for (unsigned i = 0; i < attributes; ++i)
        flags.emplace_back(AT_external, FORM_flag_present);
    Abbrevs a;
    a.Declare(1, TAG_compile_unit, true, {{AT_name, FORM_string}});
    a.Declare(2, TAG_variable, false, flags);
    Image im;
    im.abbrev = a.End();
    Bytes d;
    d.uleb(1).str("u");
    for (unsigned i = 0; i < count; ++i)
        d.uleb(2);
    d.u8(0);
    im.info = Unit(d);
    return im;
}

// Units that name, in turn, a table of many abbreviations and one of a
// single abbreviation, each unit with its unit DIE only.
Image alternatingTables(unsigned units, unsigned abbreviations)
{
    using namespace DebugInfoDB::DW;
    Abbrevs big;
    big.Declare(1, TAG_compile_unit, true, {{AT_name, FORM_string}});
    for (unsigned i = 2; i < abbreviations; ++i)
        big.Declare(i, TAG_variable, false, {{AT_name, FORM_string}});
    Image im;
    im.abbrev = big.End();
    const auto small = static_cast<uint32_t>(im.abbrev.size());
    Abbrevs one;
    one.Declare(1, TAG_compile_unit, false, {{AT_name, FORM_string}});
    im.abbrev.raw(one.End().b);
    for (unsigned i = 0; i < units; ++i) {
        Bytes d;
        d.uleb(1).str("u");
        if (i % 2 == 0)
            d.u8(0);
        im.info.raw(Unit(d, 4, i % 2 ? small : 0).b);
    }
    return im;
}

} // namespace

// A DIE of one byte whose abbreviation holds thousands of attributes that
// take no bytes decodes them all: each attribute decoded is charged to the
// budget, so reading stops once it is spent, with the warning (180 KB took
// 32.4 s through the ELF loader).
TEST(DWARFCraftedInput, AttributesThatTakeNoBytesStopWithinTheBudget)
{
    AllUnitsRead read(flagDIEs(120000, 20000));
    const DWARFInfoDB& db = read.db;
    const std::string& err = read.err;
    EXPECT_LT(read.seconds, 1.0);
    const auto& top = db.root.children[0]->children;
    ASSERT_GT(top.size(), 0u);
    EXPECT_LT(top.size(), 120000u);
    EXPECT_TRUE(top[0]->IsExternal());
    EXPECT_LE(top.size() * 20000 * DWARFInfoDB::kAttributeCost, db.Budget().limit());
    EXPECT_NE(err.find("DWARFInfoDB: the DWARF read used its budget of "), std::string::npos) << err.substr(0, 500);
}

// About two hundred bytes of tree for each DIE of one byte: every node is
// charged to the budget, so 4 MB of them stop at the budget's worth of nodes
// (they peaked at 861 MB).
TEST(DWARFCraftedInput, OneByteDIEsStopWithinTheBudget)
{
    const Image im = flagDIEs(4u << 20, 0);
    AllUnitsRead read(im);
    const DWARFInfoDB& db = read.db;
    const std::string& err = read.err;
    EXPECT_LT(read.seconds, 1.0);
    const auto& top = db.root.children[0]->children;
    const uint64_t budget = db.Budget().limit();
    EXPECT_EQ(budget, 14 * (im.info.size() + im.abbrev.size()));
    constexpr uint64_t kNode = sizeof(TreeNode_DW_TAG_variable) + DWARFInfoDB::kChildSlotCost;
    EXPECT_GE(top.size(), budget / kNode - 8);
    EXPECT_LE(top.size(), budget / kNode);
    EXPECT_NE(err.find("DWARFInfoDB: the DWARF read used its budget of "), std::string::npos) << err.substr(0, 500);
}

// A spent budget is told for each part of the result it leaves out: once
// the tree's DIEs have spent it, the function list made from the tree says
// that it leaves subprograms out too (it was left empty without a word).
TEST(DWARFCraftedInput, ASpentBudgetIsToldForTheFunctionListToo)
{
    using namespace DebugInfoDB::DW;
    Abbrevs a;
    a.Declare(1, TAG_compile_unit, true, {{AT_name, FORM_string}});
    a.Declare(2, TAG_subprogram, false, {{AT_name, FORM_string}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    a.Declare(3, TAG_variable, false, {});
    Image im;
    im.abbrev = a.End();
    Bytes d;
    d.uleb(1).str("u").uleb(2).str("f").u32(kBase).u32(16);
    for (unsigned i = 0; i < (1u << 20); ++i)
        d.uleb(3);
    d.u8(0);
    im.info = Unit(d);
    DebugInfoDB::DebugInfoRoot root;
    im.Load(*root.dwarfInfo);
    CaptureStderr();
    root.dwarfInfo->LoadAllUnits();
    const std::string tree = GetCapturedStderr();
    EXPECT_NE(tree.find("used its budget of 33554432 bytes (fourteen times the input's size, at least 32 MiB): the "
                        "rest of this unit and every unit not read yet are left unread"),
              std::string::npos)
        << tree.substr(0, 500);
    CaptureStderr();
    root.loadFunctionsFromDWARF();
    root.loadFunctionsFromDWARF();
    const std::string functions = GetCapturedStderr();
    const std::string told = "used its budget of 33554432 bytes (fourteen times the input's size, at least 32 MiB): "
                             "the subprograms not listed yet are left out of the function list (DIE at 0x";
    const size_t at = functions.find(told);
    EXPECT_NE(at, std::string::npos) << functions.substr(0, 500);
    EXPECT_EQ(functions.find(told, at + 1), std::string::npos) << "told once";
}

// Units that alternate between a large and a small abbreviation table take
// both from the tables kept: each is built once, where the large one was
// rebuilt for every unit that named it (924 KB: 10.1 s).
TEST(DWARFCraftedInput, AlternatingAbbreviationTablesAreBuiltOnce)
{
    const unsigned units = 50000;
    const Image im = alternatingTables(units, 60000);
    DWARFInfoDB db;
    const double seconds = secondsOf([&] {
        im.Load(db);
        db.LoadAllUnits();
    });
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(db.abbrevTablesBuilt, 2u);
    EXPECT_EQ(db.unitsTotal, units);
    EXPECT_EQ(db.unitsLoaded, units);
    EXPECT_FALSE(db.Budget().spent());
}

namespace {

// Units each spanning every address, then one unit of the producer whose
// variables are relocated, with a function and many variables whose
// addresses lie in no function: each variable's search looks at every unit.
Image relocationsPastTheSearchLimit(unsigned spanning, unsigned variables)
{
    Image im;
    for (unsigned i = 0; i < spanning; ++i) {
        Bytes d;
        d.uleb(kUnit).str("s").str("other").u32(0).u32(0xFFFFFFF0);
        d.u8(0);
        im.info.raw(Unit(d).b);
    }
    Bytes d;
    d.uleb(kUnit).str("u").str("ETPUC 1.0").u32(kBase).u32(16);
    d.uleb(kFunction).str("f").u32(kBase).u32(16);
    for (unsigned i = 0; i < variables; ++i)
        d.uleb(kRangedVariable).str("v").u32(0x80000000);
    d.u8(0).u8(0);
    im.info.raw(Unit(d).b);
    return im;
}

} // namespace

// The relocation searches' limit says that it cut a search whatever the
// quiet setting: a variable kept where it was read is a result that
// differs from the one a complete search gives.
TEST(DWARFCraftedInput, RelocationSearchLimitIsHeard)
{
    AllUnitsRead read(relocationsPastTheSearchLimit(1000, 6000));
    const std::string& err = read.err;
    EXPECT_NE(err.find("enable_erroneous_local_variable_relocation: search limit reached, keeping local variable "
                       "'v'"),
              std::string::npos)
        << err.substr(0, 500);
}

TEST(DWARFCraftedInput, RelocationChainOfUnitsReadsOnASmallStack)
{
    const unsigned units = 20000;
    const Image im = relocationChain(units);
    DWARFInfoDB db;
    im.Load(db);
    ASSERT_EQ(db.root.children.size(), units);
    double seconds = 0;
    onSmallStack([&] { seconds = secondsOf([&] { db.FindFunctionByAddress(kBase + 8); }); });
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(db.unitsLoaded, units);
    EXPECT_EQ(db.erroneousRelocations, units);
    // Each variable went to the next unit's function; the last found none.
    constexpr uint32_t kUnitSize = 52, kVariableAt = 43;
    for (unsigned i : {0u, 1u, units / 2, units - 2}) {
        const auto& next = db.root.children[i + 1]->children;
        ASSERT_EQ(next.size(), 1u) << i;
        const auto& held = next[0]->children;
        ASSERT_EQ(held.size(), i + 1 == units - 1 ? 2u : 1u) << i;
        EXPECT_EQ(held.back()->offset, kVariableAt + kUnitSize * i) << i;
        EXPECT_EQ(held.back()->parent.get(), next[0].get()) << i;
        for (const auto& v : db.root.children[i]->children[0]->children)
            EXPECT_NE(v->offset, kVariableAt + kUnitSize * i) << i;
    }
}

TEST(DWARFCraftedInput, ManyRelocationsInOneUnitAreFoundQuickly)
{
    const unsigned functions = 40000;
    const Image im = relocationsInOneUnit(functions);
    DWARFInfoDB db;
    im.Load(db);
    double seconds = 0;
    onSmallStack([&] { seconds = secondsOf([&] { db.LoadAllUnits(); }); });
    EXPECT_LT(seconds, 1.0);
    EXPECT_EQ(db.erroneousRelocations, functions);
    const auto& top = db.root.children[0]->children;
    ASSERT_EQ(top.size(), functions + 1);
    EXPECT_TRUE(top[functions]->children.empty());
    for (unsigned i : {0u, 1u, functions / 3, functions - 1}) {
        ASSERT_EQ(top[i]->children.size(), 1u) << i;
        EXPECT_EQ(DWARFInfoDB::LowestAddress(top[i]->children[0].get()), kBase + 16 * i + 4) << i;
    }
}

namespace {

size_t allocatedBytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// count subprograms named by DW_FORM_strp into one string of 1 MB: all at
// its start, or each one byte further (as many texts).
Image subprogramsNamingOneString(unsigned count, bool sameOffset)
{
    using namespace DebugInfoDB::DW;
    Abbrevs a;
    a.Declare(1, TAG_compile_unit, true, {{AT_name, FORM_string}});
    a.Declare(2, TAG_subprogram, false, {{AT_name, FORM_strp}, {AT_low_pc, FORM_addr}, {AT_high_pc, FORM_data4}});
    Image im;
    im.abbrev = a.End();
    im.str.raw(std::vector<uint8_t>(1u << 20, 'n')).u8(0);
    Bytes d;
    d.uleb(1).str("u");
    for (unsigned i = 0; i < count; ++i)
        d.uleb(2).u32(sameOffset ? 0 : i).u32(kBase + 16 * i).u32(16);
    d.u8(0);
    im.info = Unit(d);
    return im;
}

} // namespace

// A DIE's attribute bytes pay 40 bytes each of its node, so that the DIEs of
// five bytes that compilers write for parameters load whole; 4 MB of DIEs
// of one to eight bytes, the variable's node of about 200 bytes for each,
// hold no more than about 40 times their size (at 48 bytes each, DIEs of
// four bytes held 50).
TEST(DWARFCraftedInput, DIEsOfAFewBytesHoldAtMostFortyTimesTheirSize)
{
    using namespace DebugInfoDB::DW;
    for (unsigned attributes = 0; attributes < 8; ++attributes) {
        SCOPED_TRACE(attributes);
        Abbrevs a;
        a.Declare(1, TAG_compile_unit, true, {{AT_name, FORM_string}});
        a.Declare(2, TAG_variable, false,
                  std::vector<std::pair<uint64_t, uint64_t>>(attributes, {AT_decl_line, FORM_data1}));
        Image im;
        im.abbrev = a.End();
        Bytes d;
        d.uleb(1).str("u");
        for (unsigned i = 0; i < (4u << 20) / (attributes + 1); ++i) {
            d.uleb(2);
            for (unsigned k = 0; k < attributes; ++k)
                d.u8(1);
        }
        d.u8(0);
        im.info = Unit(d);
        DWARFInfoDB db;
        im.Load(db);
        const size_t before = allocatedBytes();
        CaptureStderr();
        db.LoadAllUnits();
        GetCapturedStderr();
        const size_t held = allocatedBytes() - before;
        EXPECT_LT(held, 41 * im.info.size());
    }
}

// The function list made from the tree keeps one copy of a name for all the
// subprograms that name it: 2,000 of them naming one 1 MB string took
// 1.96 GB. Names at as many places are copied each and charged to the
// budget, so they stop with its warning.
TEST(DWARFCraftedInput, SubprogramsNamingOneStringShareOneCopy)
{
    {
        const Image im = subprogramsNamingOneString(2000, true);
        DebugInfoDB::DebugInfoRoot root;
        im.Load(*root.dwarfInfo);
        const size_t before = allocatedBytes();
        root.loadFunctionsFromDWARF();
        const size_t grown = allocatedBytes() - before;
        const size_t input = im.info.size() + im.abbrev.size() + im.str.size();
        EXPECT_LT(grown, std::max<size_t>(20 * input, size_t{64} << 20));
        const auto& functions = root.functionInfo->functions;
        ASSERT_EQ(functions.size(), 2000u);
        EXPECT_EQ(functions[0].name.size(), 1u << 20);
        for (const auto& f : functions)
            EXPECT_TRUE(f.name.sameBuffer(functions[0].name));
    }
    {
        const Image im = subprogramsNamingOneString(2000, false);
        DebugInfoDB::DebugInfoRoot root;
        im.Load(*root.dwarfInfo);
        CaptureStderr();
        root.loadFunctionsFromDWARF();
        const std::string err = GetCapturedStderr();
        const size_t listed = root.functionInfo->functions.size();
        EXPECT_GT(listed, 10u);
        EXPECT_LT(listed, 40u);
        EXPECT_NE(err.find("the subprograms not listed yet are left out of the function list"), std::string::npos)
            << err.substr(0, 500);
    }
}

TEST(DWARFCraftedInputFuzz, RelocationCasesAreSeedsReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(relocationChain(20000)));
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(relocationsInOneUnit(40000)));
}

TEST(DWARFCraftedInputFuzz, SharedListsAreASeedReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(sharedLists(4000, 8000)));
}

TEST(DWARFCraftedInputFuzz, BudgetCasesAreSeedsReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(flagDIEs(120000, 20000)));
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(flagDIEs(4u << 20, 0)));
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(alternatingTables(50000, 60000)));
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(relocationsPastTheSearchLimit(1000, 6000)));
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(subprogramsNamingOneString(2000, true)));
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(subprogramsNamingOneString(2000, false)));
}

namespace {

// The layout of the unit fuzz target: flags, the 16-bit lengths of
// .debug_abbrev, .debug_loc, .debug_str and .debug_ranges, those sections,
// then .debug_info (fuzz/fuzz_dwarf_units.cpp). Sections longer than 64 KiB
// do not fit.
std::string unitsSeed(const Image& im)
{
    std::string seed(1, '\0');
    for (const Bytes* b : {&im.abbrev, &im.loc, &im.str, &im.ranges}) {
        seed += static_cast<char>(b->size() & 0xff);
        seed += static_cast<char>(b->size() >> 8);
    }
    for (const Bytes* b : {&im.abbrev, &im.loc, &im.str, &im.ranges, &im.info})
        seed.append(b->b.begin(), b->b.end());
    return seed;
}

} // namespace

TEST(DWARFCraftedInputFuzz, BudgetCasesAreUnitSeedsReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_dwarf_units", unitsSeed(flagDIEs(120000, 20000)));
    loadertest::expectReadCheaply("fuzz_dwarf_units", unitsSeed(flagDIEs(4u << 20, 0)));
    loadertest::expectReadCheaply("fuzz_dwarf_units", unitsSeed(sharedLists(4000, 4000)));
}

} // namespace
