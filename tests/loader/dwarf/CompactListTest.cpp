// The one-pointer list behind node children, ranges and location lists.
#include "loader/dwarf/DWARFInfoTreeNode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace DebugInfoDB;

namespace {

// Exercises the list through RangeList for storage behaviour and through NodeList for ownership.
// Begins reduces a list to the begin values of its entries, so a test can check content and order
// in one comparison. The range tests follow the block from absent, through growth, copy and move,
// to release, while the last test uses the node's reference count to show how many list slots hold
// it.
std::vector<uint64_t> Begins(const RangeList& list)
{
    std::vector<uint64_t> out;
    for (const RangeEntry& r : list)
        out.push_back(r.begin);
    return out;
}

} // namespace

TEST(CompactListTest, TakesOnePointerInItsOwner)
{
    // With room for a single pointer, the object cannot hold the size and capacity itself.
    EXPECT_EQ(sizeof(NodeList), sizeof(void*));
    EXPECT_EQ(sizeof(RangeList), sizeof(void*));
    EXPECT_EQ(sizeof(LocationList), sizeof(void*));
}

TEST(CompactListTest, EmptyListHoldsNoBlock)
{
    RangeList list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.capacity(), 0u);
    EXPECT_EQ(list.data(), nullptr);
    EXPECT_EQ(list.begin(), list.end());
    EXPECT_THROW(list.at(0), std::out_of_range);
    // Shrinking with nothing allocated has to leave the list without a block.
    list.shrink_to_fit();
    EXPECT_EQ(list.capacity(), 0u);
    const RangeList copy = list;
    EXPECT_TRUE(copy.empty());
}

TEST(CompactListTest, GrowsKeepingItsElementsInOrder)
{
    RangeList list;
    for (uint64_t i = 0; i < 1000; ++i) {
        list.push_back(RangeEntry{i, i + 1, 0, 0});
        ASSERT_GE(list.capacity(), list.size());
    }
    ASSERT_EQ(list.size(), 1000u);
    for (uint64_t i = 0; i < 1000; ++i)
        EXPECT_EQ(list[i].begin, i);
    EXPECT_EQ(list.at(999).end, 1000u);
    EXPECT_THROW(list.at(1000), std::out_of_range);
    list.shrink_to_fit();
    // Shrinking trims the capacity to exactly the element count, and the elements survive it.
    EXPECT_EQ(list.capacity(), 1000u);
    EXPECT_EQ(list.back().begin, 999u);
}

TEST(CompactListTest, PushOfOwnElementWhileGrowing)
{
    // The pushed value lives in the block that growing frees.
    RangeList list{RangeEntry{7, 8, 0, 0}};
    // One initial element plus 40 pushes gives 41. The argument refers into the list, so its value
    // has to be taken before the old block goes away.
    for (int i = 0; i < 40; ++i)
        list.push_back(list[0]);
    ASSERT_EQ(list.size(), 41u);
    for (const RangeEntry& r : list)
        EXPECT_EQ(r.begin, 7u);
}

TEST(CompactListTest, CopyMoveAssignAndShrink)
{
    const RangeList source{RangeEntry{1, 2, 0, 0}, RangeEntry{3, 4, 0, 0}, RangeEntry{5, 6, 0, 0}};
    RangeList copy = source;
    EXPECT_EQ(Begins(copy), (std::vector<uint64_t>{1, 3, 5}));
    // A copy gets its own block, sized to the three elements.
    EXPECT_EQ(copy.capacity(), 3u);
    EXPECT_NE(copy.data(), source.data());

    RangeList moved = std::move(copy);
    EXPECT_TRUE(copy.empty()); // a moved-from list is empty
    EXPECT_EQ(Begins(moved), (std::vector<uint64_t>{1, 3, 5}));

    moved = {RangeEntry{9, 10, 0, 0}};
    EXPECT_EQ(Begins(moved), (std::vector<uint64_t>{9}));
    moved.assign(4, RangeEntry{2, 3, 0, 0});
    EXPECT_EQ(Begins(moved), (std::vector<uint64_t>{2, 2, 2, 2}));
    moved.resize(2);
    EXPECT_EQ(moved.size(), 2u);
    // The slot at index 2 held 2 before the list was cut to two elements. Growing again must give
    // a zeroed entry, not the old value.
    moved.resize(3);
    EXPECT_EQ(moved[2].begin, 0u);

    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_GT(moved.capacity(), 0u); // kept for the next fill
    moved.shrink_to_fit();
    EXPECT_EQ(moved.capacity(), 0u);
    EXPECT_EQ(moved.data(), nullptr);
}

TEST(CompactListTest, NodeReferencesAreCountedThroughEveryOperation)
{
    NodePtr node = CreateNode(nullptr, DW::TAG_variable, 0xFFFFFFFF);
    ASSERT_EQ(node->GetReferenceCount(), 1u);
    {
        NodeList list;
        for (int i = 0; i < 10; ++i)
            list.push_back(node);
        // One reference from the local pointer plus ten from the list.
        EXPECT_EQ(node->GetReferenceCount(), 11u);
        list.shrink_to_fit(); // moves the references, adds none
        EXPECT_EQ(node->GetReferenceCount(), 11u);
        NodeList copy = list;
        // The copy takes ten more, 11 + 10 = 21. Popping one leaves 20, and clearing the other
        // nine returns to 11.
        EXPECT_EQ(node->GetReferenceCount(), 21u);
        copy.pop_back();
        EXPECT_EQ(node->GetReferenceCount(), 20u);
        copy.clear();
        EXPECT_EQ(node->GetReferenceCount(), 11u);
        NodeList moved = std::move(list);
        EXPECT_EQ(node->GetReferenceCount(), 11u);
        moved.resize(4);
        // Cutting ten elements to four releases six references: 11 - 6 = 5.
        EXPECT_EQ(node->GetReferenceCount(), 5u);
        moved.resize(6); // null references
        EXPECT_FALSE(moved[5]);
        EXPECT_EQ(node->GetReferenceCount(), 5u);
    }
    // Leaving the scope releases the last four, so only the local pointer remains. A missed
    // release would leave the count higher.
    EXPECT_EQ(node->GetReferenceCount(), 1u);
}
