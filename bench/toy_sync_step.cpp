// Synchronous single steps of the sample core over the engine's Tarvo TCP
// server on the real kernel: step_syncStep with one instruction, sent and
// answered on one loopback connection. The reference in the same run is
// simulationTime_get on the same connection: the wire and the dispatch on
// the simulation thread that every step's request and answer also take.
// SystemC elaborates once per process: the benchmarks run on a client
// thread while sc_main's thread runs the simulation.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "bench/tarvo_bench_wire.h"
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

struct Client {
    int fd = -1;
    std::string buffer;
    uint64_t me = 0;
    uint64_t seq = 0;
    uint64_t core = 0;

    // The answer to one request; requests of the server are answered null.
    bool call(uint64_t inst, const std::string& method, const std::string& params, std::string& reply)
    {
        const uint64_t id = (me << 32) | ++seq;
        const std::string tag = "\"id\":" + std::to_string(id);
        if (!pyxbench::sendAll(fd,
                               pyxbench::jsonFrame(R"({"jsonrpc":"2.0","method":")" + method +
                                                   R"(","params":{"instId":)" + std::to_string(inst) + params +
                                                   "},\"id\":" + std::to_string(id) + "}")))
            return false;
        for (;;) {
            if (!pyxbench::nextMessage(fd, buffer, reply))
                return false;
            const size_t at = reply.find(tag);
            const char next = at == std::string::npos ? 0 : reply[at + tag.size()];
            if (reply.find("\"method\":") == std::string::npos && at != std::string::npos && (next < '0' || next > '9'))
                return reply.find("\"error\"") == std::string::npos;
            if (reply.find("\"method\":") != std::string::npos) {
                const size_t idAt = reply.rfind("\"id\":");
                if (idAt != std::string::npos) {
                    const std::string theirs = reply.substr(idAt + 5, reply.find_first_of(",}", idAt) - idAt - 5);
                    pyxbench::sendAll(fd,
                                      pyxbench::jsonFrame(R"({"jsonrpc":"2.0","result":null,"id":)" + theirs + "}"));
                }
            }
        }
    }

    static uint64_t number(const std::string& reply, const char* name)
    {
        const size_t at = reply.find(std::string("\"") + name + "\":");
        return at == std::string::npos ? 0 : std::strtoull(reply.c_str() + at + std::strlen(name) + 3, nullptr, 10);
    }

    bool open(uint16_t port)
    {
        fd = pyxbench::connectTo(port);
        if (fd < 0 || !pyxbench::sendAll(fd, "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n"))
            return false;
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!pyxbench::fill(fd, buffer, buffer.size() + 1))
                return false;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        std::string reply;
        if (!call(0, "instanceRegistry_registerInstance", R"(,"instName":"client.syncbench")", reply))
            return false;
        me = number(reply, "instId");
        for (int i = 0; i < 600 && core == 0; ++i) {
            if (call(0, "instanceRegistry_getInstanceInfoByName", R"(,"instName":"component.top.core0")", reply))
                core = number(reply, "instId");
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return core != 0;
    }

    // A stop asked for while the kernel cannot pause yet does nothing: ask
    // again until simulation time is seen stopped, a bounded number of times.
    bool stop()
    {
        std::string reply;
        for (int i = 0; i < 400; ++i) {
            if (i % 20 == 0 && !call(0, "simulationTime_stop", "", reply))
                return false;
            if (call(0, "simulationTime_get", "", reply) && reply.find("\"running\":false") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

Client g_client;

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
        if (port == 0 || !g_client.open(port) || !g_client.stop()) {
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
