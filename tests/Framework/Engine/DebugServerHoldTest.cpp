// A sample platform started with a debug server waits for its debugger: no
// instruction runs until the debugger runs the simulation, unless -R asks
// for the run at once. Child processes on the real kernel, driven by the
// independent Tarvo and XOBA clients of tests/peers.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOYSC_PLATFORM)

namespace {

struct HoldCase {
    const char* client; // tarvo or xoba
    std::string platform; // the host program
    const char* mode; // held: waits for the client; run: -R
    const char* option; // the server option (tarvo only)
};

} // namespace

TEST(DebugServerHold, WithoutRunOptionNothingRunsUntilTheDebuggerRunsIt)
{
    const std::string driver = std::string(PYX_TEST_SOURCE_DIR) + "/tests/Framework/Engine/debug_hold_driver.py";
    const std::string loop = std::string(PYX_TOY_PROGRAMS) + "/loop.elf";
    const std::vector<HoldCase> cases = {
        {"tarvo", PYX_TOY_PLATFORM, "held", "-I"}, {"tarvo", PYX_TOY_PLATFORM, "held", "--tarvo-server"},
        {"tarvo", PYX_TOY_PLATFORM, "run", "-I"},  {"xoba", PYX_TOY_PLATFORM, "held", ""},
        {"xoba", PYX_TOY_PLATFORM, "run", ""},     {"xoba", PYX_TOYSC_PLATFORM, "held", ""},
        {"xoba", PYX_TOYSC_PLATFORM, "run", ""},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(std::string(c.client) + " " + c.platform + " " + c.mode + " " + c.option);
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "/usr/bin/python3 " + pyxtest::shellQuote(driver) + " " + c.client + " " + pyxtest::shellQuote(c.platform) +
                " " + pyxtest::shellQuote(loop) + " " + c.mode + " " + c.option,
            true);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("ok"), std::string::npos) << r.output;
    }
}

#endif

#ifdef PYX_TOY_PLATFORM
// A Tarvo client's reset is the engine's one reset: XOBA debuggers of the
// cores are told that it is done.
TEST(DebugServerHold, TarvoResetTellsTheXobaDebuggers)
{
    const std::string driver = std::string(PYX_TEST_SOURCE_DIR) + "/tests/Framework/Engine/debug_hold_driver.py";
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "/usr/bin/python3 " + pyxtest::shellQuote(driver) + " reset " + pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " +
            pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/spin.elf"),
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ok"), std::string::npos) << r.output;
}
#endif

#ifdef PYX_TOY_PLATFORM
// With the server from the environment, or from --tarvo-connect, the limits
// stay the engine's: -R with a cycle limit runs core0 for that many
// instructions, then the simulation waits for the debugger.
TEST(DebugServerHold, CycleLimitStopsTheCoreAndLeavesTheDebuggerInCharge)
{
    const std::string driver = std::string(PYX_TEST_SOURCE_DIR) + "/tests/Framework/Engine/debug_hold_driver.py";
    for (const char* server : {"environment", "connect"}) {
        SCOPED_TRACE(server);
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "/usr/bin/python3 " + pyxtest::shellQuote(driver) + " cyclelimit " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
                " " + pyxtest::shellQuote(std::string(PYX_TOY_PROGRAMS) + "/spin.elf") + " " + server,
            true);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("ok"), std::string::npos) << r.output;
    }
}
#endif
