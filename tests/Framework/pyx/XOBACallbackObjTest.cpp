// The engine's callback object: printed texts, mode traces, neutral answers,
// its registry and detaching only from targets still registered.
#include "support/FakeXOBAEngine.h"
#include "support/FakeXOBATarget.h"
#include "Framework/pyx/XOBACallbackObj.h"
#include "Framework/pyx/XOBAText.h"
#include "support/RecordingXOBAReport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace mdlapi;
using pyxtest::FakeXOBAEngine;
using pyxtest::FakeXOBATarget;
using pyxtest::RecordingXOBAReport;

XOBATargetInfo_t* newInfo(const char* name)
{
    auto* info = new XOBATargetInfo_t;
    std::memset(info, 0, sizeof *info);
    pyx::copyXOBAText(info->instanceName, name);
    return info;
}

TEST(XOBACallbackObj, ModeChangesAreTracedOneLinePerMode)
{
    RecordingXOBAReport report;
    pyx::XOBACallbackObj cb(nullptr, nullptr, "top.cpu");
    const struct {
        uint32_t mode;
        const char* text;
    } cases[] = {
        {0, "modeChange('top.cpu', newMode=XOBA_EXECMODE_Stop)"},
        {1, "modeChange('top.cpu', newMode=XOBA_EXECMODE_Run)"},
        {2, "modeChange('top.cpu', newMode=XOBA_EXECMODE_Bpt, bptNumber=9)"},
        {3, "modeChange('top.cpu', newMode=XOBA_EXECMODE_Error)"},
        {4, "modeChange('top.cpu', newMode=(unknown))"},
        {5, "modeChange('top.cpu', newMode=XOBA_EXECMODE_ResetDone)"},
        {42, "modeChange('top.cpu', newMode=(unknown))"},
    };
    for (const auto& c : cases) {
        report.clear();
        cb.modeChange(c.mode, 9);
        EXPECT_EQ(report.traces("XOBACallbackObj"), (std::vector<std::string>{c.text})) << c.mode;
    }
    report.clear();
    cb.reset(3);
    EXPECT_EQ(report.traces("XOBACallbackObj"),
              (std::vector<std::string>{"modeChange('top.cpu', newMode=XOBA_EXECMODE_ResetDone)"}));
    EXPECT_EQ(report.lines().at(0).source, "PYXXOBACallbackObj");
}

TEST(XOBACallbackObj, TextsGoToStandardOutputAndOtherCallsAreNeutral)
{
    pyx::XOBACallbackObj cb(nullptr, nullptr, "top.cpu");
    ::testing::internal::CaptureStdout();
    cb.doString("Hello from ");
    cb.doString(nullptr);
    cb.doString("the core\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Hello from the core\n");

    char buf[8] = "keep";
    uint32_t actual = 5;
    EXPECT_EQ(cb.appliOpen("f", "r"), 0u);
    cb.appliInput(1, 4, &actual, buf);
    cb.appliOutput(1, 4, &actual, buf);
    EXPECT_EQ(cb.appliClose(1), 0u);
    EXPECT_EQ(cb.bypass(2, "hi", sizeof buf, buf), 0u);
    EXPECT_EQ(cb.lookupSymbol(2, "hi", sizeof buf, buf), 0u);
    cb.cycleTick();
    cb.killInterface();
    cb.refresh(1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(actual, 5u);
}

TEST(XOBACallbackObj, InterfacesComeFromItsRegistry)
{
    pyx::XOBACallbackObj cb(nullptr, nullptr, "x");
    uint32_t rev = 7;
    EXPECT_EQ(cb.ObtainInterface("mdlapi.XOBACallbackObj2", 0, &rev), static_cast<CAInterface*>(&cb));
    EXPECT_EQ(rev, 0u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cb.ObtainInterface("mdlapi.XOBACallbackObj2", 1, nullptr), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the registry is silent";
    CAInterface* base = cb.ObtainInterface("mdlapi.CAInterface", 0, nullptr);
    EXPECT_NE(base, nullptr);
    EXPECT_NE(base, static_cast<CAInterface*>(&cb)) << "the base name answers the registry";
    EXPECT_EQ(cb.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), base);
    EXPECT_EQ(cb.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(cb.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(cb.ObtainInterface("mdlapi.XOBA2", 0, nullptr), nullptr);
}

TEST(XOBACallbackObj, DetachesOnlyFromTargetsStillRegistered)
{
    FakeXOBAEngine engine;
    FakeXOBATarget kept, gone;
    engine.manager.registerTarget(newInfo("top.kept"), &kept, false);
    engine.manager.registerTarget(newInfo("top.gone"), &gone, false);
    const pyx::XOBACallbackObj* keptCb = nullptr;
    {
        pyx::XOBACallbackObj a(&engine, &kept, "top.kept");
        pyx::XOBACallbackObj b(&engine, &gone, "top.gone");
        keptCb = &a;
        engine.manager.unregisterTarget("top.gone");
        gone.calls = 0;
    }
    EXPECT_EQ(gone.calls, 0) << "no call reaches a target that has gone";
    ASSERT_EQ(kept.callbacksRemoved.size(), 1u);
    EXPECT_EQ(kept.callbacksRemoved[0], keptCb);
}

} // namespace
