// The two built-in option tables, from which the exported API picks rows by
// name. "\001" separates the help text from the argument name help shows.
#include "foundation/cmdline/CmdLine.h"

namespace vq {
namespace CmdLine {

// Holds constant rows that addBuiltinOption copies singly into a caller's list, which parse then
// matches against argv. The second column says whether an argument is required; the fourth is the
// code parse returns. When parse gets no letter list, a code from 33 to 126 also becomes a short
// option: 97 lets --application answer to -a, while 4 leaves --data long only. Codes must
// therefore stay distinct among rows used together, and differ from -1 and '?', which parse
// returns at the end and on errors. An octal escape stops after three digits, whereas a hex one
// would absorb the F of FILE.
const Option builtinOptions[] = {
    {"application", 1, nullptr, 97,
     "application to load, format: -a [INST=]FILE (use -a INST=FILE for a specific instance, use -a "
     "INST*=FILE to match multiple instances using wildcards e.g. for SMP cores)\001FILE"},
    {"data", 1, nullptr, 4,
     "raw data to load at specified address, format: --data [INST=]FILE@[MEMSPACE:]ADDRESS (may be "
     "specified multiple times)\001FILE@ADDRESS"},
    {"dump", 1, nullptr, 5,
     "dump section of memory into FILE, format: --dump [INST=]FILE@[MEMSPACE:]ADDRESS,SIZE (may be "
     "specified multiple times)\001FILE@ADDRESS,SIZE"},
    {"break", 1, nullptr, 98,
     "set breakpoint, format: -b [INST=][THREADID:][MEMSPACE@]ADDRESS (may be specified multiple "
     "times)\001ADDRESS"},
    {"start", 1, nullptr, 7, "set initial PC to application start address, format: --start [INST=]ADDRESS\001ADDRESS"},
    {"parameter", 1, nullptr, 67, "set parameter, format: -C INST.PARAM=VALUE\001SPEC"},
    {"list-instances", 0, nullptr, 2, "print list of target instances to standard output"},
    {"list-params", 0, nullptr, 108, "print list of model parameters to standard output"},
    {"list-set-params", 1, nullptr, 19,
     "saves list of model parameters set and used by each component to FILE. If set to '-' print to "
     "standard output\001FILE"},
    {"dump-params", 0, nullptr, 14, "dump list of model parameters to JSON file"},
    {"list-memory", 0, nullptr, 3, "print model memory information to standard output"},
    {"list-regs", 0, nullptr, 8, "print model register information to standard output"},
    {"check-regs", 0, nullptr, 10, "same as --list-regs but do more consistency checks on the XOBA register API"},
    {"config-file", 1, nullptr, 102, "load model parameters from configuration file FILE\001FILE"},
    {"output", 1, nullptr, 111, "redirect parameters, memory and instance lists to output file FILE\001FILE"},
    {"stat", 0, nullptr, 6, "print some run statistics on simulation exit"},
    {"trace-plugin", 1, nullptr, 11, "load trace plugin FILE (deprecated: use --plugin)\001FILE"},
    {"plugin", 1, nullptr, 9, "load plugin FILE\001FILE"},
    {"help", 0, nullptr, 104, "print this help message and exit"},
    {"verbose", 0, nullptr, 86, "be more verbose about what is going on"},
    {"version", 0, nullptr, 118, "print version and exit"},
    {"quiet", 0, nullptr, 113, "run quiet, suppress informational output"},
    {"timelimit", 1, nullptr, 84,
     "number of wall clock seconds for the simulator to run, excluding startup and shutdown.\nIgnored when "
     "debug server started (default: unlimited)\001N"},
    {"cyclelimit", 1, nullptr, 1,
     "number of cycles to run, ignored when debug server started (default: unlimited)\001N"},
    {"keep-console", 0, nullptr, 75, "keep console window open after completion (Windows only)"},
    {"xoba-log", 0, nullptr, 76, "log all XOBA calls into an XML logfile"},
    {"tach-ram", 1, nullptr, 15, "enable Tachram and load the configurations of Tachram from FILE\001FILE"},
    {"opt-level", 1, nullptr, 79,
     "@Set the translator optimization level (use -Ofast and -Og aliases for best performance and best "
     "debug respectively)\001N"},
    {nullptr, 0, nullptr, 0, nullptr},
};

// addBuiltinOption reaches these rows only when searchExtra is true and builtinOptions has no row
// of that name. For opt-level, present in both tables, it therefore copies the first table's row,
// and an edit made only here does not show through that function. The code of cpulimit is 0, so a
// loop over parse must end at -1, not at 0. Since tarvo-log takes no argument, -ii is read as a
// cluster and parse returns 105 twice, one result per level. The null-name row must stay last,
// because the search has no other bound and would run past the array.
const Option extraBuiltinOptions[] = {
    {"allow-debug-plugin", 0, nullptr, 68, "allow a plugin to debug the simulation"},
    {"cpulimit", 1, nullptr, 0,
     "number of host active CPU seconds for the simulation to run, excluding simulation startup and "
     "shutdown.\nIgnored when debug server started (default: unlimited)\001N"},
    {"tarvo-server", 0, nullptr, 73, "Start Tarvo server allowing debuggers to connect to targets in the simulation"},
    {"tarvo-log", 0, nullptr, 105, "Tarvo log level (may be specified multiple times), example: -ii for level 2"},
    {"tarvo-allow-remote", 0, nullptr, 65,
     "Allow remote connections from other machine to Tarvo server (default: disabled)"},
    {"tarvo-print-port-number", 0, nullptr, 110, "print port number Tarvo server is listening to"},
    {"tarvo-connect", 1, nullptr, 18,
     "Start Tarvo server according to connection specification CONSPEC. Use \"--tarvo-connect help\" to get "
     "a list of supported connection types. --tarvo-server, --tarvo-allow-remote, --tarvo-port and "
     "--tarvo-port-range are ignored when using --tarvo-connect. Please use \"--tarvo-connect "
     "tcpserver,allowRemote,port=X,endport=Y\" to set these connection parameters.\001CONSPEC"},
    {"prefix", 0, nullptr, 80, "prefix semihosting output with target instance name"},
    {"print-port-number", 0, nullptr, 112,
     "print port number debug server is listening to. Use in combination with --xoba-server or "
     "--tarvo-server"},
    {"xoba-trace", 0, nullptr, 116, "enable diagnostic output of XOBA calls and callbacks"},
    {"xoba-server", 0, nullptr, 83, "start XOBA server allowing debuggers to connect to targets in the simulation"},
    {"save", 1, nullptr, 115, "Save checkpoint to DIR on simulation exit\001DIR"},
    {"restore", 1, nullptr, 114, "Restore checkpoint from DIR on simulation startup\001DIR"},
    {"run", 0, nullptr, 82,
     "run the simulation immediately at start of simulation when a debug server is started. Use in "
     "combination with --xoba-server or --tarvo-server"},
    {"skip-value-check", 0, nullptr, 12, "@Allow setting parameter values that are out of range reported by the model"},
    {"opt-level", 1, nullptr, 79,
     "@Set the translator optimization level (use -Ofast and -Og aliases for best performance and best "
     "debug respectively)\001N"},
    {nullptr, 0, nullptr, 0, nullptr},
};

} // namespace CmdLine
} // namespace vq
