// Synchronous "INST" events of the sample core over the engine's Tarvo TCP
// server on the real kernel: one loopback client holds a synchronous event
// stream ("PC" only) and answers each event callback as soon as it comes, so
// each iteration is one event received and answered while the simulation
// thread waits for that answer. The reference in the same run is
// simulationTime_get on the same connection: the wire and the dispatch on
// the simulation thread that every event and its answer also take. Goal: a
// synchronous event costs within 3x of the round trip (the answer must end
// the simulation thread's wait at once, not at the next poll of its queue).
// SystemC elaborates once per process: the benchmarks run on a client
// thread while sc_main's thread runs the simulation.
#include "bench/BenchRatios.h"
#include "bench/toy_spin_host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/time.h>
#include <thread>

using namespace sc_core;

namespace {

using pyxbench::requestId;

struct Client : pyxbench::ToyTarvoClient {
    uint64_t stream = 0;
    bool streaming = false;

    // Made while time stands, then time runs: from here on every instruction
    // of the core waits for this client's answer.
    bool startStream()
    {
        std::string reply;
        if (!call(core, "event_getEventSource", R"(,"name":"INST")", reply))
            return false;
        const uint64_t source = number(reply, "evSrcId");
        if (reply.find("\"evSrcId\":") == std::string::npos ||
            !call(core, "eventStream_create",
                  R"(,"evSrcId":)" + std::to_string(source) + R"(,"ecInstId":)" + std::to_string(me) +
                      R"(,"ecFunc":"ec_inst","fields":["PC"],"syncEc":true)",
                  reply))
            return false;
        if (reply.find("\"result\":") == std::string::npos)
            return false;
        stream = number(reply, "result");
        streaming = true;
        return call(core, "eventStream_enable", R"(,"esId":)" + std::to_string(stream), reply) &&
            call(0, "simulationTime_run", "", reply);
    }

    bool endStream()
    {
        std::string reply;
        if (!streaming)
            return true;
        const bool ok = call(core, "eventStream_destroy", R"(,"esId":)" + std::to_string(stream), reply);
        streaming = false;
        return ok && stop();
    }
};

Client g_client;
bool g_lost = false; // a benchmark that failed ends the run with status 1

void fail(benchmark::State& state, const char* why)
{
    g_lost = true;
    state.SkipWithError(why);
}

// Runs first, while time stands and no stream exists.
void BM_TimeGetOverTcp(benchmark::State& state)
{
    std::string reply;
    int failed = 0;
    for (auto _ : state)
        failed += !g_client.call(0, "simulationTime_get", "", reply);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["failed"] = failed;
    g_lost |= failed != 0;
}

void BM_SyncEventAnswered(benchmark::State& state)
{
    if (!g_client.streaming && !g_client.startStream()) {
        fail(state, "no synchronous INST stream");
        return;
    }
    std::string message;
    int failed = 0;
    for (auto _ : state) {
        std::string id;
        while (id.empty()) {
            if (!pyxbench::nextMessage(g_client.fd, g_client.buffer, message)) {
                fail(state, "the connection ended");
                return;
            }
            id = requestId(message);
            failed += id.empty();
        }
        failed += !g_client.answer(id);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["failed"] = failed;
    g_lost |= failed != 0;
}

BENCHMARK(BM_TimeGetOverTcp)->UseRealTime();
BENCHMARK(BM_SyncEventAnswered)->UseRealTime();

} // namespace

int sc_main(int argc, char* argv[])
{
    pyxbench::ToySpinHost host("bench_toy_sync_events");

    int status = 0;
    std::thread bench([&] {
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        if (!pyxbench::attachStopped(g_client, "client.syncevents")) {
            std::fprintf(stderr, "bench_toy_sync_events: no stopped core over the Tarvo server\n");
            std::_Exit(1);
        }
        status = pyxbench::runWithRatios(
            argc, argv,
            {{"synchronous event / simulationTime_get", "BM_SyncEventAnswered", "BM_TimeGetOverTcp", "<= 3"}});
        if (!g_client.endStream()) {
            std::fprintf(stderr, "bench_toy_sync_events: the stream did not end\n");
            status = 1;
        }
        if (g_lost)
            status = 1;
        ::close(g_client.fd);
        e->runOnSimulationThread([e] { e->requestStop(); });
    });
    host.control.runSimulation();
    bench.join();
    return status;
}
