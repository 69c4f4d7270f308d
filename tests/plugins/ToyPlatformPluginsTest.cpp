// The built-in plug-ins on the sample platform and the real kernel
// (toy_plugin_host): CPI timing against the independent interpreter's
// instruction counts, the unpredictable-behaviour messages of the core's
// unaligned register branches, and a message trace instance made by the
// host with its own file, filters and exit switch.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef PYX_TOY_PLUGIN_HOST
namespace {

namespace fs = std::filesystem;

const std::string programs = PYX_TOY_PROGRAMS;
const std::string peers = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers";

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

pyxtest::CommandResult host(const std::string& env, const std::string& args, bool stderrToo = false)
{
    return pyxtest::runCommand(env + " " + quoted(PYX_TOY_PLUGIN_HOST) + " " + args, stderrToo);
}

std::vector<std::string> linesWith(const std::string& text, const std::string& start)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, start.size(), start) == 0)
            out.push_back(line);
    return out;
}

// What a Python script derives from the interpreter: the core's JSON line
// with the cycle count from the program's instruction counts and the CPI
// file's classes (ADDI 2, the two branch opcodes 3, anything else 1).
std::string predictedCoreLine(const std::string& name)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "/usr/bin/python3 " + quoted(peers + "/toy4.py") + " " + quoted(program(name)) +
        " --inst-lines 0 | /usr/bin/python3 -c 'import json,sys\n"
        "d=json.load(sys.stdin)\n"
        "ops=[int(l.split()[3],16) for l in d[\"inst\"]]\n"
        "cyc=sum(2 if o==1 else 3 if o in (2,3) else 1 for o in ops)\n"
        "print(\"{\\\"core\\\": \\\"top.core0\\\", \\\"count\\\": %d, \\\"cycles\\\": %d, \\\"cpi\\\": 1\" % "
        "(d[\"count\"], cyc), end=\"\")'");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
}

// The branch PCs and targets of the interpreter's unaligned branches, first
// occurrence of each PC only, as the core's warning and its supplemental.
std::vector<std::string> predictedWarnings(const std::string& name)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "/usr/bin/python3 " + quoted(peers + "/toy4.py") + " " + quoted(program(name)) +
        " | /usr/bin/python3 -c 'import json,sys\n"
        "seen=set()\n"
        "for pc,t in json.load(sys.stdin)[\"unaligned\"]:\n"
        "    if pc in seen: continue\n"
        "    seen.add(pc)\n"
        "    print(\"Warning: UnalignedBranch: Branch at 0x%016x to unaligned address 0x%016x\" % (pc, t))\n"
        "    print(\"    The core continues at 0x%016x\" % (t & ~3))'");
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

struct CpiFile {
    fs::path path = fs::temp_directory_path() / ("toy-plugins-" + std::to_string(getpid()) + ".cpi");
    CpiFile()
    {
        std::ofstream(path) << "DefineCpuType ToyType ISets=H32\n"
                               "DefineClass ADDI Mask=0xFF000000 Value=0x01000000 ISet=H32\n"
                               "DefineClass B Mask=0xFE000000 Value=0x02000000 ISet=H32\n"
                               "DefineCpi ADDI ISet=H32 CpuType=ToyType Cpi=2\n"
                               "DefineCpi B ISet=H32 CpuType=ToyType Cpi=3\n";
    }
    ~CpiFile() { fs::remove(path); }
};

TEST(ToyPlatformPlugins, CycleCountIsTheSumOfTheInstructionsCpi)
{
    CpiFile cpi;
    for (const char* name : {"unaligned", "hello", "watch"}) {
        SCOPED_TRACE(name);
        const pyxtest::CommandResult r =
            host("KV_PLUGINS=" + quoted("|cpi_file=" + cpi.path.string() + "|CPIPerClass=<<internal><CPIPerClass>>"),
                 quoted(program(name)));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(predictedCoreLine(name)), std::string::npos) << r.output;
        EXPECT_EQ(linesWith(r.output, "CPIPerClassPlugin:"),
                  (std::vector<std::string>{
                      "CPIPerClassPlugin: constructed - CPI file loaded correctly",
                      "CPIPerClassPlugin: create() returns a interface",
                      "CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"top.core0\" of "
                      "Type:\"ToyType\"",
                      "CPIPerClassPlugin: destructed"}));
    }
    // without the plug-in a cycle is an instruction
    const pyxtest::CommandResult bare = host("", quoted(program("hello")));
    EXPECT_NE(bare.output.find("\"count\": 4, \"cycles\": 4, \"cpi\": 0,"), std::string::npos) << bare.output;
}

TEST(ToyPlatformPlugins, InstructionPrefetchHandlerServesEveryCore)
{
    const pyxtest::CommandResult r = host("KV_PLUGINS=" + quoted("InstPrefetch=<<internal><InstPrefetch>>"),
                                          quoted(program("hello")) + " --cores 2");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<std::string> cores = linesWith(r.output, "{\"core\": ");
    ASSERT_EQ(cores.size(), 2u) << r.output;
    for (const std::string& line : cores) {
        // four instructions in one 64-byte line: the window asked for the
        // lines ahead of it
        EXPECT_NE(line.find("\"fetch\": 1"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"prefetches\": 0,"), std::string::npos) << line;
    }
}

// Once per branch PC, the supplemental indented by four blanks, nothing of
// the Why source; the same run without "enable" prints none of it.
TEST(ToyPlatformPlugins, UnpredictableBranchesPrintOncePerPcWhenEnabled)
{
    const std::vector<std::string> want = predictedWarnings("unaligned");
    ASSERT_EQ(want.size(), 4u);
    const pyxtest::CommandResult on = host("", quoted(program("unaligned")) + " --unpred");
    ASSERT_EQ(on.status, 0) << on.output;
    std::vector<std::string> got = linesWith(on.output, "Warning: ");
    std::vector<std::string> more = linesWith(on.output, "    ");
    ASSERT_EQ(got.size(), 2u) << on.output;
    ASSERT_EQ(more.size(), 2u) << on.output;
    EXPECT_EQ((std::vector<std::string>{got[0], more[0], got[1], more[1]}), want);
    EXPECT_EQ(on.output.find("Why"), std::string::npos) << on.output;

    const pyxtest::CommandResult off = host("", quoted(program("unaligned")));
    ASSERT_EQ(off.status, 0) << off.output;
    EXPECT_EQ(off.output.find("UnalignedBranch"), std::string::npos) << off.output;
}

struct TraceCase {
    const char* what;
    const char* program;
    int cores;
    const char* filterTags;
    const char* suppressSources;
    std::vector<std::string> lines;
};

// A message trace instance made by the host (categories "Why" suppressed,
// the parameter's default): the trace file holds exactly these lines.
TEST(ToyPlatformPlugins, MessageTraceInstanceWritesItsFileByItsFilters)
{
    auto warn = [](const std::string& component, const char* pc, const char* target) {
        return "Warning: " + component + "UnalignedBranch: Branch at 0x00000000000000" + pc +
            " to unaligned address 0x00000000000000" + target;
    };
    const std::string more0 = "    The core continues at 0x0000000000000010";
    const std::string more1 = "    The core continues at 0x000000000000001c";
    // the source without tags that every core has
    const std::string exit0 = "Error: exit_code: the core halted with its exit code EXITCODE=0x00000000 "
                              "KIND=\"HALT\" REASON=\"HALT instruction\"";
    const std::vector<std::string> one = {warn("", "0c", "11"), more0, warn("", "18", "1e"), more1};
    std::vector<std::string> all = one;
    all.push_back(exit0);
    const TraceCase cases[] = {
        {"one core, every tag", "unaligned", 1, "", "", all},
        {"tags read in upper case", "unaligned", 1, "unpredictable imp_def", "", one},
        {"the second core suppressed by a ? pattern", "unaligned", 2, "UNPREDICTABLE", "top.cor?1", one},
        {"two cores: each line names its core",
         "unaligned",
         2,
         "UNPREDICTABLE",
         "",
         {warn("core0.", "0c", "11"), more0, warn("core0.", "18", "1e"), more1, warn("core1.", "0c", "11"), more0,
          warn("core1.", "18", "1e"), more1}},
        {"supplementals suppressed by event",
         "unaligned",
         1,
         "UNPREDICTABLE",
         "*.UnalignedBranch#1",
         {warn("", "0c", "11"), warn("", "18", "1e")}},
        {"implementation-defined only", "unaligned", 1, "IMP_DEF", "", {}},
        {"the invalid word's halt",
         "invalid",
         1,
         "IMP_DEF",
         "",
         {"Info: ImpDefHalt: The core stopped at 0x0000000000000004 on word 0x55000000 with exit code 255"}},
        {"every component suppressed", "unaligned", 1, "", "top.core?", {}},
    };
    const fs::path file = fs::temp_directory_path() / ("toy-archmsg-" + std::to_string(getpid()) + ".txt");
    for (const TraceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const pyxtest::CommandResult r =
            host("",
                 quoted(program(c.program)) + " --cores " + std::to_string(c.cores) + " --archmsg " +
                     quoted(file.string()) + " " + quoted(c.filterTags) + " " + quoted(c.suppressSources) + " 0");
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("MISMATCH"), std::string::npos) << r.output;
        std::ifstream in(file);
        std::vector<std::string> got;
        for (std::string line; std::getline(in, line);)
            got.push_back(line);
        EXPECT_EQ(got, c.lines);
    }
    fs::remove(file);
}

// "exit_on_first_output" ends the process with status 1 after the first
// message is written; nothing of the run's end follows.
TEST(ToyPlatformPlugins, ExitOnFirstOutputEndsTheProcessWithStatusOne)
{
    const fs::path file = fs::temp_directory_path() / ("toy-archmsg-exit-" + std::to_string(getpid()) + ".txt");
    // the process ends mid-run: what it still held is not a leak
    const pyxtest::CommandResult r =
        host("ASAN_OPTIONS=detect_leaks=0",
             quoted(program("unaligned")) + " --archmsg " + quoted(file.string()) + " '' '' 1");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.find("{\"core\""), std::string::npos) << r.output;
    std::ifstream in(file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "Warning: UnalignedBranch: Branch at 0x000000000000000c to unaligned address 0x0000000000000011\n");
    fs::remove(file);
}

} // namespace
#endif
