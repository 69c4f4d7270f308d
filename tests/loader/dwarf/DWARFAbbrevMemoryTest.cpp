// The abbreviation tables take memory bounded by the sections' size, however
// many distinct .debug_abbrev offsets the unit headers name.
#include "DwarfImage.h"
#include "loader/dwarf/DWARFInfoDB.h"
#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <string>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

using namespace dwarf_test;

size_t AllocatedBytes()
{
    if (__sanitizer_get_current_allocated_bytes)
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// One abbreviation that never ends: (attribute 3, form 8) pairs up to the
// end of the section. Read from any even offset past the first pair it is a
// table of about as many entries as bytes remain.
Bytes EndlessAbbrev(size_t size)
{
    Bytes b;
    b.uleb(1).uleb(DebugInfoDB::DW::TAG_compile_unit).u8(1);
    while (b.size() + 2 <= size)
        b.u8(3).u8(8);
    return b;
}

// Headers without DIEs, each naming another offset into the abbreviations.
Bytes HeadersNamingOffsets(size_t abbrevSize, unsigned count)
{
    Bytes info;
    const size_t step = (abbrevSize - 8) / count & ~size_t{1};
    for (unsigned i = 0; i < count; ++i)
        info.u32(7).u16(4).u32(4 + i * step).u8(4);
    return info;
}

constexpr unsigned kUnits = 100;

// kUnits headers naming offsets into one endless abbreviation of size bytes.
Image HeadersIntoOneEndlessAbbrev(size_t size)
{
    Image image;
    image.abbrev = EndlessAbbrev(size);
    image.info = HeadersNamingOffsets(image.abbrev.size(), kUnits);
    return image;
}

TEST(DWARFAbbrevMemory, DistinctOffsetsKeepOneTable)
{
    const Image image = HeadersIntoOneEndlessAbbrev(100 * 1024);
    DWARFInfoDB db;
    const size_t before = AllocatedBytes();
    image.Load(db);
    const size_t grown = AllocatedBytes() - before;
    EXPECT_EQ(db.abbrevTablesBuilt, kUnits);
    EXPECT_EQ(db.unitsTotal, 0u); // no unit DIE in any of them
    // The copies, the tables kept (one table of abbrevSize + 100 entries and
    // the codes) and the one being built, with room to spare; one table per
    // offset would take about 20 MB.
    const size_t sections = image.abbrev.size() + image.info.size();
    EXPECT_LT(grown, 8 * sections + (1u << 20)) << grown << " bytes for " << sections << " bytes of sections";
}

// Each table built is charged to the database's budget by its size: past
// the budget no more are built, and the units after are left unread.
TEST(DWARFAbbrevMemory, TablesBuiltDrawFromTheBudget)
{
    const Image image = HeadersIntoOneEndlessAbbrev(400 * 1024);
    DWARFInfoDB db;
    testing::internal::CaptureStderr();
    image.Load(db);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(db.abbrevTablesBuilt, 10u);
    EXPECT_LT(db.abbrevTablesBuilt, kUnits);
    EXPECT_TRUE(db.Budget().spent());
    EXPECT_NE(err.find("DWARFInfoDB: the DWARF read used its budget of "), std::string::npos) << err;
}

TEST(DWARFAbbrevMemory, FuzzSeedOfDistinctOffsets)
{
    // The fuzz target's layout: flags, four 16-bit lengths, the sections,
    // then .debug_info (fuzz/fuzz_dwarf_units.cpp).
    const Bytes abbrev = EndlessAbbrev(60000);
    const Bytes info = HeadersNamingOffsets(abbrev.size(), 100);
    std::string seed(1, '\0');
    for (size_t length : {abbrev.size(), size_t{0}, size_t{0}, size_t{0}}) {
        seed += static_cast<char>(length & 0xff);
        seed += static_cast<char>(length >> 8);
    }
    seed.append(abbrev.b.begin(), abbrev.b.end());
    seed.append(info.b.begin(), info.b.end());
    PYX_REPLAY_FUZZ_TARGET("fuzz_dwarf_units", std::vector<std::string>{seed}, 8);
}

} // namespace
