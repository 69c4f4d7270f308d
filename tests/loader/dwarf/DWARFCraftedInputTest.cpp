// Crafted debug information that once cost far more stack, time or memory
// than its size: read on a small stack, within a second, and kept as seeds
// of the ELF debug-information fuzz target.
#include "DwarfImage.h"
#include "loader/core/CraftedInput.h"
#include "loader/formats/elf/ElfBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <pthread.h>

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

TEST(DWARFCraftedInput, ManyDIEsNamingOneListHoldBoundedCopies)
{
    const unsigned dies = 4000, entries = 8000;
    const Image im = sharedLists(dies, entries);
    DWARFInfoDB db;
    im.Load(db);
    double seconds = 0;
    CaptureStderr();
    db.setQuiet(false);
    seconds = secondsOf([&] { db.LoadAllUnits(); });
    const std::string err = GetCapturedStderr();
    EXPECT_LT(seconds, 1.0);
    const auto& top = db.root.children[0]->children;
    ASSERT_EQ(top.size(), 2u * dies);
    // The first DIEs hold the whole list; once the lists held reach a
    // quarter entry per section byte (and 65,536), the rest hold none.
    EXPECT_EQ(top[0]->ranges.size(), entries);
    EXPECT_EQ(DWARFInfoDB::LowestAddress(top[0].get()), kBase);
    const uint64_t bound = (im.ranges.size() + im.loc.size()) / 4 + 65536;
    uint64_t held = 0;
    for (const auto& n : top) {
        const size_t size = n->tag == DW::TAG_variable ? n->GetLocation().size() : n->ranges.size();
        EXPECT_TRUE(size == 0 || size == entries);
        held += size;
    }
    EXPECT_LE(held, bound);
    EXPECT_GE(held, bound - entries);
    EXPECT_NE(err.find("this list and all later ones are left empty"), std::string::npos) << err.substr(0, 2000);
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

TEST(DWARFCraftedInputFuzz, RelocationCasesAreSeedsReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(relocationChain(20000)));
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(relocationsInOneUnit(40000)));
}

TEST(DWARFCraftedInputFuzz, SharedListsAreASeedReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_elf_debuginfo", elfWith(sharedLists(4000, 8000)));
}

} // namespace
