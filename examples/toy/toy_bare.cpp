// The sample core beside the library rather than inside it: a SystemC host
// whose one module is a plain pyx::pyx_module_base (no subsystem), so the
// command line offers only the options that need no platform. The core runs
// on the host's scheduler by itself; the engine takes no part in its run
// loop (the reference of the engine's run-loop benchmark).
//   toy_bare PROGRAM [OPTION]...   prints the core's instruction count and loop time; exit status is its exit code
//   toy_bare --help
#include "Framework/Runtime/pyx_module_base.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyCore.h"

#include <systemc>
#include <tlm>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class BareTop : public sc_core::sc_module, public pyx::pyx_module_base {
public:
    explicit BareTop(sc_core::sc_module_name name) : sc_core::sc_module(name), pyx::pyx_module_base(std::string(name))
    {}

    void before_end_of_elaboration() override { pyx::pyx_module_base::before_end_of_elaboration(); }
    void end_of_elaboration() override { pyx::pyx_module_base::end_of_elaboration(); }
    void start_of_simulation() override { pyx::pyx_module_base::start_of_simulation(); }
    void end_of_simulation() override { pyx::pyx_module_base::end_of_simulation(); }
};

} // namespace

int sc_main(int argc, char* argv[])
{
    // The program, when given, comes first; the rest is the library's.
    std::string program;
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (i == 1 && argv[i][0] != '-')
            program = argv[i];
        else
            rest.push_back(argv[i]);
    }

    sc_core::sc_report_handler::set_actions("/OSCI/SystemC", sc_core::SC_INFO, sc_core::SC_DO_NOTHING);
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("toy_bare", &control);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));
    BareTop top("bare");
    pyx::pyx_parse_and_configure(static_cast<int>(rest.size()), rest.data(), nullptr, false);
    if (program.empty()) {
        std::fprintf(stderr, "usage: toy_bare PROGRAM [OPTION]...\n");
        return 2;
    }

    toy::ToyCore core("top:core0", nullptr, {{"application", program}});
    core.setHaltCallback([] { sc_core::sc_stop(); });
    core.startStandalone(&control.scheduler());
    control.runSimulation();
    std::printf("count %llu loop_ns %llu\n", static_cast<unsigned long long>(core.instructionCount()),
                static_cast<unsigned long long>(core.loopNanos()));
    return static_cast<int>(core.exitCode() & 0xFF);
}
