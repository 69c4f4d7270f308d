// Reports without an installed handler: traces are dropped, warnings and
// errors still reach the user.
#include "Framework/pyx/XOBAReport.h"

#include <gtest/gtest.h>

namespace {

TEST(XOBAReport, WithoutAHandlerOnlyWarningsAndErrorsAppear)
{
    ASSERT_EQ(pyx::getXOBAReportHandler(), nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    pyx::xobaTrace("SimulationEngine", "PYXXOBATargetManager", 1, "unregisterTarget('%s')", "x");
    pyx::xobaWarning("top.cpu", "PYXXOBATargetManager", 2, "target already registered");
    pyx::xobaError("internal error", "PYXXOBAFactory", 3, "%s", "resume refused");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: top.cpu: target already registered\nError: internal error: resume refused\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
