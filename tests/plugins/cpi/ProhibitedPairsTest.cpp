// Prohibited-pair lists: equality, compatibility and ordering against a reference kept apart from the library.
#include "plugins/cpi/ProhibitedPairs.h"

#include <gtest/gtest.h>

#include <vector>

using CPIPerClass::PairList;

namespace {

// The rules as written, kept apart from the library's code.
bool refEqual(const PairList& a, const PairList& b)
{
    if (a.size() == 0)
        return b.size() == 0;
    if (a.size() != b.size())
        return false;
    // Looks for each pair of a somewhere in b, without marking matches as used. With equal sizes,
    // {p, p} therefore equals {p, q}, while {p, q} does not equal {p, p}.
    for (size_t i = 0; i < a.size(); ++i) {
        bool found = false;
        for (size_t j = 0; j < b.size(); ++j)
            if (a[i].mask == b[j].mask && a[i].value == b[j].value)
                found = true;
        if (!found)
            return false;
    }
    return true;
}

// Each pair of a must be covered by some pair of b or be impossible under the class encoding in
// mask and value. An empty a is therefore compatible with anything, and swapping a and b can
// change the answer.
bool refCompatible(const PairList& a, const PairList& b, uint32_t mask, uint32_t value)
{
    for (size_t i = 0; i < a.size(); ++i) {
        const uint32_t m = a[i].mask, v = a[i].value;
        bool covered = false;
        for (size_t j = 0; j < b.size(); ++j) {
            const uint32_t bm = b[j].mask, bv = b[j].value;
            // An OR that adds no bits means one mask lies within the other. For 0x0F/0x01 against
            // 0xFF/0x21, the narrower mask gives 0x21 & 0x0F = 0x01, so the pair is covered.
            const bool mWithinBm = (m | bm) == bm;
            const bool bmWithinM = (m | bm) == m;
            if ((mWithinBm && (bv & m) == v) || (bmWithinM && (v & bm) == bv))
                covered = true;
        }
        // Only bits fixed by both masks can exclude a pair. With pair 0x0F/0x01, class 0x0F/0x02
        // excludes it since 1 differs from 2; class 0xF0/0x10 shares no bits, so it does not.
        const bool excluded = (v & m & mask) != (value & m & mask);
        if (!covered && !excluded)
            return false;
    }
    return true;
}

bool refLess(const PairList& a, const PairList& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // The mask fills the high half, so it decides before the value. The cast must precede the
        // shift, as shifting a 32-bit integer by 32 is undefined.
        const uint64_t x = (uint64_t(a[i].mask) << 32) | a[i].value;
        const uint64_t y = (uint64_t(b[i].mask) << 32) | b[i].value;
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Every list of up to two pairs whose masks and values have two bits each:
// two pairs make one 8-bit encoding.
std::vector<PairList> allSmallLists()
{
    // Starts with one element, the empty list, which gives 1 + 16 + 256 = 273 lists in all.
    std::vector<PairList> lists{{}};
    for (uint32_t e = 0; e < 16; ++e)
        lists.push_back({{e >> 2, e & 3}});
    // For example, 0xE4 gives the pairs {3, 2} and {1, 0}. Values with bits outside their mask are
    // included.
    for (uint32_t e = 0; e < 256; ++e)
        lists.push_back({{(e >> 6) & 3, (e >> 4) & 3}, {(e >> 2) & 3, e & 3}});
    return lists;
}

} // namespace

TEST(ProhibitedPairs, EqualPairSetsFollowsTheRuleOverAllSmallLists)
{
    const auto lists = allSmallLists();
    ASSERT_EQ(lists.size(), 273u);
    // Counted from the reference alone, to prove that these lists really include the one-way
    // cases.
    unsigned asymmetric = 0;
    for (const PairList& a : lists)
        for (const PairList& b : lists) {
            ASSERT_EQ(CPIPerClass::equalPairSets(a, b), refEqual(a, b));
            if (refEqual(a, b) != refEqual(b, a))
                ++asymmetric;
        }
    // Repeated pairs are not counted, so some pairs of lists compare one way only.
    EXPECT_GT(asymmetric, 0u);
}

// The nested loops try both argument orders for every two lists, under all 16 two-bit class masks
// and values.
TEST(ProhibitedPairs, CompatibilityFollowsTheRuleOverAllSmallLists)
{
    const auto lists = allSmallLists();
    for (const PairList& a : lists)
        for (const PairList& b : lists)
            for (uint32_t enc = 0; enc < 16; ++enc)
                ASSERT_EQ(CPIPerClass::prohibitionsCompatible(a, b, enc >> 2, enc & 3),
                          refCompatible(a, b, enc >> 2, enc & 3));
}

// Each list is also compared with itself, where the ordering must give false.
TEST(ProhibitedPairs, OrderingIsLexicographicOverAllSmallLists)
{
    const auto lists = allSmallLists();
    for (const PairList& a : lists)
        for (const PairList& b : lists)
            ASSERT_EQ(CPIPerClass::pairListLess(a, b), refLess(a, b));
}

TEST(ProhibitedPairs, EqualityCompatibilityAndOrderOfSmallCases)
{
    using CPIPerClass::equalPairSets;
    using CPIPerClass::pairListLess;
    using CPIPerClass::prohibitionsCompatible;
    EXPECT_TRUE(equalPairSets({}, {}));
    EXPECT_FALSE(equalPairSets({}, {{1, 1}}));
    EXPECT_FALSE(equalPairSets({{1, 1}}, {}));
    EXPECT_TRUE(equalPairSets({{0xF0, 0x10}, {0x0F, 0x01}}, {{0x0F, 0x01}, {0xF0, 0x10}}));
    EXPECT_TRUE(equalPairSets({{0xF0, 0x10}, {0xF0, 0x10}}, {{0xF0, 0x10}, {0x0F, 0x01}}));
    EXPECT_FALSE(equalPairSets({{0xF0, 0x10}, {0x0F, 0x01}}, {{0xF0, 0x10}, {0xF0, 0x10}}));

    // Covering works both ways: the other pair may have the wider or the narrower mask. The zero
    // class mask excludes nothing, so covering alone decides.
    EXPECT_TRUE(prohibitionsCompatible({{0x0F, 0x01}}, {{0xFF, 0x21}}, 0, 0));
    EXPECT_TRUE(prohibitionsCompatible({{0xFF, 0x21}}, {{0x0F, 0x01}}, 0, 0));
    EXPECT_TRUE(prohibitionsCompatible({{0x0F, 0x01}}, {}, 0x0F, 0x02));
    EXPECT_FALSE(prohibitionsCompatible({{0x0F, 0x01}}, {}, 0xF0, 0x10));
    EXPECT_TRUE(prohibitionsCompatible({}, {{1, 1}}, 0, 0));

    EXPECT_TRUE(pairListLess({{1, 2}}, {{1, 3}}));
    EXPECT_TRUE(pairListLess({{1, 3}}, {{2, 0}}));
    // A list that is a prefix of a longer one sorts first, even when the extra pair is all zero.
    EXPECT_TRUE(pairListLess({{1, 2}}, {{1, 2}, {0, 0}}));
    EXPECT_FALSE(pairListLess({{1, 2}, {0, 0}}, {{1, 2}}));
    EXPECT_FALSE(pairListLess({{1, 2}}, {{1, 2}}));
}
