// The U64JSON reader: conversions, bounds, member lookup and path updates.
#include "tarvo/core/TarvoU64JsonReader.h"

#include "U64JsonTestSupport.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace tarvo::r0main;
using u64test::errorOf;
using u64test::words;
using W = std::vector<uint64_t>;

namespace {

constexpr U64JsonMemberName kInstId = U64JsonMemberName::make("instId");
constexpr U64JsonMemberName kA = U64JsonMemberName::make("a");

uint64_t dbl(double d) { return std::bit_cast<uint64_t>(d); }

// errorOf puts the class name in front of the message, so a match with these prefixes also pins
// the class thrown. Without a throw it returns "no error".
const std::string kTM = "TarvoErrorTypeMismatch: ";
const std::string kEnc = "TarvoErrorU64JsonEncodingError: ";

// One number read: the words, which read, and its result or error text.
struct NumberCase {
    W in;
    char op; // 'u' readU64, 's' readS64, 'd' readDouble, 'b' readBool
    std::string expected;
    size_t posAfter; // words consumed (0 for errors that restore pos)
};

// Runs one typed read and turns the outcome into text: the value if nothing was thrown, otherwise
// the error. consumed is set in both cases, because a failing read is also judged by where it
// leaves pos.
std::string runNumber(const NumberCase& c, size_t& consumed)
{
    TarvoU64JsonReader r(c.in.data(), c.in.data() + c.in.size());
    std::string out;
    const std::string err = errorOf([&] {
        switch (c.op) {
        case 'u': {
            uint64_t v;
            r.readU64(v);
            out = std::to_string(v);
            break;
        }
        case 's': {
            int64_t v;
            r.readS64(v);
            out = std::to_string(v);
            break;
        }
        case 'd': {
            double v;
            r.readDouble(v);
            out = std::to_string(v);
            break;
        }
        default: {
            bool v;
            r.readBool(v);
            out = v ? "true" : "false";
            break;
        }
        }
    });
    consumed = static_cast<size_t>(r.pos - c.in.data());
    return err == "no error" ? out : err;
}

// Doubles are cut toward zero: 3.9 gives 3 and -2.7 gives -2. A refused conversion leaves pos at
// the start, but a two-word number whose second word is absent leaves it past the header, as the 1
// in the row with the lone 0xC000000000000000 shows.
TEST(U64JsonReader, NumberConversionTable)
{
    // 2^64 is one above the largest NumberU64, yet it reads as 2^64 - 1 and does not fail. The
    // largest uint64_t has no exact double and rounds up to 2^64, so a round trip through double
    // still works.
    const double two64 = 18446744073709551616.0;
    // The signed read has no such allowance: 2^63 is out of range, while -2^63 is exact and reads
    // as the lowest int64_t.
    const double two63 = 9223372036854775808.0;
    // The first hex digit picks the form. 0xF... is an unsigned number standing for itself. 0x1...
    // is a negative one that needs its top three bits set: 0x1FFFFFFFFFFFFFFF turns into -1 and
    // 0x1000000000000000 into -2^60. Booleans count as 1 and 0 in number reads, which ignore the
    // low bits of 0xCE00000000000001, while readBool refuses that same word.
    const std::vector<NumberCase> cases = {
        {{0xF000000000000000ull}, 'u', "17293822569102704640", 1},
        {{0xF000000000000000ull},
         's',
         kTM + "Cannot convert non-numeric type or high positive number to NumberS64.",
         0},
        {{0x1FFFFFFFFFFFFFFFull}, 's', "-1", 1},
        {{0x1FFFFFFFFFFFFFFFull}, 'u', kTM + "Cannot convert negative number to NumberU64.", 0},
        {{0x1000000000000000ull}, 'd', std::to_string(-1152921504606846976.0), 1},
        {{0xCA00000000000000ull, dbl(two64)}, 'u', "18446744073709551615", 2},
        {{0xCA00000000000000ull, dbl(-0.5)}, 'u', kTM + "Double out of range when converting to NumberU64.", 0},
        {{0xCA00000000000000ull, dbl(3.9)}, 'u', "3", 2},
        {{0xCA00000000000000ull, dbl(NAN)}, 'u', "0", 2},
        {{0xCA00000000000000ull, dbl(two63)}, 's', kTM + "Double out of range when converting to NumberS64.", 0},
        {{0xCA00000000000000ull, dbl(-two63)}, 's', "-9223372036854775808", 2},
        {{0xCA00000000000000ull, dbl(-2.7)}, 's', "-2", 2},
        {{0xC000000000000000ull, 0x8000000000000000ull},
         's',
         kTM + "Cannot convert high positive number to NumberS64.",
         0},
        {{0xC000000000000000ull, 0x7FFFFFFFFFFFFFFFull}, 's', "9223372036854775807", 2},
        {{0xC100000000000000ull, 0xFFFFFFFFFFFFFFFEull}, 'u', kTM + "Cannot convert negative number to NumberU64.", 0},
        {{0xC100000000000000ull, 0xFFFFFFFFFFFFFFFEull}, 's', "-2", 2},
        {{0xC100000000000000ull, 0xFFFFFFFFFFFFFFFEull}, 'd', std::to_string(-2.0), 2},
        {{0xC000000000000000ull}, 'u', kEnc + "Out of data.", 1},
        {{}, 'u', kEnc + "Out of data.", 0},
        {{0xCF00000000000000ull}, 'u', "1", 1},
        {{0xCE00000000000001ull}, 's', "0", 1},
        {{0xCF00000000000000ull}, 'd', std::to_string(1.0), 1},
        {{0x2000000000000000ull}, 'u', kTM + "Cannot convert non-numeric type to Number.", 0},
        {{0xCD00000000000000ull},
         's',
         kTM + "Cannot convert non-numeric type or high positive number to NumberS64.",
         0},
        {{0xCD00000000000000ull}, 'd', kTM + "Cannot convert non-numeric type to double.", 0},
        {{1}, 'b', "true", 1},
        {{0}, 'b', "false", 1},
        {{0xCF00000000000000ull}, 'b', "true", 1},
        {{2}, 'b', kTM + "Cannot convert value to bool.", 0},
        {{0xCE00000000000001ull}, 'b', kTM + "Cannot convert value to bool.", 0},
    };
    for (const auto& c : cases) {
        size_t consumed = 0;
        EXPECT_EQ(runNumber(c, consumed), c.expected) << std::hex << (c.in.empty() ? 0 : c.in[0]) << " " << c.op;
        EXPECT_EQ(consumed, c.posAfter) << std::hex << (c.in.empty() ? 0 : c.in[0]) << " " << c.op;
    }
}

TEST(U64JsonReader, Strings)
{
    std::string s = "keep";
    const W empty{0x2000000000000000ull};
    TarvoU64JsonReader r(empty.data(), empty.data() + 1);
    r.readString(s);
    EXPECT_EQ(s, "");
    // Nine bytes need two words after the header and only one is there. The read must fail before
    // it changes s or pos, so a caller that catches the error keeps its old text.
    const W cut{0xCC00000000000009ull, 0x6867666564636261ull};
    TarvoU64JsonReader r2(cut.data(), cut.data() + cut.size());
    s = "keep";
    EXPECT_EQ(errorOf([&] { r2.readString(s); }), kEnc + "Out of data.");
    EXPECT_EQ(r2.pos, cut.data());
    EXPECT_EQ(s, "keep");
    // The low byte 08 is the length and seven characters share its word, so the eighth would lie
    // in the absent second word.
    const W shortCut{0x6766656463626108ull};
    TarvoU64JsonReader r3(shortCut.data(), shortCut.data() + 1);
    EXPECT_EQ(errorOf([&] { r3.readString(s); }), kEnc + "Out of data.");
    const W num{5};
    TarvoU64JsonReader r4(num.data(), num.data() + 1);
    EXPECT_EQ(errorOf([&] { r4.readString(s); }), kTM + "Value is not a string.");
    // The flag marks a member name: the same word is then an encoding error and not a type
    // mismatch, since a name has to be a string.
    EXPECT_EQ(errorOf([&] { r4.readString(s, true); }), kEnc + "Member name is not a string.");
    EXPECT_EQ(r4.pos, num.data());
}

TEST(U64JsonReader, ValueTypeAndSize)
{
    // size counts words including the first. Strings and byte arrays round up: 0x7766554433221110
    // has length 0x10, so 1 + 16 bytes take 3 words, and 0xCB00000000000009 is a header plus 9
    // bytes in 2 words. A U64Array word holds the count after the header (3 gives 4), while Array,
    // Object and Message hold the total. The reserved forms at the end have no type but still have
    // a size, so a reader can skip them.
    const struct {
        uint64_t w;
        std::string type;
        uint64_t size;
    } cases[] = {
        {0, "NumberU64", 1},
        {0xFFFFFFFFFFFFFFFFull, "NumberU64", 1},
        {0x1000000000000000ull, "NumberS64", 1},
        {0x7766554433221110ull, "String", 3},
        {0x8000000000000003ull, "U64Array", 4},
        {0xA000000000000005ull, "Array", 5},
        {0xB000000000000002ull, "Object", 2},
        {0xC000000000000000ull, "NumberU64", 2},
        {0xC100000000000000ull, "NumberS64", 2},
        {0xCA00000000000000ull, "NumberDouble", 2},
        {0xCB00000000000009ull, "ByteArray", 3},
        {0xCC00000000000010ull, "String", 3},
        {0xCD00000000000000ull, "Null", 1},
        {0xCEFFFFFFFFFFFFFFull, "Boolean", 1},
        {0xE02000000000000Dull, "Message", 13},
        {0x9000000000000000ull, kEnc + "Invalid MSB4 in uint64_t 0x9000000000000000.", 1},
        {0x9000000000000009ull, kEnc + "Invalid MSB4 in uint64_t 0x9000000000000009.", 3},
        {0x8100000000000002ull, kEnc + "Invalid MSB8 in uint64_t 0x8100000000000002.", 3},
        {0xB100000000000002ull, kEnc + "Invalid MSB8 in uint64_t 0xB100000000000002.", 2},
    };
    for (const auto& c : cases) {
        std::string type;
        const std::string err = errorOf([&] { type = u64JsonTypeName(TarvoU64JsonReader::valueType(c.w)); });
        EXPECT_EQ(err == "no error" ? type : err, c.type) << std::hex << c.w;
        EXPECT_EQ(TarvoU64JsonReader::valueSize(&c.w), c.size) << std::hex << c.w;
    }
    const uint64_t c5 = 0xC5000000000000ABull;
    EXPECT_EQ(errorOf([&] { TarvoU64JsonReader::valueSize(&c5); }),
              kEnc + "Invalid MSB8 in uint64_t 0xC5000000000000AB.");
    EXPECT_EQ(errorOf([&] { TarvoU64JsonReader::valueType(0xD000000000000000ull); }),
              kEnc + "Invalid MSB4 in uint64_t 0xD000000000000000.");
    // A zero size would make every skipping loop spin in place.
    const uint64_t zeroObject = 0xB000000000000000ull;
    EXPECT_EQ(errorOf([&] { TarvoU64JsonReader::valueSize(&zeroObject); }), kEnc + "Malformatted object.");
    const uint64_t zeroMessage = 0xE020000000000000ull;
    EXPECT_EQ(errorOf([&] { TarvoU64JsonReader::valueSize(&zeroMessage); }), kEnc + "Malformatted message.");
    EXPECT_STREQ(u64JsonTypeName(11), "(invalid type)");

    // Skipped as 9 bytes after the header, thus 3 words, which puts pos on the 7. The next skip
    // takes that number and the third finds the end.
    const W reserved{0x9000000000000009ull, 1, 2, 7};
    TarvoU64JsonReader r(reserved.data(), reserved.data() + reserved.size());
    r.skipValue();
    EXPECT_EQ(r.pos, reserved.data() + 3);
    EXPECT_EQ(errorOf([&] { r.skipValue(); }), "no error");
    EXPECT_EQ(errorOf([&] { r.skipValue(); }), kEnc + "Out of data.");
    // Claims 5 words after the header but has 1. getValueExtent fails without moving pos;
    // skipValue fails too but leaves pos at the end, so a reader that catches the error cannot go
    // on in the middle of the value.
    const W longer{0x8000000000000005ull, 1};
    TarvoU64JsonReader r2(longer.data(), longer.data() + 2);
    EXPECT_EQ(errorOf([&] { r2.getValueExtent(); }), kEnc + "Out of data.");
    EXPECT_EQ(r2.pos, longer.data());
    EXPECT_EQ(errorOf([&] { r2.skipValue(); }), kEnc + "Out of data.");
    EXPECT_EQ(r2.pos, r2.end);
}

TEST(U64JsonReader, OpenObjectAndArray)
{
    // The length includes the header and the count word, so 2 is the smallest valid one and 1 is
    // malformed even with two words present. A length of 3 over 2 words exceeds the data. In
    // 0xB100000000000002 the digit after B belongs to the length, which makes it 2^56 + 2.
    const struct {
        W in;
        bool object;
        std::string expected;
    } cases[] = {
        {{0xB000000000000001ull, 0}, true, kEnc + "Malformatted object."},
        {{0xB000000000000002ull}, true, kEnc + "Out of data."},
        {{0xB000000000000003ull, 0}, true, kEnc + "Object length exceeds data length."},
        {{0xB000000000000002ull, 0}, true, "no error"},
        {{0xA000000000000002ull, 0}, true, kTM + "Expected object."},
        // Reserved forms open as containers whose length is bits 0 to 59.
        {{0xB100000000000002ull, 0}, true, kEnc + "Object length exceeds data length."},
        {{0xBF00000000000002ull, 0}, true, kEnc + "Object length exceeds data length."},
        {{}, true, kEnc + "Out of data."},
        {{0xA000000000000001ull, 0}, false, kEnc + "Malformatted array."},
        {{0xA000000000000004ull, 0}, false, kEnc + "Array length exceeds data length."},
        {{0xB000000000000002ull, 0}, false, kTM + "Expected array."},
        {{0xA100000000000002ull, 0}, false, kEnc + "Array length exceeds data length."},
        {{0xAF00000000000002ull, 0}, false, kEnc + "Array length exceeds data length."},
        {{0xA000000000000002ull, 0}, false, "no error"},
    };
    for (const auto& c : cases) {
        TarvoU64JsonReader r(c.in.data(), c.in.data() + c.in.size());
        // Declared after r, so both are destroyed before it; an opened container gives r its outer
        // end back on destruction. One of the two stays unopened in each row.
        TarvoU64JsonReader::ObjectReader o;
        TarvoU64JsonReader::ArrayReader a;
        const std::string err = errorOf([&] {
            if (c.object)
                r.openObject(o);
            else
                r.openArray(a);
        });
        EXPECT_EQ(err, c.expected) << std::hex << (c.in.empty() ? 0 : c.in[0]);
        if (err != "no error") {
            // A failed open leaves pos on the header, so the caller may still try the word as
            // another type.
            EXPECT_EQ(r.pos, c.in.data());
        }
    }
    const W empty{0xB000000000000002ull, 0};
    TarvoU64JsonReader r(empty.data(), empty.data() + 2);
    TarvoU64JsonReader::ObjectReader o;
    r.openObject(o);
    EXPECT_FALSE(r.seekMember(o, kInstId));
}

TEST(U64JsonReader, SeekMemberStaysInsideTheObject)
{
    // {"instId": 7, "a": "x"} followed by words that look like a member "instId".
    const W in{0xB000000000000006ull, 2, 0x20644974736E6906ull, 7, 0x2000000000006101ull, 0x2000000000007801ull,
               0x20644974736E6906ull, 9};
    {
        TarvoU64JsonReader r(in.data(), in.data() + in.size());
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        EXPECT_EQ(o.memberCount, 2u);
        ASSERT_TRUE(r.seekMember(o, kInstId));
        // Header, count and name come first, so the value is at index 3. A found member leaves pos
        // on its value, ready for a typed read.
        EXPECT_EQ(r.pos, in.data() + 3);
        ASSERT_TRUE(r.seekMember(o, kA));
        std::string s;
        r.readString(s);
        EXPECT_EQ(s, "x");
        EXPECT_FALSE(r.seekMember(o, U64JsonMemberName::make("missing")));
        EXPECT_EQ(r.pos, o.objectEnd);
        // A read inside the object cannot pass its end.
        r.pos = in.data() + 5;
        r.readString(s);
        // After "x" pos is at index 6, and two more words follow in the buffer. The skip fails
        // because openObject has pulled r.end in to the end of the object.
        EXPECT_EQ(errorOf([&] { r.skipValue(); }), kEnc + "Out of data.");
    }
    // An object that ends inside its last member: the lookup stops at its end
    // and does not find the "instId" lying after it.
    const W cut{0xB000000000000003ull, 1, 0x2000000000006101ull, 0x20644974736E6906ull, 9};
    TarvoU64JsonReader r(cut.data(), cut.data() + cut.size());
    {
        // The scope decides when r.end widens again: o must be destroyed before the checks below
        // can see the full buffer.
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        EXPECT_EQ(errorOf([&] { r.seekMember(o, kInstId); }), kEnc + "Out of data.");
    }
    EXPECT_EQ(r.pos, cut.data() + 3);
    EXPECT_EQ(r.end, cut.data() + cut.size());
}

TEST(U64JsonReader, U64AndByteArrays)
{
    TarvoU64JsonWriter w;
    const uint8_t bytes16[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The writer wraps the bytes in an object: header, count 1, the name "__u8a", a U64Array word,
    // the ByteArray word, then the data. The reads below see through this wrapper.
    w.putByteArray(bytes16, 16);
    std::vector<uint64_t> out;
    TarvoU64JsonReader r(w.begin, w.end);
    r.readU64Array(out);
    EXPECT_EQ(out, (W{0x0807060504030201ull, 0x100F0E0D0C0B0A09ull}));
    EXPECT_EQ(r.pos, w.end);

    w.clear();
    w.putByteArray(bytes16, 12);
    TarvoU64JsonReader r2(w.begin, w.end);
    EXPECT_EQ(errorOf([&] { r2.readU64Array(out); }),
              kTM + "Expecting array of uint64_t and got ByteArray with unaligned size.");
    // This error does not restore pos: it stays behind the four wrapper words and the ByteArray
    // word.
    EXPECT_EQ(r2.pos, w.begin + 5);
    std::vector<uint8_t> b;
    TarvoU64JsonReader r3(w.begin, w.end);
    r3.readByteArray(b);
    EXPECT_EQ(b, std::vector<uint8_t>(bytes16, bytes16 + 12));

    // The 5 converts, the string "a" does not. The array is one value, so pos returns to its
    // header and not to the failing element.
    const W arr{0xA000000000000004ull, 2, 5, 0x2000000000006101ull};
    TarvoU64JsonReader r4(arr.data(), arr.data() + arr.size());
    EXPECT_EQ(errorOf([&] { r4.readU64Array(out); }), kTM + "Cannot convert non-numeric type to Number.");
    EXPECT_EQ(r4.pos, arr.data());
    // The count cannot make the reader look past the array.
    const W bigCount{0xA000000000000003ull, 0xFFFFFFFFFFFFFFFFull, 5, 6};
    TarvoU64JsonReader r5(bigCount.data(), bigCount.data() + bigCount.size());
    EXPECT_EQ(errorOf([&] { r5.readU64Array(out); }), kEnc + "Out of data.");

    // The two array kinds stand in for each other when the sizes allow: eight bytes come out of
    // one word, lowest first.
    const W raw{0x8000000000000001ull, 0x0807060504030201ull};
    TarvoU64JsonReader r6(raw.data(), raw.data() + raw.size());
    r6.readByteArray(b);
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    const W str{0x2000000000006101ull};
    TarvoU64JsonReader r7(str.data(), str.data() + 1);
    EXPECT_EQ(errorOf([&] { r7.readByteArray(b); }), kTM + "Expected ByteArray but got String.");
    EXPECT_EQ(errorOf([&] { r7.readU64Array(out); }), kTM + "Expected an array of uint64_t but got String.");
    // A ByteArray word without its wrapper is accepted too. Nine bytes take two words and one is
    // there, so the read fails and restores pos.
    const W direct{0xCB00000000000009ull, 1};
    TarvoU64JsonReader r8(direct.data(), direct.data() + direct.size());
    EXPECT_EQ(errorOf([&] { r8.readByteArray(b); }), kEnc + "Out of data.");
    EXPECT_EQ(r8.pos, direct.data());
}

// A wrapper whose length word is not a ByteArray word is an ordinary object:
// 0xCAFFFFFFFFFFFFF9 rounds up to 0xCB00000000000000, the word of an empty
// byte array, but claims 2^56 - 7 bytes.
TEST(U64JsonReader, AWrapperWhoseLengthWordIsNoByteArrayIsAnObject)
{
    // A header of length 5, one member named "__u8a" and a U64Array of one word: all of it matches
    // a byte array except the last word, whose first byte is CA and not CB.
    const W wrapper{0xB000000000000005ull, 1, 0x20006138755F5F05ull, 0x8000000000000001ull, 0xCAFFFFFFFFFFFFF9ull};
    EXPECT_FALSE(TarvoU64JsonReader::isByteArrayWrapper(wrapper.data(), wrapper.size()));
    std::vector<uint8_t> b;
    TarvoU64JsonReader r(wrapper.data(), wrapper.data() + wrapper.size());
    EXPECT_EQ(errorOf([&] { r.readByteArray(b); }), kTM + "Expected ByteArray but got Object.");
    EXPECT_TRUE(b.empty());
    TarvoValue v;
    TarvoU64JsonReader r2(wrapper.data(), wrapper.data() + wrapper.size());
    r2.readValueInto(v);
    EXPECT_EQ(v.type, U64JSON_OBJECT);
    EXPECT_EQ(r2.pos, wrapper.data() + wrapper.size());
    // The same wrapper with a true ByteArray word still reads as bytes.
    const W good{0xB000000000000006ull, 1, 0x20006138755F5F05ull, 0x8000000000000002ull, 0xCB00000000000003ull,
                 0x0000000000030201ull};
    TarvoU64JsonReader r3(good.data(), good.data() + good.size());
    r3.readByteArray(b);
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(U64JsonReader, ReadValueInto)
{
    TarvoValue v;
    // The type is still Null with a low bit set, but the read refuses the word and leaves pos on
    // it.
    const W nonNull{0xCD00000000000001ull};
    TarvoU64JsonReader r(nonNull.data(), nonNull.data() + 1);
    EXPECT_EQ(errorOf([&] { r.readValueInto(v); }), kTM + "Got non-Null value when expecting Null.");
    EXPECT_EQ(r.pos, nonNull.data());

    TarvoU64JsonWriter w;
    const uint8_t bytes[] = {9, 8, 7};
    w.putByteArray(bytes, 3);
    TarvoU64JsonReader r2(w.begin, w.end);
    r2.readValueInto(v);
    EXPECT_EQ(v.type, U64JSON_BYTE_ARRAY);
    EXPECT_EQ(v.data, "\x09\x08\x07");
    // "__u8a" with content that is not the wrapper stays an Object.
    const W notWrapper{0xB000000000000004ull, 1, 0x20006138755F5F05ull, 5};
    TarvoU64JsonReader r3(notWrapper.data(), notWrapper.data() + notWrapper.size());
    r3.readValueInto(v);
    EXPECT_EQ(v.type, U64JSON_OBJECT);
    // An Object value keeps its encoded words, header included: 4 words of 8 bytes are 32.
    EXPECT_EQ(v.data.size(), 32u);

    const W msg{0xE220000000000005ull, 7, 0, 0, 0xCD00000000000000ull};
    TarvoValue m(msg.data(), msg.data() + msg.size());
    EXPECT_EQ(m.type, U64JSON_MESSAGE);
    TarvoU64JsonReader r4;
    r4.init(m);
    EXPECT_EQ(r4.end - r4.pos, 5);
    // A number has no encoded words to walk, so init reports a misuse by the caller and not bad
    // data.
    EXPECT_EQ(errorOf([&] { r4.init(TarvoValue::makeU64(1)); }),
              "TarvoInternalError: TarvoU64JsonReader::init(TarvoValue&) called for type other than array, object or "
              "message.");
    TarvoU64JsonReader r5(msg.data(), msg.data() + msg.size());
    // u64JsonToValue only peeks, so pos stays. The TarvoValue constructor below reads the same
    // message and moves past it.
    u64JsonToValue(r5, v);
    EXPECT_EQ(r5.pos, msg.data());
    TarvoValue fromReader(r5);
    EXPECT_EQ(r5.pos, msg.data() + 5);
}

TEST(U64JsonReader, ReadObjectIntoMap)
{
    TarvoU64JsonWriter w;
    {
        auto o = w.beginObject();
        o.member(kA, uint64_t{1});
        o.member(kInstId, "x");
        o.member(kA, uint64_t{2});
    }
    w.putU64(77);
    std::map<std::string, TarvoValue> m;
    TarvoU64JsonReader r(w.begin, w.end);
    r.readObjectIntoMap(m);
    ASSERT_EQ(m.size(), 2u);
    // A repeated name is no error; the later value replaces the earlier one.
    EXPECT_EQ(m["a"].toU64(), 2u);
    EXPECT_EQ(m["instId"].toString(), "x");
    EXPECT_EQ(r.pos, w.end - 1);

    // The object ends after 4 words and the 5 lies outside. The value of "a" is a Null word with a
    // low bit set, which fails as a type mismatch.
    const W bad{0xB000000000000004ull, 1, 0x2000000000006101ull, 0xCD00000000000001ull, 5};
    TarvoU64JsonReader r2(bad.data(), bad.data() + bad.size());
    // The whole text of what() matters here: the map read adds the name of the failing member as
    // data.
    try {
        r2.readObjectIntoMap(m);
        FAIL();
    } catch (const TarvoErrorTypeMismatch& e) {
        EXPECT_STREQ(e.what(),
                     "TarvoErrorTypeMismatch(errorCode=E_type_mismatch, message=Got non-Null value when expecting "
                     "Null., data={name:\"a\"})");
    }
    // After the error pos is behind the whole object, not on the bad value, and end is back at the
    // outer limit, so reading can go on with the 5.
    EXPECT_EQ(r2.pos, bad.data() + 4);
    EXPECT_EQ(r2.end, bad.data() + 5);
}

// Sets value at path in the encoded old value and prints the new words in hex. Each word is
// followed by a space, so the expected texts end with one.
std::string pathResult(const std::string& path, const W& old, const W& value)
{
    TarvoU64JsonWriter w;
    TarvoU64JsonReader r(old.data(), old.data() + old.size());
    const std::string err = errorOf([&] { w.setValueAtPath(path, r, value.data(), value.data() + value.size()); });
    if (err != "no error")
        return err;
    std::string text;
    char buf[24];
    for (uint64_t x : words(w)) {
        std::snprintf(buf, sizeof buf, "%llX ", static_cast<unsigned long long>(x));
        text += buf;
    }
    return text;
}

TEST(U64JsonReader, SetValueAtPath)
{
    const uint64_t nameA = 0x2000000000006101ull, nameB = 0x2000000000006201ull, nameC = 0x2000000000006301ull;
    const W v{0x2000000000007601ull}; // "v"
    // A number in the way is replaced by objects: for "a.b" over 5 the inner length is 2 + 1 + 1 =
    // 4 and the outer 2 + 1 + 4 = 7. In the second row "c" stays and "b" is appended after it, so
    // both lengths grow by 2 and only the inner count rises. An empty path replaces the whole
    // value, even an absent one. Malformed old data on the way gives an error and is not
    // overwritten.
    const struct {
        std::string path;
        W old;
        std::string expected;
    } cases[] = {
        {"a.b", {5}, "B000000000000007 1 2000000000006101 B000000000000004 1 2000000000006201 2000000000007601 "},
        {"a.b",
         {0xB000000000000007ull, 1, nameA, 0xB000000000000004ull, 1, nameC, 3},
         "B000000000000009 1 2000000000006101 B000000000000006 2 2000000000006301 3 2000000000006201 "
         "2000000000007601 "},
        {"", {5}, "2000000000007601 "},
        {"", {}, "2000000000007601 "},
        {"b", {0xB000000000000004ull, 1, nameB, 3}, "B000000000000004 1 2000000000006201 2000000000007601 "},
        {"a", {0x9000000000000000ull}, kEnc + "Invalid MSB4 in uint64_t 0x9000000000000000."},
        {"a", {0xC300000000000000ull}, kEnc + "Invalid MSB8 in uint64_t 0xC300000000000000."},
        {"a", {0xB000000000000005ull, 1, nameA, 3}, kEnc + "Object length exceeds data length."},
        {"a", {0xB000000000000001ull, 0}, kEnc + "Malformatted object."},
        {"a", {0xB000000000000004ull, 1, 3, 3}, kEnc + "Member name is not a string."},
        {"a", {0xB000000000000003ull, 1, nameB}, kEnc + "Out of data."},
        {"a", {0x8000000000000003ull, 1}, kEnc + "Out of data."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathResult(c.path, c.old, v), c.expected) << c.path;
    // 2000 dots split into 2001 empty parts, and each part would nest one more object, so a limit
    // on the parts has to stop this with an error.
    std::string deep(2000, '.');
    EXPECT_EQ(pathResult(deep, {5}, v), kEnc + "Path has too many parts.");
}

} // namespace
