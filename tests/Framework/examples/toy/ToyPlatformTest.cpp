// End-to-end runs of the sample platform under the SystemC host, as child
// processes, checked against an independent interpreter of its instruction
// set and against binutils.
#include "Framework/Engine/JsonLineNumbers.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string platform = PYX_TOY_PLATFORM;
const std::string programs = PYX_TOY_PROGRAMS;
const std::string peers = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers";

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

pyxtest::CommandResult run(const std::string& cmd) { return pyxtest::runCommand(cmd, true); }

using enginetest::numbersOf;

// A command line, the exit status it ends with and texts its output holds.
struct StatusCase {
    std::string args;
    int status;
    std::vector<std::string> texts;
};

// Runs command with each case's arguments (standard error with the output).
void expectStatusAndTexts(const std::string& command, const std::vector<StatusCase>& cases)
{
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.args);
        const pyxtest::CommandResult r = run(command + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        for (const std::string& text : c.texts)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(ToyPlatform, RegistersCountAndTimeMatchTheIndependentInterpreter)
{
    for (const char* name : {"hello", "loop", "exit"}) {
        SCOPED_TRACE(name);
        const pyxtest::CommandResult ours = run("'" + platform + "' --summary '" + program(name) + "'");
        const pyxtest::CommandResult peer = run("/usr/bin/python3 '" + peers + "/toy4.py' '" + program(name) + "'");
        ASSERT_EQ(peer.status, 0) << peer.output;
        const auto core = numbersOf(ours.output, "{\"core\": \"top.core0\"");
        const auto ref = numbersOf(peer.output, "{");
        ASSERT_FALSE(core.empty()) << ours.output;
        for (const char* key : {"r0", "r1", "r2", "r3", "pc", "n", "z", "count", "exit_code"})
            EXPECT_EQ(core.at(key), ref.at(key)) << key;
        // the same state read through the core's XOBA registers, as a debugger does
        const auto target = numbersOf(ours.output, "{\"target\": \"top.core0\"");
        ASSERT_FALSE(target.empty()) << ours.output;
        EXPECT_EQ(target.at("regs_read"), 6);
        for (const char* key : {"r0", "r1", "r2", "r3", "pc"})
            EXPECT_EQ(target.at(std::string("x") + key), ref.at(key)) << key;
        EXPECT_EQ(target.at("xpsr"), (ref.at("n") << 31) | (ref.at("z") << 30));
        EXPECT_EQ(target.at("count"), ref.at("count"));
        // 100 MHz: 10 ns (10000 ps at SystemC's default resolution) per instruction
        EXPECT_EQ(core.at("halt_ps"), ref.at("time_ns") * 1000);
        EXPECT_EQ(ours.status, ref.at("exit_code"));
    }
}

TEST(ToyPlatform, HelloPrintsBannerAndGreetingAndExitsZero)
{
    const pyxtest::CommandResult r = run("'" + platform + "' '" + program("hello") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "Hello from the toy core\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "Orrery [11.24.13"), 1u) << r.output;
}

TEST(ToyPlatform, ImagesAreElfWithStartSymbol)
{
    for (const char* name : {"hello", "loop", "exit"}) {
        const pyxtest::CommandResult r = run("readelf -h -s '" + program(name) + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("ELF32"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Entry point address:               0x0"), std::string::npos) << r.output;
        EXPECT_TRUE(std::regex_search(r.output, std::regex("00000000 +0 FUNC +GLOBAL +DEFAULT +[0-9]+ _start")))
            << r.output;
    }
}

TEST(ToyPlatform, CoreThreadRunsOnTheSimulationThread)
{
    const pyxtest::CommandResult r = run("'" + platform + "' --summary '" + program("exit") + "'");
    EXPECT_NE(r.output.find("\"synchronous\": true"), std::string::npos) << r.output;
}

// Two platforms in one simulation: the engine's shared steps run once, the
// per-subsystem steps once each.
TEST(ToyPlatform, TwoModulesRunTheSharedStepsOnce)
{
    struct Case {
        const char* env;
        size_t banners;
    } cases[] = {{"", 1}, {"KV_PYX_DISABLE_BANNER=1 ", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        const pyxtest::CommandResult r = run(std::string("env KV_PYX_VERBOSITY_LEVEL=500 ") + c.env + "'" + platform +
                                             "' --tops 2 --summary '" + program("hello") + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        const std::string& o = r.output;
        EXPECT_EQ(count(o, "SimulationEngine: connect_begin()"), 1u) << o;
        // each module's end_of_elaboration calls init(); its body (first the
        // target manager's numbering, which reports the absent core3) runs once
        EXPECT_EQ(count(o, "SimulationEngine: init()\n"), 2u) << o;
        EXPECT_EQ(count(o, "init(): skipping 'top1.core3'"), 1u) << o;
        EXPECT_EQ(count(o, "SimulationEngine: xobaExecPortRun()"), 1u) << o; // the start
        EXPECT_EQ(count(o, "SimulationEngine: reset_impl("), 2u) << o;
        // end() is called by each unregistration and the release; its body
        // (first the shutdown handler) runs once
        EXPECT_GE(count(o, "SimulationEngine: end() (threadId="), 1u) << o;
        EXPECT_EQ(count(o, "SimulationEngine: simExecPortSimShutdown()"), 1u) << o;
        // the initialisation traces the banner text once at this verbosity
        EXPECT_EQ(count(o, "Orrery [11.24.13"), c.banners + 1) << o;
        EXPECT_EQ(count(o, "Hello from the toy core\n"), 2u) << o;
        EXPECT_EQ(count(o, "\"exit_code\": 0"), 2u) << o;
    }
}

TEST(ToyPlatform, DuplicateNameIsRefusedAndTheFirstStillRuns)
{
    const pyxtest::CommandResult r =
        run("'" + platform + "' --tops 2 --same-name --summary '" + program("hello") + "'");
    // the refusal is an error report: the run ends with the error exit
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("EVS already exists"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("'top'"), std::string::npos) << r.output;
    EXPECT_EQ(count(r.output, "Hello from the toy core\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "{\"core\": \"top.core0\""), 1u) << r.output;
}

TEST(ToyPlatform, SigintStopsTheRunAndEndsTheProcessBySigint)
{
    for (const char* mode : {"once", "twice", "quiet"}) {
        SCOPED_TRACE(mode);
        const pyxtest::CommandResult r =
            run("/usr/bin/python3 '" + std::string(PYX_TEST_SOURCE_DIR) +
                "/tests/Framework/examples/toy/sigint_driver.py' '" + platform + "' '" + program("spin") + "' " + mode);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("ok"), std::string::npos) << r.output;
    }
}

// A debugger's view through the engine: the targets the factory described,
// numbered by the target manager, each answering on its own XOBA interface.
TEST(ToyPlatform, CoresAreDebugTargetsOfTheEngine)
{
    const pyxtest::CommandResult r = run("'" + platform + "' --cores 2 --summary '" + program("hello") + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto t0 = numbersOf(r.output, "{\"target\": \"top.core0\"");
    const auto t1 = numbersOf(r.output, "{\"target\": \"top.core1\"");
    ASSERT_FALSE(t0.empty() || t1.empty()) << r.output;
    EXPECT_EQ(t0.at("id"), 0);
    EXPECT_EQ(t1.at("id"), 1);
    EXPECT_EQ(t0.at("count"), numbersOf(r.output, "{\"core\": \"top.core0\"").at("count"));
    EXPECT_EQ(t0.at("pc"), numbersOf(r.output, "{\"core\": \"top.core0\"").at("pc"));
    // the first word as binutils extracts it from the image
    const pyxtest::CommandResult bin =
        run("t=$(mktemp) && objcopy -I elf32-little -O binary '" + program("hello") +
            "' \"$t\" && /usr/bin/python3 -c 'import sys,struct; print(struct.unpack(\"<I\", "
            "open(sys.argv[1], \"rb\").read(4))[0])' \"$t\"; rm -f \"$t\"");
    EXPECT_EQ(std::to_string(t0.at("word0")) + "\n", bin.output);
    // a load of a missing file fails with a reason (status 1: general error)
    EXPECT_EQ(t0.at("bad_load"), 1);
    EXPECT_NE(r.output.find("\"error_given\": true"), std::string::npos) << r.output;
}

#ifdef PYX_TOY_BARE
// Without a program the host ends before its kernel runs, and cleanly.
TEST(ToyBare, WithoutAProgramItPrintsItsUsageAndEndsCleanly)
{
    const char* given = std::getenv("ASAN_OPTIONS");
    const std::string asan =
        std::string(given ? given : "") + (given && *given ? ":" : "") + "detect_stack_use_after_return=1";
    const pyxtest::CommandResult r =
        run("env ASAN_OPTIONS=" + pyxtest::shellQuote(asan) + " " + pyxtest::shellQuote(PYX_TOY_BARE));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("toy_bare: no PROGRAM given\nusage: toy_bare [--cyclelimit N] PROGRAM\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
}

// The reference of the run-loop benchmark takes what its help lists, before
// or after the program, and nothing of the library's command line: the help
// names its options, a cycle limit stops the core after that many
// instructions, and what it cannot take is refused with its reason.
TEST(ToyBare, TakesWhatItsHelpSays)
{
    const std::string bare = "env SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1 " + pyxtest::shellQuote(PYX_TOY_BARE);
    const pyxtest::CommandResult help = run("timeout 60 " + bare + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("usage: toy_bare [--cyclelimit N] PROGRAM\n", 0), 0u) << help.output;
    std::vector<std::string> options;
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  -", 0) == 0)
            options.push_back(line.substr(0, line.find("  ", 2)));
    EXPECT_EQ(options, (std::vector<std::string>{"  --cyclelimit N", "  -h, --help"})) << help.output;

    const std::string spin = pyxtest::shellQuote(program("spin"));
    const std::string hello = pyxtest::shellQuote(program("hello"));
    const std::string stopped = "toy_bare: stopped after ";
    expectStatusAndTexts(
        "timeout 60 " + bare,
        {
            {spin + " --cyclelimit 1000", 0, {"count 1000 loop_ns 0\n", stopped + "1000 instructions (--cyclelimit)"}},
            {"--cyclelimit 1000 " + spin, 0, {"count 1000 loop_ns 0\n", stopped}},
            {"--cyclelimit=250 " + spin, 0, {"count 250 loop_ns 0\n", stopped}},
            {"-- " + spin + " --cyclelimit 1000", 2, {"toy_bare: one PROGRAM only"}},
            {hello + " --cyclelimit 0", 0, {"count 4 loop_ns "}},
            {hello + " --cyclelimit 100", 0, {"count 4 loop_ns "}},
            {pyxtest::shellQuote(program("exit")), 42, {"count "}},
            {spin + " --cyclelimit x", 2, {"toy_bare: --cyclelimit takes a number of instructions, not 'x'\n"}},
            {spin + " --cyclelimit -5", 2, {"toy_bare: --cyclelimit takes a number of instructions, not '-5'\n"}},
            {spin + " --cyclelimit 18446744073709551616",
             2,
             {"toy_bare: --cyclelimit takes a number of instructions, not '18446744073709551616'\n"}},
            {spin + " --cyclelimit", 2, {"toy_bare: --cyclelimit needs a number of instructions\n"}},
            {hello + " --stat", 2, {"toy_bare: unknown option '--stat'\nusage: toy_bare [--cyclelimit N] PROGRAM\n"}},
            {hello + " " + hello, 2, {"toy_bare: one PROGRAM only"}},
        });
}
#endif

// What the run could not do ends it with the error exit, even when core0's
// program ends with 0: a listing that could not be opened or written (a full
// disk), a checkpoint that was not saved, a Tarvo server that did not start,
// an application that did not load.
TEST(ToyPlatform, FailuresTheRunReportsEndItWithTheErrorExit)
{
    char scratch[] = "/tmp/pyx-toy-status-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    // a directory where the engine's checkpoint file must go
    std::filesystem::create_directories(dir + "/save/SIMULATIONENGINE-root");
    // a file that is no image
    std::ofstream(dir + "/text.elf") << "not an image\n";
    // a port that is taken
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    const std::string hello = pyxtest::shellQuote(program("hello"));
    expectStatusAndTexts(
        pyxtest::shellQuote(platform),
        {
            {hello, 0, {"Hello from the toy core"}},
            {"--list-instances -o /dev/full " + hello, 1, {"Failed to write output stream /dev/full"}},
            {"--list-instances -o " + dir + "/no/such/dir/list.txt " + hello, 1, {"Failed to open output stream"}},
            {"--save " + dir + "/save " + hello, 1, {"Simulation engine checkpoint did not save correctly."}},
            // the message names the port and the system's reason
            {"--tarvo-server --tarvo-port " + port + " -R " + hello,
             1,
             {"Starting Tarvo TCP server failed: Error starting TCP server: cannot listen on 127.0.0.1 port " + port +
              ": Address already in use."}},
            // core0's program ends with 0, core1's image did not load: named so
            {"--cores 2 -a top.core0=" + hello + " -a top.core1=" + dir + "/text.elf",
             1,
             {"Warning: load application failed: '" + dir + "/text.elf' (instance 'top.core1')",
              "toy_platform: top.core1: application not loaded (see the warning above): it halted at its start with "
              "exit code 255\n"}},
        });
    close(taken);
    std::filesystem::remove_all(dir);
}

// What the sample refuses or cannot do, it says: a usage refusal names its
// reason (status 2), the help says where an APPLICATION goes, a core given no
// program is named, and a restore from a directory without a checkpoint says
// so before the failures of the objects.
TEST(ToyPlatform, RefusalsAndCoresWithoutAProgramSayWhy)
{
    char scratch[] = "/tmp/pyx-toy-say-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    const std::string hello = pyxtest::shellQuote(program("hello"));
    const std::string usage = "usage: toy_platform [--cores N] [--tops N] [--same-name] [--summary] [OPTION]...";
    const struct {
        std::string args;
        int status;
        std::vector<std::string> texts; // in this order
        std::string absent;
    } cases[] = {
        {"--cores 5 " + hello, 2, {"toy_platform: --cores takes a number from 1 to 4, not '5'\n", usage}, "Hello"},
        {"--tops 0 " + hello, 2, {"toy_platform: --tops takes a number from 1 to 4, not '0'\n", usage}, "Hello"},
        {"--cores", 2, {"toy_platform: --cores needs a number from 1 to 4\n", usage}, "Hello"},
        {"--cores 2x " + hello, 2, {"toy_platform: --cores takes a number from 1 to 4, not '2x'\n", usage}, "Hello"},
        {"--tops ' 1' " + hello, 2, {"toy_platform: --tops takes a number from 1 to 4, not ' 1'\n", usage}, "Hello"},
        {"--help",
         0,
         {"An APPLICATION (or -a FILE) is loaded into the first core of each platform",
          "A core given no program,\nor whose application did not load, halts at its start with exit code 255"},
         "every core"},
        {"--cores 2 -a top.core0=" + hello,
         0,
         {"Hello from the toy core",
          "toy_platform: top.core1 was given no program (-a top.core1=FILE gives it one): it halted at its first "
          "instruction with exit code 255\n"},
         "top.core0 was given no program"},
        {"--cores 2 -a top.core0=" + hello + " -a top.core1=" + hello,
         0,
         {"Hello from the toy core"},
         "was given no program"},
        {"-r " + dir + " " + hello,
         1,
         {dir +
              " holds no checkpoint (no record of its saves, CHECKPOINT.json, and no streams): there is nothing "
              "to restore",
          "restore command failed"},
         "restored unchecked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const pyxtest::CommandResult r = run(pyxtest::shellQuote(platform) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.output;
        size_t at = 0;
        for (const std::string& text : c.texts) {
            const size_t found = r.output.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << r.output;
            at = found == std::string::npos ? at : found + text.size();
        }
        EXPECT_EQ(r.output.find(c.absent), std::string::npos) << r.output;
    }
    std::filesystem::remove_all(dir);
}

// Image data the core's memory cannot hold is not dropped without a word:
// the load fails with the addresses, the core runs nothing of it, the
// platform names the core whose application did not load (not as one given
// no program), and the run ends with the core's 255 (after core0's own
// program, with the error exit: FailuresTheRunReportsEndItWithTheErrorExit).
// A run restored from the save of such a run, with an application that
// loads, does not name the core so. The images are made by binutils:
// hello's code wrapped as an object, then placed by a linker script.
TEST(ToyPlatform, ImageDataOutsideMemoryFailsTheLoad)
{
    char scratch[] = "/tmp/pyx-toy-image-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    const std::string d = pyxtest::shellQuote(dir);
    const pyxtest::CommandResult wrapped =
        run("cd " + d + " && objcopy -I elf32-little -O binary -j .text " + pyxtest::shellQuote(program("hello")) +
            " code.bin && printf ABCDEFGHIJKLMNOP > extra.bin && ld -r -b binary -o code.o code.bin && "
            "ld -r -b binary -o extra.o extra.bin");
    ASSERT_EQ(wrapped.status, 0) << wrapped.output;
    const std::string notLoaded = "toy_platform: top.core0: application not loaded (see the warning above): it "
                                  "halted at its start with exit code 255\n";
    const struct {
        const char* name;
        const char* text;
        const char* extra; // a second section, or none
        int status;
        std::string message;
    } cases[] = {
        {"inside", "0", "", 0, "Hello from the toy core"},
        {"text-beyond", "0x20000", "", 255, "image data at 0x20000-0x2002b (44 bytes) lies outside the core's memory"},
        {"text-across-the-end", "0xFFF0", "", 255,
         "image data at 0x10000-0x1001b (28 bytes) lies outside the core's memory (0x0-0xffff)"},
        {"data-beyond", "0", ".extra 0x20000 : { extra.o(.data) }", 255,
         "image data at 0x20000-0x2000f (16 bytes) lies outside the core's memory"},
        {"data-high", "0", ".extra 0xFFFFFF00 : { extra.o(.data) }", 255,
         "image data at 0xffffff00-0xffffff0f (16 bytes) lies outside the core's memory"},
        {"data-across-the-end", "0", ".extra 0xFFF8 : { extra.o(.data) }", 255,
         "image data at 0x10000-0x10007 (8 bytes) lies outside the core's memory (0x0-0xffff)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = dir + "/" + c.name + ".ld";
        {
            std::ofstream out(script);
            out << "SECTIONS {\n  .text " << c.text << " : { code.o(.data) }\n  " << c.extra
                << "\n  /DISCARD/ : { *(*) }\n}\n";
        }
        const std::string image = dir + "/" + c.name + ".elf";
        const pyxtest::CommandResult linked =
            run("cd " + d + " && ld --oformat elf32-little -e " + c.text + " -T " + pyxtest::shellQuote(script) +
                " -o " + pyxtest::shellQuote(image) + " code.o extra.o && readelf -S " + pyxtest::shellQuote(image));
        ASSERT_EQ(linked.status, 0) << linked.output;
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(quiet ? "-q" : "");
            const pyxtest::CommandResult r =
                run(pyxtest::shellQuote(platform) + (quiet ? " -q" : "") + " --summary " + pyxtest::shellQuote(image));
            EXPECT_EQ(r.status, c.status) << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
            if (c.status == 0) {
                EXPECT_EQ(r.output.find("application not loaded"), std::string::npos) << r.output;
                continue;
            }
            const size_t warning =
                r.output.find("Warning: load application failed: '" + image + "' (instance 'top.core0')");
            EXPECT_NE(warning, std::string::npos) << r.output;
            // the platform's own word follows the loader's warning
            const size_t line = r.output.find(notLoaded);
            EXPECT_NE(line, std::string::npos) << r.output;
            EXPECT_GT(line, warning) << r.output;
            EXPECT_EQ(r.output.find("was given no program"), std::string::npos) << r.output;
            // nothing of the image ran
            EXPECT_EQ(numbersOf(r.output, "{\"core\": \"top.core0\"").at("count"), 0) << r.output;
        }
        if (c.status == 0)
            continue;
        // Saved halted so, and restored in a run whose application loads:
        // the core is halted by the checkpoint, its image did load.
        const std::string saved = dir + "/" + c.name + ".ckpt";
        std::filesystem::create_directories(saved);
        const pyxtest::CommandResult save =
            run(pyxtest::shellQuote(platform) + " -q --save " + pyxtest::shellQuote(saved) + " " +
                pyxtest::shellQuote(image));
        EXPECT_NE(save.output.find(notLoaded), std::string::npos) << save.output;
        const pyxtest::CommandResult restored =
            run(pyxtest::shellQuote(platform) + " -q --summary --restore " + pyxtest::shellQuote(saved) + " " +
                pyxtest::shellQuote(program("hello")));
        EXPECT_EQ(restored.status, 255) << restored.output;
        EXPECT_EQ(restored.output.find("did not restore"), std::string::npos) << restored.output;
        EXPECT_EQ(restored.output.find("Warning: load application failed"), std::string::npos) << restored.output;
        EXPECT_EQ(restored.output.find("application not loaded"), std::string::npos) << restored.output;
        EXPECT_EQ(numbersOf(restored.output, "{\"core\": \"top.core0\"").at("count"), 0) << restored.output;
    }
    std::filesystem::remove_all(dir);
}
