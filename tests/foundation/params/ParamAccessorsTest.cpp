// Typed parameter accessors: the number rule, the family's own switch rule
// and missing keys.
#include "foundation/params/ParamAccessors.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vq::Params;
using vq::ParamValueRef;

Params one(const std::string& value)
{
    Params p;
    p.values["k"] = value;
    return p;
}

TEST(ParamAccessors, NumberRule)
{
    struct Case {
        const char* text;
        uint64_t u64;
        uint32_t u32;
        int64_t s64;
    } cases[] = {
        {"TRUE", 1, 1, 1},
        {"True", 1, 1, 1},
        {"0x10", 16, 16, 16},
        {"010", 8, 8, 8},
        {"12abc", 12, 12, 12},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"  42", 42, 42, 42},
        {"-1", 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu, -1},
        {"0x100000001", 0x100000001ull, 1, 0x100000001ll},
        {"+7", 7, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Params p = one(c.text);
        ParamValueRef r(p, "k");
        uint64_t u64 = 99;
        uint32_t u32 = 99;
        int64_t s64 = 99;
        EXPECT_TRUE(r.tryGetUnsigned64(u64));
        EXPECT_TRUE(r.tryGetUnsigned32(u32));
        EXPECT_TRUE(r.tryGetSigned64(s64));
        EXPECT_EQ(u64, c.u64);
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(s64, c.s64);
        EXPECT_EQ(r.getUnsigned64(), c.u64);
        EXPECT_EQ(r.getUnsigned32(), c.u32);
    }
}

TEST(ParamAccessors, SwitchRuleIsOnlyFalseAndZero)
{
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"FALSE", false}, {"false", false}, {"0", false},   {"off", true}, {"no", true},
                 {"", true},       {"TRUE", true},   {"True", true}, {"00", true},  {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Params p = one(c.text);
        ParamValueRef r(p, "k");
        bool out = !c.value;
        EXPECT_TRUE(r.tryGetBool(out));
        EXPECT_EQ(out, c.value);
        EXPECT_EQ(r.getBool(), c.value);
    }
}

TEST(ParamAccessors, MissingKeyLeavesOutputsAlone)
{
    Params p = one("x");
    ParamValueRef r(p, "missing");
    EXPECT_FALSE(r.present());
    EXPECT_EQ(r.getString(), "");
    EXPECT_EQ(r.getUnsigned32(), 0u);
    EXPECT_EQ(r.getUnsigned64(), 0u);
    EXPECT_FALSE(r.getBool());
    std::string s = "keep";
    uint64_t u64 = 5;
    uint32_t u32 = 6;
    int64_t s64 = 7;
    bool b = true;
    EXPECT_FALSE(r.tryGetString(s));
    EXPECT_FALSE(r.tryGetUnsigned64(u64));
    EXPECT_FALSE(r.tryGetUnsigned32(u32));
    EXPECT_FALSE(r.tryGetSigned64(s64));
    EXPECT_FALSE(r.tryGetBool(b));
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(u64, 5u);
    EXPECT_EQ(u32, 6u);
    EXPECT_EQ(s64, 7);
    EXPECT_TRUE(b);
    // One shared empty text stands for every missing value.
    EXPECT_EQ(&r.valueText(), &vq::findValue(p, "other"));
    EXPECT_TRUE(r.valueText().empty());
}

TEST(ParamAccessors, PresentKeyTexts)
{
    Params p = one(" spaced value ");
    ParamValueRef r(p, "k");
    std::string s;
    EXPECT_TRUE(r.tryGetString(s));
    EXPECT_EQ(s, " spaced value ");
    EXPECT_EQ(r.getString(), " spaced value ");
    EXPECT_EQ(&r.valueText(), &vq::findValue(p, "k"));
    EXPECT_EQ(r.key(), "k");
}

} // namespace
