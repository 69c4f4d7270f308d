// Lookups over loaded trees: offsets, functions by address, enumerators,
// lowest addresses.
#include "DwarfImage.h"

#include <gtest/gtest.h>

using namespace DebugInfoDB;
using namespace dwarf_test;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// unit [0x1000, 0x2000): "outer" [0x1000, 0x1100) with "leaf" inlined at
// [0x1040, 0x1050); declaration "decl" claiming [0x1200, 0x1300).
Image FunctionsImage()
{
    Bytes d;
    d.uleb(kUnit).str("u").str("p").u32(0x1000).u32(0x1000); // 11
    // Offset of the "leaf" DIE, which the inlined subroutine below refers to: 11 bytes of unit
    // header, then 13 of unit DIE (1 for the code, 2 for each of the two strings, 4 for each of
    // the two numbers). Anything added before "leaf" must change this sum.
    const uint32_t leafAbstract = 11 + 13;
    d.uleb(kNamedFunction).str("leaf"); // 24
    // The second number is a size, not an end: 0x1000 + 0x100 gives the exclusive end 0x1100. The
    // DIE stays open until the zero byte below, which makes the inlined subroutine its child.
    d.uleb(kFunction).str("outer").u32(0x1000).u32(0x100);
    d.uleb(kInlined).u32(leafAbstract).u32(0x1040).u32(0x10);
    d.u8(0);
    d.uleb(kDeclaredFunction).str("decl").u8(1).u32(0x1200).u32(0x100);
    d.u8(0);
    Image im;
    im.info = Unit(d);
    return im;
}

// The two searches differ inside inlined code: at 0x1044 FindFunctionByAddress gives the innermost
// node, the inlined subroutine, while FindEnclosingFunction gives the subprogram around it.
TEST(DWARFInfoDBLookupTest, FunctionsByAddress)
{
    const Image im = FunctionsImage();
    DWARFInfoDB db;
    im.Load(db);
    DWARFInfoTreeNode* inner = db.FindFunctionByAddress(0x1044);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->tag, DW::TAG_inlined_subroutine);
    // The inlined DIE has no name of its own; "leaf" comes from the DIE it refers to.
    EXPECT_STREQ(inner->GetName(), "leaf");
    DWARFInfoTreeNode* outer = db.FindEnclosingFunction(0x1044);
    ASSERT_NE(outer, nullptr);
    EXPECT_STREQ(outer->GetName(), "outer");
    EXPECT_STREQ(db.FindFunctionByAddress(0x1000)->GetName(), "outer");
    // The first address past "outer", whose end is exclusive.
    EXPECT_EQ(db.FindFunctionByAddress(0x1100), nullptr);
    EXPECT_EQ(db.FindFunctionByAddress(0x1250), nullptr); // a declaration is skipped
    EXPECT_EQ(db.FindFunctionByAddress(0x3000), nullptr);
    // The first lookup read the unit's body; the later ones use the tree already read.
    EXPECT_EQ(db.unitsLoaded, 1u);
}

TEST(DWARFInfoDBLookupTest, UnitWithoutRangesHidesItsFunctions)
{
    Bytes d;
    d.uleb(kBareUnit).str("u");
    d.uleb(kFunction).str("f").u32(0x1000).u32(0x100).u8(0);
    d.u8(0);
    Image im;
    im.info = Unit(d);
    DWARFInfoDB db;
    im.Load(db);
    EXPECT_EQ(db.FindFunctionByAddress(0x1010), nullptr);
    EXPECT_EQ(db.FindEnclosingFunction(0x1010), nullptr);
    // The mark makes FindEnclosingFunction look into a unit that has no addresses;
    // FindFunctionByAddress still passes it over.
    db.root.children[0]->builtFromSymbols = 1;
    EXPECT_EQ(db.FindFunctionByAddress(0x1010), nullptr);
    ASSERT_NE(db.FindEnclosingFunction(0x1010), nullptr);
    EXPECT_STREQ(db.FindEnclosingFunction(0x1010)->GetName(), "f");
}

// The cache holds the offsets of one unit at a time, so the build count depends on the order of
// the lookups below.
TEST(DWARFInfoDBLookupTest, OffsetCache)
{
    Image im;
    const Image functions = FunctionsImage();
    im.info.raw(functions.info.b).raw(functions.info.b);
    const uint32_t second = static_cast<uint32_t>(functions.info.size());
    DWARFInfoDB db;
    im.Load(db);
    DWARFInfoDB::Offset2NodeCache cache(&db.root);
    EXPECT_EQ(cache.Lookup(11), db.root.children[0].get());
    EXPECT_EQ(cache.Lookup(0), nullptr); // the unit header itself
    EXPECT_EQ(cache.Lookup(24), db.root.children[0]->children.at(0).get());
    EXPECT_EQ(cache.Lookup(25), nullptr); // inside a DIE
    // Misses inside the cached unit, such as 0 and 25, do not build it again.
    EXPECT_EQ(cache.GetBuildCount(), 1u);
    EXPECT_EQ(cache.Lookup(second + 11), db.root.children[1].get());
    EXPECT_EQ(cache.Lookup(11), db.root.children[0].get());
    EXPECT_EQ(cache.Lookup(second + 24), db.root.children[1]->children.at(0).get());
    // One build for the first unit, then one for each change of unit: to the second, back to the
    // first, and to the second again.
    EXPECT_EQ(cache.GetBuildCount(), 4u);
}

TEST(DWARFInfoDBLookupTest, OffsetCacheSkipsNodesThatAreNotUnits)
{
    // A unit whose top DIE is a subprogram puts that DIE under the root.
    Bytes d;
    d.uleb(kNamedFunction).str("stray");
    Image im;
    im.info.raw(Unit(d).b).raw(FunctionsImage().info.b);
    DWARFInfoDB db;
    im.Load(db);
    ASSERT_EQ(db.root.children.size(), 2u);
    DWARFInfoDB::Offset2NodeCache cache(&db.root);
    CaptureStderr();
    EXPECT_NE(cache.Lookup(static_cast<uint32_t>(Unit(d).size()) + 11), nullptr);
    // once for this search, once for the search that resolves the inlined
    // subroutine's origin while the unit's body is read
    const std::string line = "DWARFInfoDB::FindNode: ignoring node under root which is neither "
                             "DW_TAG_compile_unit nor DW_TAG_partial_unit.\n";
    EXPECT_EQ(GetCapturedStderr(), line + line);
}

// An enumerator has an unsigned and a signed reading, and the sign bit depends on the
// enumeration's size.
TEST(DWARFInfoDBLookupTest, EnumeratorValues)
{
    Bytes d;
    d.uleb(kBareUnit).str("u");
    d.uleb(kSizedEnum).str("small").u8(1);
    d.uleb(kEnumerator).str("TOP").u32(0xFF).u8(0);
    d.uleb(kUnsizedEnum).str("wide");
    d.uleb(kEnumerator).str("HIGH").u32(0x80000000).u8(0);
    d.u8(0);
    Image im;
    im.info = Unit(d);
    DWARFInfoDB db;
    im.Load(db);
    uint64_t value = 0;
    int64_t signedValue = 0;
    // The search does not read units itself, so LoadAllUnits has to come first.
    EXPECT_FALSE(db.FindEnumeratorValue("TOP", value, signedValue)); // the unit has not been read
    db.LoadAllUnits();
    ASSERT_TRUE(db.FindEnumeratorValue("TOP", value, signedValue));
    EXPECT_EQ(value, 255u);
    // In an enumeration of one byte, 0xFF has its top bit set and extends to -1.
    EXPECT_EQ(signedValue, -1);
    ASSERT_TRUE(db.FindEnumeratorValue("HIGH", value, signedValue));
    EXPECT_EQ(value, 0x80000000u);
    // With no size given, the sign is taken from bit 31 of the four-byte value.
    EXPECT_EQ(static_cast<uint64_t>(signedValue), 0xFFFFFFFF80000000u);
    EXPECT_FALSE(db.FindEnumeratorValue("NONE", value, signedValue));
}

TEST(DWARFInfoDBLookupTest, LowestAddressAndContainment)
{
    DWARFInfoDB db;
    NodePtr n = CreateNode(&db, DW::TAG_lexical_block, 0x10);
    EXPECT_EQ(DWARFInfoDB::LowestAddress(n.get()), 0u);
    EXPECT_FALSE(DWARFInfoDB::ContainsAddress(n.get(), 0x100));
    // A node without ranges counts as unbounded here, whereas ContainsAddress takes it to hold
    // nothing.
    EXPECT_TRUE(DWARFInfoDB::ContainsAddressOrUnbounded(n.get(), 0x100));
    // The ranges are out of order on purpose: the lowest address must come from the second entry.
    n->SetRanges({RangeEntry{0x200, 0x300, 0, 0}, RangeEntry{0x100, 0x180, 0, 0}});
    EXPECT_EQ(DWARFInfoDB::LowestAddress(n.get()), 0x100u);
    EXPECT_TRUE(DWARFInfoDB::ContainsAddress(n.get(), 0x17f));
    EXPECT_FALSE(DWARFInfoDB::ContainsAddress(n.get(), 0x180));
    // 0x1c0 lies in the gap between 0x180 and 0x200; once a node has ranges, it is no longer
    // unbounded.
    EXPECT_FALSE(DWARFInfoDB::ContainsAddressOrUnbounded(n.get(), 0x1c0));
    // An empty range at the highest address gives no lowest address, so the result is 0, as for a
    // node without ranges.
    n->SetRanges({RangeEntry{~uint64_t{0}, ~uint64_t{0}, 0, 0}});
    EXPECT_EQ(DWARFInfoDB::LowestAddress(n.get()), 0u);
}

} // namespace
