// The annotated renderings, the dispatcher, dumps and hexadecimal lists.
#include "TextTestSupport.h"

#include "tarvo/core/TarvoValue.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

using namespace tarvo::r0main;
using texttest::render;
using texttest::Words;

namespace {

constexpr uint64_t kInstIdName = 0x20644974736E6906;

// {jsonrpc:"2.0", id:12, method:"instance_getProperties", params:{instId:5}}
Words request()
{
    TarvoU64JsonWriter w;
    w.putWord(u64json::kPlaceholder);
    w.putWord(12);
    w.putWord(5);
    w.putString("instance_getProperties");
    {
        auto o = w.beginObject();
        o.member(U64JsonMemberName::make("instId"), uint64_t{5});
    }
    w.begin[0] = 0xE020000000000000 | w.size();
    return Words(w.begin, w.end);
}

struct Case {
    Words words;
    RenderFormat format;
    const char* text;
};

TEST(MessageText, AnnotatedFormsShowNumbersBytesAndMessages)
{
    Words note = request();
    note[0] = (note[0] & 0x00FFFFFFFFFFFFFF) | 0xE100000000000000;
    Words wrongVersion = request();
    wrongVersion[0] = (wrongVersion[0] & 0xFF00FFFFFFFFFFFF) | 0x0021000000000000;
    const Case cases[] = {
        {{5}, annotatedText, "5"},
        {{12}, annotatedText, "12 /*0xcu*/"},
        {{0xFFFFFFFFFFFFFFFF}, annotatedText, "18446744073709551615 /*0xffffffffffffffffu*/"},
        {{0x1FFFFFFFFFFFFFFF}, annotatedText, "-1 /*0xffffffffffffffff*/"},
        {{0xC100000000000000, 7}, annotatedText, "7"},
        {{0xC100000000000000, 0xFFFFFFFFFFFFFFFE}, annotatedText, "-2 /*0xfffffffffffffffe*/"},
        {{0xC000000000000000, 0x1000000000000000}, annotatedText, "1152921504606846976 /*0x1000000000000000u*/"},
        {{0xCA00000000000000, 0x400921FB53C8D4F1}, annotatedText, "3.14159"},
        {{0x8000000000000002, 0, 16}, annotatedText, "[0, 0x10]"},
        {{0x8000000000000002, 0, 16}, indentedAnnotatedText, "[\n    0,\n    0x10\n]"},
        {{0xB000000000000002, 0}, annotatedText, "{}"},
        {{0xB000000000000002, 0}, indentedAnnotatedText, "{\n}"},
        {{0xA000000000000002, 0}, annotatedText, "[]"},
        {{0xCB00000000000003, 0x030201}, annotatedText, "/*ByteArray[01 02 03]*/{__u8a:[0xcb00000000000003, 0x30201]}"},
        {{0xCB00000000000000}, annotatedText, "/*ByteArray[]*/{__u8a:[0xcb00000000000000]}"},
        {{0xCB00000000000003, 0x030201},
         indentedAnnotatedText,
         "/*ByteArray[01 02 03]*/{\n    __u8a: [\n        0xcb00000000000003,\n        0x30201\n    ]\n}"},
        {{0xB000000000000006, 2, 0x2000000000006101, 0x2000000000007801, 0x2000000000006201, 0xCD00000000000000},
         annotatedText,
         "{a:\"x\", b:null}"},
        {{0xB000000000000006, 2, 0x2000000000006101, 0x2000000000007801, 0x2000000000006201, 0xCD00000000000000},
         indentedAnnotatedText,
         "{\n    a: \"x\",\n    b: null\n}"},
        {{0xA500000000000002, 0}, annotatedText, "[/*Reserved 0xa5 enconding*/]"},
        {{0xA500000000000002, 0}, indentedAnnotatedText, "[\n/*Reserved 0xa5 enconding*/]"},
        {{0x9000000000000001, 0}, annotatedText, "[/*Reserved 0x90 enconding*/]"},
        {request(), annotatedText,
         "{jsonrpc:\"2.0\", id:12 /*0xcu*/, method:\"instance_getProperties\", params:{instId:5}}"},
        {note, annotatedText, "{jsonrpc:\"2.0\", method:\"instance_getProperties\", params:{instId:5}}"},
        {request(), indentedAnnotatedText,
         "{\n    jsonrpc: \"2.0\",\n    id: 12 /*0xcu*/,\n    method: \"instance_getProperties\",\n    params: {\n"
         "        instId: 5\n    }\n}"},
        {wrongVersion, annotatedText, "{(encoding error: invalid jsonrpc version)"},
        {{0xE220000000000006, 7, 0, 57600, 0x2000000000007801, 0xCF00000000000000},
         annotatedText,
         "{jsonrpc:\"2.0\", id:7, error:{code:57600 /*E_unknown_instance_id*/, message:\"x\", data:true}}"},
        {{0xE220000000000006, 7, 0, 57600, 0x2000000000007801, 0xCF00000000000000},
         indentedAnnotatedText,
         "{\n    jsonrpc: \"2.0\",\n    id: 7,\n    error: {\n        code: 57600 /*E_unknown_instance_id*/,\n"
         "        message: \"x\",\n        data: true\n    }\n}"},
        {{0xE220000000000005, 7, 0, 0x7777, 0x2000000000007801},
         annotatedText,
         "{jsonrpc:\"2.0\", id:7, error:{code:30583 /*(unknown error code 0x7777)*/, message:\"x\"}}"},
        {{0xE220000000000005, 7, 0, 0, 0xCD00000000000000}, annotatedText, "{jsonrpc:\"2.0\", id:7, result:null}"},
        {{0xE220000000000006, 7, 0, 0, 0xCD00000000000000, 0},
         annotatedText,
         "{jsonrpc:\"2.0\", id:7, result:null(encoding error: incorrect message size)"},
        {{0xE320000000000005, 7, 0, 0, 0xCD00000000000000},
         annotatedText,
         "{jsonrpc:\"2.0\", id:7, (encoding error: invalid message type)"},
        {{0xA000000000000003, 1, 0xC500000000000000},
         annotatedText,
         "[(encoding error: unknown MSB8 in uint64_t 0xC500000000000000)"},
        {{0xA000000000000001}, annotatedText, "(encoding error: array/0xax-encoding too long)"},
        {{0xE020000000000002, 1}, annotatedText, "{jsonrpc:\"2.0\", id:1, (encoding error: message too long)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.words, c.format), c.text) << c.text;
}

TEST(MessageText, DispatcherChecksFormatAndLength)
{
    const Words five{5, 6};
    std::ostringstream os;
    EXPECT_EQ(renderU64Json(annotatedText, five.data(), 2, os), E_u64json_encoding_error);
    EXPECT_EQ(os.str(), "5(encoding error: not all data consumed)");
    std::ostringstream bad;
    EXPECT_EQ(renderU64Json(static_cast<RenderFormat>(7), five.data(), 1, bad), E_u64json_encoding_error);
    EXPECT_EQ(bad.str(), "(encoding error: invalid JSON format)");
    std::ostringstream hex;
    hex << std::hex << std::setw(9);
    EXPECT_EQ(renderU64Json(compactJson, five.data(), 1, hex), E_ok);
    EXPECT_EQ(hex.str(), "5");
}

TEST(MessageText, MessageToStringTakesTheSizeFromTheFirstWord)
{
    EXPECT_EQ(messageToString(nullptr, 0, annotatedText), "(null)");
    const Words bad{0xC500000000000000};
    EXPECT_EQ(texttest::errorOf([&] { messageToString(bad.data(), 1, annotatedText); }),
              "TarvoErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC500000000000000.");
    const Words badD{0xD000000000000001};
    EXPECT_EQ(texttest::errorOf([&] { messageToString(badD.data(), 1, annotatedText); }),
              "TarvoErrorU64JsonEncodingError: Invalid MSB4 in uint64_t 0xD000000000000001.");
    // Words after the value are not part of it.
    const Words two{5, 6};
    EXPECT_EQ(messageToString(two.data(), 2, annotatedText), "5");
    // A value whose size passes the count is cut at the count.
    const Words cut{0x8000000000000003, 1, 2};
    EXPECT_EQ(messageToString(cut.data(), 3, annotatedText), "(encoding error: array/0x8x-encoding too long)");
    const Words zero{0xE020000000000000};
    EXPECT_EQ(messageToString(zero.data(), 1, annotatedText), "{(encoding error: message too long)");
    std::ostringstream os;
    const Words empty{0xB000000000000002, 0};
    EXPECT_EQ(u64JsonToJsonString(compactJson, empty.data(), 9, os), E_ok);
    EXPECT_EQ(os.str(), "{}");
}

// The forms without a count take the value's length from its first word.
TEST(MessageText, TheFormsWithoutACountTakeTheSizeFromTheFirstWord)
{
    EXPECT_EQ(messageToString(nullptr, annotatedText), "(null)");
    const Words bad{0xC500000000000000};
    EXPECT_EQ(texttest::errorOf([&] { messageToString(bad.data(), annotatedText); }),
              "TarvoErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC500000000000000.");
    const Words two{12, 6};
    EXPECT_EQ(messageToString(two.data(), annotatedText), "12 /*0xcu*/");
    const Words msg = request();
    EXPECT_EQ(messageToString(msg.data(), annotatedText), messageToString(msg.data(), msg.size(), annotatedText));
    std::ostringstream json;
    EXPECT_EQ(u64JsonToJsonString(compactJson, msg.data(), json), E_ok);
    EXPECT_EQ(json.str(),
              "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"instance_getProperties\",\"params\":{\"instId\":5}}");
    EXPECT_EQ(texttest::errorOf([&] {
                  std::ostringstream os;
                  u64JsonToJsonString(compactJson, bad.data(), os);
              }),
              "TarvoErrorU64JsonEncodingError: Invalid MSB8 in uint64_t 0xC500000000000000.");
    const Words empty{0xB000000000000002, 0, 99};
    std::ostringstream dump;
    writeU64JsonDump("", dump, empty.data());
    writeU64JsonDump("", dump, nullptr);
    EXPECT_EQ(dump.str(), "U64JSON: size=2, data=0xb000000000000002, 0x0\nU64JSON: (null)\n");
    std::ostringstream block;
    writeMessageBlock("", block, empty.data(), true);
    writeMessageBlock("", block, nullptr, false);
    EXPECT_EQ(block.str(), "TarvoMessage: {\n}\nU64JSON: size=2, data=0xb000000000000002, 0x0\nTarvoMessage: (null)\n");
}

TEST(MessageText, DumpsAndBlocks)
{
    const Words empty{0xB000000000000002, 0};
    std::ostringstream dump;
    writeU64JsonDump("", dump, empty.data(), empty.size());
    writeU64JsonDump("p ", dump, nullptr, 0);
    EXPECT_EQ(dump.str(), "U64JSON: size=2, data=0xb000000000000002, 0x0\np U64JSON: (null)\n");
    std::ostringstream shortDump;
    writeU64JsonDump("", shortDump, empty.data(), 1);
    EXPECT_EQ(shortDump.str(),
              "U64JSON: size=2, data=0xb000000000000002, (encoding error: value passes the end of the data)\n");
    std::ostringstream hex;
    writeHexWords(hex, empty.data(), 2) << ' ' << 10;
    writeHexWords(hex, nullptr, 1);
    EXPECT_EQ(hex.str(), "0xb000000000000002, 0x0 10(nullptr)");
    std::ostringstream block;
    const Words msg = request();
    writeMessageBlock("[x] ", block, msg.data(), msg.size(), true);
    writeMessageBlock("[x] ", block, nullptr, 0, true);
    EXPECT_EQ(
        block.str(),
        "[x] TarvoMessage: {\n    jsonrpc: \"2.0\",\n    id: 12 /*0xcu*/,\n    method: \"instance_getProperties\",\n"
        "    params: {\n        instId: 5\n    }\n}\n"
        "[x] U64JSON: size=10, data=0xe02000000000000a, 0xc, 0x5, 0x636e6174736e6916, 0x6f72507465675f65, "
        "0x73656974726570, 0xb000000000000004, 0x1, 0x20644974736e6906, 0x5\n[x] TarvoMessage: (null)\n");
}

TEST(MessageText, HexLists)
{
    EXPECT_EQ(toHexString(std::vector<uint8_t>{1, 0xAB}, " ", true), "01 AB");
    EXPECT_EQ(toHexString(std::vector<uint8_t>{1, 0xAB}, ",", false), "1,AB");
    EXPECT_EQ(toHexString(std::vector<uint64_t>{26}, "", true), "000000000000001A");
    EXPECT_EQ(toHexString(std::vector<uint64_t>{}, ", ", true), "");
    std::ostringstream os;
    os << std::vector<uint64_t>{26, 255} << std::vector<uint64_t>{} << std::vector<std::string>{"a", "b\"c"};
    EXPECT_EQ(os.str(), "[0x1A, 0xFF][][\"a\", \"b\\\"c\"]");
}

TEST(MessageText, ValuesRenderInEveryForm)
{
    TarvoValue v;
    v.fromJsonText("{b:[1,'x'],n:-3}");
    EXPECT_EQ(v.valueToText(compactJson), "{\"b\":[1,\"x\"],\"n\":-3}");
    EXPECT_EQ(v.valueToText(), "{b:[1, \"x\"], n:-3 /*0xfffffffffffffffd*/}");
    std::ostringstream os;
    os << TarvoValue::makeByteArray({1, 2});
    EXPECT_EQ(os.str(), "{__u8a:[0xcb00000000000002, 0x201]}");
}

} // namespace
