// Reading every register of a small core with one XOBARegRead, against the
// core's own accessors called directly, in the same run (goal: within 3x).
#include "debug/xoba/XOBABase.h"
#include "examples/toy/ToyCore.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mdlapi;

// The PSR's fields have no access of their own: the core serves them, as a
// model whose fields are readable does.
struct BenchXOBA : vq::XOBABase {
    using vq::XOBABase::XOBABase;
    const uint32_t* psr = nullptr;
    XOBAReturn_t RegisterRead(uint32_t registerId, uint64_t* value, bool) override
    {
        if (registerId != 101 || !psr)
            return XOBA_STATUS_IllegalArgument;
        *value = *psr;
        return XOBA_STATUS_OK;
    }
};

struct Core {
    static constexpr uint32_t kRegs = 32;
    uint32_t gpr[kRegs] = {};
    uint64_t pc = 0x100;
    uint32_t psr = 0x80000000u;
    BenchXOBA xoba{"bench.core", nullptr};
    std::vector<XOBAReg_t> request;

    Core()
    {
        for (uint32_t i = 0; i < kRegs; ++i)
            gpr[i] = i * 0x01010101u;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < kRegs; ++i)
            names.push_back("X" + std::to_string(i));
        for (uint32_t i = 0; i < kRegs; ++i) {
            vq::RegisterDescription d;
            d.name = names[i].c_str();
            d.groups = "core";
            d.registerId = i;
            d.bitsWide = 32;
            d.storage = &gpr[i];
            xoba.AddRegister(d, vq::RegisterAccess{});
        }
        vq::RegisterDescription p;
        p.name = "PC";
        p.groups = "core";
        p.registerId = 100;
        p.bitsWide = 64;
        p.storage = &pc;
        xoba.AddRegister(p, vq::RegisterAccess{});
        p.name = "PSR";
        p.registerId = 101;
        p.bitsWide = 32;
        p.storage = &psr;
        xoba.AddRegister(p, vq::RegisterAccess{});
        xoba.psr = &psr;
        xoba.AddRegisterField("N", 101, 1, XOBA_REGTYPE_BOOL, "", 31, 0, nullptr, 0, nullptr);
        xoba.AddRegisterField("Z", 101, 1, XOBA_REGTYPE_BOOL, "", 30, 0, nullptr, 0, nullptr);
        for (uint32_t i = 0; i < xoba.registerInfos.size(); ++i) {
            XOBAReg_t r{};
            r.regNumber = i;
            request.push_back(r);
        }
    }

    // The accessors the core handed over, each called directly, fields
    // cut from their register by hand.
    uint64_t direct(uint64_t* out)
    {
        uint64_t sum = 0;
        const auto& d = xoba.registerDescriptions;
        for (size_t i = 0; i < d.size(); ++i) {
            uint64_t v = 0;
            if (d[i].readFunc)
                d[i].readFunc(d[i].storage, &v, false);
            else
                d[i].readRegister(d[i].registerId, &v, false);
            if (d[i].lsbOffset)
                v = (v >> d[i].lsbOffset) & ((uint64_t(1) << d[i].bitsWide) - 1);
            sum += out[i] = v;
        }
        return sum;
    }
};

void checkAgreement(Core& c)
{
    uint32_t n = 0;
    std::vector<uint64_t> values(c.request.size());
    c.direct(values.data());
    if (c.xoba.XOBARegRead(uint32_t(c.request.size()), c.request.data(), &n, 0) != XOBA_STATUS_OK ||
        n != c.request.size()) {
        std::fprintf(stderr, "register read failed\n");
        std::abort();
    }
    for (size_t i = 0; i < values.size(); ++i) {
        uint64_t v;
        std::memcpy(&v, c.request[i].bytes, 8);
        if (v != values[i]) {
            std::fprintf(stderr, "register %zu: %llx against %llx\n", i, (unsigned long long)v,
                         (unsigned long long)values[i]);
            std::abort();
        }
    }
}

void BM_XOBARegReadAll(benchmark::State& state)
{
    Core c;
    checkAgreement(c);
    uint32_t n = 0;
    for (auto _ : state) {
        c.xoba.XOBARegRead(uint32_t(c.request.size()), c.request.data(), &n, 0);
        benchmark::DoNotOptimize(c.request.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(c.request.size()));
}
BENCHMARK(BM_XOBARegReadAll);

void BM_DirectAccessorsAll(benchmark::State& state)
{
    Core c;
    std::vector<uint64_t> values(c.request.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.direct(values.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(values.size()));
}
BENCHMARK(BM_DirectAccessorsAll);

// The sample core: every register of its table (the PSR fields, the 128-bit
// V0, the ID string) in one XOBARegRead, against the accessors the core
// handed to its table called directly.
struct ToyRegisters {
    toy::ToyCore core{"bench:core0", nullptr, {{"id_text", "toy4 bench core"}}};
    toy::ToyXOBA& xoba = core.xoba();
    std::vector<XOBAReg_t> request;
    std::string text;

    ToyRegisters()
    {
        for (uint32_t i = 0; i < xoba.registerInfos.size(); ++i) {
            XOBAReg_t r{};
            r.regNumber = i;
            request.push_back(r);
        }
    }
    uint64_t direct()
    {
        uint64_t sum = 0;
        for (const vq::RegisterDescription& d : xoba.registerDescriptions) {
            uint64_t v[2] = {0, 0};
            if (d.readRegisterString) {
                d.readRegisterString(d.registerId, text, false);
                sum += text.size();
                continue;
            }
            if (d.storage && d.readFunc)
                d.readFunc(d.storage, v, false);
            else if (d.readRegister)
                d.readRegister(d.registerId, v, false);
            if (d.lsbOffset)
                v[0] = (v[0] >> d.lsbOffset) & ((uint64_t(1) << d.bitsWide) - 1);
            sum += v[0] + v[1];
        }
        return sum;
    }
};

void BM_ToyCoreXOBARegReadAll(benchmark::State& state)
{
    ToyRegisters t;
    uint32_t n = 0;
    if (t.xoba.XOBARegRead(uint32_t(t.request.size()), t.request.data(), &n, 0) != XOBA_STATUS_OK ||
        n != t.request.size()) {
        std::fprintf(stderr, "sample core register read failed\n");
        std::abort();
    }
    for (auto _ : state) {
        t.xoba.XOBARegRead(uint32_t(t.request.size()), t.request.data(), &n, 0);
        benchmark::DoNotOptimize(t.request.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.request.size()));
}
BENCHMARK(BM_ToyCoreXOBARegReadAll);

void BM_ToyCoreDirectAccessorsAll(benchmark::State& state)
{
    ToyRegisters t;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.direct());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(t.request.size()));
}
BENCHMARK(BM_ToyCoreDirectAccessorsAll);

} // namespace

BENCHMARK_MAIN();
