// The engine's plug-ins, parameters, parameter files and exit codes on the
// real kernel with the sample platform (child processes of
// hosts/toy_param_host.cpp), and a trace plug-in built here from the public
// headers alone (hosts/count_plugin.cpp).
#include "Framework/Engine/EngineReport.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string host = PYX_TOY_PARAM_HOST;
const std::string programs = PYX_TOY_PROGRAMS;
// Root of the source tree, used to copy the public headers, to compile the plug-in and to find the
// independent interpreter.
const std::string source = PYX_TEST_SOURCE_DIR;

std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa". Callers often end the searched text with a newline, so that a longer value on the same
// line does not match.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The lines of text that begin with prefix.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // getline() drops the newline, so the returned lines can be compared with plain strings. A
    // line shorter than the prefix compares unequal and is left out.
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

// A directory of this process under the build tree, removed at the end.
struct Scratch {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    Scratch() : dir(fs::path(PYX_TEST_BINARY_DIR) / ("engine-params-" + std::to_string(getpid())))
    {
        fs::create_directories(dir);
    }
    ~Scratch()
    {
        // With an error code remove_all() reports a failed removal instead of throwing, which
        // inside a destructor would end the process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Replaces an earlier file of the same name. The temporary stream is closed at the end of its
    // statement, so the text is written out before the path is returned and a child process opens
    // it.
    std::string write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    fs::path dir;
};

// Created on first use and shared by the tests of this process; the directory is removed when
// static objects are destroyed at normal exit.
const Scratch& scratch()
{
    static const Scratch s;
    return s;
}

// The counting plug-in, compiled against a copy of interfaces/ only.
const std::string& countPlugin()
{
    // The lambda runs once per process, so the tests that need the plug-in share one compilation.
    // A failed compilation is recorded as a test failure, but the path is still returned.
    static const std::string path = [] {
        const fs::path include = scratch().dir / "include";
        fs::create_directories(include);
        // The include path given to the compiler holds just this copy, so a public header that
        // needs a project header from outside interfaces/ makes the compilation fail.
        fs::copy(fs::path(source) / "interfaces", include / "interfaces", fs::copy_options::recursive);
        const std::string out = (scratch().dir / "libcount.so").string();
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "g++ -std=c++17 -Wall -Wextra -Werror -O1 -shared -fPIC -fvisibility=hidden -I'" + include.string() +
                "' -o '" + out + "' '" + source + "/tests/Framework/Engine/hosts/count_plugin.cpp'",
            true);
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    }();
    return path;
}

// The variables in env go in front of the command, where the shell sets them for this one process.
// The arguments are pasted in as they are, so callers must put quotes around paths and around
// values with special characters.
pyxtest::CommandResult runHost(const std::string& args, const std::string& env = "")
{
    return pyxtest::runCommand(env + (env.empty() ? "" : " ") + "'" + host + "' " + args, true);
}

// The name before the equals sign becomes part of the parameter names, as in COUNT.counter.limit.
// The first call compiles the plug-in.
std::string withCounter() { return "KV_PLUGINS='counter=" + countPlugin() + "'"; }

// Instruction count of the independent interpreter.
long long peerCount(const std::string& name)
{
    // The result must stay in a named variable, since the match refers to positions inside
    // r.output. If no count is found the test is marked as failed and -1 is returned, which no
    // real instruction count equals.
    const pyxtest::CommandResult r =
        pyxtest::runCommand("/usr/bin/python3 '" + source + "/tests/peers/toy4.py' '" + program(name) + "'");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.output, m, std::regex("\"count\": ([0-9]+)"))) << r.output;
    return m.empty() ? -1 : std::stoll(m[1]);
}

// The exit status alone is not enough: undefined-behaviour reports, which contain "runtime error",
// by default let the program go on and end with status 0. The output is therefore searched as
// well.
void expectClean(const pyxtest::CommandResult& r)
{
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(count(r.output, "LeakSanitizer"), 0u) << r.output;
    EXPECT_EQ(count(r.output, "runtime error"), 0u) << r.output;
}

} // namespace

// The plug-in's three parameters show the three type codes in use: 3 for the integer, 2 for the
// flag and 1 for the text. A text default appears in the string column while its numeric default
// stays 0.
TEST(EnginePlugins, DeclaredParametersAppearWithTheirDefaults)
{
    const pyxtest::CommandResult r = runHost("--infos '" + program("exit") + "'", withCounter());
    expectClean(r);
    const std::vector<std::string> want = {
        "info COUNT.counter.limit type=3 runtime=0 default=5 string=''",
        "info COUNT.counter.verbose type=2 runtime=0 default=1 string=''",
        "info COUNT.counter.label type=1 runtime=0 default=0 string='plain'",
        "info TRACE.UnpredArchMsg.enable type=2 runtime=0 default=0 string=''",
    };
    for (const std::string& line : want)
        EXPECT_EQ(count(r.output, line + "\n"), 1u) << line << "\n" << r.output;
}

// Each value is checked where it takes effect, in the plug-in's own report, not just through the
// engine. "0x10" has to arrive as 16, and "abc" has to leave the declared default of 5 in place
// and give a warning.
TEST(EnginePlugins, ValuesSetBeforeConnectReachThePluginAndBadIntegersKeepTheDefault)
{
    struct Case {
        const char* sets;
        const char* plugin; // what the plug-in reports at release
        bool warning;
    } cases[] = {
        {"", "\"limit\": 5, \"verbose\": 1, \"label\": \"plain\"", false},
        {"--set COUNT.counter.limit=7 --set COUNT.counter.verbose=false --set COUNT.counter.label=fancy",
         "\"limit\": 7, \"verbose\": 0, \"label\": \"fancy\"", false},
        {"--set COUNT.counter.limit=0x10", "\"limit\": 16, \"verbose\": 1", false},
        {"--set COUNT.counter.limit=abc", "\"limit\": 5, \"verbose\": 1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sets);
        const pyxtest::CommandResult r =
            runHost(std::string(c.sets) + " --get COUNT.counter.limit '" + program("hello") + "'", withCounter());
        expectClean(r);
        // The expected text is just the beginning of the report, so a row may name fewer values
        // than the plug-in prints; the last two rows leave out the label.
        EXPECT_EQ(count(r.output, "{\"plugin\": \"COUNT.counter\", " + std::string(c.plugin)), 1u) << r.output;
        // The searched text contains 'abc', the one bad value in the table, so the other rows must
        // give a count of 0.
        EXPECT_EQ(count(r.output,
                        "Warning: parameter error: 'COUNT.counter.limit': invalid parameter value: 'abc', "
                        "default value will be used instead"),
                  c.warning ? 1u : 0u)
            << r.output;
    }
}

// The expected number comes from a separate interpreter run on the same program file, so a
// counting mistake in the engine cannot hide in the expectation.
TEST(EnginePlugins, CountsEveryInstructionOfTheIndependentInterpreter)
{
    for (const char* name : {"hello", "exit"}) {
        SCOPED_TRACE(name);
        const pyxtest::CommandResult r = runHost("'" + program(name) + "'", withCounter());
        expectClean(r);
        const std::string want = "\"count\": " + std::to_string(peerCount(name)) + ", \"sources\": 1}";
        EXPECT_EQ(count(r.output, want), 1u) << want << "\n" << r.output;
    }
}

TEST(EnginePlugins, RequestAfterLoadingIsRefusedAndLeavesTheListAlone)
{
    // The first step loads the plug-ins; the request after it is refused.
    const pyxtest::CommandResult r =
        runHost("--load-plugin early=/nonexistent/early.so --get COUNT.counter.limit --load-plugin "
                "late=/nonexistent/late.so '" +
                    program("exit") + "'",
                withCounter());
    const std::vector<std::string> lists = linesWith(r.output, "KV_PLUGINS=");
    // Stops the test here if a list is missing, because both elements are indexed below.
    ASSERT_EQ(lists.size(), 2u) << r.output;
    // Shows the order of the list before loading: the entry from the environment, then the
    // internal InstPrefetch, then the request. The closing quote proves that nothing follows.
    EXPECT_EQ(lists[0],
              "KV_PLUGINS='counter=" + countPlugin() +
                  ";InstPrefetch=<<internal><InstPrefetch>>;early=/nonexistent/early.so'");
    EXPECT_EQ(count(lists[1], "late"), 0u) << lists[1];
    // The internal UnpredArchMsg is absent from the first list and present in the second, so the
    // list did change in between, though not through the refused request.
    EXPECT_EQ(count(lists[1], "UnpredArchMsg=<<internal><UnpredArchMsg>>"), 1u) << lists[1];
    EXPECT_EQ(count(r.output,
                    "Warning: late=/nonexistent/late.so: plug-in not loaded: pyx_get_parameter() or "
                    "pyx_set_parameter() already called?"),
              1u)
        << r.output;
}

TEST(EnginePlugins, SpecificationsWithListSeparatorsAreRefused)
{
    for (const char* spec : {"a=/x.so;b=/y.so", "a=/x.so:b=/y.so"}) {
        const pyxtest::CommandResult r = runHost("--load-plugin '" + std::string(spec) + "' '" + program("exit") + "'");
        // The closing quote right after the internal entry proves that no part was taken over, not
        // even the valid-looking "a=/x.so" before the separator.
        EXPECT_EQ(count(r.output, "KV_PLUGINS='InstPrefetch=<<internal><InstPrefetch>>'"), 1u) << r.output;
        EXPECT_EQ(count(r.output, "must not be empty or hold ';' or ':'"), 1u) << r.output;
    }
}

TEST(EngineExitCodes, TwoCoresGiveTwoRecordsInEventOrder)
{
    // core0 runs the exit program (42), core1 has none and halts at its first word.
    const pyxtest::CommandResult r = runHost("--cores 2 '" + program("exit") + "'");
    expectClean(r);
    // Compares the records as one list, so their number and order count as well as their text: the
    // 42 of core0 has to come before the 255 of core1.
    const std::vector<std::string> records = linesWith(r.output, "{\"exitcode\"");
    const std::vector<std::string> want = {
        R"({"exitcode": 42, "component": "top.core0", "kind": "HALT", "reason": "HALT instruction"})",
        R"({"exitcode": 255, "component": "top.core1", "kind": "invalid", "reason": "invalid instruction"})",
    };
    EXPECT_EQ(records, want) << r.output;
}

TEST(EngineParameterFile, ReportsEveryBadLineWithItsNumberThenExitsWithStatusOne)
{
    const std::string file = scratch().write("bad.params",
                                             "# a comment line\n"
                                             "\n"
                                             "   # blanks and a comment\n"
                                             "no equals sign\n"
                                             "  = 5\n"
                                             "top.core0.id_text = \"quoted\" # trailing comment\n"
                                             "unknown.name = 1\n"
                                             "top.core0.clock_hz = lots\n"
                                             "top.core0.id_text =\n");
    const pyxtest::CommandResult r = runHost("--file '" + file + "' --list '" + program("exit") + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    const std::vector<std::string> errors = linesWith(r.output, "Error: config file error: ");
    const std::vector<std::string> want = {
        "Error: config file error: " + file + ":4: Missing '='",
        "Error: config file error: " + file + ":5: Missing lvalue",
        "Error: config file error: " + file + ":7: Could not set parameter 'unknown.name'",
        "Error: config file error: " + file + ":8: Could not set parameter 'top.core0.clock_hz'",
    };
    EXPECT_EQ(errors, want) << r.output;
    EXPECT_EQ(count(r.output, "Fatal: config file error: " + file + ": Error(s) occurred when reading"), 1u)
        << r.output;
    // nothing after the file: the process ended there
    EXPECT_EQ(count(r.output, "file " + file + " read"), 0u);
    EXPECT_EQ(count(r.output, "list "), 0u);
}

// The sample platform: a directory is no parameter file. The run ends
// before it starts, with the error status, instead of going on without the
// user's settings.
TEST(EngineParameterFile, ADirectoryIsRefusedAsAFileThatCannotBeOpened)
{
    // On Linux a directory can often be opened for reading and fails only when it is read, so a
    // successful open does not prove that the path is a usable file.
    const std::string dir = scratch().dir.string();
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "'" + std::string(PYX_TOY_PLATFORM) + "' -f '" + dir + "' '" + program("hello") + "'", true);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(count(r.output, "Error: config file error: " + dir + ": Opening file"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "Fatal: config file error: " + dir + ": Error(s) occurred when reading"), 1u) << r.output;
    // The program's greeting must be missing, which shows that the simulation did not run at all.
    EXPECT_EQ(count(r.output, "Hello from the toy core"), 0u) << r.output;
}

// Quotes are removed as a matching outer pair, so a lone quote or one inside the text stays. The
// comment is cut off before that: "a # b" in quotes becomes a quote followed by a, which is no
// longer wholly quoted and keeps its quote.
TEST(EngineParameterFile, ValuesAreTrimmedAndUnquotedOnlyWhenWhollyQuoted)
{
    struct Case {
        const char* line;
        const char* value;
    } cases[] = {
        {"top.core0.id_text = \"quoted\"", "quoted"},
        {"top.core0.id_text='single'", "single"},
        {"top.core0.id_text = say \"hi\"", "say \"hi\""},
        {"top.core0.id_text = it's", "it's"},
        {"top.core0.id_text = \"half", "\"half"},
        {"top.core0.id_text = \"", "\""},
        {"top.core0.id_text = \"a # b\"", "\"a"},
        {"top.core0.id_text =", ""},
        {"\ttop.core0.id_text\t=\t two words \t", "two words"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string file = scratch().write("good.params", std::string(c.line) + "\n");
        const pyxtest::CommandResult r =
            runHost("--file '" + file + "' --get top.core0.id_text '" + program("exit") + "'");
        EXPECT_EQ(r.status, 0) << r.output;
        // The quotes and the newline around the value make leftover blanks visible; the value of
        // the last row has to end directly after "words".
        EXPECT_EQ(count(r.output, "get top.core0.id_text -> 1 '" + std::string(c.value) + "'\n"), 1u) << r.output;
    }
}

// The number of cores decides which parameter names exist. With two cores, core1 takes the 8192
// set for it while core0 keeps 65536, and there is no core2; with the default of one core, the
// name for core1 is gone too.
TEST(EngineSubsystemParameters, CoreCountMakesTheWildcardFamily)
{
    const pyxtest::CommandResult two =
        runHost("--set top.num_cores=2 --set top.core1.mem_size=8192 --list '" + program("exit") + "'");
    expectClean(two);
    EXPECT_EQ(count(two.output, "list top.core0.mem_size='65536'\n"), 1u) << two.output;
    EXPECT_EQ(count(two.output, "list top.core1.mem_size='8192'\n"), 1u) << two.output;
    EXPECT_EQ(count(two.output, "top.core2.mem_size"), 0u) << two.output;
    // One exit record per core shows that the second core was really built and run, not merely
    // listed.
    EXPECT_EQ(linesWith(two.output, "{\"exitcode\"").size(), 2u) << two.output;

    const pyxtest::CommandResult one = runHost("--list '" + program("exit") + "'");
    EXPECT_EQ(count(one.output, "list top.core0.mem_size='65536'\n"), 1u) << one.output;
    EXPECT_EQ(count(one.output, "top.core1.mem_size"), 0u) << one.output;
}

// The --set value is given before the reset and the --run- steps act after it. Reading 'before'
// first proves that the initial value reached the core; only then is it changed.
TEST(EngineSubsystemParameters, RunTimeValuesReachTheCoreAfterTheReset)
{
    const pyxtest::CommandResult r =
        runHost("--set top.core0.id_text=before --run-get top.core0.id_text --run-set top.core0.id_text=after "
                "--run-set top.core0.trace_inst=1 --run-list '" +
                program("exit") + "'");
    expectClean(r);
    EXPECT_EQ(count(r.output, "get top.core0.id_text -> 1 'before'\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "set top.core0.id_text=after -> 1\n"), 1u) << r.output;
    // read back from the core through its XOBA interface
    EXPECT_EQ(count(r.output, "list top.core0.id_text='after'\n"), 1u) << r.output;
    // The value is set as 1 but listed as 'true', so the listing shows the core's form of the flag
    // and not the text that was passed in.
    EXPECT_EQ(count(r.output, "list top.core0.trace_inst='true'\n"), 1u) << r.output;
    // the core now prints its instructions
    EXPECT_EQ(count(r.output, "top.core0: 0x4 7f000000"), 1u) << r.output;
}

// Each row sets a value and reads it back, often through another form of the name, so both forms
// must lead to the same parameter. A result of 0 with empty text means that the name was not
// found.
TEST(EngineParameters, NameFormsResolveToTheirOwners)
{
    struct Case {
        const char* args;
        const char* want;
    } cases[] = {
        // plug-in
        {"--set COUNT.counter.label=x --get COUNT.counter.label", "get COUNT.counter.label -> 1 'x'"},
        // external target, before the reset: init-time parameters too
        {"--set ext.rate=20 --get ext.rate", "get ext.rate -> 1 '20'"},
        {"--run-set ext.level=9 --run-get ext.level", "get ext.level -> 1 '9'"},
        // every subsystem
        {"--set *.core0.id_text=all --get top.core0.id_text", "get top.core0.id_text -> 1 'all'"},
        // prefixed, and the subsystem's own name alone is no parameter
        {"--set top.core0.id_text=p --get top.core0.id_text", "get top.core0.id_text -> 1 'p'"},
        {"--get top", "get top -> 0 ''"},
        {"--get nowhere.x", "get nowhere.x -> 0 ''"},
        // single-subsystem mode: with and without the prefix
        {"--single-evs --set core0.id_text=s --get top.core0.id_text", "get top.core0.id_text -> 1 's'"},
        {"--single-evs --set top.core0.id_text=t --get core0.id_text", "get core0.id_text -> 1 't'"},
        // a component whose name begins with the subsystem's name without a dot
        // is inside it, by the name the listing shows
        {"--subsystem core --single-evs --set core0.id_text=c --get core0.id_text", "get core0.id_text -> 1 'c'"},
        {"--subsystem core --single-evs --set core.core0.id_text=d --get core0.id_text", "get core0.id_text -> 1 'd'"},
        {"--subsystem core --single-evs --set core0.id_text=e --list", "list core0.id_text='e'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The external target and the counter plug-in are present in every row, so each name has
        // to find its owner while the other kinds of owner exist as well.
        const pyxtest::CommandResult r =
            runHost("--external " + std::string(c.args) + " '" + program("exit") + "'", withCounter());
        expectClean(r);
        EXPECT_EQ(count(r.output, std::string(c.want) + "\n"), 1u) << r.output;
    }
}

// The refusal has to show in three places: the warning, the result 0 of the set, and the value
// read afterwards, which is still 10 and not 30. The run itself goes on and ends normally.
TEST(EngineParameters, ExternalInitTimeParameterIsRefusedAfterTheReset)
{
    const pyxtest::CommandResult r =
        runHost("--external --run-set ext.rate=30 --run-get ext.rate '" + program("exit") + "'");
    expectClean(r);
    EXPECT_EQ(count(r.output, "Warning: parameter error: 'ext.rate': cannot set init-time parameter"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "set ext.rate=30 -> 0\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "get ext.rate -> 1 '10'\n"), 1u) << r.output;
}

TEST(EngineParameters, UnknownNamesWarnOnSetOnly)
{
    const pyxtest::CommandResult r =
        runHost("--get top.core0.nothing --set top.core0.nothing=1 '" + program("exit") + "'");
    EXPECT_EQ(count(r.output, "get top.core0.nothing -> 0 ''\n"), 1u) << r.output;
    EXPECT_EQ(count(r.output, "'core0.nothing': parameter not found"), 1u) << r.output;
    // The bare message is counted over the whole output. Since the set already accounts for one, a
    // total of 1 proves that the get of the same name gave no warning. The warning names the
    // parameter without its "top." prefix.
    EXPECT_EQ(count(r.output, "parameter not found"), 1u) << r.output;
}

// The letter before the colon chooses the type of the value: s is a string, u numbers, b bytes and
// n null. The refused sets each have their own result code or message, and the two accepted values
// are read back through the ordinary get to show that both ways reach the same parameters.
TEST(EngineParameters, TarvoInstantiationParametersByXOBAType)
{
    const pyxtest::CommandResult r =
        runHost("--tarvo-info --tarvo-set top.core0.id_text=s:tv --tarvo-set top.num_cores=u:2 "
                "--tarvo-set top.core0.clock_hz=u: --tarvo-set top.core0.clock_hz=u:1,2 "
                "--tarvo-set top.core0.clock_hz=b:12 --tarvo-set top.core0.clock_hz=n: "
                "--tarvo-set top.core0.nothing=s:x --get top.core0.id_text --get top.num_cores '" +
                    program("exit") + "'",
                withCounter());
    expectClean(r);
    for (const char* line : {
             "tarvo top.num_cores type='numeric' bits=64 enums=0 default=1 string=''",
             "tarvo COUNT.counter.verbose type='numeric' bits=1 enums=2 default=1 string=''",
             "tarvo COUNT.counter.label type='string' bits=0 enums=0 default=0 string='plain'",
             "tarvo-set top.core0.id_text=s:tv -> 0x0 ''",
             "tarvo-set top.num_cores=u:2 -> 0x0 ''",
             // no number is 0, which the range refuses
             "tarvo-set top.core0.clock_hz=u: -> 0xe112 'parameter not set: top.core0.clock_hz'",
             "tarvo-set top.core0.clock_hz=u:1,2 -> 0xe102 ''",
             "tarvo-set top.core0.clock_hz=b:12 -> 0xef10 'Not implicitly converting ByteArray which is not a "
             "multiple of 8 to U64Array.'",
             "tarvo-set top.core0.clock_hz=n: -> 0xef10 'Not implicitly converting Null to U64Array.'",
             "tarvo-set top.core0.nothing=s:x -> 0xe112 'parameter not set: top.core0.nothing'",
             "get top.core0.id_text -> 1 'tv'",
             "get top.num_cores -> 1 '2'",
         })
        EXPECT_EQ(count(r.output, std::string(line) + "\n"), 1u) << line << "\n" << r.output;
}

// A star matches any run of characters, even an empty one, and a question mark exactly one.
// Brackets have no special meaning, so "[a]" matches just itself. The rows with "a*a*b" need a
// later choice for a star: "aab" fits with both stars empty, while "ab" lacks the second a.
TEST(SubsystemGlobMatch, AnswersOfTheRecursiveRule)
{
    using pyx::ExportedVirtualSubsystem;
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"", "", true},          {"", "a", false},         {"*", "", true},        {"*", "anything", true},
        {"a?c", "abc", true},    {"a?c", "ac", false},     {"a*", "a", true},      {"a*b", "axxb", true},
        {"a*b", "axxbc", false}, {"*.x", "core0.x", true}, {"?", "", false},       {"**", "", true},
        {"a*a*b", "aaab", true}, {"a*a*b", "aab", true},   {"a*a*b", "ab", false}, {"[a]", "a", false},
        {"[a]", "[a]", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportedVirtualSubsystem::globMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    // no exponential time on repeated stars
    EXPECT_FALSE(ExportedVirtualSubsystem::globMatch("*a*a*a*a*a*a*a*a*a*b", std::string(4000, 'a')));
    // The markers $<*> and $<?> act as the plain wildcards: "core$<*>.mem_size" accepts
    // "core3.mem_size" with the star standing for 3. The text around a marker must still match
    // exactly, hence the refusal of clock_hz below.
    EXPECT_TRUE(ExportedVirtualSubsystem::matchesWildcardPattern("core$<*>.mem_size", "core3.mem_size"));
    EXPECT_TRUE(ExportedVirtualSubsystem::matchesWildcardPattern("c$<?>.$<*>", "c1.x"));
    EXPECT_FALSE(ExportedVirtualSubsystem::matchesWildcardPattern("core$<*>.mem_size", "core3.clock_hz"));
}

// The range decides how the 64 bits are printed. With minimum 0 and maximum -1 they are read as
// unsigned, so -1 becomes 18446744073709551615. With -10 to 10, or 0 to 0, the same kind of value
// is printed with its sign.
TEST(ParameterDefaults, OneIntegerRuleForEveryOwner)
{
    struct Case {
        uint32_t type;
        int64_t minValue, maxValue, defaultValue;
        const char* text;
        bool hasValue;
    } cases[] = {
        {mdlapi::XOBA_PARAM_INT, 0, -1, -1, "18446744073709551615", true},
        {mdlapi::XOBA_PARAM_INT, 0, -1, INT64_MIN, "9223372036854775808", true},
        {mdlapi::XOBA_PARAM_INT, -10, 10, -5, "-5", true},
        {mdlapi::XOBA_PARAM_INT, 0, 0, INT64_MIN, "-9223372036854775808", true},
        {mdlapi::XOBA_PARAM_BOOL, 0, 1, 1, "1", true},
        {mdlapi::XOBA_PARAM_STRING, 0, 0, 0, "text", true},
        {0, 0, 0, 0, "", false},
        {7, 0, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        mdlapi::XOBAParameterInfo_t info;
        // Clears the fields that a row does not set. The cast to void* tells the compiler that
        // overwriting the structure byte by byte is intended.
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        info.dataType = c.type;
        info.minValue = c.minValue;
        info.maxValue = c.maxValue;
        info.defaultValue = c.defaultValue;
        // Filled in for every row, not just the string one, so a default text wrongly taken from
        // here for another type would show up as "text".
        std::strcpy(info.defaultString, "text");
        // Starts as the opposite of the expected answer, so the check passes only if the function
        // really writes it.
        bool hasValue = !c.hasValue;
        EXPECT_EQ(pyx::parameterDefaultText(info, hasValue), c.text);
        EXPECT_EQ(hasValue, c.hasValue);
    }
}
