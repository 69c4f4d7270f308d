// Debuggers of the sample platform's remote XOBA server under load, over
// real TCP with the real SystemC kernel: many that send large calls and
// leave or stay while their calls wait for the simulation thread, a flood of answers to one
// reader, steps from breakpoints and steps stopped at once, and seeded random
// sessions of all of it with a Tarvo client beside them
// (tests/peers/xoba_lifecycle_more.py, tests/peers/xoba_random_sessions.py,
// tests/peers/xoba_waiting_calls.py; each starts its own host).
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

std::string scratchDirectory()
{
    char scratch[] = "/tmp/pyx-xoba-sessions-XXXXXX";
    return mkdtemp(scratch) ? scratch : "";
}

// Runs a checker against its own host; its output is the failure message.
void runChecker(const std::string& script, const std::string& mode, const std::string& extra = "")
{
    const fs::path dir = scratchDirectory();
    ASSERT_FALSE(dir.empty());
    // Each checker ends every wait of its own; timeout ends one that waits anyway.
    const std::string command = "timeout 600 " + pyxtest::pythonPeer(script) + " " + mode + " " +
        pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " +
        pyxtest::shellQuote(dir.string()) + extra;
    const pyxtest::CommandResult r = pyxtest::runCommand(command, true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK "), std::string::npos) << r.output;
    fs::remove_all(dir);
}

// The thread sanitizer's shadow makes resident size no measure of what the
// host holds (about four times it here), and the full flood would take the
// unbounded host to about 9 GiB: under it the same debuggers send a tenth of
// the bytes, for the races, and the bound itself is checked in the other
// builds.
std::string boundArgs(const char* kind) { return std::string(" ") + kind + (kThreadSanitizer ? " TSAN" : ""); }

TEST(ToyXOBASessions, DebuggersThatSendALargeCallAndLeaveWhileCallsWaitForTheSimulationThreadStayWithinTheBound)
{
    runChecker("xoba_lifecycle_more.py", "bound", boundArgs("leave"));
}

TEST(ToyXOBASessions, DebuggersThatStayAndQueueWhileCallsWaitForTheSimulationThreadStayWithinTheBoundAndAreAnswered)
{
    runChecker("xoba_lifecycle_more.py", "bound", boundArgs("stay"));
}

TEST(ToyXOBASessions, DebuggersThatDoNotReadLargeAnswersStayWithinTheBound)
{
    runChecker("xoba_lifecycle_more.py", "bound", boundArgs("unread"));
}

TEST(ToyXOBASessions, AFloodOfBackToBackAnswersToAReaderLeavesNothingHalfSent)
{
    runChecker("xoba_lifecycle_more.py", "flood");
}

TEST(ToyXOBASessions, StepsFromBreakpointsAndStepsStoppedAtOnceEachRunOneInstruction)
{
    runChecker("xoba_lifecycle_more.py", "steps");
}

// Five calls that wait for the simulation thread (a Tarvo client holds a
// synchronous event of the core for 3 s, with a time-out of 2e9 ms that
// nothing here may wait for): meanwhile another debugger's stop and a new
// debugger's greeting and attach are answered within 1 s, as they are after
// a debugger left (by close or reset) during its waiting call, and beside a
// debugger with 64 calls waiting, whose own stop is answered and keeps it.
// Under the thread sanitizer, beside the other tests of a run, a round trip
// alone took past 1 s now and then: there the bound is 2 s, still below the
// 3 s that a call in the stop's way would add.
TEST(ToyXOBASessions, AStopOrAnAttachWaitsForNoOtherDebuggersCallAndADepartureForNone)
{
    runChecker("xoba_waiting_calls.py", "", kThreadSanitizer ? " 3 2000000000 2" : " 3 2000000000");
}

// Seeded: the seed is printed, PYX_XOBA_SESSIONS_SEED draws the same
// sessions again, PYX_XOBA_SESSIONS_SECONDS runs them longer. Among the
// sessions: connections that announce long frames and trickle them in,
// stops while an instruction waits in a Tarvo synchronous event, debuggers
// that leave right after a stop; once all have left the server holds nothing.
TEST(ToyXOBASessions, RandomSessionsKeepEveryInvariant)
{
    runChecker("xoba_random_sessions.py", "", kThreadSanitizer ? " TSAN" : "");
}

} // namespace
#endif
