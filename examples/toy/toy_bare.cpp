// The sample core on its own: a bare sc_main that runs one core on the
// SystemC host's scheduler, with no engine and none of the library's phases
// (the reference of the engine's run-loop benchmark). It takes a command
// line of its own, options before or after the program:
//   toy_bare [--cyclelimit N] PROGRAM
// and prints "count N loop_ns T", the instructions the core executed and
// the wall-clock nanoseconds of its loop (0 when it did not halt). The exit
// status is the core's exit code; 2 for a command line it cannot take.
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyCore.h"

#include <systemc>
#include <tlm>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kUsage = "usage: toy_bare [--cyclelimit N] PROGRAM\n";

const char* const kHelp =
    "Runs PROGRAM (a sample program, e.g. toy/loop.elf) on one sample core under the SystemC\n"
    "kernel, without the library's engine or phases, and prints \"count N loop_ns T\": the\n"
    "instructions executed and the wall-clock nanoseconds of the core's loop (0 when the core did\n"
    "not halt). The exit status is the core's exit code.\n"
    "  --cyclelimit N  stop after N instructions (0: no limit)\n"
    "  -h, --help      print this help and exit\n";

// Status 2, with the reason before the usage line.
int refuse(const std::string& reason)
{
    std::fprintf(stderr, "toy_bare: %s\n%s", reason.c_str(), kUsage);
    return 2;
}

// A decimal count: digits only, at most 2^64 - 1.
bool count(const std::string& text, uint64_t& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno != ERANGE;
}

} // namespace

int sc_main(int argc, char* argv[])
{
    std::string program;
    uint64_t limit = 0;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (a == "-h" || a == "--help")) {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        } else if (!optionsEnd && (a == "--cyclelimit" || a.rfind("--cyclelimit=", 0) == 0)) {
            std::string value;
            if (a != "--cyclelimit")
                value = a.substr(a.find('=') + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return refuse("--cyclelimit needs a number of instructions");
            if (!count(value, limit))
                return refuse("--cyclelimit takes a number of instructions, not '" + value + "'");
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            return refuse("unknown option '" + a + "'");
        } else if (program.empty()) {
            program = a;
        } else {
            return refuse("one PROGRAM only, not '" + program + "' and '" + a + "'");
        }
    }
    if (program.empty())
        return refuse("no PROGRAM given");

    sc_core::sc_report_handler::set_actions("/OSCI/SystemC", sc_core::SC_INFO, sc_core::SC_DO_NOTHING);
    pyxsc::SystemCSimControl control;
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));
    toy::ToyCore core("top:core0", nullptr, {{"application", program}});
    core.setHaltCallback([] { sc_core::sc_stop(); });
    // Asked only with a limit: the run without one asks nothing per instruction.
    bool limited = false;
    if (limit != 0)
        core.setBoundaryHook([&core, &limited, limit] {
            if (core.instructionCount() < limit)
                return false;
            if (!limited) {
                limited = true;
                sc_core::sc_stop();
            }
            return true;
        });
    core.startStandalone(&control.scheduler());
    control.runSimulation();
    if (limited)
        std::fprintf(stderr, "toy_bare: stopped after %llu instructions (--cyclelimit)\n",
                     static_cast<unsigned long long>(limit));
    std::printf("count %llu loop_ns %llu\n", static_cast<unsigned long long>(core.instructionCount()),
                static_cast<unsigned long long>(core.loopNanos()));
    return static_cast<int>(core.exitCode() & 0xFF);
}
