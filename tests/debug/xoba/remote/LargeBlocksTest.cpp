// The remote server's large buffers: blocks of 1 MiB and more come from the
// system and go back to it, but for up to 32 MiB kept for the next block of
// the same size (in steps of 64 KiB); smaller ones, and every one under the
// thread sanitizer, are the allocator's.
#include "debug/xoba/remote/LargeBlocks.h"

#include <gtest/gtest.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PYX_TEST_ASAN 1
#endif

using mdlapi::LargeBytes;
namespace lb = mdlapi::largeblocks;

TEST(LargeBlocks, BlocksOfAMebibyteAndMoreAreKeptForTheirSizeUpToTheBound)
{
    lb::releaseKept();
    const size_t start = lb::kept();
    ASSERT_EQ(start, 0u);
#ifdef PYX_LARGE_BLOCKS_ALLOCATED
    {
        LargeBytes a(size_t{4} << 20, 7);
        EXPECT_EQ(a.back(), 7);
    }
    EXPECT_EQ(lb::kept(), 0u);
    return;
#endif
    const uint8_t* first = nullptr;
    {
        LargeBytes a(lb::kMapped + 100, 7);
        first = a.data();
        EXPECT_EQ(a[lb::kMapped + 99], 7);
    }
    EXPECT_EQ(lb::kept(), start + lb::kMapped + (64u << 10));
    {
        // The same size in 64 KiB steps takes the kept block, zeroed as asked.
        LargeBytes b(lb::kMapped + 200, 0);
        EXPECT_EQ(b.data(), first);
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(lb::kept(), start);
        LargeBytes small(1000, 1);
        EXPECT_EQ(lb::kept(), start);
    }
    // Past the bound a freed block goes back to the system.
    std::vector<LargeBytes> many;
    for (size_t i = 0; i < 2 * lb::kKept / (4u << 20); ++i)
        many.emplace_back(size_t{4} << 20, 1);
    many.clear();
    EXPECT_LE(lb::kept(), lb::kKept);
    EXPECT_GE(lb::kept(), lb::kKept - (4u << 20));
    lb::releaseKept();
    EXPECT_EQ(lb::kept(), 0u);
}

#ifdef PYX_TEST_ASAN
// Under the address sanitizer a mapped block is marked as an allocation is:
// what lies past its user's bytes, and the whole of a block kept for reuse,
// is not to be touched, so that a read past a frame's end is caught.
TEST(LargeBlocks, UnderTheAddressSanitizerWhatIsPastTheEndOrKeptIsPoisoned)
{
    lb::releaseKept();
    const uint8_t* freed = nullptr;
    {
        LargeBytes a(lb::kMapped + 100, 7);
        EXPECT_FALSE(__asan_address_is_poisoned(a.data()));
        EXPECT_FALSE(__asan_address_is_poisoned(a.data() + a.size() - 1));
        EXPECT_TRUE(__asan_address_is_poisoned(a.data() + a.size()));
        EXPECT_TRUE(__asan_address_is_poisoned(a.data() + lb::kMapped + (64u << 10) - 1));
        freed = a.data();
    }
    EXPECT_GT(lb::kept(), 0u);
    EXPECT_TRUE(__asan_address_is_poisoned(freed));
    {
        // The kept block again, for a size a little larger.
        LargeBytes b(lb::kMapped + 300, 0);
        ASSERT_EQ(b.data(), freed);
        EXPECT_FALSE(__asan_address_is_poisoned(b.data() + 299 + lb::kMapped));
        EXPECT_TRUE(__asan_address_is_poisoned(b.data() + b.size()));
    }
    lb::releaseKept();
}
#endif
