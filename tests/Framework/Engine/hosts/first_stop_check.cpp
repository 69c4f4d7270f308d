// A debugger's stop sent through the sample core's debug interface as soon
// as the host reports the kernel running:
//   first_stop_check PROGRAM
// Prints "MISMATCH: ..." for each failed check and "checks passed" when
// every check held.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"
#include "tests/support/ToyDebuggerAttach.h"
#include "host_checks.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

using namespace sc_core;
using namespace hostcheck;

namespace {

pyxsc::SystemCSimControl* g_control = nullptr;
pyxtest::ToyDebuggerAttach* g_debugger = nullptr;

// Spins rather than sleeps: the stop must leave as soon as the host reports
// running, while the kernel is still starting.
template <class F>
bool spinFor(F done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void debugger()
{
    using std::chrono::milliseconds;
    if (!spinFor([] { return g_debugger->attached && g_control->simulation_running(); }, milliseconds(20000))) {
        expect(false, "the kernel never reported running");
    } else {
        expect(g_debugger->core->xoba().XOBAExecStop() == mdlapi::XOBA_STATUS_OK, "XOBAExecStop answers OK");
        expect(spinFor([] { return g_debugger->modes.stops > 0; }, milliseconds(10000)),
               "the first stop reports the Stop mode change");
        expect(spinFor([] { return !g_control->simulation_running(); }, milliseconds(10000)),
               "the kernel is paused after the stop");
        // Nothing the kernel's start asked for resumes it.
        const uint64_t count = g_debugger->core->instructionCount();
        std::this_thread::sleep_for(milliseconds(100));
        expect(!g_control->simulation_running() && g_debugger->core->instructionCount() == count,
               "the kernel stays paused after the first stop");
    }
    pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
    e->runOnSimulationThread([e] { e->requestStop(); });
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("first_stop_check", &control);
    sc_report_handler::set_actions(SC_ID_NO_SC_START_ACTIVITY_, SC_DO_NOTHING);
    tlm::tlm_global_quantum::instance().set(sc_time(1, SC_US));
    toy::ToyFactory factory(argv[1], 1);
    toy::ToyTop top("module0", "top", &factory);
    pyxtest::ToyDebuggerAttach attach("attach", top);
    g_debugger = &attach;

    std::thread t(debugger);
    control.runSimulation();
    t.join();
    std::printf("%s\n", failures == 0 ? "checks passed" : "checks failed");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
