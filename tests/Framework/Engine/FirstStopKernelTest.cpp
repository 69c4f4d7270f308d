// A debugger's first stop, sent as soon as the host reports the kernel
// running, on the real kernel with the sample platform (first_stop_check).
// The window is narrow: the scenario runs many times, each in a process of
// its own (the kernel starts once per process).
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FirstStopOnKernel, StopRightAfterTheKernelReportsRunningStopsIt)
{
    const std::string command = "timeout 60 " + pyxtest::shellQuote(PYX_FIRST_STOP_CHECK) + " " +
        pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/spin.elf");
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const pyxtest::CommandResult r = pyxtest::runCommand(command, true);
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    }
}

} // namespace
