// A host with one sample platform, built from an installed copy only: the
// library's command line does the rest (-a PROGRAM, --stat, --tarvo-server...).
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"

int sc_main(int argc, char* argv[])
{
    pyx::pyx_install_stop_signal_handling(); // before any thread starts
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("my_host", &control);

    toy::ToyFactory factory; // one core, "top.core0"
    toy::ToyTop platform("module0", "top", &factory);

    pyx::pyx_parse_and_configure(argc, argv, nullptr, true);
    control.runSimulation(); // returns once the simulation has ended
    return 0;
}
