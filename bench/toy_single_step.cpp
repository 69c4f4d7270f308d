// Single steps of the sample core through its debug interface and the
// engine on the real kernel: XOBAExecSingleStep, awaited until the step's
// stop arrives (goal: 10,000 steps/s). The reference in the same run is the
// engine's own stop/resume cycle driven the same way from the same thread,
// which every step contains.
// SystemC elaborates once per process: the benchmarks run on a debugger
// thread while sc_main's thread runs the simulation.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "interfaces/xoba/XOBACallbackObj.h"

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
toy::ToyCore* g_core = nullptr;
std::atomic<bool> g_attached{false};

// Counts the mode changes the core sends its debugger.
class Modes : public mdlapi::XOBACallbackObj {
public:
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t) override
    {
        if (mode == mdlapi::XOBA_EXECMODE_Stop)
            ++stops;
        else if (mode == mdlapi::XOBA_EXECMODE_Run)
            ++runs;
    }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
    std::atomic<int> stops{0}, runs{0};
};

Modes g_modes;

struct Attach : sc_module {
    Attach(sc_module_name n, toy::ToyTop& top) : sc_module(n), top(top) {}
    void end_of_elaboration() override
    {
        pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
        auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
        if (!platform)
            return;
        g_core = platform->cores().at(0);
        char all[16];
        std::memset(all, 1, sizeof all);
        g_core->xoba().XOBAXfaceAddCallback(&g_modes, all);
        pyx::SimulationEngine::instance()->SelectSimulation(0, nullptr, nullptr, nullptr);
        g_attached = true;
    }
    toy::ToyTop& top;
};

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
    mdlapi::XOBA& x = g_core->xoba();
    const uint64_t first = g_core->instructionCount();
    int failed = 0;
    for (auto _ : state) {
        const int stops = g_modes.stops;
        failed += x.XOBAExecSingleStep(1, 0, 0) != mdlapi::XOBA_STATUS_OK;
        spinUntil([&] { return g_modes.stops > stops; });
        stopped();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["instructions"] = static_cast<double>(g_core->instructionCount() - first);
    state.counters["refused"] = failed;
}

// The reference: the engine's run and stop, from the same thread.
void BM_RunStopThroughXOBA(benchmark::State& state)
{
    mdlapi::XOBA& x = g_core->xoba();
    for (auto _ : state) {
        const int stops = g_modes.stops, runs = g_modes.runs;
        x.XOBAExecContinue();
        spinUntil([&] { return g_modes.runs > runs; });
        x.XOBAExecStop();
        spinUntil([&] { return g_modes.stops > stops; });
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
    Attach attach("attach", top);

    benchmark::Initialize(&argc, argv);
    std::thread bench([] {
        spinUntil([] { return g_attached && g_control->simulation_running(); });
        // One stop, right after the kernel reports running: the core must
        // report it within a bounded time.
        g_core->xoba().XOBAExecStop();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        spinUntil([&] { return g_modes.stops > 0 || std::chrono::steady_clock::now() > until; });
        if (g_modes.stops == 0) {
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
