// The sample core's step and semihosting services driven over TCP by
// independent clients (no library code), against the toy4 interpreter, on
// the sample platform with the Tarvo server the environment starts.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

std::string program(const std::string& name) { return std::string(PYX_TOY_PROGRAMS) + "/" + name + ".elf"; }

// loop.elf loaded into the stopped core, 1000 synchronous single steps: each
// answer holds the one INST event of its step, whose PC and mnemonic are
// the interpreter's; the counter moves by 1000; with no buffer the events
// are empty; a second step while one is pending is refused, the first
// still answered; "cycle" is refused. Then hello.elf padded to 1 MiB is
// pulled from the client (one full chunk, an empty one, the end call) and
// its words are in memory. The platform exits cleanly.
TEST(ToyTarvoOverTcp, SynchronousStepsCarryTheirInstEvents)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 200 " + pyxtest::pythonPeer("tarvo_sim_client.py") + " hostsync " +
            pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(program("loop")) + " 1000 refusals",
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 10"), std::string::npos) << r.output;
}

// semihost.elf in the stopped core, over python3-websockets: the output
// stream carries the prompt and the echo, one blocking input request is
// answered with a line, the synchronous extension stream's
// semihosting_return 7 lands in R0 and becomes the exit code (the
// platform's too), as the interpreter predicts for the same input and answer.
// With the refusals, a return before the call is refused, and a first return
// with a bad retval ends the call as returned with 0 (its caller gets the
// argument's error), so the 7 after it finds no call and R0 is 0.
TEST(ToyTarvoOverTcp, SemihostingStreamsOverWebSocket)
{
    for (const char* mode : {"", " refusals"}) {
        SCOPED_TRACE(mode);
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "timeout 200 " + pyxtest::pythonPeer("tarvo_semihost_ws.py") + " " +
                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " 7" + mode,
            true);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("OK 6"), std::string::npos) << r.output;
    }
}

// semihost.elf blocked in its read while the client withholds the input
// for 2 s: the platform uses under 5% of a CPU meanwhile; once the client
// disconnects, the read ends empty and the program runs to its HALT (the
// platform's exit status is the exit code the interpreter predicts).
TEST(ToyTarvoOverTcp, AWithheldInputLeavesTheHostIdleUntilTheClientGoes)
{
    const pyxtest::CommandResult r =
        pyxtest::runCommand("timeout 200 " + pyxtest::pythonPeer("tarvo_sim_client.py") + " withhold " +
                                pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS),
                            true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

} // namespace
#endif
