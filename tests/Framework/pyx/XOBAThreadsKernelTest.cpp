// Debugger threads on the sample core and on a host-written target, on the
// real engine and kernel (child processes of hosts/xoba_threads_check.cpp):
// each seed draws another mix of calls, 20,000 per debugger, so that every
// kind of call meets every other many times. Under the thread sanitizer (the
// suite runs under it in CI) an unguarded access ends the child with a
// report.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace {

#if defined(PYX_XOBA_THREADS_CHECK) && defined(PYX_TOY_PROGRAMS)

TEST(XOBAThreadsOnKernel, SeededDebuggersAndTheHostWhileTheSimulationRuns)
{
    const std::string program = std::string(PYX_TOY_PROGRAMS) + "/spin.elf";
    for (const char* seed : {"1", "2", "3"}) {
        SCOPED_TRACE(std::string("seed ") + seed);
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "'" + std::string(PYX_XOBA_THREADS_CHECK) + "' " + seed + " '" + program + "' 20000", true);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("checks passed\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("MISMATCH"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
    }
}

#endif

} // namespace
