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

} // namespace
