// TarvoValue conversions, truth, raw words and writing.
#include "tarvo/core/TarvoValue.h"

#include "U64JsonTestSupport.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarvo::r0main;
using u64test::errorOf;

using W = std::vector<uint64_t>;

namespace {

// Checks what a TarvoValue turns into when it is read as another type, when it counts as true, and
// which words it has as raw data or in encoded form. Small builders make byte arrays and
// ready-encoded objects, arrays and messages. Failures are turned into their message text, so one
// table can hold successes and refusals side by side. The last test passes values through a writer
// and back through a reader and compares type, number and data.
const std::string kTM = "TarvoErrorTypeMismatch: ";

// Gives the bytes 1, 2, 3 up to n, so that a wrong order or a lost byte shows in the result.
TarvoValue bytes(size_t n)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i + 1);
    return TarvoValue::makeByteArray(b);
}

// Builds a value from words that are already encoded. The top bits of the first word give the kind
// and its low bits the total number of words, itself included: 0xB000000000000002 followed by 0 is
// an empty object.
TarvoValue structured(const W& w)
{
    TarvoValue v;
    v.setU64JsonDataForObjectOrArray(w.data(), w.size());
    return v;
}

// Runs f and returns its string, or the error text if it threw, so a table row needs just one
// expected string.
template <typename F>
std::string result(F&& f)
{
    std::string out;
    const std::string err = errorOf([&] { out = f(); });
    return err == "no error" ? out : err;
}

TEST(TarvoValue, ImplicitConversions)
{
    // Integers pass as long as the value fits: 2^63 - 1 goes to S64 and 2^63 does not, and a bool
    // accepts only 0 and 1. Doubles are not turned into integers or bools even when they are
    // whole. In the other direction the largest U64 is accepted as a double, although it is
    // rounded to 2^64.
    const struct {
        TarvoValue v;
        // Selects the conversion in the switch below; 'y', the byte array, takes the default
        // branch.
        char op;
        std::string expected;
    } cases[] = {
        {TarvoValue::makeU64(1), 'b', "1"},
        {TarvoValue::makeS64(0), 'b', "0"},
        {TarvoValue::makeU64(2), 'b', kTM + "Not implicitly converting non-0/1 integer to bool."},
        {TarvoValue::makeS64(-1), 'b', kTM + "Not implicitly converting non-0/1 integer to bool."},
        {TarvoValue::makeDouble(1.0), 'b', kTM + "Not implicitly converting NumberDouble to bool."},
        {TarvoValue(), 'b', kTM + "Not implicitly converting Null to bool."},
        {TarvoValue::makeS64(-1), 'u', kTM + "Not implicitly converting negative integer to NumberU64."},
        {TarvoValue::makeBool(true), 'u', "1"},
        {TarvoValue::makeString("5"), 'u', kTM + "Not implicitly converting String to NumberU64."},
        {TarvoValue::makeU64(uint64_t{1} << 63), 's',
         kTM + "Not implicitly converting high positive integer to NumberS64."},
        {TarvoValue::makeU64((uint64_t{1} << 63) - 1), 's', "9223372036854775807"},
        {TarvoValue::makeDouble(2.0), 's', kTM + "Not implicitly converting NumberDouble to NumberS64."},
        {TarvoValue::makeU64(~uint64_t{0}), 'd', std::to_string(18446744073709551615.0)},
        {TarvoValue::makeS64(-1), 'd', std::to_string(-1.0)},
        {TarvoValue::makeString("x"), 'd', kTM + "Not implicitly converting String to NumberDouble."},
        {TarvoValue::makeU64(3), 't', kTM + "Not implicitly converting NumberU64 to String."},
        {TarvoValue::makeString("x"), 't', "x"},
        {bytes(12), 'w', kTM + "Not implicitly converting ByteArray which is not a multiple of 8 to U64Array."},
        {bytes(16), 'w', "2"},
        {TarvoValue::makeString("x"), 'w', kTM + "Not implicitly converting String to U64Array."},
        {TarvoValue::makeU64Array({1, 2}), 'y', "16"},
        {TarvoValue::makeU64(1), 'y', kTM + "Not implicitly converting NumberU64 to ByteArray."},
    };
    for (const auto& c : cases) {
        const std::string got = result([&]() -> std::string {
            switch (c.op) {
            case 'b':
                // to_string promotes the bool to int, hence "1" and "0" in the table.
                return std::to_string(c.v.toBool());
            case 'u':
                return std::to_string(c.v.toU64());
            case 's':
                return std::to_string(c.v.toS64());
            case 'd':
                // Six decimals; the expected strings come from the same function, so both sides
                // are rounded alike.
                return std::to_string(c.v.toDouble());
            case 't':
                return c.v.toString();
            case 'w':
                // Only the element count is compared here; the contents are checked after the
                // loop.
                return std::to_string(c.v.toU64Array().size());
            default:
                return std::to_string(c.v.toByteArray().size());
            }
        });
        EXPECT_EQ(got, c.expected) << u64JsonTypeName(c.v.type) << " " << c.op;
    }
    // The argument is an upper limit: 4 cuts ten bytes down, while 40 adds no padding.
    EXPECT_EQ(bytes(10).toByteArray(4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(bytes(10).toByteArray(40).size(), 10u);
    // The first byte is the lowest one of its word, so 01 to 08 become 0x0807060504030201.
    EXPECT_EQ(bytes(16).toU64Array(), (W{0x0807060504030201ull, 0x100F0E0D0C0B0A09ull}));
}

TEST(TarvoValue, IsTrue)
{
    // Strings are judged by their meaning, so "0" and "maybe" are false though not empty; byte
    // arrays, objects and arrays are true once they hold something. NaN is true as a number,
    // unlike the text "nan" in tarvo_string_toBool.
    const struct {
        TarvoValue v;
        bool expected;
    } cases[] = {
        {TarvoValue(), false},
        {TarvoValue::makeS64(-1), true},
        {TarvoValue::makeU64(0), false},
        {TarvoValue::makeDouble(-0.0), false},
        {TarvoValue::makeDouble(NAN), true},
        {TarvoValue::makeString(" yes "), true},
        {TarvoValue::makeString("maybe"), false},
        {TarvoValue::makeString("0"), false},
        {bytes(0), false},
        {bytes(1), true},
        {structured({0xB000000000000002ull, 0}), false},
        {structured({0xB000000000000004ull, 1, 0x2000000000006101ull, 1}), true},
        {structured({0xA000000000000002ull, 0}), false},
        {structured({0xE020000000000003ull, 1, 2}), false},
        {structured({0xE220000000000004ull, 1, 2, 0}), false},
        {structured({0xE220000000000005ull, 1, 2, 0, 0xCD00000000000000ull}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.isTrue(), c.expected) << u64JsonTypeName(c.v.type);
}

TEST(TarvoValue, RawWordsAndStructuredData)
{
    // Eight characters fill the first word from its low end; the ninth, 'i' (0x69), gets a word of
    // its own with zeros above it.
    EXPECT_EQ(TarvoValue::makeString("abcdefghi").toRawWords(), (W{0x6867666564636261ull, 0x69}));
    EXPECT_EQ(TarvoValue::makeBool(true).toRawWords(), W{1});
    // Null and the empty string both give no words, so raw words alone cannot tell them apart.
    EXPECT_EQ(TarvoValue().toRawWords(), W{});
    EXPECT_EQ(TarvoValue::makeString("").toRawWords(), W{});
    const W msg{0xE020000000000003ull, 1, 2};
    EXPECT_EQ(structured(msg).type, U64JSON_MESSAGE);
    TarvoValue v;
    const uint64_t num = 5;
    // A lone number is valid encoded data but no container. The refusal must leave the value
    // untouched, which the type check below confirms.
    EXPECT_EQ(errorOf([&] { v.setU64JsonDataForObjectOrArray(&num, 1); }),
              kTM + "setU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
    EXPECT_EQ(v.type, U64JSON_NULL);
    uint64_t n = 0;
    EXPECT_EQ(errorOf([&] { v.getU64JsonDataForObjectOrArray(n); }),
              kTM + "getU64JsonDataForObjectOrArray() may only be called for Object, Array or Message.");
}

TEST(TarvoValue, WriteAndReadBack)
{
    TarvoU64JsonWriter w;
    w.putValue(bytes(3));
    // The reader works directly on the writer's words, so the value has to be read before w is
    // cleared or written again.
    TarvoU64JsonReader r(w.begin, w.end);
    TarvoValue back(r);
    EXPECT_EQ(back.type, U64JSON_BYTE_ARRAY);
    EXPECT_EQ(back.data, "\x01\x02\x03");

    // Without this the earlier words would still stand in front of the new ones.
    w.clear();
    w.putValueMap({});
    EXPECT_EQ(u64test::words(w), (W{0xB000000000000002ull, 0}));
    w.clear();
    // Listed with "b" first, but std::map sorts its keys, so "a" is written first.
    std::map<std::string, TarvoValue> m{{"b", TarvoValue::makeS64(-1)}, {"a", TarvoValue::makeBool(false)}};
    w.putValueMap(m);
    // Six words: the header, the member count of 2, then name and value for each member. The name
    // "a" is its length 1 in the low byte with 0x61 above it.
    EXPECT_EQ(u64test::words(w),
              (W{0xB000000000000006ull, 2, 0x2000000000006101ull, 0xCE00000000000000ull, 0x2000000000006201ull,
                 0x1FFFFFFFFFFFFFFFull}));
    // Each type comes back as it went in.
    const TarvoValue values[] = {TarvoValue(),
                                 TarvoValue::makeBool(true),
                                 TarvoValue::makeU64(1ull << 62),
                                 TarvoValue::makeS64(-(1ll << 61)),
                                 TarvoValue::makeDouble(2.5),
                                 TarvoValue::makeString(std::string(300, 'q')),
                                 TarvoValue::makeU64Array({7, 8}),
                                 structured({0xA000000000000003ull, 1, 5})};
    for (const auto& v : values) {
        w.clear();
        w.putValue(v);
        // Reads the value straight from the range of words, without a separate reader.
        TarvoValue got(w.begin, w.end);
        EXPECT_EQ(got.type, v.type) << u64JsonTypeName(v.type);
        EXPECT_EQ(got.number, v.number) << u64JsonTypeName(v.type);
        EXPECT_EQ(got.data, v.data) << u64JsonTypeName(v.type);
    }
}

} // namespace
