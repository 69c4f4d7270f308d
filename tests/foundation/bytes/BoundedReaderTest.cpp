// The bounded byte reader: every fixed size at the exact end and one byte
// short, the sticky failure and where it happened, LEB128 and C strings cut
// by the end, and seeks and sub-ranges past the end.
#include "foundation/bytes/BoundedReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using pyx::BoundedReader;

// One fixed-size read with its result in both byte orders. Every read is wrapped to return
// uint64_t, so that one loop can run them all.
struct FixedCase {
    const char* name;
    size_t size;
    std::function<uint64_t(BoundedReader&)> read;
    uint64_t little; // value of bytes 01 02 03 ... read least significant first
    uint64_t big;
};

// The bytes count up from 1, so no top bit is set in either order; the signed reads expect the
// same values as the unsigned ones, and sign extension plays no part here.
const FixedCase kFixed[] = {
    {"u8", 1, [](BoundedReader& r) { return r.u8(); }, 0x01, 0x01},
    {"u16", 2, [](BoundedReader& r) { return r.u16(); }, 0x0201, 0x0102},
    {"u32", 4, [](BoundedReader& r) { return r.u32(); }, 0x04030201, 0x01020304},
    {"u64", 8, [](BoundedReader& r) { return r.u64(); }, 0x0807060504030201ull, 0x0102030405060708ull},
    {"s8", 1, [](BoundedReader& r) { return static_cast<uint64_t>(r.s8()); }, 0x01, 0x01},
    {"s16", 2, [](BoundedReader& r) { return static_cast<uint64_t>(r.s16()); }, 0x0201, 0x0102},
    {"s32", 4, [](BoundedReader& r) { return static_cast<uint64_t>(r.s32()); }, 0x04030201, 0x01020304},
    {"s64", 8, [](BoundedReader& r) { return static_cast<uint64_t>(r.s64()); }, 0x0807060504030201ull,
     0x0102030405060708ull},
    {"unsignedOfSize 1", 1, [](BoundedReader& r) { return r.unsignedOfSize(1); }, 0x01, 0x01},
    {"unsignedOfSize 2", 2, [](BoundedReader& r) { return r.unsignedOfSize(2); }, 0x0201, 0x0102},
    {"unsignedOfSize 4", 4, [](BoundedReader& r) { return r.unsignedOfSize(4); }, 0x04030201, 0x01020304},
    {"unsignedOfSize 8", 8, [](BoundedReader& r) { return r.unsignedOfSize(8); }, 0x0807060504030201ull,
     0x0102030405060708ull},
};

// Gives 1, 2, 3 and so on. For the short lengths used here the bytes differ from each other and
// from zero, so a wrong order, a wrong position or the zero of a failed read shows up.
std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

TEST(BoundedReaderTest, EachFixedSizeReadsAtTheExactEndInEitherOrder)
{
    for (const FixedCase& c : kFixed) {
        // With false the first byte is the least significant, with true the most significant: for
        // u16 the bytes 01 02 give 0x0201 or 0x0102.
        for (bool swap : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (swap ? " big" : " little"));
            const std::vector<uint8_t> bytes = counting(c.size);
            BoundedReader r(bytes.data(), bytes.data() + bytes.size(), swap);
            EXPECT_EQ(c.read(r), swap ? c.big : c.little);
            EXPECT_TRUE(r.ok());
            // Reading up to the last byte is no failure; the end is only a position.
            EXPECT_TRUE(r.atEnd());
            EXPECT_EQ(r.offset(), c.size);
        }
    }
}

TEST(BoundedReaderTest, EachFixedSizeOneByteShortFailsWithZeroAndStays)
{
    for (const FixedCase& c : kFixed) {
        SCOPED_TRACE(c.name);
        // Two bytes of padding first, so that the failure offset is not 0.
        const std::vector<uint8_t> bytes = counting(c.size + 1);
        BoundedReader r(bytes.data(), bytes.data() + bytes.size());
        // Takes two of the size + 1 bytes, which leaves size - 1: for u32 there are 5 bytes, and 3
        // are left where 4 are needed.
        r.u16();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(c.read(r), 0u);
        EXPECT_FALSE(r.ok());
        // The failure is placed where the read began, and the bytes that were left are not
        // consumed.
        EXPECT_EQ(r.failedAt(), 2u);
        EXPECT_EQ(r.offset(), 2u);
    }
}

TEST(BoundedReaderTest, FailureIsStickyAndKeepsTheFirstOffset)
{
    const std::vector<uint8_t> bytes = counting(6);
    BoundedReader r(bytes.data(), bytes.data() + bytes.size());
    EXPECT_EQ(r.u32(), 0x04030201u);
    EXPECT_EQ(r.u32(), 0u); // 2 bytes left
    EXPECT_FALSE(r.ok());
    // The second read began at 4; the failure is not placed at 6, where the data ends.
    EXPECT_EQ(r.failedAt(), 4u);
    // A read that would fit on its own gives zero and moves nothing now.
    EXPECT_EQ(r.u8(), 0u);
    EXPECT_EQ(r.uleb128(), 0u);
    EXPECT_EQ(r.sleb128(), 0);
    EXPECT_EQ(r.cString(), "");
    EXPECT_EQ(r.cStringToEnd(), "");
    EXPECT_EQ(r.bytes(1), "");
    // Even zero bytes count as not available once the reader has failed.
    EXPECT_FALSE(r.has(0));
    // Offset 0 is a valid target, but a seek neither moves a failed reader nor clears the failure.
    r.seek(0);
    EXPECT_EQ(r.offset(), 4u);
    EXPECT_EQ(r.failedAt(), 4u);
    // Filled with 9 first, so that the zeros can only come from copy(): after a failure it still
    // writes the whole target, and the caller never reads stale bytes.
    uint8_t out[2] = {9, 9};
    r.copy(out, 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
}

TEST(BoundedReaderTest, UnsignedOfAnOddSizeFails)
{
    const std::vector<uint8_t> bytes = counting(8);
    BoundedReader r(bytes.data(), bytes.data() + bytes.size());
    // Eight bytes are there, so it is the size 3 that fails and not the end of the data.
    EXPECT_EQ(r.unsignedOfSize(3), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failedAt(), 0u);
}

// One encoding with its value read as unsigned and as signed, and the offset after the read. A cut
// number leaves value and offset at 0.
struct LebCase {
    std::vector<uint8_t> bytes;
    bool ok;
    uint64_t unsignedValue;
    int64_t signedValue;
    size_t after;
};

TEST(BoundedReaderTest, Leb128ReadsWholeNumbersAndFailsWhenTheEndCutsOne)
{
    // Each byte gives seven bits, lowest group first: e5 8e 26 is 101 + 14 * 128 + 38 * 16384 =
    // 624485. For the signed form, bit 6 of the last byte is the sign: 7f is 127 - 128 = -1, and
    // 80 7f is 16256 - 16384 = -128.
    const LebCase cases[] = {
        {{0x02}, true, 2, 2, 1},
        {{0x7f}, true, 0x7f, -1, 1},
        {{0xe5, 0x8e, 0x26}, true, 624485, 624485, 3},
        {{0x80, 0x7f}, true, 0x3f80, -128, 2},
        {{0x80}, false, 0, 0, 0},
        {{0xff, 0xff}, false, 0, 0, 0},
        {{}, false, 0, 0, 0},
    };
    for (const LebCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Each form gets its own reader, since both decode the same bytes from the start and a
        // failure in one would carry over.
        BoundedReader u(c.bytes.data(), c.bytes.data() + c.bytes.size());
        EXPECT_EQ(u.uleb128(), c.unsignedValue);
        EXPECT_EQ(u.ok(), c.ok);
        EXPECT_EQ(u.offset(), c.after);
        BoundedReader s(c.bytes.data(), c.bytes.data() + c.bytes.size());
        const int64_t value = s.sleb128();
        EXPECT_EQ(s.ok(), c.ok);
        EXPECT_EQ(s.offset(), c.after);
        EXPECT_EQ(value, c.signedValue);
        // A cut number fails at its first byte, however many bytes were looked at: ff ff reports 0
        // and not 2.
        if (!c.ok) {
            EXPECT_EQ(u.failedAt(), 0u);
            EXPECT_EQ(s.failedAt(), 0u);
        }
    }
}

TEST(BoundedReaderTest, Leb128DropsBitsPastTheSixtyFourth)
{
    // Ten bytes of ff already carry 70 bits, so all 64 bits of the result are set. The eleventh
    // byte adds nothing to the value but still belongs to the number and must be consumed.
    std::vector<uint8_t> bytes(11, 0xff);
    bytes.back() = 0x01;
    BoundedReader r(bytes.data(), bytes.data() + bytes.size());
    EXPECT_EQ(r.uleb128(), ~uint64_t{0});
    EXPECT_TRUE(r.atEnd());
}

TEST(BoundedReaderTest, CStringNeedsItsNulBeforeTheEnd)
{
    // The length is given because the constructor would otherwise stop at the NUL inside the text.
    const std::string text("ab\0cd", 5);
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    BoundedReader r(begin, begin + text.size());
    EXPECT_EQ(r.cString(), "ab");
    // Two characters and their NUL are consumed.
    EXPECT_EQ(r.offset(), 3u);
    // "cd" runs into the end without a NUL, so the result is empty instead of partial, and the
    // reader stays at 3.
    EXPECT_EQ(r.cString(), "");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failedAt(), 3u);
    EXPECT_EQ(r.offset(), 3u);
}

TEST(BoundedReaderTest, CStringToEndTakesTheRestWithoutFailing)
{
    const std::string text("ab\0cd", 5);
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    BoundedReader r(begin, begin + text.size());
    EXPECT_EQ(r.cStringToEnd(), "ab");
    // The end of the data closes the string here as a NUL would.
    EXPECT_EQ(r.cStringToEnd(), "cd");
    EXPECT_TRUE(r.atEnd());
    // At the end the result is empty without a failure, so a loop over strings has to ask atEnd()
    // to stop.
    EXPECT_EQ(r.cStringToEnd(), "");
    EXPECT_TRUE(r.ok());
}

TEST(BoundedReaderTest, AnEmptyReaderOverNoMemoryFailsCleanly)
{
    BoundedReader r(nullptr, nullptr);
    uint8_t out = 7;
    // Copying nothing is allowed even without memory behind the reader, and it leaves out
    // untouched.
    r.copy(&out, 0);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.cStringToEnd(), "");
    // Unlike cStringToEnd(), this needs a NUL, and no byte is there to hold one.
    EXPECT_EQ(r.cString(), "");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failedAt(), 0u);
    EXPECT_EQ(out, 7);
}

TEST(BoundedReaderTest, SeekToTheEndIsFineAndPastItFailsAtThatOffset)
{
    const std::vector<uint8_t> bytes = counting(4);
    BoundedReader r(bytes.data(), bytes.data() + bytes.size());
    // Offset 4 of four bytes is the end itself, a valid position from which seeking back still
    // works.
    r.seek(4);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
    r.seek(1);
    EXPECT_EQ(r.u8(), 2u);
    r.seek(5);
    EXPECT_FALSE(r.ok());
    // The offset reported is the target of the seek, not the position 2 from which it was made.
    EXPECT_EQ(r.failedAt(), 5u);
}

TEST(BoundedReaderTest, SubRangeIsBoundedAndPastTheEndFailsBoth)
{
    const std::vector<uint8_t> bytes = counting(6);
    BoundedReader r(bytes.data(), bytes.data() + bytes.size(), true);
    r.skip(1);
    // Covers the bytes at offsets 1 and 2, and moves r past them to 3 whether or not the part is
    // read.
    BoundedReader part = r.sub(2);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.offset(), 3u);
    EXPECT_EQ(part.u16(), 0x0203u); // byte order carried over
    EXPECT_EQ(part.u8(), 0u);
    EXPECT_FALSE(part.ok());
    // Offsets in a part count from its own start: 2 here is offset 3 in r.
    EXPECT_EQ(part.failedAt(), 2u);
    EXPECT_TRUE(r.ok()); // the part's failure is its own

    // Three bytes are left and four are asked for. The failure marks r at 3, and the reader handed
    // back has failed from the start, so its reads give zero.
    BoundedReader tooLong = r.sub(4);
    EXPECT_FALSE(tooLong.ok());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failedAt(), 3u);
    EXPECT_EQ(tooLong.u8(), 0u);
}

TEST(BoundedReaderTest, HasAndSkipAndBytes)
{
    const std::vector<uint8_t> bytes = counting(3);
    BoundedReader r(bytes.data(), bytes.data() + bytes.size());
    EXPECT_TRUE(r.has(3));
    EXPECT_FALSE(r.has(4));
    EXPECT_TRUE(r.ok()); // has never fails
    EXPECT_EQ(r.bytes(2), std::string("\x01\x02", 2));
    EXPECT_EQ(r.left(), 1u);
    // One byte is left, so a skip of two fails at 2 without using up that byte.
    r.skip(2);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failedAt(), 2u);
}

} // namespace
