// The bounded byte readers shared by the loaders.
#include "loader/bytes/ByteReaders.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ByteReadersTest, FixedSizes)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const uint8_t* p = bytes;
    EXPECT_EQ(ReadU16(p, false), 0x0201u);
    EXPECT_EQ(ReadU16(p, true), 0x0304u);
    EXPECT_EQ(p, bytes + 4);
    p = bytes;
    EXPECT_EQ(ReadU32(p, true), 0x01020304u);
    EXPECT_EQ(ReadU32(p, false), 0x08070605u);
    p = bytes;
    EXPECT_EQ(ReadU64(p, true), 0x0102030405060708u);
    p = bytes;
    EXPECT_EQ(ReadUnsigned(p, false, 1), 1u);
    EXPECT_EQ(ReadUnsigned(p, false, 3), 0u);
    EXPECT_EQ(p, bytes + 1);
    EXPECT_EQ(ReadUnsigned(p, false, 2), 0x0302u);
}

TEST(ByteReadersTest, Leb128)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t unsignedValue;
        int64_t signedValue;
        size_t consumed;
    };
    const Case cases[] = {
        {{0x02}, 2, 2, 1},
        {{0x7f}, 127, -1, 1},
        {{0x80, 0x01}, 128, 128, 2},
        {{0xe5, 0x8e, 0x26}, 624485, 624485, 3},
        {{0xc0, 0xbb, 0x78}, 0x1e1dc0, -123456, 3},
        {{0xff, 0xff}, 0x3fff, -1, 2}, // ends at the bound; bit 6 of the last byte gives the sign
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, ~uint64_t{0}, -1, 10},
        // Shift counts are taken modulo 64: the eleventh byte lands at bit 6.
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0x40, 0x40, 11},
    };
    for (const auto& c : cases) {
        const uint8_t* p = c.bytes.data();
        const uint8_t* end = p + c.bytes.size();
        EXPECT_EQ(ReadULEB128(p, end), c.unsignedValue);
        EXPECT_EQ(p, end);
        p = c.bytes.data();
        EXPECT_EQ(ReadSLEB128(p, end), c.signedValue);
        EXPECT_EQ(static_cast<size_t>(p - c.bytes.data()), c.consumed);
    }
    // At the end: the cursor stays, and bit 6 of the byte before it is the sign.
    const uint8_t one[] = {0x7f};
    const uint8_t* p = one + 1;
    EXPECT_EQ(ReadULEB128(p, one + 1), 0u);
    EXPECT_EQ(ReadSLEB128(p, one + 1), -1);
    EXPECT_EQ(p, one + 1);
    const uint8_t positive[] = {0x3f};
    p = positive + 1;
    EXPECT_EQ(ReadSLEB128(p, positive + 1), 0);
    EXPECT_EQ(p, positive + 1);
}

TEST(ByteReadersTest, CString)
{
    const uint8_t bytes[] = {'a', 'b', 0, 'c', 'd'};
    const uint8_t* p = bytes;
    EXPECT_EQ(ReadCString(p, bytes + 5), "ab");
    EXPECT_EQ(p, bytes + 3);
    EXPECT_EQ(ReadCString(p, bytes + 5), "cd");
    EXPECT_EQ(p, bytes + 5);
    EXPECT_EQ(ReadCString(p, bytes + 5), "");
    EXPECT_EQ(p, bytes + 5);
}

} // namespace
