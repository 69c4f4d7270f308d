// Read-only parameters of a component read their values from its parameter
// set with the shared value accessors: numbers and switches alike.
#include "debug/xoba/XOBABase.h"
#include "foundation/params/Params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace mdlapi;

namespace {

// The record starts zeroed, so fields not set here stay 0. Both texts are copied without a length
// check: name and defText must fit their arrays, end included.
XOBAParameterInfo_t readOnlyInfo(uint32_t id, const char* name, uint32_t type, int64_t def, const char* defText = "")
{
    XOBAParameterInfo_t p{};
    p.id = id;
    std::strcpy(p.name, name);
    p.dataType = type;
    p.defaultValue = def;
    std::strcpy(p.defaultString, defText);
    return p;
}

TEST(XOBABaseReadOnlyParameters, ValuesFollowTheAccessorRules)
{
    struct Case {
        const char* text; // null: not in the set
        uint32_t type;
        int64_t expected;
    };
    // A number is read as far as it goes: "12abc" gives 12, and "abc" gives 0 rather than the
    // default. The prefix sets the base, so "010" is octal 8. Switch words also work for an INT
    // parameter.
    const std::vector<Case> cases = {
        {"true", XOBA_PARAM_BOOL, 1}, {"TRUE", XOBA_PARAM_BOOL, 1},  {"True", XOBA_PARAM_INT, 1},
        {"0x10", XOBA_PARAM_INT, 16}, {"010", XOBA_PARAM_INT, 8},    {"12abc", XOBA_PARAM_INT, 12},
        {"abc", XOBA_PARAM_INT, 0},   {"false", XOBA_PARAM_BOOL, 0}, {nullptr, XOBA_PARAM_INT, 7},
    };
    vq::XOBABase x("ro", nullptr);
    vq::Params values;
    std::vector<XOBAParameterInfo_t> infos;
    for (uint32_t i = 0; i < cases.size(); ++i) {
        const std::string name = "p" + std::to_string(i);
        // The default 7 differs from every parsed result in the table, so a 7 shows that the
        // default was taken.
        infos.push_back(readOnlyInfo(i, name.c_str(), cases[i].type, 7));
        if (cases[i].text)
            values[name] = cases[i].text;
    }
    infos.push_back(readOnlyInfo(100, "label", XOBA_PARAM_STRING, 0, "none"));
    x.initReadOnlyParameters(infos, values);

    // One entry more than the cases, for the string parameter, whose id 100 lies outside the case
    // indices 0 to 8.
    std::vector<XOBAParameterValue_t> v(cases.size() + 1);
    for (uint32_t i = 0; i < cases.size(); ++i) {
        v[i].parameterID = i;
        v[i].dataType = cases[i].type;
    }
    v.back().parameterID = 100;
    v.back().dataType = XOBA_PARAM_STRING;
    uint32_t n = 0;
    ASSERT_EQ(x.XOBAGetParameterValues(static_cast<uint32_t>(v.size()), &n, v.data()), XOBA_STATUS_OK);
    for (uint32_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(v[i].intValue, cases[i].expected) << (cases[i].text ? cases[i].text : "(absent)");
    EXPECT_STREQ(v.back().stringValue, "none"); // absent: the default text
}

} // namespace
