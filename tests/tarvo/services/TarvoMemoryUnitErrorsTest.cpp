// What an access left undone, as the memory service's answer gives it: one
// (address, code) pair for every unit not done, the whole answer within the
// bound of an access.
#include "tarvo/services/TarvoInstanceMemory.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarvo::r0main;

namespace {

constexpr uint64_t kBoundWords = TarvoInstanceMemory::kMaxAccessBytes / 8;

TEST(TarvoMemoryUnitErrors, EveryUnitNotDoneHasItsPair)
{
    struct Row {
        uint64_t width, done, count;
    } const rows[] = {
        {1, 4, 4}, {1, 0, 3}, {4, 2, 2 + 1024}, {4, 2, 3 + 1024}, {1, 0x800, 0x1000}, {8, 0, 100000},
    };
    for (const Row& row : rows) {
        std::vector<uint64_t> error;
        EXPECT_EQ(appendMemoryUnitErrors(error, 0, 0x1000, row.width, row.done, row.count, E_error_memory_abort), E_ok);
        ASSERT_EQ(error.size(), 2 * (row.count - row.done)) << row.count;
        for (uint64_t i = 0; i < row.count - row.done; ++i) {
            EXPECT_EQ(error[2 * i], 0x1000 + (row.done + i) * row.width);
            EXPECT_EQ(error[2 * i + 1], uint64_t{E_error_memory_abort});
        }
    }
}

// A second failure of the same access goes after the first, in address order.
TEST(TarvoMemoryUnitErrors, ASecondRunFollowsTheFirst)
{
    std::vector<uint64_t> error;
    EXPECT_EQ(appendMemoryUnitErrors(error, 0, 0, 1, 0, 2, E_error_memory_abort), E_ok);
    EXPECT_EQ(appendMemoryUnitErrors(error, 0, 0, 1, 5, 6, E_address_out_of_range), E_ok);
    const std::vector<uint64_t> want{0, uint64_t{E_error_memory_abort}, 1, uint64_t{E_error_memory_abort}, 5,
                                     uint64_t{E_address_out_of_range}};
    EXPECT_EQ(error, want);
}

// The answer's other words count: the pairs fit exactly up to the bound, one
// more is refused and nothing is listed (never a part of the failures).
TEST(TarvoMemoryUnitErrors, TheWholeAnswerCountsTowardsTheBound)
{
    struct Row {
        uint64_t answerWords, failed;
        TarvoErrorCode code;
    } const rows[] = {
        {0, kBoundWords / 2, E_ok},
        {0, kBoundWords / 2 + 1, E_data_size_error},
        {kBoundWords - 2, 1, E_ok},
        {kBoundWords - 1, 1, E_data_size_error},
        {kBoundWords, 1, E_data_size_error},
        {kBoundWords + 5, 0, E_ok},
        {1 << 20, (kBoundWords - (1 << 20)) / 2, E_ok},
        {1 << 20, (kBoundWords - (1 << 20)) / 2 + 1, E_data_size_error},
        {0, uint64_t{1} << 40, E_data_size_error},
    };
    for (const Row& row : rows) {
        std::vector<uint64_t> error;
        EXPECT_EQ(appendMemoryUnitErrors(error, row.answerWords, 0, 1, 0, row.failed, E_error_memory_abort), row.code)
            << row.answerWords << " " << row.failed;
        EXPECT_EQ(error.size(), row.code == E_ok ? 2 * row.failed : 0u);
    }
}

} // namespace
