// Synchronous single steps of the sample core over the engine's Tarvo TCP
// server on the real kernel: step_syncStep with one instruction, sent and
// answered on one loopback connection. The reference in the same run is
// simulationTime_get on the same connection: the wire and the dispatch on
// the simulation thread that every step's request and answer also take.
// SystemC elaborates once per process: the benchmarks run on a client
// thread while sc_main's thread runs the simulation.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "bench/toy_tarvo_client.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyFactory.h"
#include "examples/toy/ToyTop.h"

#include <benchmark/benchmark.h>
#include <systemc>
#include <tlm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace sc_core;

namespace {

pyxbench::ToyTarvoClient g_client;

void BM_SyncStepOverTcp(benchmark::State& state)
{
    std::string reply;
    int failed = 0;
    for (auto _ : state)
        failed += !g_client.call(g_client.core, "step_syncStep", R"(,"steps":1,"unit":"instruction")", reply);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["failed"] = failed;
}

// The reference: one round trip of the same connection to the engine.
void BM_TimeGetOverTcp(benchmark::State& state)
{
    std::string reply;
    int failed = 0;
    for (auto _ : state)
        failed += !g_client.call(0, "simulationTime_get", "", reply);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["failed"] = failed;
}

BENCHMARK(BM_SyncStepOverTcp)->UseRealTime();
BENCHMARK(BM_TimeGetOverTcp)->UseRealTime();

} // namespace

int sc_main(int argc, char* argv[])
{
    // Loopback only, on a port of the default range.
    ::setenv("TARVO_START_SERVER", "1", 1);
    ::unsetenv("TARVO_ALLOW_REMOTE_CONNECTION");
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("bench_toy_sync_step", &control);
    sc_report_handler::set_actions(SC_ID_NO_SC_START_ACTIVITY_, SC_DO_NOTHING);
    tlm::tlm_global_quantum::instance().set(sc_time(1, SC_US));
    toy::ToyFactory factory(PYX_TOY_PROGRAMS "/spin.elf", 1);
    toy::ToyTop top("module0", "top", &factory);

    benchmark::Initialize(&argc, argv);
    std::thread bench([] {
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        uint16_t port = 0;
        for (int i = 0; i < 600 && (port = e->getTarvoServerPort()) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (port == 0 || !g_client.open(port, "client.syncbench") || !g_client.stop()) {
            std::fprintf(stderr, "bench_toy_sync_step: no stopped core over the Tarvo server\n");
            std::_Exit(1);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        e->runOnSimulationThread([e] { e->requestStop(); });
    });
    control.runSimulation();
    bench.join();
    return 0;
}
