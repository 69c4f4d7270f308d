// The budget of a load and the shared texts that records keep.
#include "loader/core/LoadBudget.h"
#include "loader/core/SharedText.h"

#include <gtest/gtest.h>

#include <string>

TEST(LoadBudget, LimitIsFourteenTimesTheInputAtLeast32MiB)
{
    struct Case {
        uint64_t input;
        uint64_t limit;
    };
    const Case cases[] = {
        {0, uint64_t{32} << 20},
        {1000, uint64_t{32} << 20},
        {(uint64_t{32} << 20) / 14, uint64_t{32} << 20},
        {uint64_t{4} << 20, uint64_t{56} << 20},
        {~uint64_t{0} / 2, ~uint64_t{0}}, // no wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(LoadBudget(c.input).limit(), c.limit);
    }
}

TEST(LoadBudget, ARefusedCostTakesNothingAndTheBudgetStaysSpent)
{
    LoadBudget b(0);
    const uint64_t limit = b.limit();
    EXPECT_TRUE(b.take(limit - 10));
    EXPECT_EQ(b.left(), 10u);
    EXPECT_FALSE(b.take(11));
    EXPECT_EQ(b.used(), limit - 10);
    EXPECT_TRUE(b.spent());
    // Once spent, even what would fit is refused: a reader that stopped
    // stays stopped.
    EXPECT_FALSE(b.take(1));
    EXPECT_EQ(b.used(), limit - 10);
    b.reset(0);
    EXPECT_FALSE(b.spent());
    EXPECT_TRUE(b.take(limit));
    EXPECT_EQ(b.left(), 0u);
}

TEST(LoadBudget, AReaderWithinALoadTakesNoMoreThanItHasLeft)
{
    LoadBudget outer(0);
    ASSERT_TRUE(outer.take(outer.limit() - 1000));
    LoadBudget inner(uint64_t{100} << 20);
    inner.drawFrom(outer);
    EXPECT_EQ(inner.limit(), 1000u);
    // One with less of its own keeps its own limit.
    LoadBudget small(0);
    ASSERT_TRUE(small.take(small.limit() - 10));
    small.drawFrom(outer);
    EXPECT_EQ(small.left(), 10u);
}

TEST(SharedText, CopiesShareOneBufferAndCompareAsTheirText)
{
    const SharedText a(std::string(1000, 'x'));
    const SharedText b = a;
    const SharedText c(std::string(1000, 'x'));
    EXPECT_TRUE(a.sameBuffer(b));
    EXPECT_FALSE(a.sameBuffer(c));
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, std::string(1000, 'x'));
    EXPECT_EQ(a.size(), 1000u);
    const SharedText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, "");
    EXPECT_EQ(std::string(empty.c_str()), "");
    EXPECT_EQ(SharedText("f") + std::string(".g"), "f.g");
}
