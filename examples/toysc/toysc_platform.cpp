// The sample platform beside a host-written SystemC model: the sample core
// "top.core0" and the ToySC model "top.sysc0" run PROGRAM (ToySC the one
// --sysc-program names, when given).
//   toysc_platform [--xoba-server] [--sysc-program FILE] PROGRAM
// --xoba-server serves both to remote debuggers (the port is printed when
// SERVER_XOBA_PRINT_PORT is set). The run ends when both halt, or on SIGINT.
// At the end one JSON line per model gives its state.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"
#include "examples/toysc/ToySC.h"

#include <tlm>

#include <cstdio>
#include <string>

int sc_main(int argc, char* argv[])
{
    bool xobaServer = false;
    std::string program, syscProgram;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--xoba-server")
            xobaServer = true;
        else if (a == "--sysc-program" && i + 1 < argc)
            syscProgram = argv[++i];
        else if (!a.empty() && a[0] != '-' && program.empty())
            program = a;
        else
            program.clear(), i = argc;
    }
    if (program.empty()) {
        std::fprintf(stderr, "usage: toysc_platform [--xoba-server] [--sysc-program FILE] PROGRAM\n");
        return 2;
    }

    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("toysc_platform", &control);
    pyx::pyx_install_stop_signal_handling();
    // Served to debuggers from the start on, running meanwhile: a stop holds
    // the simulation instead of ending it.
    if (xobaServer)
        pyx::SimulationEngine::instance()->enableDebug(true, true, false);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));

    toy::ToyFactory factory(program, 1);
    toy::ToyTop top("module0", "top", &factory);
    toysc::ToySC sysc("sysc0", "top.sysc0", syscProgram.empty() ? program : syscProgram);

    control.runSimulation();

    std::printf("{\"model\": \"top.sysc0\", \"count\": %llu, \"halted\": %s, \"exit_code\": %u}\n",
                static_cast<unsigned long long>(sysc.instructionCount()), sysc.halted() ? "true" : "false",
                sysc.exitCode());
    std::fflush(stdout);
    return 0;
}
