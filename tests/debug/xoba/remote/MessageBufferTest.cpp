// Word access, ownership and log text of the frame buffer.
#include "debug/xoba/remote/MessageBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using mdlapi::MessageBuffer;

namespace {

// The array from toString() is the caller's to free with delete[]; the unique_ptr does so once its
// text has been copied into the returned string.
std::string text(const MessageBuffer& b)
{
    std::unique_ptr<char[]> t(b.toString());
    return t.get();
}

} // namespace

TEST(MessageBuffer, WordsAreLittleEndian)
{
    MessageBuffer b(12);
    b.putU32(0x04030201u);
    b.putU64(0x0c0b0a0908070605ull);
    const uint8_t want[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(0, std::memcmp(b.data(), want, 12));
    b.rewind();
    EXPECT_EQ(0x04030201u, b.getU32());
    EXPECT_EQ(0x0c0b0a0908070605ull, b.getU64());
    // Past the end: 0 and the cursor stays.
    EXPECT_EQ(0u, b.getU32());
    EXPECT_EQ(0, b.remaining());
}

TEST(MessageBuffer, U64RoundTripsEveryBitPattern)
{
    std::mt19937_64 rng(3);
    MessageBuffer b(8);
    for (int i = 0; i < 2000; ++i) {
        // The first 64 rounds set one bit each, so i = 33 catches a lost high half; the rest are
        // random, the same in each run through the fixed seed.
        const uint64_t v = i < 64 ? (1ull << i) : rng();
        b.rewind();
        b.putU64(v);
        b.rewind();
        ASSERT_EQ(v, b.getU64());
    }
}

TEST(MessageBuffer, ToStringForms)
{
    const uint8_t five[] = {'a', 'b', 0x01, 'c', 'd'};
    MessageBuffer b;
    // The flag picks the form: with true the unprintable 0x01 is spelled out, with false the four
    // bytes print as the integer 7.
    b.init(five, 5, true);
    EXPECT_EQ("ab0x01cd", text(b));
    int32_t seven = 7;
    b.init(&seven, 4, false);
    EXPECT_EQ("7", text(b));
    b.release();
    // After release() the text is NULL although init() is handed three bytes.
    b.init(five, 3, true);
    EXPECT_EQ("NULL", text(b));
}

TEST(MessageBuffer, CStringsStopOnTheirNul)
{
    MessageBuffer b(16);
    b.putCString("abc");
    b.putCString("de");
    b.rewind();
    std::string s;
    b.getCString(s);
    // The second text starts on the first one's NUL.
    EXPECT_EQ("abcde", s);
    // Five is 3 + 2: the cursor rests on the last NUL, not behind it.
    EXPECT_EQ(5, b.cursor() - b.data());
}

TEST(MessageBuffer, ResizeKeepsOrReplacesAndMoveEmptiesTheSource)
{
    MessageBuffer b(8);
    b.putU32(42);
    uint8_t* before = b.data();
    // Shrinking keeps the storage and the word in it; growing is checked for its size only.
    b.resize(4);
    EXPECT_EQ(before, b.data());
    b.rewind();
    EXPECT_EQ(42u, b.getU32());
    b.resize(64);
    EXPECT_EQ(64, b.size());
    MessageBuffer moved(std::move(b));
    EXPECT_EQ(64, moved.size());
    EXPECT_EQ(0, b.size());
    EXPECT_EQ(nullptr, b.data());
    // An adopted buffer frees the caller's storage.
    MessageBuffer adopt;
    adopt.assign(new uint8_t[4], 4, true, true);
}
