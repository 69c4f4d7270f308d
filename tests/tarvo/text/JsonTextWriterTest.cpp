// The three JSON text writers, and Python's json module as the independent
// reader of what they write.
#include "TextTestSupport.h"

#include "tarvo/text/TarvoJsonTextWriter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

using namespace tarvo::r0main;
using texttest::parse;
using texttest::render;
using texttest::Words;

namespace {

uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }
constexpr uint64_t kD = 0xCA00000000000000;

struct Case {
    Words words;
    RenderFormat format;
    const char* text;
};

TEST(JsonTextWriter, WritesEachForm)
{
    const Case cases[] = {
        {{5}, compactJson, "5"},
        {{0x1FFFFFFFFFFFFFFF}, compactJson, "-1"},
        {{0xFFFFFFFFFFFFFFFF}, compactJson, "18446744073709551615"},
        {{0xC100000000000000, 0x8000000000000000}, compactJson, "-9223372036854775808"},
        {{0x20644974736E6906}, compactJson, "\"instId\""},
        {{0xCC00000000000007, 0x0001666564636261}, compactJson, "\"abcdef\\u0001\""},
        {{0xCD00000000000000}, compactJson, "null"},
        {{0xCE00000000000001}, compactJson, "false"},
        {{0xCF00000000000000}, compactJson, "true"},
        // Doubles: shortest round-trip text that stays a double.
        {{kD, bits(0.1)}, compactJson, "0.1"},
        {{kD, bits(1.0)}, compactJson, "1.0"},
        {{kD, bits(-0.0)}, compactJson, "-0.0"},
        {{kD, bits(3.14159265)}, compactJson, "3.14159265"},
        {{kD, bits(1e300)}, compactJson, "1e+300"},
        {{kD, bits(5e-324)}, compactJson, "5e-324"},
        {{kD, bits(std::numeric_limits<double>::quiet_NaN())}, compactJson, "null"},
        {{kD, bits(-std::numeric_limits<double>::infinity())}, compactJson, "null"},
        // Split form for numbers beyond 32 bits.
        {{0xC000000000000000, 4294967296}, compactJsonSplit64, "{\"__TarvoU64H\":1,\"__Tarvo64L\":0}"},
        {{4294967295}, compactJsonSplit64, "4294967295"},
        {{0xFFFFFFFFFFFFFFFF}, compactJsonSplit64, "{\"__TarvoU64H\":4294967295,\"__Tarvo64L\":4294967295}"},
        {{0x1FFFFFFF80000001}, compactJsonSplit64, "-2147483647"},
        {{0x1FFFFFFF80000000}, compactJsonSplit64, "{\"__TarvoS64H\":4294967295,\"__Tarvo64L\":2147483648}"},
        {{0xC100000000000000, 2147483648}, compactJsonSplit64, "{\"__TarvoS64H\":0,\"__Tarvo64L\":2147483648}"},
        {{0x8000000000000002, 1, 0x100000000}, compactJsonSplit64, "[1,{\"__TarvoU64H\":1,\"__Tarvo64L\":0}]"},
        // Byte arrays: the direct form as the quoted wrapper object.
        {{0xCB00000000000003, 0x636261}, compactJson, "{\"__u8a\":[14627691589699371011,6513249]}"},
        {{0xCB00000000000003, 0x636261},
         compactJsonSplit64,
         "{\"__u8a\":[{\"__TarvoU64H\":3405774848,\"__Tarvo64L\":3},6513249]}"},
        {{0xCB00000000000000}, indentedJson, "{\n    \"__u8a\": [\n        14627691589699371008\n    ]\n}"},
        // Containers.
        {{0x8000000000000003, 1, 2, 3}, compactJson, "[1,2,3]"},
        {{0x8000000000000000}, compactJson, "[]"},
        {{0xA000000000000002, 0}, compactJson, "[]"},
        {{0xB000000000000002, 0}, compactJson, "{}"},
        {{0xB000000000000002, 0}, indentedJson, "{\n}"},
        {{0xB000000000000008, 2, 0x2000000000006101, 1, 0x2000000000006201, 0x8000000000000002, 1, 2},
         compactJson,
         "{\"a\":1,\"b\":[1,2]}"},
        {{0xB000000000000008, 2, 0x2000000000006101, 1, 0x2000000000006201, 0x8000000000000002, 1, 2},
         indentedJson,
         "{\n    \"a\": 1,\n    \"b\": [\n        1,\n        2\n    ]\n}"},
        {{0xA000000000000005, 2, 0xA000000000000002, 0, 7}, indentedJson, "[\n    [\n    ],\n    7\n]"},
        // Reserved forms are empty containers stepped over.
        {{0x8300000000000001, 9}, compactJson, "[]"},
        {{0x9000000000000009, 1, 2}, compactJson, "[]"},
        {{0xA500000000000003, 1, 2}, compactJson, "[]"},
        {{0xB500000000000003, 1, 2}, compactJson, "{}"},
        {{0xB500000000000003, 1, 2}, indentedJson, "{\n}"},
        // Malformed words.
        {{0xD000000000000000}, compactJson, "(encoding error: unknown MSB4 in uint64_t 0xD000000000000000)"},
        {{0xA000000000000003, 1, 0xC500000000000000},
         compactJson,
         "[(encoding error: unknown MSB8 in uint64_t 0xC500000000000000)"},
        {{0xC000000000000000}, compactJson, "(encoding error: missing data for U64)"},
        {{0xC100000000000000}, compactJson, "(encoding error: missing data for S64)"},
        {{0xCA00000000000000}, compactJson, "(encoding error: missing data for double)"},
        {{0xCB00000000000009, 1}, compactJson, "(encoding error: missing data for ByteArray)"},
        {{0xCC00000000000009, 1}, compactJson, "(encoding error: missing data for string)"},
        {{0x6766656463626110}, compactJson, "(encoding error: string too long)"},
        {{0x8000000000000002, 1}, compactJson, "(encoding error: array/0x8x-encoding too long)"},
        {{0x9000000000000009, 1}, compactJson, "(encoding error: missing data for 0x9x-encoding)"},
        {{0xA000000000000003, 1}, compactJson, "(encoding error: array/0xax-encoding too long)"},
        {{0xB000000000000003, 1}, compactJson, "(encoding error: object/0xbx-encoding too long)"},
        // Sizes below the minimum, and counts beyond the declared size.
        {{0xA000000000000001}, compactJson, "(encoding error: array/0xax-encoding too long)"},
        {{0xB000000000000001}, compactJson, "(encoding error: object/0xbx-encoding too long)"},
        {{0xA000000000000003, 2, 5, 6}, compactJson, "[5,(encoding error: no JSON data)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.words, c.format), c.text) << c.text;
}

TEST(JsonTextWriter, FailureSetsPosToEnd)
{
    const Words w{0xA000000000000003, 1, 0xD000000000000000, 7};
    const uint64_t* pos = w.data();
    std::ostringstream os;
    EXPECT_EQ(writeCompactJson(pos, w.data(), w.data() + w.size(), os, 0), E_u64json_encoding_error);
    EXPECT_EQ(pos, w.data() + w.size());
    pos = w.data() + 3;
    EXPECT_EQ(writeIndentedJson(pos, w.data(), w.data() + 3, os, 0), E_u64json_encoding_error);
    EXPECT_EQ(os.str(), "[(encoding error: unknown MSB4 in uint64_t 0xD000000000000000)(encoding error: no JSON data)");
}

TEST(JsonTextWriter, DeepWordsAreCutOff)
{
    // 600 nested arrays, each holding the next.
    const size_t levels = 600;
    Words w;
    for (size_t i = 0; i < levels; ++i) {
        w.push_back(0xA000000000000000 | (2 * (levels - i) + 1));
        w.push_back(1);
    }
    w.push_back(5);
    const std::string text = render(w, compactJson);
    EXPECT_EQ(text, std::string(kMaxTextNesting + 1, '[') + "(encoding error: nesting too deep)");
    EXPECT_EQ(render(w, annotatedText), std::string(kMaxTextNesting + 1, '[') + "(encoding error: nesting too deep)");
}

TEST(JsonTextWriter, TextReadsBackAsTheSameWords)
{
    struct RoundTrip {
        const char* text;
        RenderFormat format;
        bool sameWords;
    };
    const RoundTrip cases[] = {
        {"[1,2,3]", compactJson, true},
        {"[1,2,3]", indentedJson, false}, // whitespace before ']' makes it an Array
        {"{\"a\":[1.0,-2,\"x\",null],\"b\":{\"c\":18446744073709551615}}", compactJson, true},
        {"{\"a\":[1.0,-2,\"x\",null],\"b\":{\"c\":18446744073709551615}}", compactJsonSplit64, true},
        {"{\"a\":[1.0,-2,\"x\",null],\"b\":{\"c\":-9223372036854775808}}", compactJsonSplit64, true},
        {"{\"a\":[{\"x\":1.5e-7},[]],\"b\":{}}", indentedJson, true},
        {"{\"jsonrpc\":\"2.0\",\"id\":99999999999,\"method\":\"m\",\"params\":{\"instId\":2,\"v\":[5]}}",
         compactJsonSplit64, true},
    };
    for (const auto& c : cases) {
        const Words w = parse(c.text);
        const std::string text = render(w, c.format);
        if (c.sameWords)
            EXPECT_EQ(parse(text), w) << c.text << " -> " << text;
        else
            EXPECT_NE(parse(text), w) << c.text << " -> " << text;
    }
    // Byte arrays come back in the wrapper form, which readers take as bytes.
    const Words direct{0xCB00000000000003, 0x636261};
    EXPECT_EQ(parse(render(direct, compactJson)),
              (Words{0xB000000000000006, 1, 0x20006138755F5F05, 0x8000000000000002, 0xCB00000000000003, 0x636261}));
    // 1.0 stays a double.
    EXPECT_EQ(parse(render(Words{kD, bits(1.0)}, compactJson)), (Words{kD, bits(1.0)}));
}

// Random documents from Python: parsed by us, written in format 0 and read
// back by json.loads; format 1 rejoined by the script into the same numbers.
TEST(JsonTextWriter, PythonReadsWhatWeWrite)
{
    const std::string dir = PYX_TEST_BINARY_DIR;
    const std::string docs = dir + "/tarvo_json_docs.txt";
    int status = 0;
    const std::string made =
        texttest::run(texttest::peer("tarvo_json_peer.py gen 11 400 > ") + pyxtest::shellQuote(docs), status);
    ASSERT_EQ(status, 0) << made;
    for (RenderFormat format : {compactJson, compactJsonSplit64}) {
        const std::string ours = dir + "/tarvo_json_ours" + std::to_string(format) + ".txt";
        {
            std::ifstream in(docs);
            std::ofstream out(ours);
            std::string line;
            size_t count = 0;
            while (std::getline(in, line)) {
                const Words w = parse(line);
                std::ostringstream os;
                ASSERT_EQ(renderU64Json(format, w.data(), w.size(), os), E_ok) << line;
                out << os.str() << '\n';
                ++count;
            }
            ASSERT_EQ(count, 400u);
        }
        const std::string mode = format == compactJson ? "check0 " : "check1 ";
        const std::string verdict = texttest::run(texttest::peer("tarvo_json_peer.py ") + mode +
                                                      pyxtest::shellQuote(docs) + " " + pyxtest::shellQuote(ours),
                                                  status);
        EXPECT_EQ(status, 0) << verdict;
        EXPECT_EQ(verdict, "OK 400\n");
    }
}

} // namespace
