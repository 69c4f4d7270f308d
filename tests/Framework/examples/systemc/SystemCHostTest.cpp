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

namespace {

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// A report from another OS thread, while the kernel makes and frees
// processes, and a report after the kernel's end are printed as the kernel
// prints the same report from the simulation thread, and counted with the
// kernel's; nothing is lost; none of them reaches into the kernel (the
// thread sanitizer would report the race).
TEST(SystemCHost, ReportsFromOtherThreadsAndAfterTheEndKeepTheKernelsForm)
{
    const pyxtest::CommandResult r =
        pyxtest::runCommand(std::string("'") + PYX_SYSTEMC_REPORT_CHECK + "'", true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(occurrences(r.output, "checks passed"), 1u) << r.output;
    EXPECT_EQ(occurrences(r.output, "Sanitizer"), 0u) << r.output;
    EXPECT_EQ(occurrences(r.output, "MISMATCH"), 0u) << r.output;
    // Each of these was made once on the simulation thread and once from another thread.
    EXPECT_EQ(occurrences(r.output, "\nInfo: check: info form\n"), 2u) << r.output;
    EXPECT_EQ(occurrences(r.output, "\nWarning: check: warning form\nIn file: form.cpp:12\n"), 2u) << r.output;
    EXPECT_EQ(occurrences(r.output, "\nError: check: error form\nIn file: form.cpp:13\n"), 2u) << r.output;
    EXPECT_EQ(occurrences(r.output, "above the level"), 0u) << r.output;
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(occurrences(r.output, "\nInfo: churn: report " + std::to_string(i) + " from another thread\n"), 1u)
            << i;
    EXPECT_EQ(occurrences(r.output, "\nWarning: check: after the end\nIn file: end.cpp:21\n"), 1u) << r.output;
    EXPECT_EQ(occurrences(r.output, "\nInfo: check: late from another thread\n"), 1u) << r.output;
}
