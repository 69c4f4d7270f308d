// The shared bounded byte readers against the cases the debug-information
// decoders rely on.
#include "loader/bytes/ByteReaders.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DebugInfoByteReaders, FixedAndSized)
{
    const uint8_t b[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const uint8_t* p = b;
    EXPECT_EQ(ReadUnsigned(p, false, 3), 0u);
    EXPECT_EQ(p, b);
    EXPECT_EQ(ReadUnsigned(p, true, 1), 1u);
    EXPECT_EQ(ReadUnsigned(p, true, 2), 0x0203u);
    EXPECT_EQ(ReadUnsigned(p, false, 4), 0x07060504u);
    p = b;
    EXPECT_EQ(ReadUnsigned(p, true, 8), 0x0102030405060708u);
    EXPECT_EQ(p, b + 8);
}

TEST(DebugInfoByteReaders, Leb128)
{
    const struct {
        std::vector<uint8_t> bytes;
        int64_t signedValue;
        uint64_t unsignedValue;
        size_t consumed;
    } cases[] = {
        {{0x7f}, -1, 0x7f, 1},
        {{0x3f}, 63, 0x3f, 1},
        {{0x80, 0x7f}, -128, 0x3f80, 2},
        {{0x80, 0x80}, 0, 0, 2}, // stops at the end
        // Eleven bytes: shift counts are taken modulo 64, so the last byte
        // lands at bit 6 (no sign: 64 bits were filled).
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}, 0x1fc0, 0x1fc0, 11},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 0x41, 0x41, 11},
    };
    for (const auto& c : cases) {
        const uint8_t* end = c.bytes.data() + c.bytes.size();
        const uint8_t* p = c.bytes.data();
        EXPECT_EQ(ReadSLEB128(p, end), c.signedValue);
        EXPECT_EQ(static_cast<size_t>(p - c.bytes.data()), c.consumed);
        p = c.bytes.data();
        EXPECT_EQ(ReadULEB128(p, end), c.unsignedValue);
        EXPECT_EQ(static_cast<size_t>(p - c.bytes.data()), c.consumed);
    }
    const uint8_t one[] = {0x05};
    const uint8_t* p = one + 1;
    EXPECT_EQ(ReadULEB128(p, one + 1), 0u);
    EXPECT_EQ(p, one + 1);
}

TEST(DebugInfoByteReaders, CString)
{
    const uint8_t ab[] = {'a', 'b', 'c'};
    const uint8_t* p = ab;
    EXPECT_EQ(ReadCString(p, ab + 2), "ab");
    EXPECT_EQ(p, ab + 2);
    const uint8_t withNul[] = {'x', 0, 'y'};
    p = withNul;
    EXPECT_EQ(ReadCString(p, withNul + 3), "x");
    EXPECT_EQ(p, withNul + 2);
}
