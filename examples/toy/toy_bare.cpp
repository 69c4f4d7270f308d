// The sample core under a bare sc_main: the same ToyCore and SystemC
// scheduler, but no engine and none of the library's phases. The reference
// of the engine's run-loop benchmark.
//   toy_bare PROGRAM    prints the core's instruction count and the wall time of
//                       its run loop; exit status is its exit code
#include "examples/systemc/SystemCScheduler.h"
#include "examples/toy/ToyCore.h"

#include <tlm>

#include <cstdio>

int sc_main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: toy_bare PROGRAM\n");
        return 2;
    }
    sc_core::sc_report_handler::set_actions("/OSCI/SystemC", sc_core::SC_INFO, sc_core::SC_DO_NOTHING);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));
    pyxsc::AsyncChannel channel;
    pyxsc::SystemCScheduler scheduler(channel);
    toy::ToyCore core("top:core0", nullptr, {{"application", argv[1]}});
    core.setHaltCallback([] { sc_core::sc_stop(); });
    core.startStandalone(&scheduler);
    sc_core::sc_start();
    std::printf("count %llu loop_ns %llu\n", static_cast<unsigned long long>(core.instructionCount()),
                static_cast<unsigned long long>(core.loopNanos()));
    return static_cast<int>(core.exitCode() & 0xFF);
}
