// The sample core's debug interface on the real kernel (toy_debug_check):
// a program breakpoint, a write watch, single steps and debugger-thread
// memory reads.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string programs = PYX_TOY_PROGRAMS;
const std::string peers = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers";

pyxtest::CommandResult debugHost(const std::string& mode, const std::string& program)
{
    return pyxtest::runCommand(
        "'" + std::string(PYX_TOY_DEBUG_CHECK) + "' " + mode + " '" + programs + "/" + program + ".elf'", true);
}

// The interpreter's exit code for a program.
std::string predictedExitCode(const std::string& program)
{
    pyxtest::CommandResult r =
        pyxtest::runCommand("/usr/bin/python3 '" + peers + "/toy4.py' '" + programs + "/" + program +
                            ".elf' | /usr/bin/python3 -c 'import json,sys; "
                            "print(json.load(sys.stdin)[\"exit_code\"], end=\"\")'");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

} // namespace

TEST(ToyCoreOnTheKernel, ProgramBreakpointBeforeHaltGivesOneBptWithItsIdAndTheRunFinishes)
{
    pyxtest::CommandResult r = debugHost("breakpoint", "exit");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"pc\": 4, \"count\": 1}"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{\"exit_code\": " + predictedExitCode("exit") + ", \"halted\": 1}"), std::string::npos)
        << r.output;
}

// The interpreter's stores of watch.elf: one goes to 0x8014, and the core
// stops after it, before the next instruction (the program has no branch,
// so the count is the store's position).
TEST(ToyCoreOnTheKernel, WriteWatchOnARamWordGivesOneBptWithItsIdAfterTheStore)
{
    pyxtest::CommandResult ref = pyxtest::runCommand(
        "/usr/bin/python3 '" + peers + "/toy4.py' '" + programs +
        "/watch.elf' | /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); "
        "s=[x for x in d[\"stores\"] if x[1]==0x8014]; assert len(s)==1; pc,_,v=s[0]; "
        "print(\"\\\"pc\\\": %d, \\\"value\\\": %d, \\\"count\\\": %d}\" % (pc+4, v, pc//4+1), end=\"\")'");
    ASSERT_EQ(ref.status, 0) << ref.output;
    pyxtest::CommandResult r = debugHost("watch", "watch");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{\"watch_id\": 1, " + ref.output), std::string::npos)
        << r.output << "\nexpected " << ref.output;
    EXPECT_NE(r.output.find("{\"exit_code\": " + predictedExitCode("watch") + ", \"halted\": 1}"), std::string::npos)
        << r.output;
}

TEST(ToyCoreOnTheKernel, StepAfterStepEachDoOneInstructionAndEndWithAStop)
{
    pyxtest::CommandResult r = debugHost("step", "spin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{\"step\": 3,"), std::string::npos) << r.output;
}

// A step followed at once by a stop, from one debugger or from two: once the
// stop is answered no step is left pending and nothing runs late.
TEST(ToyCoreOnTheKernel, AStepFollowedAtOnceByAStopLeavesNoStepPending)
{
    pyxtest::CommandResult r = debugHost("stepstop", "spin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{\"refused\": 0, \"late\": 0, \"not_one\": 0, \"not_stop\": 0}"), std::string::npos)
        << r.output;
}

// Running: deferred and answered with the data; stopped: the data; after
// the run: TargetBusy.
TEST(ToyCoreOnTheKernel, DebuggerThreadMemoryReadsAreDeferredToTheSimulationThread)
{
    pyxtest::CommandResult r = debugHost("memory", "spin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{\"via\": \"xoba\", \"state\": \"ended\", \"status\": 8, \"units\": 0}"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("{\"via\": \"sxoba\", \"state\": \"stopped\", \"status\": 0, \"units\": 8}"),
              std::string::npos)
        << r.output;
}
