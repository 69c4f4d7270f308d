// The sample platform beside a host-written SystemC model: the sample core
// "top.core0" and the ToySC model "top.sysc0" run PROGRAM (ToySC the one
// --sysc-program names, when given).
//   toysc_platform [--sysc-program FILE] [OPTION]... PROGRAM
// --sysc-program is the sample's own option; every other argument but the
// last is the library's command line (see --help): --xoba-server serves both
// models to remote debuggers, which run them (-R runs them at once). The run
// ends when both halt, or on SIGINT. At the end one JSON line gives ToySC's
// state.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyControl.h"
#include "examples/toy/ToyTop.h"
#include "examples/toysc/ToySC.h"

#include <tlm>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Printed after the library's options by --help.
const char* const kOwnOptions = "\nOptions of the sample platform:\n"
                                "  --sysc-program FILE  the program of the SystemC model (default: PROGRAM)\n"
                                "PROGRAM, the last argument, is the program of both models.";

} // namespace

int sc_main(int argc, char* argv[])
{
    std::string program, syscProgram;
    bool help = false;
    // The sample's own option is taken out, and PROGRAM; the rest is the
    // library's.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sysc-program" && i + 1 < argc) {
            syscProgram = argv[++i];
            continue;
        }
        if (a == "-h" || a == "--help")
            help = true;
        if (i == argc - 1 && !a.empty() && a[0] != '-')
            program = a;
        else
            rest.push_back(argv[i]);
    }
    if (program.empty() && !help) {
        std::fprintf(stderr, "usage: toysc_platform [--sysc-program FILE] [OPTION]... PROGRAM\n");
        return 2;
    }

    // Before any thread exists: every later thread inherits the blocked stop
    // signals, so only the signal thread takes them.
    pyx::pyx_install_stop_signal_handling();
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("toysc_platform", &control);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));

    toy::ToyFactory factory(program, 1);
    toy::ToyTop top("module0", "top", &factory);
    toysc::ToySC sysc("sysc0", "top.sysc0", syscProgram.empty() ? program : syscProgram);
    // Served to a debugger, the sample core holds until the debugger runs it.
    toy::ToyDebugControls controls("debug_controls", control, {&top});
    pyx::pyx_parse_and_configure(static_cast<int>(rest.size()), rest.data(), kOwnOptions, true);

    control.runSimulation();

    std::printf("{\"model\": \"top.sysc0\", \"count\": %llu, \"halted\": %s, \"exit_code\": %u}\n",
                static_cast<unsigned long long>(sysc.instructionCount()), sysc.halted() ? "true" : "false",
                sysc.exitCode());
    std::fflush(stdout);
    return pyx::pyx_get_error_count() != 0 ? 1 : 0;
}
