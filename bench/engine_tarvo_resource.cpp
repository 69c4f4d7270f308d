// Reading the engine's "ThreadIdResourceRd" over TCP while the sample
// platform runs on the real kernel (the read is marshalled onto the
// simulation thread), against instance_ping to the global instance on the
// same connection in the same run. Goal: within 1.5x.
// SystemC elaborates once per process: the benchmarks run on a client
// thread while sc_main's thread runs the simulation.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_tarvo.h"
#include "bench/tarvo_bench_wire.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"

#include <benchmark/benchmark.h>
#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

using namespace sc_core;

namespace {

pyxsc::SystemCSimControl* g_control = nullptr;
std::atomic<bool> g_serving{false};
std::map<std::string, double> g_ns;

// Starts the server after the init step, so that the run is not left to a
// debugger.
struct StartServer : sc_module {
    explicit StartServer(sc_module_name n) : sc_module(n) {}
    void end_of_elaboration() override
    {
        pyx::pyx_enable_tarvo_server(std::string("tcpserver,port=7400,endport=7499"));
        g_serving = pyx::pyx_get_tarvo_server_port() != 0;
    }
};

struct Connection {
    Connection()
    {
        fd = pyxbench::connectTo(pyx::pyx_get_tarvo_server_port());
        if (fd < 0)
            return;
        pyxbench::sendAll(fd, "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n");
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!pyxbench::fill(fd, buffer, buffer.size() + 1))
                return;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        std::string reply;
        if (!call(R"("instanceRegistry_registerInstance","params":{"instId":0,"instName":"client.bench"})", reply))
            return;
        const size_t at = reply.find("\"instId\":");
        if (at == std::string::npos)
            return;
        me = std::stoull(reply.substr(at + 9));
        ok = true;
    }
    ~Connection()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // body: the method and params members of the request.
    std::string frame(const std::string& body) const
    {
        return pyxbench::jsonFrame(R"({"jsonrpc":"2.0","method":)" + body + R"(,"id":)" + std::to_string(me << 32) +
                                   "}");
    }
    bool call(const std::string& body, std::string& reply)
    {
        return pyxbench::sendAll(fd, frame(body)) && pyxbench::nextMessage(fd, buffer, reply);
    }
    int fd = -1;
    std::string buffer;
    uint64_t me = 0;
    bool ok = false;
};

void run(benchmark::State& state, const char* name, const std::string& body, const char* expect)
{
    Connection c;
    if (!c.ok) {
        state.SkipWithError("no connection");
        return;
    }
    const std::string request = c.frame(body);
    std::string reply;
    if (!pyxbench::sendAll(c.fd, request) || !pyxbench::nextMessage(c.fd, c.buffer, reply) ||
        reply.find(expect) == std::string::npos) {
        state.SkipWithError(("unexpected answer: " + reply).c_str());
        return;
    }
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!pyxbench::sendAll(c.fd, request) || !pyxbench::nextMessage(c.fd, c.buffer, reply)) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
    g_ns[name] = ns / static_cast<double>(state.iterations());
}

// The resource the debugger reads: rscId 1, "ThreadIdResourceRd".
void BM_ReadThreadIdResourceRd(benchmark::State& state)
{
    run(state, "read", R"("resource_read","params":{"instId":1,"rscIds":[1]})", "\"strings\":[");
}

void BM_PingGlobalInstance(benchmark::State& state)
{
    run(state, "ping", R"("instance_ping","params":{"instId":0,"payload":7})", "\"result\"");
}

BENCHMARK(BM_ReadThreadIdResourceRd)->UseRealTime();
BENCHMARK(BM_PingGlobalInstance)->UseRealTime();

} // namespace

int sc_main(int argc, char* argv[])
{
    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("bench_engine_tarvo_resource", &control);
    // 100 instructions between synchronisations: the kernel comes round often.
    tlm::tlm_global_quantum::instance().set(sc_time(1, SC_US));
    toy::ToyFactory factory(PYX_TOY_PROGRAMS "/spin.elf", 1);
    toy::ToyTop top("module0", "top", &factory);
    StartServer server("server");

    benchmark::Initialize(&argc, argv);
    std::thread bench([] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(g_serving && g_control->simulation_running()) && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        if (g_serving) {
            benchmark::RunSpecifiedBenchmarks();
            if (g_ns.count("read") && g_ns.count("ping") && g_ns["ping"] > 0)
                std::printf("ThreadIdResourceRd read / instance_ping: %.2fx (%.0f ns vs %.0f ns)\n",
                            g_ns["read"] / g_ns["ping"], g_ns["read"], g_ns["ping"]);
        } else {
            std::fprintf(stderr, "bench_engine_tarvo_resource: no Tarvo server\n");
        }
        benchmark::Shutdown();
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        e->runOnSimulationThread([e] { e->requestStop(); });
    });
    control.runSimulation();
    bench.join();
    return 0;
}
