// Register records compare by what they describe, not by where their texts live.
#include "Framework/pyx/XOBARegCompare.h"
#include "Framework/pyx/XOBAText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace mdlapi;

XOBARegGroup_t group()
{
    XOBARegGroup_t g;
    std::memset(&g, 0, sizeof g);
    g.groupID = 1;
    g.numRegsInGroup = 4;
    pyx::copyXOBAText(g.name, "Core");
    pyx::copyXOBAText(g.description, "core registers");
    return g;
}

XOBARegInfo_t reg()
{
    XOBARegInfo_t r;
    std::memset(&r, 0, sizeof r);
    pyx::copyXOBAText(r.name, "R0");
    r.regNumber = 3;
    r.bitsWide = 32;
    return r;
}

TEST(XOBARegCompare, GroupsDifferInAnyListedField)
{
    const std::vector<std::function<void(XOBARegGroup_t&)>> changes = {
        [](XOBARegGroup_t& g) { g.groupID = 2; },     [](XOBARegGroup_t& g) { g.numRegsInGroup = 5; },
        [](XOBARegGroup_t& g) { g.isPseudo = true; }, [](XOBARegGroup_t& g) { g.description[0] = 'C'; },
        [](XOBARegGroup_t& g) { g.name[1] = 'x'; },
    };
    EXPECT_FALSE(pyx::xobaRegGroupDiffers(group(), group()));
    for (size_t i = 0; i < changes.size(); ++i) {
        XOBARegGroup_t g = group();
        changes[i](g);
        EXPECT_TRUE(pyx::xobaRegGroupDiffers(group(), g)) << i;
    }
    XOBARegGroup_t junk = group();
    junk.name[200] = 'j'; // after the NUL: not part of the text
    EXPECT_FALSE(pyx::xobaRegGroupDiffers(group(), junk));
}

TEST(XOBARegCompare, RegistersCompareSymbolTextsNotAddresses)
{
    EXPECT_FALSE(pyx::xobaRegInfoDiffers(reg(), reg()));
    const std::vector<std::function<void(XOBARegInfo_t&)>> changes = {
        [](XOBARegInfo_t& r) { r.regNumber = 4; },        [](XOBARegInfo_t& r) { r.bitsWide = 64; },
        [](XOBARegInfo_t& r) { r.details.count = 2; },    [](XOBARegInfo_t& r) { r.display = XOBA_REGTYPE_PC; },
        [](XOBARegInfo_t& r) { r.attribute = 1; },        [](XOBARegInfo_t& r) { r.lsbOffset = 8; },
        [](XOBARegInfo_t& r) { r.fpFormat[0] = 'f'; },    [](XOBARegInfo_t& r) { r.canonicalRegisterNumber = 7; },
        [](XOBARegInfo_t& r) { r.isPipeStageField = 1; }, [](XOBARegInfo_t& r) { r.description[0] = 'd'; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        XOBARegInfo_t r = reg();
        changes[i](r);
        EXPECT_TRUE(pyx::xobaRegInfoDiffers(reg(), r)) << i;
    }
    const char* one[] = {"OFF", "ON"};
    std::string off = "OFF", on = "ON";
    const char* two[] = {off.c_str(), on.c_str()};
    const char* other[] = {"OFF", "MAYBE"};
    XOBARegInfo_t a = reg(), b = reg(), c = reg();
    for (XOBARegInfo_t* r : {&a, &b, &c}) {
        r->display = XOBA_REGTYPE_SYMBOL;
        r->symbols.numSymbols = 2;
    }
    a.symbols.symbols = one;
    b.symbols.symbols = two;
    c.symbols.symbols = other;
    EXPECT_FALSE(pyx::xobaRegInfoDiffers(a, b));
    EXPECT_TRUE(pyx::xobaRegInfoDiffers(a, c));
}

} // namespace
