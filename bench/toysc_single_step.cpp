// Single steps of the host-written ToySC model through its pyx_xoba_target,
// the engine's controller and the real kernel: XOBAExecSingleStep, awaited
// until the step's instruction ran and the simulation stopped again (goal:
// 10,000 steps/s). The reference in the same run is the engine's own
// continue/stop cycle of the same target, driven the same way.
// SystemC elaborates once per process: the benchmarks run on a debugger
// thread while sc_main's thread runs the simulation.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"
#include "examples/toysc/ToySC.h"

#include <benchmark/benchmark.h>
#include <systemc>
#include <tlm>

#include <thread>

using namespace sc_core;

namespace {

pyxsc::SystemCSimControl* g_control = nullptr;
toysc::ToySC* g_model = nullptr;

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

void BM_ToySCSingleStep(benchmark::State& state)
{
    mdlapi::XOBA* x = g_model->target().get_xoba();
    int failed = 0;
    for (auto _ : state) {
        const uint64_t before = g_model->instructionCount();
        failed += x->XOBAExecSingleStep(1, 0, 0) != mdlapi::XOBA_STATUS_OK;
        spinUntil([&] { return g_model->instructionCount() > before; });
        stopped();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["refused"] = failed;
}

// The reference: the engine's run and stop of the same target.
void BM_ToySCContinueStop(benchmark::State& state)
{
    mdlapi::XOBA* x = g_model->target().get_xoba();
    for (auto _ : state) {
        x->XOBAExecContinue();
        spinUntil([] { return g_control->simulation_running(); });
        x->XOBAExecStop();
        stopped();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_ToySCSingleStep)->UseRealTime();
BENCHMARK(BM_ToySCContinueStop)->UseRealTime();

} // namespace

int sc_main(int argc, char* argv[])
{
    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("bench_toysc_single_step", &control);
    pyx::SimulationEngine::instance()->enableDebug(false, true, true);
    sc_report_handler::set_actions(SC_ID_NO_SC_START_ACTIVITY_, SC_DO_NOTHING);
    tlm::tlm_global_quantum::instance().set(sc_time(1, SC_US));
    // The sample platform gives the engine its phases; its core spins and
    // is run and stopped with the model.
    toy::ToyFactory factory(PYX_TOY_PROGRAMS "/spin.elf", 1);
    toy::ToyTop top("module0", "top", &factory);
    toysc::ToySC model("sysc0", "top.sysc0", PYX_TOY_PROGRAMS "/spin.elf");
    g_model = &model;

    benchmark::Initialize(&argc, argv);
    std::thread bench([&model] {
        spinUntil([&] { return model.instructionCount() > 0; });
        model.target().get_xoba()->XOBAExecStop();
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
