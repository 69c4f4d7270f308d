// What an access left undone, as the memory service's answer gives it: one
// (address, code) pair per unit while there are few, the runs past that.
#include "tarvo/services/TarvoInstanceMemory.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarvo::r0main;

namespace {

constexpr uint64_t kListed = TarvoInstanceMemory::kMaxListedErrors;

TEST(TarvoMemoryUnitErrors, FewUnitsArePairsAndManyAreARun)
{
    struct Row {
        uint64_t width, done, count;
        uint64_t pairs;                // units listed one by one
        std::vector<uint64_t> ranges;  // (first address, units, code)
    } const rows[] = {
        {1, 4, 4, 0, {}},
        {1, 0, 3, 3, {}},
        {4, 2, 2 + kListed, kListed, {}},
        {4, 2, 3 + kListed, kListed, {0x1000 + 8, 1 + kListed, 0xE142}},
        {1, 0x8000, uint64_t{8} << 20, kListed, {0x1000 + 0x8000, (uint64_t{8} << 20) - 0x8000, 0xE142}},
        {8, 0, uint64_t{1} << 40, kListed, {0x1000, uint64_t{1} << 40, 0xE142}},
    };
    for (const Row& row : rows) {
        std::vector<uint64_t> error;
        std::vector<uint64_t> ranges;
        appendMemoryUnitErrors(error, ranges, 0x1000, row.width, row.done, row.count, E_error_memory_abort);
        EXPECT_EQ(error.size(), 2 * row.pairs) << row.count;
        for (uint64_t i = 0; i < row.pairs && i < 3; ++i) {
            EXPECT_EQ(error[2 * i], 0x1000 + (row.done + i) * row.width);
            EXPECT_EQ(error[2 * i + 1], uint64_t{E_error_memory_abort});
        }
        EXPECT_EQ(ranges, row.ranges) << row.count;
    }
}

// A second failure of the same access (another run) after the list is
// full: the ranges cover the units listed before as well.
TEST(TarvoMemoryUnitErrors, RangesCoverEveryFailedUnitOnceTheyAreWritten)
{
    std::vector<uint64_t> error;
    std::vector<uint64_t> ranges;
    appendMemoryUnitErrors(error, ranges, 0, 1, 0, 10, E_error_memory_abort);
    EXPECT_TRUE(ranges.empty());
    appendMemoryUnitErrors(error, ranges, 0, 1, 20, 20 + kListed, E_address_out_of_range);
    EXPECT_EQ(error.size(), 2 * kListed);
    const std::vector<uint64_t> want{0, 10, uint64_t{E_error_memory_abort}, 20, kListed,
                                     uint64_t{E_address_out_of_range}};
    EXPECT_EQ(ranges, want);
}

} // namespace
