// Loading a 32 MiB data file into the RAM of a sample core (64 MiB of
// memory: the lower half is ROM, which takes no debugger writes):
// the subsystem's loadData (8192-byte blocks through XOBAMemWrite) against
// fread of the same file plus memcpy into the same memory. Goal: at least
// half the reference's bandwidth.
// Both run on the simulation thread, in a kernel process of their own, while
// the core spins; then the run is stopped.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"

#include <benchmark/benchmark.h>
#include <systemc>
#include <tlm>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = size_t(32) << 20;
constexpr size_t kMemory = 2 * kSize;
constexpr uint64_t kRam = kSize; // start of the upper half

std::string g_file;
pyx::ExportedVirtualSubsystem* g_evs = nullptr;
toy::ToyCore* g_core = nullptr;

void BM_LoadData(benchmark::State& state)
{
    for (auto _ : state)
        g_evs->loadData("core0", g_file, "0x2000000");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_FreadMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> buf(kSize);
    for (auto _ : state) {
        FILE* f = std::fopen(g_file.c_str(), "rb");
        const size_t n = f ? std::fread(buf.data(), 1, buf.size(), f) : 0;
        if (f)
            std::fclose(f);
        benchmark::DoNotOptimize(g_core->writeMemory(kRam, buf.data(), static_cast<uint32_t>(n)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_LoadData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadMemcpy)->Unit(benchmark::kMillisecond);

int g_status = 1;

struct Runner : sc_core::sc_module {
    SC_HAS_PROCESS(Runner);
    Runner(sc_core::sc_module_name n, toy::ToyTop& top) : sc_core::sc_module(n), top(top)
    {
        SC_THREAD(run);
        // the benchmark library's reporting wants more than a default stack
        set_stack_size(size_t(16) << 20);
    }
    void run()
    {
        g_evs = top.get_subsystem();
        auto* platform = g_evs ? dynamic_cast<toy::ToyPlatform*>(g_evs->getComponent()) : nullptr;
        if (platform && !platform->cores().empty() && platform->cores()[0]->memorySize() == kMemory) {
            g_core = platform->cores()[0];
            // the memory must hold the file after a load, last byte included
            std::vector<uint8_t> zero(kSize);
            g_core->writeMemory(kRam, zero.data(), static_cast<uint32_t>(kSize));
            g_evs->loadData("core0", g_file, "0x2000000");
            uint8_t last = 0;
            g_core->readMemory(kRam + kSize - 1, &last, 1);
            if (last != static_cast<uint8_t>((kSize - 1) * 131 + 7)) {
                std::fprintf(stderr, "bench_engine_data_load: loadData did not fill the memory\n");
            } else {
                benchmark::RunSpecifiedBenchmarks();
                g_status = 0;
            }
        } else {
            std::fprintf(stderr, "bench_engine_data_load: no core with 64 MiB of memory\n");
        }
        pyx::SimulationEngine::instance()->requestStop();
    }
    toy::ToyTop& top;
};

} // namespace

int sc_main(int argc, char* argv[])
{
    char path[] = "/tmp/pyx_bench_load_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    {
        std::vector<uint8_t> data(kSize);
        for (size_t i = 0; i < kSize; ++i)
            data[i] = static_cast<uint8_t>(i * 131 + 7);
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            return 1;
        close(fd);
    }
    g_file = path;

    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("bench_engine_data_load", &control);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));
    toy::ToyFactory factory(PYX_TOY_PROGRAMS "/spin.elf", 1);
    toy::ToyTop top("module0", "top", &factory);
    top.set_parameter("core0.mem_size", std::to_string(kMemory));
    Runner runner("runner", top);
    benchmark::Initialize(&argc, argv);
    control.runSimulation();
    benchmark::Shutdown();
    std::remove(path);
    return g_status;
}
