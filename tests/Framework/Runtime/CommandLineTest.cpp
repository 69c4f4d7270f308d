// The simulator's command line as a user meets it: the sample hosts run as
// child processes, their standard error stream and exit status compared
// with what each option promises.
#include "Framework/Engine/JsonLineNumbers.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using pyxtest::shellQuote;

// The build passes the paths in as macros. The first host has a subsystem, the second has none and
// therefore offers fewer options.
const std::string platform = PYX_TOY_PLATFORM;
const std::string plainHost = PYX_NO_SUBSYSTEM_HOST;
const std::string programs = PYX_TOY_PROGRAMS;

// Gives the bare path; callers quote it when it goes into a shell command, and use it unquoted
// where a message is expected to name it.
std::string program(const std::string& name) { return programs + "/" + name + ".elf"; }

// The banners would mix with the messages under test.
const std::string kEnv = "env SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1 KV_PYX_DISABLE_BANNER=1 ";

// Standard error only (standard output dropped), and the exit status.
pyxtest::CommandResult stderrOf(const std::string& host, const std::string& args, const std::string& dir = "/tmp")
{
    // The order of the redirections matters: standard error is first sent to the captured stream,
    // then standard output alone goes to /dev/null. The other way round both would be lost. The
    // arguments are pasted in as shell text, so a caller quotes whatever the shell would
    // interpret.
    return pyxtest::runCommand("cd " + shellQuote(dir) + " && { " + kEnv + shellQuote(host) + " " + args +
                               "; } 2>&1 >/dev/null");
}

// The counterpart for listings and summaries: standard error is dropped, so warnings cannot mix
// with the text that is compared. The directory matters for options that write relative file
// names, such as "-o out.txt".
pyxtest::CommandResult stdoutOf(const std::string& host, const std::string& args, const std::string& dir = "/tmp")
{
    return pyxtest::runCommand("cd " + shellQuote(dir) + " && " + kEnv + shellQuote(host) + " " + args +
                               " 2>/dev/null");
}

// A directory of its own for one test, removed with all that the hosts wrote into it when the
// object goes out of scope, also when an ASSERT leaves the test early.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        // If it fails, path stays empty.
        char name[] = "/tmp/pyx-cmdline-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() { pyxtest::runCommand("rm -rf " + shellQuote(path)); }
    std::string file(const std::string& name, const std::string& content) const
    {
        const std::string p = path + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before a child process opens it. Binary mode keeps the bytes as they are.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::string path;
};

// The second line of a report from the option parser. Errors in an option's value come without it,
// so its presence in an expected text tells the two kinds apart.
std::string tryLine(const std::string& prog) { return "Try '" + prog + " --help' for more information.\n"; }

// One run of a host. The arguments are shell text: a value with blanks, "|" or ";" needs its own
// quotes inside the string.
struct Case {
    std::string args;
    std::string err; // after "toy_platform" unless it starts with "|"
    int status;
};

// Starts one process per row, so that no row depends on another. The whole error stream is
// compared, hence one extra warning fails a row. EXPECT rather than ASSERT lets the rows after a
// failure run too.
void runTable(const std::string& host, const std::string& prog, const std::vector<Case>& cases, const std::string& dir)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const pyxtest::CommandResult r = stderrOf(host, c.args, dir);
        // rfind with position 0 tests for a prefix. ": -O: invalid value\n" gets the program name
        // in front, "|--parameter: ..." is taken without one once the bar is cut off, and a lone
        // "|" expects an empty stream.
        const std::string expected = c.err.rfind("|", 0) == 0 ? c.err.substr(1) : prog + c.err;
        EXPECT_EQ(r.output, expected);
        EXPECT_EQ(r.status, c.status);
    }
}

} // namespace

// Pins the exact wording of the reports, including details such as the blank before the newline in
// "no memspace specified ". Scripts and users see this text, so a changed message has to be
// changed here as well.
TEST(CommandLine, ErrorsEndWithStatusOneAndTheirText)
{
    TempDir t;
    const std::string hello = shellQuote(program("hello"));
    // A name inside a directory that was just created, so the file cannot exist.
    const std::string missing = t.path + "/missing";
    const std::string tp = "toy_platform";
    // Several numbers sit just past a limit. 18446744073709551616 is 2^64 and 18446744073709551617
    // would wrap to port 1; 4294967296 is 2^32 and would become 0 in 32 bits; 70000 cut to 16 bits
    // would be port 4464. The value of 120000 nines stays below the 131072 bytes that Linux allows
    // for one argument. In "invalid option -- 75" the number is the character code of "K", which
    // the long form --keep-console reports as well.
    const std::vector<Case> cases = {
        // rule A and the file checks of the configuration sequence
        {"-a core0=" + missing, ": '" + missing + "': application file not found\n", 1},
        {missing, ": '" + missing + "': application file not found\n", 1},
        {"--data x.bin@0x10 " + hello, ": 'x.bin': data file not found\n", 1},
        // rule DA
        {"--data img.bin", ": --data: no address value is given.\n", 1},
        {"--data img.bin@mem:", ": --data: no address value is given.\n", 1},
        {"--data top.core0=img.bin@", ": --data: no address value is given.\n", 1},
        // rule D
        {"--dump out.bin", ": --dump: no address and size is given\n", 1},
        {"--dump out.bin@mem:", ": --dump: no address value is given\n", 1},
        {"--dump out.bin@0x100", ": --dump: no size value is given\n", 1},
        {"--dump out.bin@0x1g,4", ": --dump: invalid address value 0x1g\n", 1},
        {"--dump out.bin@0x100,4k", ": --dump: invalid size value 4k\n", 1},
        // rule B
        {"--break 7x:0x100", ": --break: invalid thread ID 7x\n", 1},
        {"--break 1:@0x100", ": --break: no memspace specified \n", 1},
        {"--break core0=zz", ": --break: invalid address value zz\n", 1},
        // rule S
        {"--start 12abc", ": --start: invalid address value 12abc\n", 1},
        {"--start top.core0=", ": --start: invalid address value \n", 1},
        // rule P
        {"-C top.num_cores", ": --parameter: error in parameter specification, format is: INST.PARAM=VALUE.\n", 1},
        {"-C top.nothere=1 " + hello, "|--parameter: parameter top.nothere not set\n", 1},
        // rule O
        {"-O default -O 2", ": -O: only one translator optimization level can be specified.\n", 1},
        {"-O 12x", ": -O: invalid value\n", 1},
        // limit conversions
        {"--cpulimit x", ": --cpulimit: invalid value.\n", 1},
        {"--timelimit 1s", ": --timelimit: invalid value.\n", 1},
        {"--simlimit ''", ": --simlimit: invalid value.\n", 1},
        {"--cyclelimit 1.5", ": --cyclelimit: invalid value.\n", 1},
        {"--cyclelimit ''", ": --cyclelimit: invalid value.\n", 1},
        {"--cyclelimit ' -'", ": --cyclelimit: invalid value.\n", 1},
        // an unsigned number has no sign (strtoull would make -5 into 2^64 - 5)
        {"--cyclelimit -5", ": --cyclelimit: invalid value.\n", 1},
        {"--cyclelimit ' -1'", ": --cyclelimit: invalid value.\n", 1},
        {"--cyclelimit +100", ": --cyclelimit: invalid value.\n", 1},
        // nor a number past 2^64 - 1 (strtoull would make it the largest count)
        {"--cyclelimit 18446744073709551616", ": --cyclelimit: invalid value.\n", 1},
        {"--cyclelimit " + std::string(120000, '9'), ": --cyclelimit: invalid value.\n", 1},
        {"-O 99999999999999999999", ": -O: invalid value\n", 1},
        {"--tarvo-port 18446744073709551617",
         ": --tarvo-port: invalid value '18446744073709551617': a port is a number up to 65535.\n", 1},
        {"--tarvo-port +80", ": --tarvo-port: invalid value '+80': a port is a number up to 65535.\n", 1},
        {"--tarvo-port-range -1:7001",
         ": --tarvo-port-range: invalid MIN value '-1': a port is a number up to 65535.\n", 1},
        {"--tarvo-port-range 7000:+7001",
         ": --tarvo-port-range: invalid MAX value '+7001': a port is a number up to 65535.\n", 1},
        {"-O +2", ": -O: invalid value\n", 1},
        {"--start -4", ": --start: invalid address value -4\n", 1},
        {"--break core0=-0x10", ": --break: invalid address value -0x10\n", 1},
        {"--break -1:0x100", ": --break: invalid thread ID -1\n", 1},
        {"--dump out.bin@-1,4", ": --dump: invalid address value -1\n", 1},
        {"--dump out.bin@0x100,-4", ": --dump: invalid size value -4\n", 1},
        {"-O -1", ": -O: invalid value\n", 1},
        {"-O 4294967296", ": -O: invalid value\n", 1},
        // save and restore want a directory
        {"--save " + missing, "The input argument provided is not a directory\n", 1},
        {"--restore " + hello, "The input argument provided is not a directory\n", 1},
        // ports: numbers above 65535 are refused, not cut; the message names
        // the text and the range (0 passes: the server refuses it)
        {"--tarvo-port 70000", ": --tarvo-port: invalid value '70000': a port is a number up to 65535.\n", 1},
        {"--tarvo-port 99999", ": --tarvo-port: invalid value '99999': a port is a number up to 65535.\n", 1},
        {"--tarvo-port -1", ": --tarvo-port: invalid value '-1': a port is a number up to 65535.\n", 1},
        {"--tarvo-port 71x", ": --tarvo-port: invalid value '71x': a port is a number up to 65535.\n", 1},
        {"--tarvo-port-range 7000", ": --tarvo-port-range: invalid format. Range should be MIN:MAX\n", 1},
        {"--tarvo-port-range x:7001", ": --tarvo-port-range: invalid MIN value 'x': a port is a number up to 65535.\n",
         1},
        {"--tarvo-port-range 7000:70000",
         ": --tarvo-port-range: invalid MAX value '70000': a port is a number up to 65535.\n", 1},
        // files checked at once
        {"--config-file " + missing, ": --config-file: file " + missing + " does not exist\n", 1},
        {"--tach-ram " + missing, ": --tach-ram: file " + missing + " does not exist\n", 1},
        // plug-ins: the path as the loader takes it
        {"--plugin " + missing, ": '" + missing + "': plug-in not found with path: " + missing + "\n", 1},
        {"--plugin T=" + missing, ": 'T=" + missing + "': plug-in not found with path: " + missing + "\n", 1},
        {"--plugin 'x=lib/a.so|" + missing + "'",
         ": 'x=lib/a.so|" + missing + "': plug-in not found with path: " + missing + "\n", 1},
        {"--plugin 'lib/a.so|p'", ": 'lib/a.so|p': plug-in not found with path: lib/a.so|p\n", 1},
        {"--plugin T=a.so:b.so", ": 'T=a.so:b.so': invalid plug-in specification\n", 1},
        {"--plugin 'T=a.so;b.so'", ": 'T=a.so;b.so': invalid plug-in specification\n", 1},
        // the parser's own reports, then the "Try" line
        {"--verbose", ": unrecognized option `--verbose'\n" + tryLine(tp), 1},
        {"--version", ": unrecognized option `--version'\n" + tryLine(tp), 1},
        {"--prefix", ": unrecognized option `--prefix'\n" + tryLine(tp), 1},
        {"--tarvo-p 7000", ": option `--tarvo-p' is ambiguous\n" + tryLine(tp), 1},
        {"-Z", ": invalid option -- Z\n" + tryLine(tp), 1},
        {"--help=x", ": option `--help=x' doesn't allow an argument\n" + tryLine(tp), 1},
        {"--cpulimit", ": option `--cpulimit' requires an argument\n" + tryLine(tp), 1},
        // offered in the help, but without handling: invalid
        {"-K " + hello, ": invalid option -- 75.\n" + tryLine(tp), 1},
        {"--keep-console " + hello, ": invalid option -- 75.\n" + tryLine(tp), 1},
        // a problem anywhere ends the process before any option is handled
        {"--cpulimit x --bogus", ": unrecognized option `--bogus'\n" + tryLine(tp), 1},
    };
    // The empty directory is the working directory, so relative names such as x.bin or lib/a.so
    // find nothing there.
    runTable(platform, tp, cases, t.path);
}

// Each row ends with status 0, so a warning must not turn into an error. The rows also fix which
// option wins when two of them exclude each other.
TEST(CommandLine, WarningsLeaveTheRunGoing)
{
    TempDir t;
    const std::string hello = shellQuote(program("hello"));
    const std::string tp = "toy_platform";
    // The XOBA server on ports of its own, which it notes.
    const pyxtest::LoopbackPortRange xobaPorts = pyxtest::freeLoopbackPortRange();
    // The same port range goes into the option and into the expected note, as the note prints both
    // numbers.
    const std::string xobaServer = "--xoba-server" + pyxtest::xobaPortOptions(xobaPorts);
    const std::string xobaNote = "REMOTE_CONNECTION.XOBAServer: enable_remote_xoba is set, but listen_address "
                                 "127.0.0.1 is a loopback address: only debuggers on this host can connect (ports " +
        std::to_string(xobaPorts.first) + "-" + std::to_string(xobaPorts.last) + ")\n";
    // Where a row expects several lines, their order counts: the cycle limit is reported before
    // the simulation limit, and the server's note follows both. runTable adds the program name to
    // the first line only, so the second one spells it out with tp. The pair with a CPU limit
    // below the time limit is the silent counterpart of the row above it. In the last row the
    // deprecated option stands twice but warns once.
    const std::vector<Case> cases = {
        {"-a " + hello + " " + hello,
         ": command line parameter '" + program("hello") +
             "' is appended to parameters specified by option "
             "--application\n",
         0},
        {"--timelimit 10 --cpulimit 20 " + hello,
         ": command line option --cpulimit is ignored because it is greater than --timelimit\n", 0},
        {"--timelimit 20 --cpulimit 10 " + hello, "|", 0},
        {xobaServer + " --cyclelimit 100 --simlimit 2 -R " + hello,
         ": command line option --cyclelimit ignored because --xoba-server option specified\n" + tp +
             ": command line option --simlimit ignored because --xoba-server option specified\n" + xobaNote,
         0},
        {"-D -R --simlimit 5 " + hello,
         ": command line option --simlimit ignored because --allow-debug-plugin option specified\n", 0},
        {"-p " + hello,
         ": command line option --print-port-number ignored because no --xoba-server or --tarvo-server option "
         "specified\n",
         0},
        {xobaServer + " -D -R " + hello,
         ": command line option --allow-debug-plugin ignored because --xoba-server option specified\n" + xobaNote, 0},
        {"--trace-plugin 'A=<<internal><UnpredArchMsg>>' --trace-plugin 'B=<<internal><UnpredArchMsg>>' -l",
         ": --trace-plugin is deprecated. Use --plugin instead.\n", 0},
    };
    runTable(platform, tp, cases, t.path);
}

// Without a subsystem the options that need one do not exist.
TEST(CommandLine, AHostWithoutASubsystemOffersTheReducedOptionSet)
{
    // The plain host is run by its own name, which then stands in front of each message.
    TempDir t;
    const std::string host = "no_subsystem_host";
    std::vector<Case> cases;
    for (const char* opt : {"--tarvo-server", "--tarvo-log", "--tarvo-allow-remote", "--save /tmp", "--restore /tmp",
                            "--data x@0", "--allow-debug-plugin", "--cpi-file x.cpi", "--tarvo-connect x"}) {
        // The parser names the option without its value: "--save /tmp" is reported as "--save".
        // With no blank in the text find gives npos and substr keeps it all.
        const std::string name = std::string(opt).substr(0, std::string(opt).find(' '));
        cases.push_back({opt, ": unrecognized option `" + name + "'\n" + tryLine(host), 1});
    }
    // The short forms have to be gone too. For them the parser prints the letter without its dash
    // and without the quotes it puts around a long name.
    cases.push_back({"-D", ": invalid option -- D\n" + tryLine(host), 1});
    cases.push_back({"-s /tmp", ": invalid option -- s\n" + tryLine(host), 1});
    // what is left works as on the platform
    cases.push_back({"--cpulimit x", ": --cpulimit: invalid value.\n", 1});
    // No application is given and no server started; an accepted port leaves the stream empty and
    // the status 0.
    cases.push_back({"--tarvo-port 7150", "|", 0});
    // leading blanks are read; a sign is refused
    cases.push_back({"--tarvo-port ' 7151'", "|", 0});
    // The blank alone was accepted in the row before, so it is the plus sign that is refused here.
    // The message shows the value with its blank.
    cases.push_back(
        {"--tarvo-port ' +7151'", ": --tarvo-port: invalid value ' +7151': a port is a number up to 65535.\n", 1});
    // a port of 0 is taken here; only a server refuses it
    cases.push_back({"--tarvo-port 0", "|", 0});
    cases.push_back({"--tarvo-port-range 0:7010", "|", 0});
    cases.push_back({"--stat -q", "|", 0});
    runTable(plainHost, host, cases, t.path);
}

namespace {

// The long names of the help's entries, in order.
std::vector<std::string> helpRows(const std::string& text)
{
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // An entry has its long name near the start of the line: in "-h, --help" the dashes are at
        // index 4, the largest that is accepted. A "--" further to the right belongs to a
        // description and is skipped.
        const size_t at = line.find("--");
        if (at == std::string::npos || at > 4)
            continue;
        // The name ends at a blank or at "=". In "-h, --help  text" the dashes are at 4 and the
        // end is 10, so four characters from index 6 give "help". A line that ends with the name
        // has no such character and is taken to its end.
        const size_t end = line.find_first_of(" =", at);
        rows.push_back(line.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
    }
    return rows;
}

} // namespace

// Compares names and order, not the descriptions. A new library option needs a place in this list,
// and if it stands before the hidden rows, the two insert positions below move with it.
TEST(CommandLine, HelpListsTheOfferedRowsInOrder)
{
    const std::vector<std::string> shown = {"xoba-log",
                                            "xoba-server",
                                            "tarvo-server",
                                            "tarvo-log",
                                            "tarvo-allow-remote",
                                            "tarvo-connect",
                                            "cpulimit",
                                            "cyclelimit",
                                            "help",
                                            "keep-console",
                                            "list-instances",
                                            "list-params",
                                            "list-set-params",
                                            "dump-params",
                                            "list-regs",
                                            "check-regs",
                                            "list-memory",
                                            "output",
                                            "parameter",
                                            "print-port-number",
                                            "run",
                                            "stat",
                                            "timelimit",
                                            "break",
                                            "start",
                                            "dump",
                                            "quiet",
                                            "config-file",
                                            "plugin",
                                            "trace-plugin",
                                            "application",
                                            "tach-ram",
                                            "save",
                                            "restore",
                                            "simlimit",
                                            "tarvo-port-range",
                                            "tarvo-port",
                                            "data",
                                            "allow-debug-plugin",
                                            "cpi-file"};
    // the sample's own options follow the library's
    const std::vector<std::string> own = {"cores", "tops", "same-name", "summary"};
    // The sample's options come at the very end, after the whole list of the library.
    std::vector<std::string> withOwn = shown;
    withOwn.insert(withOwn.end(), own.begin(), own.end());
    const pyxtest::CommandResult help = stdoutOf(platform, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(helpRows(help.output), withOwn) << help.output;
    EXPECT_NE(help.output.find("Usage: toy_platform [OPTION]... [APPLICATION]...\n"), std::string::npos);
    EXPECT_NE(help.output.find("\nTo stop running simulation press Ctrl+C"), std::string::npos);

    // --hhelp adds the hidden rows where they stand
    std::vector<std::string> all = shown;
    // Index 32 is "save", so the hidden row lands between "tach-ram" and "save".
    all.insert(all.begin() + 32, "skip-value-check");
    // Counted after the first insertion: index 35 is now "simlimit", and the three rows go between
    // "restore" and it. Swapping the two insertions would need other numbers.
    all.insert(all.begin() + 35, {"opt-level", "hhelp", "shutdown-on-release"});
    all.insert(all.end(), own.begin(), own.end());
    const pyxtest::CommandResult hhelp = stdoutOf(platform, "--hhelp");
    EXPECT_EQ(hhelp.status, 0);
    EXPECT_EQ(helpRows(hhelp.output), all) << hhelp.output;

    // without a subsystem, and without the signal handler's hint
    std::vector<std::string> reduced;
    // Of the names that start with "tarvo-" just the two port options stay; five more names are
    // dropped by the inner test. That leaves 31 of the 40 rows in their old order.
    for (const std::string& r : shown)
        if (r.rfind("tarvo-", 0) != 0 || r == "tarvo-port" || r == "tarvo-port-range")
            if (r != "save" && r != "restore" && r != "data" && r != "allow-debug-plugin" && r != "cpi-file")
                reduced.push_back(r);
    const pyxtest::CommandResult plainHelp = stdoutOf(plainHost, "-h");
    EXPECT_EQ(plainHelp.status, 0);
    EXPECT_EQ(helpRows(plainHelp.output), reduced) << plainHelp.output;
    // The hint about Ctrl+C belongs to the platform's help, where it is required above, and must
    // be absent here.
    EXPECT_EQ(plainHelp.output.find("Ctrl+C"), std::string::npos);

#ifdef PYX_TOYSC_PLATFORM
    // the platform beside a SystemC model: the library's options, then its own
    std::vector<std::string> sysc = shown;
    sysc.push_back("sysc-program");
    const pyxtest::CommandResult syscHelp = stdoutOf(PYX_TOYSC_PLATFORM, "--help");
    EXPECT_EQ(syscHelp.status, 0);
    EXPECT_EQ(helpRows(syscHelp.output), sysc) << syscHelp.output;
    EXPECT_NE(syscHelp.output.find("Usage: toysc_platform [OPTION]... [APPLICATION]...\n"), std::string::npos);
#endif
}

namespace {

using enginetest::numbersOf;

// Runs the instruction set interpreter on the same program and returns its numbers by field name.
// A failing peer is reported here, but the test goes on, so the map may lack entries, and at()
// throws for a missing key.
std::map<std::string, long long> peer(const std::string& args)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(pyxtest::pythonPeer("toy4.py") + " " + args);
    EXPECT_EQ(r.status, 0) << r.output;
    return numbersOf(r.output, "{");
}

// Compares the end state of one core with that of the interpreter: registers, program counter,
// instruction count, exit code and halt time.
void expectSameRun(const std::map<std::string, long long>& core, const std::map<std::string, long long>& ref)
{
    // An output without the core's summary gives an empty map. The check stops this helper before
    // at() would throw; the calling test itself goes on.
    ASSERT_FALSE(core.empty());
    for (const char* key : {"r0", "r1", "r2", "r3", "pc", "count", "exit_code"})
        EXPECT_EQ(core.at(key), ref.at(key)) << key;
    // The host counts picoseconds and the interpreter nanoseconds: a halt at 40 ns has to read
    // 40000.
    EXPECT_EQ(core.at("halt_ps"), ref.at("time_ns") * 1000);
}

} // namespace

// Applications by argument and by instance, checked against the independent
// interpreter of the instruction set.
TEST(CommandLine, ApplicationsReachTheNamedCores)
{
    const std::string hello = shellQuote(program("hello"));
    const auto ref = peer(hello);
    {
        const pyxtest::CommandResult r = stdoutOf(platform, "--summary " + hello);
        EXPECT_EQ(r.status, 0) << r.output;
        expectSameRun(numbersOf(r.output, "{\"core\": \"top.core0\""), ref);
    }
    {
        // core1 is named before core0 and the two programs differ, so a mix-up of instances or a
        // plain order of arrival would show in the summaries.
        const pyxtest::CommandResult r = stdoutOf(
            platform, "--cores 2 --summary -a top.core1=" + hello + " -a top.core0=" + shellQuote(program("exit")));
        const auto exitRef = peer(shellQuote(program("exit")));
        // The exit program runs on core0, and its exit code is expected as the status of the whole
        // process, though the other core runs hello.
        EXPECT_EQ(r.status, exitRef.at("exit_code")) << r.output;
        expectSameRun(numbersOf(r.output, "{\"core\": \"top.core1\""), ref);
        expectSameRun(numbersOf(r.output, "{\"core\": \"top.core0\""), exitRef);
    }
}

// A parameter from the command line and the same line from a configuration
// file: half the clock, twice the simulated time.
TEST(CommandLine, ParametersFromTheLineAndFromAFileAreApplied)
{
    TempDir t;
    const std::string hello = shellQuote(program("hello"));
    // The default clock is 100 MHz, so one cycle grows from 10 ns to 20 ns. The interpreter gets
    // the same clock, which puts the doubled halt time into the reference.
    const auto ref = peer(hello + " --hz 50000000");
    const std::string cfg = t.file("half.cfg", "top.core0.clock_hz=50000000\n");
    // Four spellings of one setting. In the second, the shell removes the single quotes but hands
    // on the double ones, so the host has to strip those itself. In the last, the file name is
    // joined to the short option.
    for (const std::string& args :
         std::vector<std::string>{"-C top.core0.clock_hz=50000000", "-C 'top.core0.clock_hz=\"50000000\"'",
                                  "--config-file " + shellQuote(cfg), "-f" + shellQuote(cfg)}) {
        SCOPED_TRACE(args);
        const pyxtest::CommandResult r = stdoutOf(platform, "--summary " + args + " " + hello);
        EXPECT_EQ(r.status, 0) << r.output;
        expectSameRun(numbersOf(r.output, "{\"core\": \"top.core0\""), ref);
    }
}

namespace {

// One row of the listing as text. For an "int" the value is written in decimal and the default in
// hexadecimal: 31627 stands beside 0x7b8b.
struct Param {
    std::string name, value, type, mode, def, description;
};

// The sample's parameters as its factory and the built-in plug-ins declare them.
std::vector<Param> toyParameters(int cores = 1)
{
    const std::string xs = "REMOTE_CONNECTION.XOBAServer.";
    // The order is part of the comparison: names are sorted by character code, so the upper-case
    // groups come before "top." and the parameters of a core are in alphabetical order.
    std::vector<Param> out = {
        {xs + "enable_remote_xoba", "0", "bool", "init-time", "0", "Allow connections from remote hosts"},
        // longer than its column: written whole
        {xs + "listen_address", "127.0.0.1", "string", "init-time", "127.0.0.1",
         "If enable_remote_xoba is set, the network address the server listens on. The default is 127.0.0.1"},
        {xs + "port", "31627", "int", "init-time", "0x7b8b",
         "If enable_remote_xoba is set, the TCP port the server listens on. The default is 31627"},
        {xs + "range", "0", "int", "init-time", "0x0",
         "If the requested port is not available, search for the next available port in the range "
         "[port:port+range]. The default is zero, which means only try the requested port."},
        {"TRACE.UnpredArchMsg.enable", "0", "bool", "init-time", "0",
         "Enable automatic printing of unpredictable behaviour warnings"}};
    // All four cores have parameters whatever the number of cores in use.
    for (int i = 0; i < 4; ++i) {
        const std::string core = "top.core" + std::to_string(i) + ".";
        out.push_back({core + "clock_hz", "100000000", "int", "init-time", "0x5f5e100", "core clock in Hz"});
        out.push_back({core + "id_text", "toy4", "string", "run-time", "toy4", "text of the ID register"});
        // The memory size exists just for the cores in use: with one core it is listed for core0
        // alone, with two also for core1.
        if (i < cores)
            out.push_back({core + "mem_size", "65536", "int", "init-time", "0x10000", "memory bytes of the core"});
        out.push_back({core + "trace_inst", "0", "bool", "run-time", "0", "print each instruction"});
    }
    // Holds the default value of 1 even when cores is 2; the test of the JSON file puts its own
    // value in.
    out.push_back({"top.num_cores", "1", "int", "init-time", "0x1", "number of cores"});
    return out;
}

std::string expectedListing()
{
    // The same line of dashes closes the heading and the listing.
    const std::string rule = "#" + std::string(78, '-') + "\n";
    std::string text = "# Parameters:\n# instance.parameter=value       #(type, mode) default = 'def value' : "
                       "description : [min..max]\n" +
        rule;
    char line[512];
    for (const Param& p : toyParameters()) {
        // The widths are minimums: a longer text is written whole and pushes the rest of its line
        // to the right. The buffer has to hold the longest description, as snprintf cuts what does
        // not fit.
        std::snprintf(line, sizeof line, "%-52s  # (%-6s, %-9s) default = %-8s : %s\n",
                      (p.name + "=" + p.value).c_str(), p.type.c_str(), p.mode.c_str(), ("'" + p.def + "'").c_str(),
                      p.description.c_str());
        text += line;
    }
    return text + rule;
}

// Reads the file in one go. A missing file gives an empty string, which fails the comparison in
// the caller.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(CommandLine, ParameterListingsEndBeforeAnyLoad)
{
    TempDir t;
    // a missing application shows that nothing was loaded
    const std::string missing = shellQuote(t.path + "/missing.elf");
    {
        const pyxtest::CommandResult r = stdoutOf(platform, "--list-params " + missing, t.path);
        EXPECT_EQ(r.status, 0);
        // Other output may come before the heading, so the comparison starts there. It runs to the
        // end of the stream, hence nothing may follow the listing.
        const size_t at = r.output.find("# Parameters:");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_EQ(r.output.substr(at), expectedListing());
    }
    {
        // with -o into the file; together with --dump-params only the text listing
        const pyxtest::CommandResult r = stdoutOf(platform, "-l --dump-params -o out.txt " + missing, t.path);
        // The -o name is relative and lands in the working directory, the test's own. With both
        // options given, the text goes to that file, standard output has no listing, and the JSON
        // file must not appear.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output.find("# Parameters:"), std::string::npos);
        EXPECT_EQ(fileText(t.path + "/out.txt"), expectedListing());
        EXPECT_FALSE(std::ifstream(t.path + "/parameter_list.json").is_open());
    }
    {
        // -C values show in the listing
        const pyxtest::CommandResult r = stdoutOf(platform, "-l -C top.core1.id_text=abc", t.path);
        // The blanks after "abc" belong to the padded column and show that the value ends there.
        EXPECT_NE(r.output.find("top.core1.id_text=abc      "), std::string::npos) << r.output;
    }
    {
        // Two cores are asked for, so the second one's memory size must appear in the file;
        // toyParameters(2) expects the same.
        const pyxtest::CommandResult r = stdoutOf(platform, "--dump-params -C top.num_cores=2 " + missing, t.path);
        EXPECT_EQ(r.status, 0);
        // Python's own parser reads the file, which proves it to be valid JSON. The script checks
        // the set of keys in each entry and prints one line per entry. repr puts quotes around the
        // mode, so that a trailing blank can be seen.
        const std::string check = R"(
import json, sys
doc = json.load(open(sys.argv[1]))
assert list(doc) == ['parameter_list'], list(doc)
for e in doc['parameter_list']:
    assert sorted(e) == sorted(['parameter_name', 'description', 'data_type', 'mode', 'value', 'default_value']), e
    print(e['parameter_name'], e['data_type'], repr(e['mode']), e['value'], e['default_value'], sep='|')
)";
        const pyxtest::CommandResult py = pyxtest::runCommand("/usr/bin/python3 -c " + shellQuote(check) + " " +
                                                              shellQuote(t.path + "/parameter_list.json"));
        EXPECT_EQ(py.status, 0) << py.output;
        std::string expected;
        for (const Param& p : toyParameters(2)) {
            std::string value = p.value;
            if (p.name == "top.num_cores")
                value = "2";
            // The file holds integers in hexadecimal where the text listing has decimal: 31627
            // becomes 0x7b8b and 0 becomes 0x0. A "bool" keeps its plain 0.
            if (p.type == "int") {
                char hex[32];
                std::snprintf(hex, sizeof hex, "0x%llx", std::strtoull(value.c_str(), nullptr, 10));
                value = hex;
            }
            // The mode is padded to nine characters: "init-time" fills them, "run-time" gets one
            // blank.
            const std::string mode = p.mode == "run-time" ? "'run-time '" : "'init-time'";
            expected += p.name + "|" + p.type + "|" + mode + "|" + value + "|" + p.def + "\n";
        }
        EXPECT_EQ(py.output, expected);
    }
}

namespace {

// Returns both streams merged, so that warnings and printed values can be searched in one text.
// The exit status is not returned, so callers judge by the text alone.
std::string apiCheck(const std::string& args)
{
    return pyxtest::runCommand(kEnv + shellQuote(PYX_API_CHECK) + " " + args + " 2>&1").output;
}

} // namespace

// Each typed read of a parameter: [result, out value]; 77 is the value the
// caller put in, so an untouched out value shows.
TEST(ApiFunctions, TypedParameterReads)
{
    // Warnings are dropped here, because the output is compared as a whole.
    const pyxtest::CommandResult r = pyxtest::runCommand(kEnv + shellQuote(PYX_API_CHECK) +
                                                         " values 0x7fff 0x8000 -1 65535 on 2 12abc 0x 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    // 0x8000 is 32768, one more than a 16-bit signed number holds, so the "short" read fails and
    // leaves 77 while "ushort" succeeds. -1 is refused for "ushort" and "uint" but read as 2^64 -
    // 1 by the two widest unsigned types. A failed "bool" read differs from the others: it sets
    // the value to 0, also for the text "2".
    struct Row {
        const char* text;
        const char* expected;
    } rows[] = {
        {"0x7fff",
         R"("bool": [false, 0], "short": [true, 32767], "ushort": [true, 32767], "int": [true, 32767], )"
         R"("uint": [true, 32767], "long": [true, 32767], "ulong": [true, 32767], "llong": [true, 32767], )"
         R"("ullong": [true, 32767])"},
        {"0x8000",
         R"("bool": [false, 0], "short": [false, 77], "ushort": [true, 32768], "int": [true, 32768], )"
         R"("uint": [true, 32768], "long": [true, 32768], "ulong": [true, 32768], "llong": [true, 32768], )"
         R"("ullong": [true, 32768])"},
        {"-1",
         R"("bool": [false, 0], "short": [true, -1], "ushort": [false, 77], "int": [true, -1], )"
         R"("uint": [false, 77], "long": [true, -1], "ulong": [true, 18446744073709551615], )"
         R"("llong": [true, -1], "ullong": [true, 18446744073709551615])"},
        {"65535",
         R"("bool": [false, 0], "short": [false, 77], "ushort": [true, 65535], "int": [true, 65535], )"
         R"("uint": [true, 65535], "long": [true, 65535], "ulong": [true, 65535], "llong": [true, 65535], )"
         R"("ullong": [true, 65535])"},
        {"on",
         R"("bool": [true, 1], "short": [false, 77], "ushort": [false, 77], "int": [false, 77], )"
         R"("uint": [false, 77], "long": [false, 77], "ulong": [false, 77], "llong": [false, 77], )"
         R"("ullong": [false, 77])"},
        {"2",
         R"("bool": [false, 0], "short": [true, 2], "ushort": [true, 2], "int": [true, 2], "uint": [true, 2], )"
         R"("long": [true, 2], "ulong": [true, 2], "llong": [true, 2], "ullong": [true, 2])"},
        {"12abc",
         R"("bool": [false, 0], "short": [false, 77], "ushort": [false, 77], "int": [false, 77], )"
         R"("uint": [false, 77], "long": [false, 77], "ulong": [false, 77], "llong": [false, 77], )"
         R"("ullong": [false, 77])"},
        {"0x",
         R"("bool": [false, 0], "short": [false, 77], "ushort": [false, 77], "int": [false, 77], )"
         R"("uint": [false, 77], "long": [false, 77], "ulong": [false, 77], "llong": [false, 77], )"
         R"("ullong": [false, 77])"},
    };
    std::string expected;
    for (const Row& row : rows)
        expected += std::string("{\"text\": \"") + row.text + "\", " + row.expected + "}\n";
    // One line per argument in the order of the command, so the rows above must keep that order.
    EXPECT_EQ(r.output, expected);
}

TEST(ApiFunctions, DeprecatedTracePluginWarnsOnceAndQueuesBoth)
{
    const std::string out = apiCheck("trace-plugin");
    // Counts the occurrences: the first search takes the whole sentence, the next ones start one
    // character after the last hit and look for its beginning.
    size_t warnings = 0;
    for (size_t at = out.find("pyx_load_trace_plugin() is deprecated. Use pyx_load_plugin() instead.");
         at != std::string::npos; at = out.find("pyx_load_trace_plugin() is deprecated", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << out;
    // The closing bracket in the text shows that the two plug-ins are the last ones in the list,
    // in the order A, B.
    EXPECT_NE(out.find("\"A=<<internal><UnpredArchMsg>>\", \"B=<<internal><UnpredArchMsg>>\"]"), std::string::npos)
        << out;
}

TEST(ApiFunctions, CpiFileNamesTheBuiltinPlugin)
{
    // The parameter comes first, between two bars, and the plug-in that it is meant for follows.
    EXPECT_NE(apiCheck("cpi-file x.cpi").find("\"|cpi_file=x.cpi|CPIPerClass=<<internal><CPIPerClass>>\"]"),
              std::string::npos);
    // separators would name another file or plug-in: refused with a warning
    for (const char* bad : {"'a|b.cpi'", "'a=b.cpi'", "'a;b.cpi'", "a:b.cpi"}) {
        SCOPED_TRACE(bad);
        // The names with "|" or ";" carry quotes because the shell would otherwise split the
        // command at these characters.
        const std::string out = apiCheck(std::string("cpi-file ") + bad);
        EXPECT_EQ(out.find("CPIPerClass"), std::string::npos) << out;
        EXPECT_NE(out.find("must not contain"), std::string::npos) << out;
    }
}

// Data, start PC and breakpoints from the line: the exit program's code,
// taken out of its image by binutils, loaded as data into RAM and started
// there, must run as the interpreter runs the program itself.
TEST(CommandLine, DataStartAndBreakpointsReachTheCore)
{
    TempDir t;
    const std::string hello = shellQuote(program("hello"));
    const std::string bin = t.path + "/exit.bin";
    // "-O binary" leaves the bare memory image without the ELF headers. ASSERT, because without
    // this file the runs below have nothing to load.
    ASSERT_EQ(
        pyxtest::runCommand("objcopy -I elf32-little -O binary " + shellQuote(program("exit")) + " " + shellQuote(bin))
            .status,
        0);
    auto ref = peer(shellQuote(program("exit")));
    // The code runs 0x8000 higher than in the interpreter, so the final program counter is higher
    // by as much. Registers, count, time and exit code have to stay the same.
    ref["pc"] += 0x8000;
    const std::string data = shellQuote(bin);
    // Three ways to the same start. In the last one the break sits on core1, so that it gives the
    // data its address without stopping core0 at its first instruction.
    for (const std::string& args : std::vector<std::string>{
             "--start 0x8000 --data " + data + "@0x8000",
             "--data " + data + "@0x8000 --start top.core0=0x8000",
             // without "@" the data goes where the last break asked
             "--cores 2 --start top.core0=0x8000 --break top.core1=0x8000 --data top.core0=" + data,
         }) {
        SCOPED_TRACE(args);
        const pyxtest::CommandResult r = stdoutOf(platform, "--summary " + args + " " + hello);
        // The application on the line is hello, but the status is that of the exit program, so the
        // start address took effect.
        EXPECT_EQ(r.status, ref.at("exit_code")) << r.output;
        expectSameRun(numbersOf(r.output, "{\"core\": \"top.core0\""), ref);
    }
    // a breakpoint ends the run where the interpreter is after as many steps
    const pyxtest::CommandResult r = stdoutOf(platform, "--summary --break 0x8 " + hello);
    const auto core = numbersOf(r.output, "{\"core\": \"top.core0\"");
    ASSERT_FALSE(core.empty()) << r.output;
    // The interpreter is asked for as many steps as the core counted, so the test needs no fixed
    // number of instructions before address 8. The core has not halted there, so exit code and
    // halt time are left out of the comparison.
    const auto steps = peer(hello + " --steps " + std::to_string(core.at("count")));
    EXPECT_EQ(core.at("pc"), 8);
    for (const char* key : {"r0", "r1", "r2", "r3", "pc"})
        EXPECT_EQ(core.at(key), steps.at(key)) << key;
}

namespace {

// The summary of core0 and what was printed around it.
struct PlatformRun {
    pyxtest::CommandResult result;
    std::map<std::string, long long> core;
};

// Runs the platform with its summary switched on and both streams merged, so messages and numbers
// come from the same run. If no summary was printed, core is empty; a caller checks that before it
// uses at().
PlatformRun runPlatform(const std::string& args)
{
    PlatformRun r{pyxtest::runCommand(kEnv + shellQuote(platform) + " --summary " + args + " 2>&1"), {}};
    r.core = numbersOf(r.result.output, "{\"core\": \"top.core0\"");
    return r;
}

} // namespace

// Limits from the line, and their arbitration against the debug servers:
// the loop program runs 10001003 instructions when nothing stops it.
TEST(CommandLine, LimitsAreAppliedUnlessADebugServerOrPluginRuns)
{
    const std::string loop = shellQuote(program("loop"));
    const pyxtest::LoopbackPortRange tarvo = pyxtest::freeLoopbackPortRange();
    const std::string tarvoConnect =
        "--tarvo-connect tcpserver,port=" + std::to_string(tarvo.first) + ",endport=" + std::to_string(tarvo.last);
    // A local type that hides the Case of the tables. It holds the expected instruction count of
    // core0 and texts that must appear somewhere in the output; an empty list asks for none.
    struct Case {
        std::string args;
        long long count;
        std::vector<std::string> texts;
    } cases[] = {
        {"--cyclelimit 100", 100, {"Cycle limit has been exceeded"}},
        // leading blanks are read; the largest count is taken
        {"--cyclelimit ' 100'", 100, {"Cycle limit has been exceeded"}},
        {"--cyclelimit 18446744073709551615", 10001003, {}},
        // 100 us of a 100 MHz core, ended at a quantum (1000 instructions) boundary
        {"--simlimit 0.0001", 10000, {}},
        {"--xoba-server" + pyxtest::freePortOptions() + " -R --cyclelimit 100 --simlimit 0.0001",
         10001003,
         {"toy_platform: command line option --cyclelimit ignored because --xoba-server option specified\n",
          "toy_platform: command line option --simlimit ignored because --xoba-server option specified\n"}},
        // a server of --tarvo-connect alone is no debug server of the line: the limits hold
        {tarvoConnect + " -R --simlimit 0.0001", 10000, {}},
        {"-D -R --simlimit 0.0001",
         10001003,
         {"toy_platform: command line option --simlimit ignored because --allow-debug-plugin option specified\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const PlatformRun r = runPlatform(c.args + " " + loop);
        ASSERT_FALSE(r.core.empty()) << r.result.output;
        // The count 10000 marks the rows with a limit in simulated time. 0.0001 s at 100 MHz are
        // 10000 instructions, and the end may come up to two quanta of 1000 later. Another row
        // that expects exactly 10000 would fall under this rule too.
        if (c.count == 10000) {
            EXPECT_GE(r.core.at("count"), 10000);
            EXPECT_LE(r.core.at("count"), 12000);
        } else {
            EXPECT_EQ(r.core.at("count"), c.count);
        }
        for (const std::string& text : c.texts)
            EXPECT_NE(r.result.output.find(text), std::string::npos) << r.result.output;
    }
    // the wall-clock limit ends a program that never halts
    const pyxtest::CommandResult spin = pyxtest::runCommand(
        "timeout 60 " + kEnv + shellQuote(platform) + " --timelimit 0.5 " + shellQuote(program("spin")) + " 2>&1");
    // The outer timeout of 60 s keeps a host that ignores its limit from blocking the test. Just
    // the message is checked, not the status.
    EXPECT_NE(spin.output.find("Run time has been exceeded."), std::string::npos) << spin.output;
}

TEST(CommandLine, StatPrintsTheRunReport)
{
    const PlatformRun r = runPlatform("--stat " + shellQuote(program("hello")));
    EXPECT_EQ(r.result.status, 0);
    const std::string& o = r.result.output;
    EXPECT_NE(o.find("--- toy_platform statistics: "), std::string::npos) << o;
    // The speed differs from run to run, so the pattern fixes the form alone: a number in KIPS or
    // MIPS, then the 4 instructions of hello.
    EXPECT_TRUE(std::regex_search(o, std::regex(R"(top\.core0 +: +[0-9.]+ [MK]IPS \( +4 Inst\))"))) << o;
    // without the option, no report
    EXPECT_EQ(runPlatform(shellQuote(program("hello"))).result.output.find("statistics:"), std::string::npos);
    // a listing ends before the run starts: no time was measured, none is shown
    const PlatformRun listing = runPlatform("--stat --list-instances " + shellQuote(program("hello")));
    EXPECT_EQ(listing.result.status, 0);
    const std::string& l = listing.result.output;
    // The report itself is still printed for a listing, with times of exactly zero, as the loop
    // below checks.
    EXPECT_NE(l.find("--- toy_platform statistics: "), std::string::npos) << l;
    for (const char* line : {"User time", "System time", "Wall time"})
        EXPECT_TRUE(std::regex_search(l, std::regex(std::string(line) + R"( +: 0\.000000s\n)"))) << line << "\n" << l;
    EXPECT_EQ(l.find("Host instructions used"), std::string::npos) << l;
}

namespace {

// Runs the platform on the endless program until its Tarvo server reports
// its port, takes the listening sockets (ss -ltn) and stops it with SIGTERM
// (a shell's background job ignores SIGINT). Output, then "ss:" and the
// socket list.
std::string tarvoRun(const std::string& env, const std::string& args)
{
    TempDir t;
    const std::string out = shellQuote(t.path + "/out");
    const std::string script = "timeout -s KILL 60 " + kEnv + env + " " + shellQuote(platform) + " " + args + " " +
        shellQuote(program("spin")) + " >" + out + " 2>&1 & pid=$!; for i in $(seq 300); do grep -q 'listening to " +
        "port' " + out + " && break; sleep 0.1; done; ss -ltn >" + out + ".ss; kill -TERM $pid; sleep 0.5; kill " +
        "-TERM $pid 2>/dev/null; wait $pid; cat " + out + "; echo ss:; cat " + out + ".ss";
    return pyxtest::runCommand(script).output;
}

std::string listenedPort(const std::string& out)
{
    // Gives the first port reported, or an empty string when there is no such line; the comparison
    // with the wanted port then fails.
    std::smatch m;
    return std::regex_search(out, m, std::regex("Tarvo server started listening to port ([0-9]+)")) ? m[1].str()
                                                                                                    : std::string();
}

// Runs the platform on the endless program until its output has lines
// "Tarvo server started listening to port" (or an error), takes the
// sockets that the host itself listens on (ss -ltnpH, by its pid) and ends
// it with SIGTERM (SIGKILL after 10 s). Output, then "ss:" and those
// sockets.
std::string hostListeners(const std::string& env, const std::string& args, int lines)
{
    // The count of lines has to match what the host will print: with too large a number the loop
    // waits its full 30 s before it goes on. A line with "Error" ends the wait early, so a server
    // that failed to start does not cost that time.
    TempDir t;
    const std::string out = shellQuote(t.path + "/out");
    // The host is the background job itself (env executes it), so ss names
    // its sockets by that pid.
    return pyxtest::runCommand(kEnv + env + " " + shellQuote(platform) + " " + args + " " +
                               shellQuote(program("spin")) + " >" + out + " 2>&1 & pid=$!; for i in $(seq 300); do " +
                               "[ $(grep -c 'listening to port' " + out + ") -ge " + std::to_string(lines) +
                               " ] && break; grep -q 'Error' " + out + " && break; sleep 0.1; done; ss -ltnpH | " +
                               "grep \"pid=$pid,\" >" + out + ".ss; kill -TERM $pid; for i in $(seq 100); do kill " +
                               "-0 $pid 2>/dev/null || break; sleep 0.1; done; kill -KILL $pid 2>/dev/null; wait " +
                               "$pid; cat " + out + "; echo ss:; cat " + out + ".ss")
        .output;
}

std::vector<std::string> listenedPorts(const std::string& out)
{
    std::vector<std::string> ports;
    // The newline in the pattern makes a number count just when its line is complete. The
    // expression needs a name of its own, because the iterator keeps a pointer to it.
    const std::regex line("Tarvo server started listening to port ([0-9]+)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        ports.push_back((*it)[1].str());
    return ports;
}

} // namespace

TEST(CommandLine, TarvoServerOptionsListenOnLoopback)
{
    // Both spellings ask for one exact port: the range has the same number at both ends, so the
    // server has no other choice.
    for (const bool range : {false, true}) {
        // A port that another process took since the kernel gave it is
        // no fault of the line: another one is tried.
        std::string out;
        std::string p;
        for (int attempt = 0; attempt < 5; ++attempt) {
            p = std::to_string(pyxtest::freeLoopbackPort());
            out = tarvoRun("",
                           range ? "-I --tarvo-port-range " + p + ":" + p + " -p"
                                 : "--tarvo-port " + p + " --tarvo-server -p");
            if (out.find("Address already in use") == std::string::npos)
                break;
        }
        SCOPED_TRACE(range ? "--tarvo-port-range" : "--tarvo-port");
        EXPECT_EQ(listenedPort(out), p) << out;
        // The part from "ss:" on holds the sockets alone; the host's own messages also contain the
        // port number.
        const std::string ss = out.substr(out.find("ss:"));
        EXPECT_TRUE(std::regex_search(ss, std::regex("LISTEN .* 127\\.0\\.0\\.1:" + p + " "))) << ss;
        // The three forms are the ways in which ss writes "every address". The blank after the
        // port keeps 7100 from matching 71001.
        EXPECT_FALSE(std::regex_search(ss, std::regex("(0\\.0\\.0\\.0|\\*|\\[::\\]):" + p + " "))) << ss;
    }
    // A server that the environment started before the line was read stays
    // where it is, whatever the line's Tarvo options (none among them, and
    // a port that another process holds): the line's start counts as done
    // and prints the running server's port again, and the host listens
    // there alone.
    const pyxtest::LoopbackPortRange mine = pyxtest::freeLoopbackPortRange();
    const std::string p = std::to_string(mine.first);
    const struct Held {
        // Closes the socket when the test is left, also by a failed ASSERT. SOCK_CLOEXEC keeps the
        // hosts started below from inheriting it.
        int fd;
        ~Held() { ::close(fd); }
    } held{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t atSize = sizeof at;
    // The address was zeroed, so its port is 0 and the kernel picks a free one. getsockname then
    // tells which, in network byte order. The socket has to stay open through the loop below to
    // keep that port busy. A failed socket call gives -1, and bind then fails here.
    ASSERT_EQ(::bind(held.fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(held.fd, 1), 0);
    ASSERT_EQ(::getsockname(held.fd, reinterpret_cast<sockaddr*>(&at), &atSize), 0);
    const std::string busy = std::to_string(ntohs(at.sin_port));
    for (const std::string& args : std::vector<std::string>{
             "", "--tarvo-port " + p, "--tarvo-port-range " + p + ":" + std::to_string(mine.last),
             "--tarvo-connect tcpserver,port=" + p + ",endport=" + std::to_string(mine.last), "--tarvo-port " + busy}) {
        SCOPED_TRACE("TARVO_START_SERVER=yes " + args);
        // Two port lines are awaited: one from the start by the environment, one from the command
        // line's start.
        const std::string out = hostListeners("TARVO_START_SERVER=yes TARVO_PRINT_PORT_NUMBER=1", args, 2);
        const std::vector<std::string> ports = listenedPorts(out);
        ASSERT_EQ(ports.size(), 2u) << out;
        EXPECT_EQ(ports[1], ports[0]) << out;
        // The server started by the environment is expected on a port from 7100 to 7163.
        EXPECT_GE(std::stoi(ports[0]), 7100) << out;
        EXPECT_LE(std::stoi(ports[0]), 7163) << out;
        const std::string ss = out.substr(out.find("ss:"));
        // The pattern covers the text from "ss:" to its last newline, and neither "." nor "[^\n]"
        // crosses a line. A second listening socket of the host therefore makes it fail.
        EXPECT_TRUE(std::regex_search(ss, std::regex("^ss:\nLISTEN .* 127\\.0\\.0\\.1:" + ports[0] + " [^\n]*\n$")))
            << ss;
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
    // the connection types, then the error exit
    const pyxtest::CommandResult help = pyxtest::runCommand(kEnv + shellQuote(platform) + " --tarvo-connect help " +
                                                            shellQuote(program("hello")) + " 2>&1");
    // Asking for the list of types ends with status 1, although the list is printed and a valid
    // application is given.
    EXPECT_EQ(help.status, 1);
    EXPECT_NE(help.output.find("Supported connection types:\ntcpserver[,port=PORT][,endport=ENDPORT][,allowRemote]"),
              std::string::npos)
        << help.output;
}

// --tarvo-connect puts the server on the port that the line gives, and
// the host listens there alone.
TEST(CommandLine, TarvoConnectListensWhereTheLineSays)
{
    const pyxtest::LoopbackPortRange mine = pyxtest::freeLoopbackPortRange();
    const std::string out = hostListeners(
        "TARVO_PRINT_PORT_NUMBER=1",
        "--tarvo-connect tcpserver,port=" + std::to_string(mine.first) + ",endport=" + std::to_string(mine.last), 1);
    // One line is expected, as no server was started by the environment here. Its port may be any
    // in the range, both ends included.
    const std::vector<std::string> ports = listenedPorts(out);
    ASSERT_EQ(ports.size(), 1u) << out;
    EXPECT_GE(std::stoul(ports[0]), mine.first) << out;
    EXPECT_LE(std::stoul(ports[0]), mine.last) << out;
    const std::string ss = out.substr(out.find("ss:"));
    EXPECT_TRUE(std::regex_search(ss, std::regex("^ss:\nLISTEN .* 127\\.0\\.0\\.1:" + ports[0] + " [^\n]*\n$"))) << ss;
}

// Port 0 is the server's to refuse: the options take it, the server that
// would listen there says it cannot ("Invalid ports specified"), and the
// run goes on, ending with the error exit for the server that did not start.
TEST(CommandLine, APortOfZeroIsRefusedByTheServerAndTheRunGoesOn)
{
    const std::string hello = shellQuote(program("hello"));
    // Zero is given as a single port, as the lower end of a range and as both ends. Each line also
    // asks for a server, since the option by itself is accepted without a message.
    for (const std::string& args :
         std::vector<std::string>{"--tarvo-server --tarvo-port 0 -R", "-I --tarvo-port-range 0:7010 -R",
                                  "--tarvo-port-range 0:0 --tarvo-server -R"}) {
        SCOPED_TRACE(args);
        const pyxtest::CommandResult r =
            pyxtest::runCommand("timeout 60 " + kEnv + shellQuote(platform) + " " + args + " " + hello + " 2>&1");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Invalid ports specified"), std::string::npos) << r.output;
        // These two texts would come from the check of the option. Their absence shows that the
        // refusal is the server's.
        EXPECT_EQ(r.output.find("invalid value"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("invalid MIN value"), std::string::npos) << r.output;
        // The program's greeting proves that the core ran in spite of the failed server, even
        // though the status is 1.
        EXPECT_NE(r.output.find("Hello from the toy core"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("listening to port"), std::string::npos) << r.output;
    }
}

// --save writes the engine's checkpoint into the directory at the end;
// --restore reads it back at the start (and reports a directory without one).
TEST(CommandLine, SaveAndRestoreUseTheDirectories)
{
    TempDir t;
    const std::string hello = shellQuote(program("hello"));
    const std::string dir = shellQuote(t.path);
    const PlatformRun saved = runPlatform("--save " + dir + " " + hello);
    EXPECT_EQ(saved.result.status, 0) << saved.result.output;
    // Reads the checkpoint with Python's parser, so the file has to be valid JSON under this name
    // in the given directory. print adds the newline that is expected below.
    const pyxtest::CommandResult py = pyxtest::runCommand(
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[\"component\"])' " +
        shellQuote(t.path + "/SIMULATIONENGINE-root"));
    EXPECT_EQ(py.output, "pyx::SimulationEngine\n");
    // The short form reads what the long one wrote; the same directory and the same program are
    // used.
    const PlatformRun restored = runPlatform("-r " + dir + " " + hello);
    EXPECT_EQ(restored.result.status, 0);
    EXPECT_EQ(restored.result.output.find("did not restore"), std::string::npos) << restored.result.output;
    TempDir empty;
    // A directory that exists passes the check of the option, so the missing checkpoint is noticed
    // when the engine restores. The message is what counts here; the status is not compared.
    const PlatformRun none = runPlatform("--restore " + shellQuote(empty.path) + " " + hello);
    EXPECT_NE(none.result.output.find("Simulation engine checkpoint did not restore correctly."), std::string::npos)
        << none.result.output;
}

// Data in, memory dump out, compared byte for byte with cmp; the listings
// go to the -o file.
TEST(CommandLine, DataAndDumpRoundTripAndListingsGoToTheOutputFile)
{
    TempDir t;
    std::string bytes;
    // The factor 7 is odd, so the first 256 bytes take each value once: 3, 10, 17 and so on. The
    // 300 bytes thus contain zero, newline and bytes above 127, and a changed or shifted byte
    // shows in the comparison.
    for (int i = 0; i < 300; ++i)
        bytes += static_cast<char>((i * 7 + 3) & 0xFF);
    const std::string img = shellQuote(t.file("img.bin", bytes));
    const std::string hello = shellQuote(program("hello"));
    // The size is given once in decimal and once as 0x12c, which is also 300. The block ends at
    // 0x822c, inside the 64 KiB of memory.
    for (const std::string& args : std::vector<std::string>{
             "--data " + img + "@mem:0x8100 --dump out.bin@mem:0x8100,300",
             "--data top.core0=" + img + "@0x8100 --dump top.core0=out.bin@0x8100,0x12c",
             // the address of the break serves the data and the dump
             "--break 0x8100 --data " + img + " --dump out.bin@mem:0x8100,300",
         }) {
        SCOPED_TRACE(args);
        // Removes the dump of the round before. Otherwise a run that writes nothing would be
        // compared with the old file and pass.
        std::remove((t.path + "/out.bin").c_str());
        const pyxtest::CommandResult r = stdoutOf(platform, args + " " + hello, t.path);
        EXPECT_EQ(r.status, 0) << r.output;
        // cmp gives 0 when both the content and the length agree, so a dump that is too long fails
        // as well.
        EXPECT_EQ(pyxtest::runCommand("cd " + shellQuote(t.path) + " && cmp " + img + " out.bin").status, 0);
    }
    for (const char* option : {"--list-instances", "--list-memory"}) {
        const pyxtest::CommandResult r = stdoutOf(platform, std::string(option) + " -o lists.txt " + hello, t.path);
        EXPECT_EQ(r.status, 0);
        // With -o nothing of the listing may remain on standard output. The run without -o below
        // shows that the heading does appear there otherwise.
        EXPECT_EQ(r.output.find("# Instance"), std::string::npos) << r.output;
    }
    EXPECT_NE(stdoutOf(platform, "--list-instances " + hello).output.find("# Instance  0: top.core0 "),
              std::string::npos);
    // Read after the loop, when --list-memory was the last to write to it. The range up to 0xFFFF
    // matches the default memory size of 65536 bytes.
    const std::string lists = fileText(t.path + "/lists.txt");
    EXPECT_NE(lists.find("## Memory space 'mem' (id=0 DWARF=0) [0x0..0xFFFF]"), std::string::npos) << lists;
}
