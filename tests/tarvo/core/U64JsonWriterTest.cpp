// Word-for-word checks of the U64JSON writer against the format's examples.
#include "tarvo/core/TarvoU64JsonWriter.h"

#include "U64JsonTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarvo::r0main;
using u64test::errorOf;
using u64test::words;
using W = std::vector<uint64_t>;

namespace {

// Drives TarvoU64JsonWriter through its public calls and compares the words between begin and end
// with literal vectors, so a change of one bit in the encoding fails a test. Plain values are
// appended at once, while objects and arrays get their size and count when their scope object
// ends; the container tests therefore close scopes before they compare. Calls expected to fail
// with a Tarvo error go through errorOf, which turns the exception into text. The three names
// below are built once and shared by the tests.
constexpr U64JsonMemberName kInstId = U64JsonMemberName::make("instId");
constexpr U64JsonMemberName kPrefix = U64JsonMemberName::make("prefix");
constexpr U64JsonMemberName kParameterInfo = U64JsonMemberName::make("parameterInfo");

TEST(U64JsonWriter, WorkedRequestExample)
{
    TarvoU64JsonWriter w;
    // Message header words are written by the request writers; here by hand.
    w.putWord(0xC9FFFFFFFFFFFFFFull);
    w.putWord(0x0000000300000007ull);
    w.putWord(5);
    // The length byte shares the first word with the text: 24 characters plus that byte make 25
    // bytes, so four words, the last holding just the final 'o'.
    w.putString("instance_getFunctionInfo");
    {
        // The braces end params before the comparison, because its destructor fills in the object
        // header: 6 words in all (header, member count 2, and two words for each member).
        auto params = w.beginObject();
        params.member(kInstId, uint64_t{5});
        params.member(kPrefix, "ev");
    }
    // The total is known only once the body is complete, so the first word is replaced last. Here
    // 13 words give 0x0D in the low bits.
    w.begin[0] = 0xE020000000000000ull | w.size();
    EXPECT_EQ(words(w),
              (W{0xE02000000000000Dull, 0x0000000300000007ull, 0x0000000000000005ull, 0x636E6174736E6918ull,
                 0x6E75467465675F65ull, 0x666E496E6F697463ull, 0x000000000000006Full, 0xB000000000000006ull,
                 0x0000000000000002ull, 0x20644974736E6906ull, 0x0000000000000005ull, 0x2078696665727006ull,
                 0x2000000000766502ull}));
}

TEST(U64JsonWriter, MemberNameConstants)
{
    // Six characters and the length byte fill seven bytes. The eighth, the top byte of the word,
    // is 0x20 in a name this short.
    EXPECT_EQ(kInstId.numWords, 1u);
    EXPECT_EQ(kInstId.words[0], 0x20644974736E6906ull);
    EXPECT_EQ(kPrefix.words[0], 0x2078696665727006ull);
    EXPECT_EQ(kParameterInfo.numWords, 2u);
    // The explicit length 16 keeps the two zero padding bytes in the comparison. Reading the words
    // as bytes puts the length first ('\r' is 13), which holds on a little-endian host.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kParameterInfo.words), 16),
              std::string("\rparameterInfo\0\0", 16));
    EXPECT_EQ(kParameterInfo.words[2], 0u);
    TarvoU64JsonWriter w;
    w.putString("parameterInfo");
    // A name constant must equal what putString writes for the same text, or a member would be
    // encoded differently depending on how its name was supplied.
    EXPECT_EQ(words(w), (W{kParameterInfo.words[0], kParameterInfo.words[1]}));
}

struct StringCase {
    std::string text;
    W expected;
};

TEST(U64JsonWriter, StringsOfEveryLengthClass)
{
    std::string long256(256, 'x');
    // 256 does not fit in the length byte, so the long form is used: one word with the length,
    // then 256 / 8 = 32 words of text alone.
    W long256Words{0xCC00000000000100ull};
    for (int i = 0; i < 32; ++i)
        long256Words.push_back(0x7878787878787878ull);
    std::string short255(255, 'y');
    // 255 is the longest length one byte can hold. With that byte the string takes 256 bytes: this
    // word, with seven characters, and 31 full ones.
    W short255Words{0x79797979797979FFull};
    for (int i = 0; i < 31; ++i)
        short255Words.push_back(0x7979797979797979ull);
    std::string nonPrint8 = std::string("abcdef") + '\x80' + "h";
    // The top byte of the first word decides the form. It is the seventh character, and in the
    // short form it stays within 0x20 to 0x7F: 0x7F is still short, while 0x01 and 0x80 force the
    // long form even for 7 or 8 bytes. A zero byte lower in the word, as in the six-byte case,
    // does no harm.
    const std::vector<StringCase> cases = {
        {"", {0x2000000000000000ull}},
        {"a", {0x2000000000006101ull}},
        {"abcdef", {0x2066656463626106ull}},
        {"abcdefg", {0x6766656463626107ull}},
        {std::string("abcdef\x01", 7), {0xCC00000000000007ull, 0x0001666564636261ull}},
        {std::string("abcdef\x7F", 7), {0x7F66656463626107ull}},
        {nonPrint8, {0xCC00000000000008ull, 0x6880666564636261ull}},
        {"abcdefgh", {0x6766656463626108ull, 0x0000000000000068ull}},
        {"abcdefghijklmno", {0x676665646362610Full, 0x6F6E6D6C6B6A6968ull}},
        {"abcdefghijklmnop", {0x6766656463626110ull, 0x6F6E6D6C6B6A6968ull, 0x0000000000000070ull}},
        {std::string("ab\0def", 6), {0x2066656400626106ull}},
        {short255, short255Words},
        {long256, long256Words},
    };
    for (const auto& c : cases) {
        TarvoU64JsonWriter w;
        w.putString(c.text);
        EXPECT_EQ(words(w), c.expected) << "length " << c.text.size();
    }
}

TEST(U64JsonWriter, NumbersAtEachBoundary)
{
    const uint64_t two60 = uint64_t{1} << 60;
    // Below 2^60 a number is its own word. From there up to 0xEFFFFFFFFFFFFFFF the top four bits
    // would read as another kind, so a 0xC0 word goes in front; with all four bits set the number
    // stands alone again.
    const struct {
        uint64_t v;
        W expected;
    } u64cases[] = {
        {0, {0}},
        {two60 - 1, {two60 - 1}},
        {two60, {0xC000000000000000ull, two60}},
        {0xEFFFFFFFFFFFFFFFull, {0xC000000000000000ull, 0xEFFFFFFFFFFFFFFFull}},
        {0xF000000000000000ull, {0xF000000000000000ull}},
        {~uint64_t{0}, {~uint64_t{0}}},
    };
    for (const auto& c : u64cases) {
        TarvoU64JsonWriter w;
        w.putU64(c.v);
        EXPECT_EQ(words(w), c.expected) << std::hex << c.v;
    }
    // From -2^60 to -1 the low 60 bits of the two's complement sit under a top digit of 1, so -1
    // becomes 0x1FFFFFFFFFFFFFFF. Outside -2^60 to 2^60 - 1 a 0xC1 word precedes the full 64 bits;
    // 2^60 thus gets 0xC1 here but 0xC0 from putU64.
    const struct {
        int64_t v;
        W expected;
    } s64cases[] = {
        {5, {5}},
        {-1, {0x1FFFFFFFFFFFFFFFull}},
        {-(int64_t{1} << 60), {0x1000000000000000ull}},
        {-(int64_t{1} << 60) - 1, {0xC100000000000000ull, 0xEFFFFFFFFFFFFFFFull}},
        {(int64_t{1} << 60) - 1, {0x0FFFFFFFFFFFFFFFull}},
        {int64_t{1} << 60, {0xC100000000000000ull, 0x1000000000000000ull}},
        {std::numeric_limits<int64_t>::min(), {0xC100000000000000ull, 0x8000000000000000ull}},
        {std::numeric_limits<int64_t>::max(), {0xC100000000000000ull, 0x7FFFFFFFFFFFFFFFull}},
    };
    for (const auto& c : s64cases) {
        TarvoU64JsonWriter w;
        w.putS64(c.v);
        EXPECT_EQ(words(w), c.expected) << c.v;
    }
    TarvoU64JsonWriter w;
    w.putDouble(1.0);
    // Doubles are stored as their raw bits, so negative zero keeps its sign and infinity needs no
    // special form.
    w.putDouble(-0.0);
    w.putDouble(std::numeric_limits<double>::infinity());
    w.putNull();
    w.putBool(true);
    w.putBool(false);
    EXPECT_EQ(words(w),
              (W{0xCA00000000000000ull, 0x3FF0000000000000ull, 0xCA00000000000000ull, 0x8000000000000000ull,
                 0xCA00000000000000ull, 0x7FF0000000000000ull, 0xCD00000000000000ull, 0xCF00000000000000ull,
                 0xCE00000000000000ull}));
}

TEST(U64JsonWriter, ByteArraysInWrapperForm)
{
    const uint8_t three[] = {1, 2, 3};
    const uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The wrapper is an object with one member whose value is an array. The total is 5 words plus
    // the data rounded up to whole words: 9 bytes need 2, so 7, with zeros filling the last word.
    // The array header counts the length word too, hence 3 there.
    const struct {
        const uint8_t* data;
        size_t n;
        W expected;
    } cases[] = {
        {nullptr, 0, {0xB000000000000005ull, 1, 0x20006138755F5F05ull, 0x8000000000000001ull, 0xCB00000000000000ull}},
        {three,
         3,
         {0xB000000000000006ull, 1, 0x20006138755F5F05ull, 0x8000000000000002ull, 0xCB00000000000003ull,
          0x0000000000030201ull}},
        {nine,
         9,
         {0xB000000000000007ull, 1, 0x20006138755F5F05ull, 0x8000000000000003ull, 0xCB00000000000009ull,
          0x0807060504030201ull, 0x0000000000000009ull}},
    };
    for (const auto& c : cases) {
        TarvoU64JsonWriter w;
        w.putByteArray(c.data, c.n);
        EXPECT_EQ(words(w), c.expected) << c.n << " bytes";
    }
    TarvoU64JsonWriter w;
    // The first element looks like a header word but must come out unchanged: in this array form
    // elements are raw, and the count in the header tells where they end.
    const uint64_t raw[] = {0xC9FFFFFFFFFFFFFFull, 7};
    w.putU64Array(raw, 2);
    EXPECT_EQ(words(w), (W{0x8000000000000002ull, 0xC9FFFFFFFFFFFFFFull, 7}));
}

TEST(U64JsonWriter, ObjectsAndArraysGetHeaders)
{
    TarvoU64JsonWriter w;
    // An empty object still takes two words, the header and a member count of 0.
    w.beginObject().end();
    EXPECT_EQ(words(w), (W{0xB000000000000002ull, 0}));
    w.clear();
    {
        auto a = w.beginArray();
        w.putU64(1);
        // element() is called after a value is complete and counts it. The inner braces close the
        // object first, so its 4 words are final when it is counted: 2 + 1 + 4 = 7.
        a.element();
        {
            auto o = w.beginObject();
            o.member(kInstId, true);
        }
        a.element();
    }
    EXPECT_EQ(words(w),
              (W{0xA000000000000007ull, 2, 1, 0xB000000000000004ull, 1, 0x20644974736E6906ull, 0xCF00000000000000ull}));
    // An exception that leaves a scope object still writes its header.
    w.clear();
    try {
        // putU64 bypasses member(), so the abandoned object reports 3 words but a member count of
        // 0.
        auto o = w.beginObject();
        w.putU64(3);
        throw std::runtime_error("abandoned");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(words(w), (W{0xB000000000000003ull, 0, 3}));
}

TEST(U64JsonWriter, GrowthRule)
{
    TarvoU64JsonWriter w;
    EXPECT_EQ(w.begin, nullptr);
    w.beginObject().end();
    EXPECT_EQ(w.capacityEnd - w.begin, 22);
    // Two words are in use already, so these 20 fill the 22 exactly and the next put has to grow
    // the storage.
    for (int i = 0; i < 20; ++i)
        w.putU64(1);
    ASSERT_EQ(w.size(), 22u);
    w.putU64(1);
    EXPECT_EQ(w.capacityEnd - w.begin, 65);
    w.clear();
    EXPECT_EQ(w.size(), 0u);
    EXPECT_EQ(w.capacityEnd - w.begin, 65);
    // 2^61 words of 8 bytes would be 2^64 bytes, more than a 64-bit size can express. The request
    // must throw and leave the storage as it was.
    EXPECT_THROW(w.reserve(uint64_t{1} << 61), std::bad_array_new_length);
    EXPECT_EQ(w.capacityEnd - w.begin, 65);
}

TEST(U64JsonWriter, PutEncodedValue)
{
    TarvoU64JsonWriter w;
    const uint64_t bad = 0xC500000000000000ull;
    EXPECT_EQ(errorOf([&] { w.putEncodedValue(&bad); }),
              "TarvoErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC500000000000000.");
    const uint64_t placeholder = 0xC9FFFFFFFFFFFFFFull;
    EXPECT_EQ(errorOf([&] { w.putEncodedValue(&placeholder); }),
              "TarvoErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC9FFFFFFFFFFFFFF.");
    const uint64_t msb4d = 0xD000000000000001ull;
    EXPECT_EQ(errorOf([&] { w.putEncodedValue(&msb4d); }),
              "TarvoErrorU64JsonEncodingError: Invalid MSB4 in uint64_t 0xD000000000000001.");
    // The three rejected words must leave nothing behind, so the check comes before the first
    // accepted value.
    EXPECT_EQ(w.size(), 0u);
    // The header claims 4 words; the trailing 99 lies beyond them and must not be copied.
    const uint64_t obj[] = {0xB000000000000004ull, 1, 0x20644974736E6906ull, 5, 99};
    w.putEncodedValue(obj);
    EXPECT_EQ(words(w), W(obj, obj + 4));
    // With an end pointer, a value whose header claims 4 words but has 3 available is refused.
    EXPECT_EQ(errorOf([&] { w.putEncodedValue(obj, obj + 3); }), "TarvoErrorU64JsonEncodingError: Out of data.");
}

} // namespace
