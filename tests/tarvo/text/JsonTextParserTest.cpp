// The JSON text reader: words for each form, relaxed syntax, and the exact
// error texts.
#include "TextTestSupport.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoValue.h"

#include <gtest/gtest.h>

#include <bit>

using namespace tarvo::r0main;
using texttest::parse;
using texttest::parseError;
using texttest::Words;

namespace {

uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

struct WordCase {
    const char* text;
    Words words;
};

TEST(JsonTextParser, ValuesBecomeCanonicalWords)
{
    const WordCase cases[] = {
        {"[1,2,3]", {0x8000000000000003, 1, 2, 3}},
        {"[ 1, 2 ]", {0xA000000000000004, 2, 1, 2}},
        {"[ 1,2]", {0x8000000000000002, 1, 2}},
        {"[1,]", {0x8000000000000001, 1}},
        {"[]", {0xA000000000000002, 0}},
        {"[+5,0x10]", {0x8000000000000002, 5, 16}},
        {"[-1,2]", {0xA000000000000004, 2, 0x1FFFFFFFFFFFFFFF, 2}},
        {"[[1,2],[3]]", {0xA000000000000007, 2, 0x8000000000000002, 1, 2, 0x8000000000000001, 3}},
        {"[1.5]", {0xA000000000000004, 1, 0xCA00000000000000, bits(1.5)}},
        {"010", {8}},
        {"0x10", {16}},
        {"1e3", {0xCA00000000000000, bits(1000.0)}},
        {"0x1p4", {0xCA00000000000000, bits(16.0)}},
        {"-2.5e-3", {0xCA00000000000000, bits(-2.5e-3)}},
        {"-0", {0}},
        {"-0.0", {0xCA00000000000000, bits(-0.0)}},
        {"18446744073709551615", {0xFFFFFFFFFFFFFFFF}},
        {"1152921504606846976", {0xC000000000000000, 0x1000000000000000}},
        {"-9223372036854775808", {0xC100000000000000, 0x8000000000000000}},
        {"-1152921504606846977", {0xC100000000000000, 0xEFFFFFFFFFFFFFFF}},
        {" true ", {0xCF00000000000000}},
        {"false", {0xCE00000000000000}},
        {"null", {0xCD00000000000000}},
        {"\"instId\"", {0x20644974736E6906}},
        {"'ev'", {0x2000000000766502}},
        {"{\"__TarvoU64H\":1,\"__Tarvo64L\":2}", {0x0000000100000002}},
        {"{ __Tarvo64L : 5, __TarvoU64H : 0, }", {5}},
        {"{\"__TarvoS64H\":4294967295,\"__Tarvo64L\":4294967295}", {0x1FFFFFFFFFFFFFFF}},
        {"{\"__TarvoU64H\":4294967295,\"__Tarvo64L\":4294967295}", {0xFFFFFFFFFFFFFFFF}},
        // Only one half, a half twice, a sign or a number beyond 32 bits: an object.
        {"{\"__TarvoU64H\":1}", {0xB000000000000005, 1, 0x6F767261545F5F0B, 0x48343655, 1}},
        {"{}", {0xB000000000000002, 0}},
        {"{a:1,}", {0xB000000000000004, 1, 0x2000000000006101, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.words) << c.text;
}

TEST(JsonTextParser, SplitFormNeedsBothHalvesOnce)
{
    for (const char* text :
         {"{\"__TarvoU64H\":1,\"__TarvoU64H\":1,\"__Tarvo64L\":2}",
          "{\"__TarvoU64H\":1,\"__TarvoS64H\":1,\"__Tarvo64L\":2}", "{\"__TarvoU64H\":4294967296,\"__Tarvo64L\":2}",
          "{\"__TarvoU64H\":-1,\"__Tarvo64L\":2}", "{\"__TarvoU64H\":1,\"__Tarvo64L\":2.5}"}) {
        const Words w = parse(text);
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w[0] >> 56, 0xB0u) << text;
    }
}

TEST(JsonTextParser, RelaxedFunctionInfoTextParses)
{
    const Words w = parse("{description:'x',args:{},}");
    TarvoU64JsonReader r(w.data(), w.data() + w.size());
    std::map<std::string, TarvoValue> m;
    r.readObjectIntoMap(m);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m["description"].toString(), "x");
    EXPECT_EQ(m["args"].type, U64JSON_OBJECT);
    const Words args = parse("{args:{  instId:{type:'NumberU64', description:'Target.'},  syncEc:{optional:true},},}");
    EXPECT_EQ(args[0], 0xB000000000000000 | args.size());
    EXPECT_EQ(args[1], 1u);
}

TEST(JsonTextParser, StringsPassBytesAndReadEscapesStrictly)
{
    struct Case {
        const char* text;
        std::string value;
    };
    const Case cases[] = {
        {"\"a\\\"b\\'c\\\\d\\/e\"", "a\"b'c\\d/e"},
        {"'\\b\\f\\n\\r\\t\\v'", "\b\f\n\r\t\v"},
        {"\"\\u00e9\\u20AC\"", "\xC3\xA9\xE2\x82\xAC"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
        {"\"\\u0000x\"", std::string("\0x", 2)},
        {"\"gr\xC3\xBC\xC3\x9F\x65\"", "gr\xC3\xBC\xC3\x9F\x65"},
        {"'say \"hi\"'", "say \"hi\""},
    };
    for (const auto& c : cases) {
        const Words w = parse(c.text);
        TarvoValue v(w.data(), w.data() + w.size());
        EXPECT_EQ(v.toString(), c.value) << c.text;
    }
}

TEST(JsonTextParser, SyntaxErrorsHaveExactTexts)
{
    const std::string E = "TarvoErrorJsonParseError: ";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"[1, ]", E + "syntax error at ']', expected JSON value"},
        {"   ", E + "unexpected end of string or missing JSON value"},
        {"", E + "unexpected end of string or missing JSON value"},
        {"nullx", E + "unexpected text after end of JSON value ('x')"},
        {"tru", E + "syntax error at 'tru', expected JSON value"},
        {"fals", E + "syntax error at 'fals', expected JSON value"},
        {"nul", E + "syntax error at 'nul', expected JSON value"},
        {"@", E + "syntax error at '@', expected JSON value"},
        {"-", E + "syntax error at '-' in integer"},
        {"+x", E + "syntax error at '+x' in integer"},
        {"18446744073709551616",
         E + "integer value out of range at '18446744073709551616' (must be representable as uint64_t or int64_t)"},
        {"-9223372036854775809",
         E + "integer value out of range at '-9223372036854775809' (must be representable as uint64_t or int64_t)"},
        {"-18446744073709551615",
         E + "integer value out of range at '-18446744073709551615' (must be representable as uint64_t or int64_t)"},
        {"1e999", E + "floating point value out of range at '1e999' (must be representable as double)"},
        {"1e-999", E + "floating point value out of range at '1e-999' (must be representable as double)"},
        {"\"abc", E + "syntax error in string: missing closing quote (unexpected end of string)"},
        {"'abc\"", E + "syntax error in string: missing closing quote (unexpected end of string)"},
        {"\"\\u12", E + "syntax error in string: unexpected end of string in \\u espace"},
        {"\"\\u12zz\"", E + "syntax error in string: syntax error in \\u espace '12zz'"},
        {"\"\\u+123\"", E + "syntax error in string: syntax error in \\u espace '+123'"},
        {"\"\\u 123\"", E + "syntax error in string: syntax error in \\u espace ' 123'"},
        {"\"\\ud800\"", E + "syntax error in string: unpaired surrogate in \\u espace 'd800'"},
        {"\"\\ud800\\u0041\"", E + "syntax error in string: unpaired surrogate in \\u espace 'd800'"},
        {"\"\\udc00\\ud800\"", E + "syntax error in string: unpaired surrogate in \\u espace 'dc00'"},
        {"\"\\q\"", E + "syntax error in string: unknown escape sequence '\\q'"},
        {"\"\\", E + "syntax error in string: unknown escape sequence '\\\\u0000'"},
        {"[1 2]", E + "syntax error in array: expected , or ] after value at '2]'"},
        {"{'a':1}", E + "unexpected char in object at ''a':1}', expected member name"},
        {"{1:1}", E + "unexpected char in object at '1:1}', expected member name"},
        {"{\"a\" 1}", E + "syntax error in object: expected colon after member name at '1}'"},
        {"{\"a\":1 2}", E + "syntax error in object: expected , or } after value at '2}'"},
        {"{\"a\":1,,}", E + "unexpected char in object at ',}', expected member name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

TEST(JsonTextParser, ErrorTextsQuoteTheWholeRestEscaped)
{
    const std::string E = "TarvoErrorJsonParseError: ";
    EXPECT_EQ(parseError("null" + std::string(100, 'x')),
              E + "unexpected text after end of JSON value ('" + std::string(100, 'x') + "')");
    EXPECT_EQ(parseError("null\x01\"\n"), E + "unexpected text after end of JSON value ('\\u0001\\\"\\n')");
    // Text after a NUL is text after the value.
    EXPECT_EQ(parseError(std::string("1\0x", 3)), E + "unexpected text after end of JSON value ('\\u0000x')");
    // UTF-8 passes as it is.
    EXPECT_EQ(parseError("@" + std::string(38, 'a') + "\xC3\xA9zz"),
              E + "syntax error at '@" + std::string(38, 'a') + "\xC3\xA9zz', expected JSON value");
}

// A long rest is quoted up to a bound and says how much it left out; the cut
// never falls inside a UTF-8 sequence.
TEST(JsonTextParser, ErrorTextsQuoteABoundedPartOfALongRest)
{
    const std::string E = "TarvoErrorJsonParseError: ";
    constexpr size_t kMax = JsonTextParser::kMaxErrorExcerptBytes;
    EXPECT_EQ(parseError("null" + std::string(kMax, 'x')),
              E + "unexpected text after end of JSON value ('" + std::string(kMax, 'x') + "')");
    EXPECT_EQ(parseError("null" + std::string(kMax + 88, 'x')),
              E + "unexpected text after end of JSON value ('" + std::string(kMax, 'x') + "... (88 more bytes)')");
    // Escapes count as the bytes they stand for.
    EXPECT_EQ(
        parseError("@" + std::string(kMax + 9, '\x01')),
        E + "syntax error at '@" +
            [&] {
                std::string s;
                for (size_t i = 0; i + 1 < kMax; ++i)
                    s += "\\u0001";
                return s;
            }() +
            "... (10 more bytes)', expected JSON value");
    // Two-byte sequences across the bound.
    EXPECT_EQ(parseError("@" + std::string(kMax - 2, 'a') + "\xC3\xA9" + std::string(20, 'b')),
              E + "syntax error at '@" + std::string(kMax - 2, 'a') + "... (22 more bytes)', expected JSON value");
}

TEST(JsonTextParser, NestingIsLimited)
{
    const std::string ok = std::string(kMaxTextNesting, '[') + std::string(kMaxTextNesting, ']');
    EXPECT_EQ(parseError(ok), "no error");
    const std::string deep = std::string(200000, '[');
    EXPECT_EQ(parseError(deep),
              "TarvoErrorJsonParseError: nesting deeper than 512 levels at '" +
                  std::string(JsonTextParser::kMaxErrorExcerptBytes, '[') + "... (" +
                  std::to_string(200000 - kMaxTextNesting - JsonTextParser::kMaxErrorExcerptBytes) + " more bytes)'");
    std::string objects;
    for (unsigned i = 0; i <= kMaxTextNesting; ++i)
        objects += "{a:";
    EXPECT_EQ(parseError(objects).substr(0, 60), "TarvoErrorJsonParseError: nesting deeper than 512 levels at ");
}

TEST(JsonTextParser, LookAheadsStayLinear)
{
    // Each would take quadratic or exponential time if every level re-read
    // the rest of the text; the suite's time-out catches a regression.
    std::string arrays;
    for (int i = 0; i < 500; ++i)
        arrays += "[[1,2],";
    arrays += "0" + std::string(500, ']');
    EXPECT_EQ(parseError(arrays), "no error");
    std::string candidates;
    for (int i = 0; i < 500; ++i)
        candidates += "{\"params\":";
    candidates += "1" + std::string(500, '}');
    EXPECT_EQ(parseError(candidates), "no error");
    std::string numbers = "[";
    for (int i = 0; i < 200000; ++i)
        numbers += "1,";
    numbers += "x]";
    EXPECT_EQ(parseError(numbers), "TarvoErrorJsonParseError: syntax error at 'x]', expected JSON value");
}

TEST(JsonTextParser, WordsWrittenBeforeAnErrorStayComplete)
{
    TarvoU64JsonWriter w;
    w.putNull();
    EXPECT_THROW(tarvo_json_parse("{\"a\":[1,{\"b\":tru}]}", w), TarvoErrorJsonParseError);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w.begin[0], 0xCD00000000000000u);
    EXPECT_EQ(w.begin[1] >> 56, 0xB0u);
    EXPECT_EQ(w.begin[1] & 0x00FFFFFFFFFFFFFF, w.size() - 1);
    // A complete value followed by junk is usable.
    TarvoU64JsonWriter f;
    EXPECT_THROW(tarvo_json_parse("{a:1} junk", f), TarvoErrorJsonParseError);
    EXPECT_EQ(Words(f.begin, f.end), (Words{0xB000000000000004, 1, 0x2000000000006101, 1}));
}

TEST(JsonTextParser, FromJsonTextBuildsAValue)
{
    TarvoValue v = TarvoValue::makeU64(3);
    v.fromJsonText("{\"a\":[1,2]}");
    EXPECT_EQ(v.type, U64JSON_OBJECT);
    EXPECT_EQ(v.valueToText(), "{a:[0x1, 0x2]}");
    v.fromJsonText("{\"__u8a\":[14627691589699371011,6513249]}");
    EXPECT_EQ(v.type, U64JSON_BYTE_ARRAY);
    EXPECT_EQ(v.data, "abc");
    v.fromJsonText("-7");
    EXPECT_EQ(v.toS64(), -7);
    EXPECT_THROW(v.fromJsonText("[1"), TarvoErrorJsonParseError);
    EXPECT_EQ(v.type, U64JSON_NULL);
    std::ostringstream os;
    os << TarvoValue::makeString("hi") << ' ' << TarvoValue::makeU64(12);
    EXPECT_EQ(os.str(), "\"hi\" 12 /*0xcu*/");
}

} // namespace
