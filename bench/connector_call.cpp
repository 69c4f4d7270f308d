// A resolved single-binding connector call against a direct virtual call of
// the same member function, in the same run.
#include "component/connectors/DirectedConnector.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

class Counter {
public:
    virtual ~Counter() = default;
    virtual unsigned step(unsigned x) = 0;
};

class Accumulator : public Counter {
public:
    unsigned step(unsigned x) override { return total += x; }
    unsigned total = 0;
};

struct Setup {
    Accumulator impl;
    Counter* iface = &impl;
    vq::SlaveConnector<unsigned(unsigned)> master, slave;

    Setup()
    {
        benchmark::DoNotOptimize(iface); // keep the call virtual
        slave.addBinding(vq::Binding(iface, &Counter::step));
        master.connect(&slave);
        // Both paths must give the same answer before they are timed.
        const unsigned viaConnector = master(3);
        const unsigned direct = iface->step(3);
        if (viaConnector != 3 || direct != 6) {
            std::fprintf(stderr, "connector and direct call disagree\n");
            std::abort();
        }
    }
};

void BM_DirectVirtualCall(benchmark::State& state)
{
    Setup s;
    unsigned x = 1;
    for (auto _ : state) {
        x = s.iface->step(x) & 7;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ResolvedConnectorCall(benchmark::State& state)
{
    Setup s;
    unsigned x = 1;
    for (auto _ : state) {
        x = s.master(x) & 7;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_DirectVirtualCall);
BENCHMARK(BM_ResolvedConnectorCall);
BENCHMARK_MAIN();
