// The memory-space rules: endianness texts, announced widths from a block's
// multiples, the transfer size check and the status mapping.
#include "debug/tarvo/TarvoMemorySpaceRules.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace tarvo::r0main;

namespace {

mdlapi::XOBAMemBlockInfo_t block(std::initializer_list<uint32_t> multiples)
{
    mdlapi::XOBAMemBlockInfo_t b{};
    uint32_t i = 0;
    for (uint32_t m : multiples)
        b.supportedMultiplesOfMAU[i++] = m;
    return b;
}

} // namespace

TEST(MemorySpaceRules, EndiannessTexts)
{
    const char* expected[] = {"variable", "little", "big", "none", "none"};
    for (uint32_t e = 0; e < 5; ++e)
        EXPECT_STREQ(vq::memoryEndiannessText(e), expected[e]) << e;
}

TEST(MemorySpaceRules, WidthsFromValuesNotPositions)
{
    struct Case {
        std::initializer_list<uint32_t> multiples;
        uint32_t bitsPerMau;
        uint64_t mask;
    };
    const Case cases[] = {
        {{1, 2, 4, 8}, 8, 0xF},
        {{1, 4}, 8, 0x5}, // not widths 1 and 2
        {{1, 3, 4}, 8, 0x5}, // 3 bytes is no mask bit
        {{1, 2}, 16, 0x6}, // 16-bit units: 2 and 4 bytes
        {{1, 2}, 12, 0x6}, // 12-bit units take 2 bytes, as the XOBA memory calls count them
        {{1, 2}, 4, 0x3}, // units below a byte take 1
        {{1, 0, 8}, 8, 0x1}, // the list ends at the first 0
        {{}, 8, 0},
        {{0x80000000u}, 8, 0x80000000u},
    };
    for (const Case& c : cases) {
        const mdlapi::XOBAMemBlockInfo_t b = block(c.multiples);
        EXPECT_EQ(vq::memoryWidthsMask(&b, c.bitsPerMau), c.mask);
    }
    EXPECT_EQ(vq::memoryWidthsMask(nullptr, 8), 0u);
    EXPECT_EQ(vq::announcedByteWidths(0), ~uint64_t{0});
    EXPECT_EQ(vq::announcedByteWidths(0xF), 0xFu);
}

TEST(MemorySpaceRules, TransfersAreCheckedBeforeAnythingMoves)
{
    const uint64_t limit = 1 << 20;
    const uint64_t eight = 8;
    const uint64_t seven = 7;
    EXPECT_EQ(vq::checkMemoryTransfer(4, 2, limit, nullptr), E_ok);
    EXPECT_EQ(vq::checkMemoryTransfer(4, 2, limit, &eight), E_ok);
    EXPECT_EQ(vq::checkMemoryTransfer(4, 2, limit, &seven), E_data_size_error);
    EXPECT_EQ(vq::checkMemoryTransfer(4, 0, limit, nullptr), E_data_size_error);
    EXPECT_EQ(vq::checkMemoryTransfer(0x100000000ull, 1, ~uint64_t{0}, nullptr), E_data_size_error);
    EXPECT_EQ(vq::checkMemoryTransfer(0xFFFFFFFFull, uint64_t{1} << 40, ~uint64_t{0}, nullptr), E_data_size_error);
    EXPECT_EQ(vq::checkMemoryTransfer(limit + 1, 1, limit, nullptr), E_data_size_error);
}

TEST(MemorySpaceRules, StatusMapping)
{
    EXPECT_EQ(vq::memoryStatusCode(mdlapi::XOBA_STATUS_OK), E_ok);
    for (uint32_t s : {1u, 5u, 11u})
        EXPECT_EQ(vq::memoryStatusCode(s), E_error_memory_abort) << s;
    for (uint32_t s : {2u, 3u, 4u, 6u, 12u})
        EXPECT_EQ(vq::memoryStatusCode(s), E_internal_error) << s;
}
