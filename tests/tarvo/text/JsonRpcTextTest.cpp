// JSON-RPC 2.0 objects and Message words in both directions.
#include "TextTestSupport.h"

#include "tarvo/core/TarvoU64JsonReader.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tarvo::r0main;
using texttest::parse;
using texttest::parseError;
using texttest::render;
using texttest::Words;

namespace {

constexpr uint64_t kInstIdName = 0x20644974736E6906;
constexpr uint64_t kNameM = 0x2000000000006D01; // "m"

TEST(JsonRpcText, RequestsAndNotificationsBecomeMessages)
{
    // The routing member leads params once, in place of the text's own.
    const Words note = parse("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":3}}");
    EXPECT_EQ(note, (Words{0xE120000000000008, 0, 3, kNameM, 0xB000000000000004, 1, kInstIdName, 3}));
    const Words req = parse("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"a\":true,\"instId\":3},\"id\":7}");
    EXPECT_EQ(req,
              (Words{0xE02000000000000A, 7, 3, kNameM, 0xB000000000000006, 2, kInstIdName, 3, 0x2000000000006101,
                     0xCF00000000000000}));
    // Without params: an object holding only instId 0.
    EXPECT_EQ(parse("{jsonrpc:'2.0',method:'m',id:1}"),
              (Words{0xE020000000000008, 1, 0, kNameM, 0xB000000000000004, 1, kInstIdName, 0}));
    // Split id.
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":{\"__TarvoU64H\":1,\"__Tarvo64L\":2},\"method\":\"m\"}")[1],
              0x100000002u);
}

TEST(JsonRpcText, ResponsesBecomeMessages)
{
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":0x300000007,\"result\":5}"),
              (Words{0xE220000000000005, 0x300000007, 3, 0, 5}));
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":-5,\"message\":\"x\"}}"),
              (Words{0xE220000000000005, 7, 0, 0xFFFFFFFFFFFFFFFB, 0x2000000000007801}));
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"data\":null,\"code\":57600,\"message\":\"x\"}}"),
              (Words{0xE220000000000006, 7, 0, 57600, 0x2000000000007801, 0xCD00000000000000}));
    // Only the low 32 bits of the code count.
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":4294967295,\"message\":\"\"}}")[3],
              0xFFFFFFFFFFFFFFFFu);
}

TEST(JsonRpcText, OtherShapesStayObjects)
{
    for (const char* text : {
             "{\"method\":\"m\",\"params\":{\"instId\":3},\"id\":7}",
             "{\"jsonrpc\":\"1.0\",\"method\":\"m\"}",
             "{\"jsonrpc\":2,\"method\":\"m\"}",
             "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"id\":\"7\"}",
             "{\"jsonrpc\":\"2.0\",\"method\":5}",
             "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"extra\":1}",
             "{\"jsonrpc\":\"2.0\",\"params\":{}}",
             "{\"jsonrpc\":\"2.0\",\"result\":1}",
             "{\"jsonrpc\":\"2.0\",\"id\":1}",
             "{\"jsonrpc\":\"2.0\",\"id\":1.5,\"result\":1}",
             // In braces, an id is the unsigned split form only.
             "{\"jsonrpc\":\"2.0\",\"id\":{\"__TarvoS64H\":4294967295,\"__Tarvo64L\":4294967295},\"result\":1}",
             "{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"result\":1}",
             // The last member is a result, and no id.
             "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"result\":1}",
         }) {
        const Words w = parse(text);
        EXPECT_EQ(w[0] >> 56, 0xB0u) << text;
    }
    EXPECT_EQ(parse("{\"method\":\"m\",\"params\":{\"instId\":3},\"id\":7}")[1], 3u);
}

// Two of params, result and error, or a method beside a result or an error:
// the last of them decides the kind, and the value is the first of params,
// result and error, whichever came first.
TEST(JsonRpcText, TheLastMemberDecidesTheKind)
{
    // The response with id 7 whose result is the value of text.
    auto response = [](const std::string& text) {
        Words w{0, 7, 0, 0};
        const Words value = parse(text);
        w.insert(w.end(), value.begin(), value.end());
        w[0] = 0xE220000000000000 | w.size();
        return w;
    };
    // Method, then result: a response whose result is 1.
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"m\",\"result\":1}"), response("1"));
    // An error, then a result: a response whose result is the first value, the error object.
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":7,\"error\":{\"code\":1,\"message\":\"x\"},\"result\":5}"),
              response("{\"code\":1,\"message\":\"x\"}"));
    // Params, then result: the result is the params object.
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"params\":{\"a\":1},\"id\":7,\"method\":\"m\",\"result\":2}"),
              response("{\"a\":1}"));
    // A result, then a method: a request whose params are that value.
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"result\":{\"a\":true},\"method\":\"m\",\"id\":7}"),
              (Words{0xE02000000000000A, 7, 0, kNameM, 0xB000000000000006, 2, kInstIdName, 0, 0x2000000000006101,
                     0xCF00000000000000}));
    // Params twice: the first one.
    EXPECT_EQ(parse("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"m\",\"params\":{\"instId\":3},\"params\":{}}"),
              (Words{0xE020000000000008, 7, 3, kNameM, 0xB000000000000004, 1, kInstIdName, 3}));
    // A result, then an error: the error must be the first value, an object.
    EXPECT_EQ(parseError("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1,\"error\":{\"code\":1,\"message\":\"\"}}"),
              "TarvoErrorTypeMismatch: Expected object.");
    // A result, then a method: params must be the first value, an object.
    EXPECT_EQ(parseError("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1,\"method\":\"m\"}"),
              "TarvoErrorTypeMismatch: Expected object.");
}

TEST(JsonRpcText, MalformedMessagesRaise)
{
    EXPECT_EQ(parseError("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":[1]}"),
              "TarvoErrorTypeMismatch: Expected object.");
    EXPECT_EQ(parseError("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"message\":\"x\"}}"),
              "TarvoErrorUnknownMember: Unknown object member.");
    EXPECT_EQ(parseError("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1}}"),
              "TarvoErrorUnknownMember: Unknown object member.");
    EXPECT_EQ(parseError("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":5}"), "TarvoErrorTypeMismatch: Expected object.");
    try {
        parse("{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":\"x\"}}");
        FAIL() << "no error";
    } catch (const TarvoErrorTypeMismatch& e) {
        EXPECT_EQ(e.getData(), "{name:\"instId\"}");
    }
    try {
        parse("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1,\"message\":2}}");
        FAIL() << "no error";
    } catch (const TarvoErrorTypeMismatch& e) {
        EXPECT_EQ(e.getData(), "{name:\"message\"}");
    }
}

TEST(JsonRpcText, MessagesNestAnywhere)
{
    const Words w = parse("[{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"jsonrpc\":\"2.0\",\"method\":\"m\"}}]");
    ASSERT_EQ(w[0] >> 56, 0xA0u);
    EXPECT_EQ(w[2], 0xE22000000000000Cu);
    EXPECT_EQ(w[6], 0xE120000000000008u);
}

struct WriteCase {
    Words words;
    RenderFormat format;
    const char* text;
};

TEST(JsonRpcText, MessagesAreWrittenAsJsonRpcObjects)
{
    const Words request{0xE02000000000000A, 12, 5, kNameM, 0xB000000000000006, 2, kInstIdName, 5, 0x2000000000006101,
                        0x0000000100000000};
    Words notification = request;
    notification[0] = 0xE12000000000000A;
    const WriteCase cases[] = {
        {request, compactJson,
         "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"m\",\"params\":{\"instId\":5,\"a\":4294967296}}"},
        {request, compactJsonSplit64,
         "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"m\",\"params\":{\"instId\":5,\"a\":{\"__TarvoU64H\":1,\"__"
         "Tarvo64L\":0}}}"},
        {notification, compactJson,
         "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":5,\"a\":4294967296}}"},
        {{0xE220000000000005, 0x300000007, 3, 0, 5},
         compactJson,
         "{\"jsonrpc\":\"2.0\",\"id\":12884901895,\"result\":5}"},
        {{0xE220000000000005, 0x300000007, 3, 0, 5},
         compactJsonSplit64,
         "{\"jsonrpc\":\"2.0\",\"id\":{\"__TarvoU64H\":3,\"__Tarvo64L\":7},\"result\":5}"},
        // Upper bits of word 3 do not make an error.
        {{0xE220000000000005, 1, 0, 0xFFFFFFFF00000000, 5}, compactJson, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":5}"},
        {{0xE220000000000006, 1, 0, 0xFFFFFFFFFFFFFFFB, 0x2000000000007801, 0xCD00000000000000},
         compactJson,
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-5,\"message\":\"x\",\"data\":null}}"},
        {{0xE220000000000005, 1, 0, 0xFFFFFFFF80000000, 0x2000000000007801},
         compactJsonSplit64,
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":{\"__TarvoS64H\":4294967295,\"__Tarvo64L\":2147483648},"
         "\"message\":\"x\"}}"},
        {{0xE220000000000006, 1, 0, 0xFFFFFFFFFFFFFFFB, 0x2000000000007801, 0xCD00000000000000},
         indentedJson,
         "{\n    \"jsonrpc\": \"2.0\",\n    \"id\": 1,\n    \"error\": {\n        \"code\": -5,\n        \"message\": "
         "\"x\",\n"
         "        \"data\": null\n    }\n}"},
        {notification, indentedJson,
         "{\n    \"jsonrpc\": \"2.0\",\n    \"method\": \"m\",\n    \"params\": {\n        \"instId\": 5,\n"
         "        \"a\": 4294967296\n    }\n}"},
        // Declared one word larger than the content.
        {{0xE220000000000006, 1, 0, 0, 5, 0},
         compactJson,
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":5(encoding error: incorrect message size)"},
        {{0xE320000000000005, 1, 0, 0, 5},
         compactJson,
         "{\"jsonrpc\":\"2.0\",\"id\":1,(encoding error: invalid message type)"},
        {{0xE021000000000005, 1, 0, 0, 5}, compactJson, "{(encoding error: invalid jsonrpc version)"},
        {{0xE020000000000009, 1, 0, 0, 5}, compactJson, "{(encoding error: message too long)"},
        // Declared sizes below the minimum never read past the message.
        {{0xE020000000000003, 1, 0, kNameM},
         compactJson,
         "{\"jsonrpc\":\"2.0\",\"id\":1,(encoding error: message too long)"},
        {{0xE220000000000003, 1, 0, 0},
         compactJson,
         "{\"jsonrpc\":\"2.0\",\"id\":1,(encoding error: message too long)"},
        {{0xE120000000000001}, compactJson, "{\"jsonrpc\":\"2.0\",(encoding error: message too long)"},
        {{0xE020000000000000}, compactJson, "{(encoding error: message too long)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render(c.words, c.format), c.text) << c.text;
}

// The texts and expected words come from an independent script that follows
// JSON-RPC 2.0; our words and compact text go back to it.
TEST(JsonRpcText, ScriptMessagesConvertBothWays)
{
    int status = 0;
    const std::string texts = texttest::run(texttest::peer("tarvo_json_rpc_peer.py make"), status);
    ASSERT_EQ(status, 0) << texts;
    const std::string path = std::string(PYX_TEST_BINARY_DIR) + "/tarvo_json_rpc_ours.txt";
    {
        std::ofstream out(path);
        std::istringstream in(texts);
        std::string line;
        while (std::getline(in, line)) {
            const Words w = parse(line);
            out << texttest::hexWords(w) << '\t' << render(w, compactJson) << '\n';
        }
    }
    const std::string verdict =
        texttest::run(texttest::peer("tarvo_json_rpc_peer.py check ") + pyxtest::shellQuote(path), status);
    EXPECT_EQ(status, 0) << verdict;
    EXPECT_EQ(verdict.substr(0, 3), "OK ") << verdict;
}

} // namespace
