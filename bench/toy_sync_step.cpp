// Synchronous single steps of the sample core over the engine's Tarvo TCP
// server on the real kernel: step_syncStep with one instruction, sent and
// answered on one loopback connection. The reference in the same run is
// simulationTime_get on the same connection: the wire and the dispatch on
// the simulation thread that every step's request and answer also take.
// SystemC elaborates once per process: the benchmarks run on a client
// thread while sc_main's thread runs the simulation.
#include "bench/toy_spin_host.h"

#include <benchmark/benchmark.h>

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
    pyxbench::ToySpinHost host("bench_toy_sync_step");

    benchmark::Initialize(&argc, argv);
    std::thread bench([] {
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        if (!pyxbench::attachStopped(g_client, "client.syncbench")) {
            std::fprintf(stderr, "bench_toy_sync_step: no stopped core over the Tarvo server\n");
            std::_Exit(1);
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        e->runOnSimulationThread([e] { e->requestStop(); });
    });
    host.control.runSimulation();
    bench.join();
    return 0;
}
