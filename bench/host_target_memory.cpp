// Debugger memory access through a host-written debug target whose host
// memory is an array, against memcpy of the same bytes in the same run.
// Goals: a 64 KiB read within 1.5x of memcpy; a 1 MiB write in byte units (what
// an image load sends) and the load of a 1 MiB ELF image with
// XOBAExecLoadApplication within 4x. The target hands the host one call per
// unit, and an image load writes in byte units, so these accesses cost a host
// call per byte; the ratios printed at the end show how far that is.
#include "BenchRatios.h"
#include "Framework/Runtime/pyx_xoba_target.h"
#include "interfaces/xoba/XOBA.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ArrayMemory : public pyx::pyx_debug_memory_if {
public:
    explicit ArrayMemory(size_t size) : bytes(size, 0x5A) {}
    // Not inlined: the reference loop below pays for a real host call, as
    // the target does.
    __attribute__((noinline)) bool read_memory(uint32_t, uint64_t address, uint32_t size, uint8_t* data) override
    {
        if (address >= bytes.size() || size > bytes.size() - address)
            return false;
        std::memcpy(data, bytes.data() + address, size);
        return true;
    }
    __attribute__((noinline)) bool write_memory(uint32_t, uint64_t address, uint32_t size, const uint8_t* data) override
    {
        if (address >= bytes.size() || size > bytes.size() - address)
            return false;
        std::memcpy(bytes.data() + address, data, size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

struct Target {
    explicit Target(size_t size) : memory(size), target("ToyCore", "bench.core", "Core", "1.0")
    {
        target.set_memory_if(&memory);
        target.add_space("ram", "", 8, size - 1, 0, true, false, 1);
        target.add_block("ram", "", 0, size - 1, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
    }
    ArrayMemory memory;
    pyx::pyx_xoba_target target;
};

mdlapi::XOBAAddrComplete_t at(uint64_t address)
{
    mdlapi::XOBAAddrComplete_t a{};
    a.location.address = address;
    return a;
}

void BM_MemRead64KiB(benchmark::State& state)
{
    const size_t size = 64 * 1024;
    Target t(size);
    std::vector<uint8_t> out(size);
    mdlapi::XOBA* xoba = t.target.get_xoba();
    for (auto _ : state) {
        uint32_t actual = 0;
        auto status = xoba->XOBAMemRead(at(0), static_cast<uint32_t>(size), 1, out.data(), &actual, 0);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_MemRead64KiB);

// The same buffers as the read above: memcpy's speed here depends on where
// source and destination lie relative to each other (a destination just past
// a page offset of the source is many times slower on some processors), so a
// fair reference copies between exactly the read's two buffers.
void BM_Memcpy64KiB(benchmark::State& state)
{
    const size_t size = 64 * 1024;
    Target t(size);
    std::vector<uint8_t> out(size);
    const uint8_t* in = t.memory.bytes.data();
    for (auto _ : state) {
        std::memcpy(out.data(), in, size);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_Memcpy64KiB);

void BM_MemWriteImage1MiB(benchmark::State& state)
{
    const size_t size = 1024 * 1024;
    Target t(size);
    std::vector<uint8_t> image(size, 0xA5);
    mdlapi::XOBA* xoba = t.target.get_xoba();
    for (auto _ : state) {
        uint32_t actual = 0;
        auto status = xoba->XOBAMemWrite(at(0), static_cast<uint32_t>(size), 1, image.data(), &actual, 0);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_MemWriteImage1MiB);

void BM_Memcpy1MiB(benchmark::State& state)
{
    const size_t size = 1024 * 1024;
    Target t(size);
    std::vector<uint8_t> in(size, 0xA5);
    uint8_t* out = t.memory.bytes.data();
    for (auto _ : state) {
        std::memcpy(out, in.data(), size);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_Memcpy1MiB);

// The floor of a byte-unit write when the host takes one call per unit: the
// same host calls without the target in between.
void BM_HostCallsPerByte1MiB(benchmark::State& state)
{
    const size_t size = 1024 * 1024;
    Target t(size);
    std::vector<uint8_t> image(size, 0xA5);
    pyx::pyx_debug_memory_if* host = &t.memory;
    benchmark::DoNotOptimize(host);
    for (auto _ : state) {
        for (size_t i = 0; i < size; ++i)
            host->write_memory(0, i, 1, image.data() + i);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_HostCallsPerByte1MiB);

// A program counter and a run control: what an image load needs of a host.
class LoadHost : public pyx::pyx_debug_registers_if, public pyx::pyx_debug_control_if {
public:
    bool read_register(uint32_t, uint8_t value[16]) override
    {
        std::memcpy(value, pc, 16);
        return true;
    }
    bool write_register(uint32_t, const uint8_t value[16]) override
    {
        std::memcpy(pc, value, 16);
        return true;
    }
    bool debug_run() override { return true; }
    bool debug_step(uint32_t) override { return true; }
    bool is_debuggable() override { return true; }
    void set_execution_state(bool) override {}
    uint8_t pc[16] = {};
};

// 1 MiB of bytes as an ELF file made by objcopy; empty when that failed.
std::string makeImage(size_t size)
{
    char dir[] = "/tmp/pyx-load-bench-XXXXXX";
    if (!mkdtemp(dir))
        return {};
    const std::string raw = std::string(dir) + "/image.bin", elf = std::string(dir) + "/image.elf";
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f)
        return {};
    std::fwrite(bytes.data(), 1, size, f);
    std::fclose(f);
    const std::string cmd = "objcopy -I binary -O elf32-little '" + raw + "' '" + elf + "'";
    const bool made = std::system(cmd.c_str()) == 0;
    std::remove(raw.c_str());
    return made ? elf : std::string();
}

void BM_LoadApplication1MiB(benchmark::State& state)
{
    const size_t size = 1024 * 1024;
    const std::string elf = makeImage(size);
    if (elf.empty()) {
        state.SkipWithError("objcopy could not make the image");
        return;
    }
    Target t(size);
    LoadHost host;
    t.target.set_registers_if(&host);
    t.target.add_group("Core", "");
    t.target.register_is_pc(t.target.add_register("PC", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE));
    t.target.set_control_if(&host);
    t.target.reset_done();
    mdlapi::XOBA* xoba = t.target.get_xoba();
    // The load and memcpy give the same bytes before anything is timed.
    std::fill(t.memory.bytes.begin(), t.memory.bytes.end(), 0);
    if (xoba->XOBAExecLoadApplication(elf.c_str(), true, false, nullptr) != mdlapi::XOBA_STATUS_OK) {
        state.SkipWithError("the image did not load");
        return;
    }
    for (size_t i = 0; i < size; ++i)
        if (t.memory.bytes[i] != static_cast<uint8_t>(i * 7)) {
            state.SkipWithError("the loaded bytes differ from the image");
            return;
        }
    int failed = 0;
    for (auto _ : state) {
        failed += xoba->XOBAExecLoadApplication(elf.c_str(), true, false, nullptr) != mdlapi::XOBA_STATUS_OK;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["failed"] = failed;
    std::remove(elf.c_str());
    rmdir(elf.substr(0, elf.rfind('/')).c_str());
}
BENCHMARK(BM_LoadApplication1MiB);

} // namespace

int main(int argc, char** argv)
{
    return pyxbench::runWithRatios(argc, argv,
                                   {{"64 KiB read / memcpy", "BM_MemRead64KiB", "BM_Memcpy64KiB", "<= 1.5"},
                                    {"1 MiB byte-unit write / memcpy", "BM_MemWriteImage1MiB", "BM_Memcpy1MiB", "<= 4"},
                                    {"1 MiB ELF load / memcpy", "BM_LoadApplication1MiB", "BM_Memcpy1MiB", "<= 4"},
                                    {"1 MiB byte-unit write / the host calls alone", "BM_MemWriteImage1MiB",
                                     "BM_HostCallsPerByte1MiB", "the target's own share"},
                                    {"1 MiB ELF load / the host calls alone", "BM_LoadApplication1MiB",
                                     "BM_HostCallsPerByte1MiB", "the target's and loader's share"}});
}
