// Debug support and the engine checkpoint on the real kernel with the sample
// platform (debug_support_check): call logs, the callback objects' output,
// the start step under debug support, an in-process debugger and a
// checkpoint carried into a new process.
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;
using pyxtest::shellQuote;

// Runs the debug-support host program in child processes and judges it from outside, by exit
// status, printed output and the files it leaves. Each case makes its own scratch directory, runs
// the host in it through one shell helper and looks for fixed texts or JSON lines in the output.
// Files from one step feed a later one: call logs go to xmllint and grep, an assembled program
// goes to the host, and a saved checkpoint goes to new processes.
const std::string programs = PYX_TOY_PROGRAMS;

// Runs the host in dir with the environment assignments env ("A=1 B=2").
pyxtest::CommandResult host(const std::string& dir, const std::string& env, const std::string& args)
{
    // Only dir and the host's path are quoted here; env and args reach the shell as they are, so
    // callers quote paths themselves. A failed cd keeps the host from starting.
    return pyxtest::runCommand(
        "cd " + shellQuote(dir) + " && env " + env + " " + shellQuote(PYX_DEBUG_SUPPORT_CHECK) + " " + args, true);
}

std::string program(const std::string& name) { return shellQuote(programs + "/" + name + ".elf"); }

std::string scratch()
{
    char pattern[] = "/tmp/pyx-debug-kernel-XXXXXX";
    const char* d = mkdtemp(pattern);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value; the fallback
    // path then makes the cd in host fail.
    EXPECT_NE(d, nullptr);
    return d ? d : "/nonexistent";
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Goes on behind each match, so overlapping ones are not counted: "aa" is found twice in
    // "aaaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string pidOf(const std::string& output)
{
    std::smatch m;
    // Output with {"pid": 123, gives "123", taken from the first such place; without one the
    // result is empty.
    return std::regex_search(output, m, std::regex("\\{\"pid\": ([0-9]+),")) ? m[1].str() : "";
}

} // namespace

TEST(DebugSupportOnTheKernel, EachCoreGetsAWellFormedCallLogAndTrapTextGoesThroughItsCallback)
{
    const std::string dir = scratch();
    pyxtest::CommandResult r = host(dir, "VQ_ENABLE_XOBA_LOG=1", "run " + program("hello"));
    EXPECT_EQ(r.status, 0) << r.output;
    // core0 runs the program
    EXPECT_EQ(count(r.output, "Hello from the toy core\n"), 1u) << r.output;
    const std::string pid = pidOf(r.output);
    // Fatal, because the log names below are built from the pid.
    ASSERT_FALSE(pid.empty()) << r.output;
    for (const char* core : {"ToyTop.core0", "ToyTop.core1"}) {
        const std::string log = dir + "/XOBAlog-" + core + "-" + pid + ".xml";
        ASSERT_TRUE(fs::exists(log)) << log;
        pyxtest::CommandResult x = pyxtest::runCommand("xmllint --noout " + shellQuote(log), true);
        EXPECT_EQ(x.status, 0) << x.output;
        // the trap's text reached the engine's callback object through the log
        pyxtest::CommandResult g = pyxtest::runCommand("grep -c 'Hello from the toy core' " + shellQuote(log));
        // grep -c prints 0 but exits with 1 when no line matches, so the printed count is compared
        // and not the status.
        EXPECT_EQ(g.output, std::string(core) == "ToyTop.core0" ? "1\n" : "0\n") << log;
    }
    fs::remove_all(dir);
}

TEST(DebugSupportOnTheKernel, CoreWarningAtItsTrapReachesStandardOutputThroughTheCallback)
{
    // A trap text longer than the core writes: it warns through its callbacks.
    const std::string dir = scratch();
    {
        // The enclosing block closes the stream, so the source is fully written before the
        // assembler reads it.
        std::ofstream src(dir + "/long.s");
        // msg has to land at 0x10, the address in the expected warning, so changing the
        // instructions ahead of it can change that text.
        src << "        addi r0, r3, msg\n        trap 1\n        addi r0, r3, 0\n        halt\n"
            << "msg:    .asciz \"" << std::string(5000, 'x') << "\"\n";
    }
    pyxtest::CommandResult as = pyxtest::runCommand(
        "/usr/bin/python3 " + shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/examples/toy/toyasm.py") + " " +
            shellQuote(dir + "/long.s") + " " + shellQuote(dir + "/long.elf"),
        true);
    ASSERT_EQ(as.status, 0) << as.output;
    pyxtest::CommandResult r = host(dir, "", "run " + shellQuote(dir + "/long.elf"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, std::string(4096, 'x') + "Warning: semihosting text at 0x10 cut after 4096 bytes\n"), 1u)
        << r.output;
    // A run of 4097 would also satisfy the match above, since it contains that text; this check
    // rules out the extra character.
    EXPECT_EQ(count(r.output, std::string(4097, 'x')), 0u);
    fs::remove_all(dir);
}

TEST(DebugSupportOnTheKernel, DebugSupportWithoutRunKeepsTheCoresStillUntilAsked)
{
    // Both patterns read the same JSON line: held cores must show exactly 0 instructions, started
    // ones a count that begins with 1 to 9, so at least 1.
    struct Case {
        const char* mode;
        std::regex seen;
    } cases[] = {{"nostart", std::regex("\\{\"instructions\": 0, \"running\": 0\\}")},
                 {"debugrun", std::regex("\\{\"instructions\": [1-9][0-9]*, \"running\": 1\\}")}};
    const std::string dir = scratch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case asks for its own range. The host gets the first port and the distance to the
        // last, so 7000 to 7010 would be passed as "7000 10".
        const pyxtest::LoopbackPortRange xoba = pyxtest::freeLoopbackPortRange();
        pyxtest::CommandResult r = host(dir, "",
                                        std::string(c.mode) + " " + program("spin") + " " + std::to_string(xoba.first) +
                                            " " + std::to_string(xoba.last - xoba.first));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, c.seen)) << r.output;
        EXPECT_EQ(count(r.output, "XOBA Debug Server started for Haldor Models..."), 1u) << r.output;
    }
    fs::remove_all(dir);
}

TEST(DebugSupportOnTheKernel, InProcessDebuggerListsGetsAndReleasesTheTargets)
{
    const std::string dir = scratch();
    pyxtest::CommandResult r = host(dir, "", "broker " + program("spin"));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    // Matching the whole line ties id, instance and target together for each core.
    EXPECT_NE(r.output.find("{\"id\": 0, \"instance\": \"ToyTop.core0\", \"target\": \"toy4\", \"matches\": 1}"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("{\"id\": 1, \"instance\": \"ToyTop.core1\", \"target\": \"toy4\", \"matches\": 1}"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(count(r.output, "Warning: ToyTop.core0 asks for attention\n"), 1u) << r.output;
    EXPECT_NE(r.output.find("\"stopped\": 1}"), std::string::npos) << r.output;
    fs::remove_all(dir);
}

TEST(DebugSupportOnTheKernel, SavedQuantumIsRestoredInANewProcessAndAFileWithoutItIsRefused)
{
    const std::string dir = scratch();
    const std::string cp = dir + "/cp";
    fs::create_directory(cp);
    // The three host runs share this directory: one saves, the next restores the file as saved,
    // the last restores it after the edit. Their order matters.
    pyxtest::CommandResult saved = host(dir, "", "save " + shellQuote(cp) + " " + program("exit"));
    EXPECT_EQ(saved.status, 0) << saved.output;
    const std::string root = cp + "/SIMULATIONENGINE-root";
    pyxtest::CommandResult py = pyxtest::runCommand(
        "/usr/bin/python3 -c " +
            shellQuote("import json, sys\n"
                       "d = json.load(open(sys.argv[1]))\n"
                       "assert d['component'] == 'pyx::SimulationEngine' and d['version'] == [11, 24, 13]\n"
                       "assert d['preconditions'] == {}\n"
                       "(s,) = d['pyx::Scheduler']\n"
                       "assert sorted(s) == ['current_simulated_time', 'global_quantum', 'min_sync_latency'], s\n"
                       "assert s['global_quantum'] == 7000000, s\n"
                       "assert s['current_simulated_time'] > 0, s\n"
                       "print('ok')\n") +
            " " + shellQuote(root),
        true);
    // A failed assertion ends the script before its print, so this comparison covers all its
    // checks. Unpacking into (s,) also demands exactly one scheduler entry.
    EXPECT_EQ(py.output, "ok\n");

    // the restoring process asks for 1 us itself
    pyxtest::CommandResult restored = host(dir, "", "restore " + shellQuote(cp) + " " + program("exit"));
    EXPECT_EQ(restored.status, 0) << restored.output;
    // 7000000 ps is the saved 7 us. The process's own 1 us would show as 1000000, so this proves
    // that the value came from the checkpoint.
    EXPECT_NE(restored.output.find("\"quantum_ps\": 7000000,"), std::string::npos) << restored.output;
    EXPECT_EQ(restored.output.find("did not restore correctly"), std::string::npos) << restored.output;

    // Removes one key in place. The JSON is loaded before the file is opened for writing, because
    // that opening truncates it.
    pyxtest::CommandResult edit = pyxtest::runCommand("/usr/bin/python3 -c " +
                                                          shellQuote("import json, sys\n"
                                                                     "d = json.load(open(sys.argv[1]))\n"
                                                                     "del d['pyx::Scheduler'][0]['global_quantum']\n"
                                                                     "open(sys.argv[1], 'w').write(json.dumps(d))\n") +
                                                          " " + shellQuote(root),
                                                      true);
    EXPECT_EQ(edit.status, 0) << edit.output;
    pyxtest::CommandResult refused = host(dir, "", "restore " + shellQuote(cp) + " " + program("exit"));
    EXPECT_EQ(count(refused.output, "Simulation engine checkpoint did not restore correctly.\n"), 1u) << refused.output;
    // After the refusal the process still has the 1 us it asked for itself.
    EXPECT_NE(refused.output.find("\"quantum_ps\": 1000000,"), std::string::npos) << refused.output;
    fs::remove_all(dir);
}
