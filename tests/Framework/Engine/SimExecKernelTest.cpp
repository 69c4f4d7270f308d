// The engine's "simExec" handlers, the step and mode answers of "xobaExec"
// and the forwarding members of pyx_evs_base, on the real kernel with the
// sample platform (child processes of hosts/sim_exec_check.cpp).
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string programs = PYX_TOY_PROGRAMS;

pyxtest::CommandResult runCheck(const std::string& mode, const std::string& env = "")
{
    return pyxtest::runCommand(
        "env " + env + " '" + std::string(PYX_SIM_EXEC_CHECK) + "' " + mode + " '" + programs + "'", true);
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void expectPassed(const pyxtest::CommandResult& r)
{
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "checks passed"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "MISMATCH"), 0u) << r.output;
    EXPECT_EQ(count(r.output, "runtime error"), 0u) << r.output;
    EXPECT_EQ(count(r.output, "Sanitizer"), 0u) << r.output;
}

// Who ends the run after the component's notice: without simulation
// callbacks a shutdown ends the simulation; with one (its shutdown flag set
// or not) the end is left to the debugger side. A killed notice ends it with
// or without callbacks, and calls only the enabled ones.
TEST(SimExecOnKernel, ShutdownAndKilledNotices)
{
    struct Case {
        const char* mode;
        const char* end;
    } cases[] = {
        {"shutdown-none", "ended by the engine"},    {"shutdown-disabled", "ended by the host"},
        {"shutdown-enabled", "ended by the host"},   {"killed-none", "ended by the engine"},
        {"killed-callbacks", "ended by the engine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const pyxtest::CommandResult r = runCheck(c.mode, "KV_PYX_VERBOSITY_LEVEL=500");
        expectPassed(r);
        EXPECT_EQ(count(r.output, c.end), 1u) << r.output;
        // The end step gives the shutdown notice once more.
        const bool shutdown = std::string(c.mode).rfind("shutdown", 0) == 0;
        EXPECT_EQ(count(r.output, "simExecPortSimShutdown()"), shutdown ? 2u : 1u) << r.output;
        EXPECT_EQ(count(r.output, "simExecPortSimKilled()"), shutdown ? 0u : 1u) << r.output;
    }
}

// The bound callbackMessage (the debugger's, and the sample core's debug
// interface) gets a message only while no simulation callback exists; then
// the enabled callbacks alone get it, and nothing is printed.
TEST(SimExecOnKernel, MessageReachesTheCallbacksOrTheDebugger)
{
    const pyxtest::CommandResult r = runCheck("message-callbacks");
    expectPassed(r);
    EXPECT_EQ(count(r.output, "ended by the host"), 1u) << r.output;
    for (const char* text : {"msg-two", "msg-three"})
        EXPECT_EQ(count(r.output, text), 0u) << text << "\n" << r.output;
}

// stopAndFatalError stops (without a debugger the stop ends the run) and
// reports the text as fatal under the engine's name.
TEST(SimExecOnKernel, StopAndFatalErrorStopsAndReportsTheText)
{
    const pyxtest::CommandResult r = runCheck("fatal", "KV_PYX_VERBOSITY_LEVEL=500");
    expectPassed(r);
    EXPECT_EQ(count(r.output, "ended by the engine"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "Fatal: sim_exec_check: the core melted"), 1u) << r.output;
    // the handler names itself as the plain stop does
    EXPECT_EQ(count(r.output, "simExecPortStop()"), 1u) << r.output;
}

// stepCycle is not supported whatever the state; getExecMode follows the
// host's running state.
TEST(SimExecOnKernel, StepCycleAndExecMode)
{
    const pyxtest::CommandResult r = runCheck("exec");
    expectPassed(r);
    EXPECT_EQ(count(r.output, "ended by the host"), 1u) << r.output;
}

// Loads, parameters and ports through pyx_evs_base reach the wrapper and the
// platform; before the connect step find_vq_port gives the null port.
TEST(EvsBaseOnKernel, ForwardingMembers)
{
    const pyxtest::CommandResult r = runCheck("evs-base");
    expectPassed(r);
    EXPECT_EQ(count(r.output, "ended by the engine"), 1u) << r.output;
}

} // namespace

namespace {

pyxtest::CommandResult signalRun(const std::string& mode, const std::string& options)
{
    return pyxtest::runCommand("/usr/bin/python3 '" + std::string(PYX_TEST_SOURCE_DIR) +
                                   "/tests/Framework/Engine/signal_text_driver.py' " + mode + " '" +
                                   PYX_SIM_EXEC_CHECK + "' signals '" + programs + "' " + options,
                               true);
}

// The first SIGINT prints the stopping text and ends the run; a second one
// prints the terminating text with the signal's number and ends the process
// by SIGINT. With the quiet option neither text is printed and the process
// still ends by SIGINT.
TEST(StopSignals, SecondSignalTextAndQuietSuppression)
{
    struct Case {
        const char* mode;
        const char* options;
        bool texts;
    } cases[] = {{"once", "", true}, {"twice", "", true}, {"once", "-q", false}, {"twice", "--quiet", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.options);
        const pyxtest::CommandResult r = signalRun(c.mode, c.options);
        EXPECT_EQ(r.status, 0) << r.output;
        // 2 is SIGINT: ended by it
        EXPECT_EQ(count(r.output, "\n--- returncode=-2 ended=yes\n"), 1u) << r.output;
        EXPECT_EQ(count(r.output, "\nStopping simulation...\n\n"), c.texts ? 1u : 0u) << r.output;
        const bool second = std::string(c.mode) == "twice";
        EXPECT_EQ(count(r.output, "\nSimulation received signal 2\nTerminating simulation...\n\n"),
                  second && c.texts ? 1u : 0u)
            << r.output;
        // the stop ended the run; after one signal the host returned normally
        EXPECT_EQ(count(r.output, "run ended\n"), 1u) << r.output;
        EXPECT_EQ(count(r.output, "no second signal"), second ? 0u : 1u) << r.output;
        // After one signal and a normal return the engine is destroyed
        // before the process ends by the signal.
        if (!second) {
            const size_t returned = r.output.find("no second signal");
            const size_t destroyed = r.output.find("destructSimulationEngine()");
            EXPECT_TRUE(returned != std::string::npos && destroyed != std::string::npos && destroyed > returned)
                << r.output;
        }
        EXPECT_EQ(count(r.output, "Sanitizer"), 0u) << r.output;
        EXPECT_EQ(count(r.output, "runtime error"), 0u) << r.output;
    }
}

} // namespace
