// COFF inputs that once cost far more than their size: symbols naming the
// start of a string table without a zero byte, and images whose section
// headers all claim the whole file. Each is read within a second and kept as
// a seed of its fuzz target.
#include "loader/core/CraftedInput.h"
#include "loader/core/LoaderTestSupport.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "loader/formats/coff/SymbolList.h"

#include "CoffTableBuilder.h"

#include <gtest/gtest.h>

using namespace DebugInfoDB;

namespace {

constexpr uint32_t kStrings = 65535;

// A file entry, then symbols global variables all named by string-table
// offset 0 of a table of kStrings bytes without a zero byte.
coff_test::CoffTable sameNameSymbols(unsigned symbols)
{
    coff_test::CoffTable t(false);
    t.strs.assign(kStrings, 'n');
    t.File("crafted.c");
    dwarf_test::Bytes name;
    name.u32(0).u32(0);
    for (unsigned i = 0; i < symbols; ++i)
        t.Raw8(name.b, 0x1000 + 4 * i, 4, 2);
    return t;
}

// A symbol list over the two tables of t, released when it goes.
struct LoadedSymbols {
    SymbolList list;
    DWARFInfoDB db;
    std::string fileName;
    explicit LoadedSymbols(const coff_test::CoffTable& t)
    {
        SymbolList::init(&list);
        setSectionData(&list, t.strs.data(), static_cast<uint32_t>(t.strs.size()));
        setCOFFImage(&list, t.syms.b.data(), static_cast<uint32_t>(t.syms.size()), nullptr);
    }
    ~LoadedSymbols() { SymbolList::release(&list); }
    LoadedSymbols(const LoadedSymbols&) = delete;
    LoadedSymbols& operator=(const LoadedSymbols&) = delete;
    void Load() { LoadCOFFDebugSymbols(&list, false, fileName, &db); }
};

} // namespace

TEST(CoffCraftedInput, NamesFromTheStringTableTakeAtMostItsSizeAndSixteenBytesPerSymbol)
{
    const unsigned symbols = 10000;
    const coff_test::CoffTable t = sameNameSymbols(symbols);
    LoadedSymbols loaded(t);
    const SymbolList& list = loaded.list;
    testing::internal::CaptureStdout();
    loaded.Load();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.modules.size(), 1u);
    const auto& variables = list.modules[0]->fileVariables;
    ASSERT_EQ(variables.size(), symbols);
    // The first names are whole (to the table's end); the total is bounded.
    EXPECT_EQ(variables[0].name, std::string(kStrings, 'n'));
    uint64_t total = 0;
    for (const auto& v : variables)
        total += v.name.size();
    const uint64_t bound = kStrings + 16ull * (t.syms.size() / kCOFFSymbolEntrySize) + 65536;
    EXPECT_EQ(total, bound);
    EXPECT_NE(out.find("this name and later ones are cut"), std::string::npos) << out.substr(0, 1000);
}

TEST(CoffCraftedInputFuzz, SameNameSymbolsAreASeedReadCheaply)
{
    // The target's layout: flags, the string table's length (16 bits, little
    // endian), the string table, the symbol table.
    const coff_test::CoffTable t = sameNameSymbols(10000);
    std::string seed(1, '\0');
    seed += static_cast<char>(t.strs.size() & 0xff);
    seed += static_cast<char>(t.strs.size() >> 8);
    seed.append(t.strs.begin(), t.strs.end());
    seed.append(t.syms.b.begin(), t.syms.b.end());
    loadertest::expectReadCheaply("fuzz_coff_symbols", seed);
}

namespace {

// A file entry, a C_EXT entry whose name (from the string table) is 60 KiB
// long (the fuzz target takes a string table of up to 64 KiB), then blocks
// ".bb" entries (without auxiliary entries) and
// functions ".bf"/".ef" pairs, all named after it.
coff_test::CoffTable entriesAfterALongName(unsigned blocks, unsigned functions)
{
    coff_test::CoffTable t(false);
    t.File("crafted.c");
    t.Sym(std::string(60 * 1024, 'f'), 0x1000, 0x20, 2);
    for (unsigned i = 0; i < functions; ++i) {
        t.Sym(".bf", 0x1000 + 8 * i, 0, 101);
        t.Sym(".ef", 0x1004 + 8 * i, 0, 101);
    }
    for (unsigned i = 0; i < blocks; ++i)
        t.Sym(".bb", 0x1000 + 4 * i, 0, 100);
    return t;
}

std::string symbolsSeed(const coff_test::CoffTable& t)
{
    // The target's layout: flags, the string table's length (16 bits, little
    // endian), the string table, the symbol table.
    std::string seed(1, '\0');
    seed += static_cast<char>(t.strs.size() & 0xff);
    seed += static_cast<char>(t.strs.size() >> 8);
    seed.append(t.strs.begin(), t.strs.end());
    seed.append(t.syms.b.begin(), t.syms.b.end());
    return seed;
}

} // namespace

// The blocks and functions opened after a C_EXT entry share one copy of its
// name, and so do the subprograms made of the functions: 10,000 blocks after
// one 64 KiB name took 648 MB.
TEST(CoffCraftedInput, BlocksAndFunctionsShareTheirFunctionsName)
{
    LoadedSymbols loaded(entriesAfterALongName(10000, 2000));
    loaded.Load();
    const SymbolList& list = loaded.list;
    ASSERT_EQ(list.modules.size(), 1u);
    const COFFModule& m = *list.modules[0];
    ASSERT_EQ(m.openBlocks.size(), 10000u);
    ASSERT_EQ(m.completedFunctions.size(), 2000u);
    EXPECT_EQ(m.currentFunctionName.size(), 60u * 1024);
    for (const COFFBlockRecord& b : m.openBlocks)
        EXPECT_TRUE(b.name.sameBuffer(m.currentFunctionName));
    for (const COFFFunctionRecord& f : m.completedFunctions)
        EXPECT_TRUE(f.name.sameBuffer(m.currentFunctionName));
    // The subprograms made of them name the one copy.
    unsigned subprograms = 0;
    for (const auto& unit : loaded.db.root.children)
        for (const auto& child : unit->children)
            if (child->tag == DW::TAG_subprogram) {
                EXPECT_EQ(child->name, m.currentFunctionName.c_str());
                ++subprograms;
            }
    EXPECT_EQ(subprograms, 2000u);
}

TEST(CoffCraftedInputFuzz, EntriesAfterALongNameAreASeedReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_coff_symbols", symbolsSeed(entriesAfterALongName(10000, 0)));
    loadertest::expectReadCheaply("fuzz_coff_symbols", symbolsSeed(entriesAfterALongName(0, 5000)));
}

namespace {

// A little-endian image of count section headers with flag 0x1 that each
// claim the whole file from offset 0 (the expected size counts only their
// headers, which the file holds exactly).
std::string wholeFileSections(unsigned count)
{
    const uint32_t fileSize = 48 + 40 * count;
    dwarf_test::Bytes b;
    b.u16(25).u16(count).u32(0).u32(0).u32(0).u16(28).u16(0);
    b.u16(0x108).u16(1).u32(0).u32(0).u32(0).u32(0x100).u32(0).u32(0);
    for (unsigned i = 0; i < count; ++i) {
        b.raw({'.', 'd', 0, 0, 0, 0, 0, 0});
        b.u32(0x1000).u32(0x1000).u32(fileSize).u32(0).u32(0).u32(0).u16(0).u16(0).u32(0x1);
    }
    return std::string(b.b.begin(), b.b.end());
}

} // namespace

TEST(CoffCraftedInput, SectionsOutsideTheSizeCheckLoadAtMostFourTimesTheFile)
{
    struct Case {
        unsigned count;
        bool refused;
    };
    // 8 headers of 368 bytes read 2,944 bytes: loaded. 65,535 headers would
    // read their 2.6 MB file 65,535 times: refused before any data.
    for (const Case c : {Case{8, false}, Case{65535, true}}) {
        SCOPED_TRACE(c.count);
        loadertest::ScratchDir dir;
        const std::string content = wholeFileSections(c.count);
        const std::string path = dir.write("crafted.coff", content);
        loadertest::RecordingClient client;
        ObjectLoader loader(nullptr, &client);
        loader.setLoaderParameter("ObjectLoader", "putPacketChunks", "1");
        const loadertest::FormatRun run = loadertest::runFormat(loader, "COFF", path);
        if (c.refused) {
            EXPECT_NE(run.error.find("sections to load take 0x27FFDFFFF8 bytes, beyond"), std::string::npos)
                << run.error;
            EXPECT_TRUE(client.packets.empty());
        } else {
            EXPECT_EQ(run.error, "");
            EXPECT_EQ(client.lengths, std::vector<uint32_t>(c.count, static_cast<uint32_t>(content.size())));
        }
        EXPECT_EQ(client.starts, (std::vector<uint64_t>{0x100}));
    }
}

TEST(CoffCraftedInputFuzz, WholeFileSectionsAreASeedReadCheaply)
{
    loadertest::expectReadCheaply("fuzz_coffimage", wholeFileSections(65535));
}
