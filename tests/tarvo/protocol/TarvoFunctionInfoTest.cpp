// Typed FunctionInfo records: reading a Map[String]FunctionInfo, writing one back.
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoTextBridge.h"
#include "tarvo/text/TarvoMessageText.h"

#include <gtest/gtest.h>

using namespace tarvo::r0main;

namespace {

std::map<std::string, FunctionInfo> readText(const std::string& json)
{
    TarvoU64JsonWriter words;
    textbridge::parseJson(json, words);
    TarvoU64JsonReader reader(words.begin, words.end);
    std::map<std::string, FunctionInfo> out;
    readFunctionInfoMap(reader, out);
    return out;
}

std::string writeText(const FunctionInfo& info)
{
    TarvoU64JsonWriter words;
    writeFunctionInfo(words, info);
    return messageToString(words.begin, words.size(), compactJson);
}

} // namespace

TEST(TarvoFunctionInfo, KeepsDescriptionArgsAndRetvalOnly)
{
    const auto map =
        readText(R"({"f":{"retval":{"type":"Null","description":""},"errors":["E_x"],)"
                 R"("args":{"zeta":{"type":"String","optional":true,"defval":"a"},)"
                 R"("alpha":{"type":"NumberU64","description":"first","optional":false}},)"
                 R"("description":"Does f.","extra":1},"g":{"description":"old","args":{},)"
                 R"("retval":{"type":"Null"}},"g":{"description":"new","args":{},"retval":{"type":"Null"}}})");
    ASSERT_EQ(map.size(), 2u);
    const FunctionInfo& f = map.at("f");
    EXPECT_EQ(f.description, "Does f.");
    ASSERT_EQ(f.args.size(), 2u);
    EXPECT_TRUE(f.args.at("zeta").optional);
    EXPECT_EQ(map.at("g").description, "new");
    EXPECT_EQ(writeText(f),
              R"({"description":"Does f.","args":{"alpha":{"type":"NumberU64","description":"first"},)"
              R"("zeta":{"type":"String","optional":true,"defval":"a"}},"retval":{"type":"Null"}})");
}

TEST(TarvoFunctionInfo, MissingMembersAndWrongTypesNameTheMember)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"f":{"args":{},"retval":{"type":"Null"}}})", "description"},
        {R"({"f":{"description":"d","retval":{"type":"Null"}}})", "args"},
        {R"({"f":{"description":"d","args":{}}})", "retval"},
    };
    for (const auto& [json, member] : cases) {
        try {
            readText(json);
            ADD_FAILURE() << "nothing raised for " << json;
        } catch (const TarvoErrorUnknownMember& e) {
            EXPECT_NE(e.getData().find(member), std::string::npos) << json << " " << e.getData();
        }
    }
    EXPECT_THROW(readText(R"({"f":{"description":"d","args":[],"retval":{"type":"Null"}}})"), TarvoErrorTypeMismatch);
    EXPECT_THROW(readText(R"({"f":{"description":"d","args":{},"retval":3}})"), TarvoErrorTypeMismatch);
}
