// The scheduler over SystemC time: exact round trips at pico- and nanosecond resolution, in a child host.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& cmd)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(cmd, true);
    return r.output + "\nstatus=" + std::to_string(r.status);
}

} // namespace

// SystemC fixes its time resolution once per process: one run per resolution.
TEST(SystemCScheduler, ExactRoundTripsAtPicoAndNanoResolution)
{
    for (const char* resolution : {"ps", "ns"}) {
        const std::string out = run(std::string("'") + PYX_SYSTEMC_SCHEDULER_HOST + "' " + resolution);
        EXPECT_NE(out.find("checks passed"), std::string::npos) << out;
        EXPECT_NE(out.find("status=0"), std::string::npos) << out;
        EXPECT_EQ(out.find("MISMATCH"), std::string::npos) << out;
    }
}
