// The SystemC host's run, stop, resume and end callbacks on the real kernel, driven from another thread.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

// The host's run, stop, resume, end and cross-thread callbacks over the real
// SystemC kernel, driven from a second OS thread.
TEST(SystemCHost, DriverThreadPausesResumesAndEndsTheKernel)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(std::string("'") + PYX_SYSTEMC_HOST_CHECK + "'", true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("MISMATCH"), std::string::npos) << r.output;
}
