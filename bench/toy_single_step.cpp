// Single steps of the sample core through its debug interface and the
// engine on the real kernel: XOBAExecSingleStep, awaited until the step's
// stop arrives (goal: 10,000 steps/s). The reference in the same run is the
// engine's own stop/resume cycle driven the same way from the same thread,
// which every step contains.
// SystemC elaborates once per process: the benchmarks run on a debugger
// thread while sc_main's thread runs the simulation.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"
#include "tests/support/ToyDebuggerAttach.h"

#include <benchmark/benchmark.h>
#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace sc_core;

namespace {

pyxsc::SystemCSimControl* g_control = nullptr;
pyxtest::ToyDebuggerAttach* g_debugger = nullptr;

template <class F>
void spinUntil(F done)
{
    while (!done())
        std::this_thread::yield();
}

void stopped()
{
    spinUntil([] { return !g_control->simulation_running(); });
}

void BM_SingleStepThroughXOBA(benchmark::State& state)
{
    mdlapi::XOBA& x = g_debugger->core->xoba();
    const uint64_t first = g_debugger->core->instructionCount();
    int failed = 0;
    for (auto _ : state) {
        const int stops = g_debugger->modes.stops;
        failed += x.XOBAExecSingleStep(1, 0, 0) != mdlapi::XOBA_STATUS_OK;
        spinUntil([&] { return g_debugger->modes.stops > stops; });
        stopped();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["instructions"] = static_cast<double>(g_debugger->core->instructionCount() - first);
    state.counters["refused"] = failed;
}

// The reference: the engine's run and stop, from the same thread.
void BM_RunStopThroughXOBA(benchmark::State& state)
{
    mdlapi::XOBA& x = g_debugger->core->xoba();
    for (auto _ : state) {
        const int stops = g_debugger->modes.stops, runs = g_debugger->modes.runs;
        x.XOBAExecContinue();
        spinUntil([&] { return g_debugger->modes.runs > runs; });
        x.XOBAExecStop();
        spinUntil([&] { return g_debugger->modes.stops > stops; });
        stopped();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_SingleStepThroughXOBA)->UseRealTime();
BENCHMARK(BM_RunStopThroughXOBA)->UseRealTime();

} // namespace

int sc_main(int argc, char* argv[])
{
    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("bench_toy_single_step", &control);
    sc_report_handler::set_actions(SC_ID_NO_SC_START_ACTIVITY_, SC_DO_NOTHING);
    tlm::tlm_global_quantum::instance().set(sc_time(1, SC_US));
    toy::ToyFactory factory(PYX_TOY_PROGRAMS "/spin.elf", 1);
    toy::ToyTop top("module0", "top", &factory);
    pyxtest::ToyDebuggerAttach attach("attach", top);
    g_debugger = &attach;

    benchmark::Initialize(&argc, argv);
    std::thread bench([] {
        spinUntil([] { return g_debugger->attached && g_control->simulation_running(); });
        // One stop, right after the kernel reports running: the core must
        // report it within a bounded time.
        g_debugger->core->xoba().XOBAExecStop();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        spinUntil([&] { return g_debugger->modes.stops > 0 || std::chrono::steady_clock::now() > until; });
        if (g_debugger->modes.stops == 0) {
            std::fprintf(stderr, "bench_toy_single_step: the first stop was lost (no Stop mode change in 10 s)\n");
            std::_Exit(1);
        }
        stopped();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        e->runOnSimulationThread([e] { e->requestStop(); });
    });
    control.runSimulation();
    bench.join();
    return 0;
}
