// Per-instruction CPI look-up against the floor of an empty virtual call.
#include "plugins/cpi/CoreProfile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Measures CPI look-ups through a handler and directly on the profile, each as a multiple of a
// virtual call that only returns a constant. All cases draw opcodes from the same seeded
// generator, and those that look up CPI share one static profile. Before either look-up is timed,
// checkSameAnswers compares the two paths and aborts on a difference. The empty call must run
// first, because it stores the time that Timed::report divides by.
class EmptyHandler : public vq::CpiPluginHandlerInterface {
public:
    double ComputeCpi(uint32_t, int32_t) override { return 1.0; }
};

// A profile shaped like a real core's: a few dozen roots with nested
// refinements, some of them with prohibited pairs.
CPIPerClass::CoreProfile& profile()
{
    // Built once on first use and kept for the whole run, because handlers are given its address.
    static CPIPerClass::CoreProfile p = [] {
        CPIPerClass::CoreProfile prof("Bench");
        for (uint32_t r = 0; r < 48; ++r) {
            const uint32_t mask = 0x0FF00000;
            // The mask drops the low bits of the product but the roots stay distinct: r = 6 gives
            // 0x00720000, masked to 0x00700000.
            const uint32_t value = (r * 0x00130000u) & mask;
            std::string name = "R";
            name += std::to_string(r);
            prof.addEntry(0, mask, value, {{0xF, 0xF}}, name, 4, 1.0 + r);
            for (uint32_t c = 0; c < 4; ++c) {
                name += 'c';
                // Each child fixes four more bits than its root. For r = 6 and c = 2 the value is
                // 0x00720000 with CPI 4, against 7 for the root.
                prof.addEntry(0, mask | 0x000F0000, value | (c << 16), {{0xF, 0xF}}, name, 4, 2.0 + c);
            }
        }
        prof.finalise();
        return prof;
    }();
    return p;
}

// A stream of 4096 opcodes made of the given number of distinct ones.
std::vector<uint32_t> opcodes(size_t distinct = 1024)
{
    // The fixed seed gives the same stream on every call, so cases can be compared between runs.
    std::mt19937 rng(11);
    std::vector<uint32_t> ops(4096);
    // With distinct = 64, entry 64 repeats entry 0 and entry 4095 repeats entry 63. distinct must
    // not be 0, or the remainder divides by zero.
    for (size_t i = 0; i < ops.size(); ++i)
        ops[i] = i < distinct ? uint32_t(rng()) : ops[i % distinct];
    return ops;
}

void checkSameAnswers()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    CPIPerClass::HandlerImplementation h(&profile());
    // The second pass repeats opcodes the handler has already answered, so repeated answers are
    // checked as well as first ones.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t op : opcodes())
            if (h.ComputeCpi(op, 0) != profile().walkCpi(op, 0)) {
                std::fprintf(stderr, "memo and walk disagree for 0x%x\n", op);
                std::abort();
            }
}

// Every case shows its time as a multiple of the empty call's in the same
// run (the empty call runs first). Each case sets the counter, so CSV output
// has the column throughout.
double emptyCallNs = 0;

// Construct it right before the timed loop and read it right after, since the clock starts in the
// constructor.
class Timed {
public:
    explicit Timed(benchmark::State& state) : state_(state), start_(std::chrono::steady_clock::now()) {}
    double nsPerIteration() const
    {
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start_;
        return state_.iterations() ? spent.count() / double(state_.iterations()) : 0.0;
    }
    // Gives 0 when the empty call has not run, for example when a filter leaves it out.
    void report(double ns) const { state_.counters["vs_empty_call"] = emptyCallNs > 0 ? ns / emptyCallNs : 0.0; }

private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point start_;
};

void BM_EmptyVirtualCall(benchmark::State& state)
{
    EmptyHandler empty;
    vq::CpiPluginHandlerInterface* h = &empty;
    // Hides the object's type from the compiler, which could otherwise inline the call and remove
    // the cost being measured.
    benchmark::DoNotOptimize(h);
    const auto ops = opcodes();
    size_t i = 0;
    const Timed timed(state);
    for (auto _ : state) {
        // The stream length is a power of two, so the mask wraps the index without a division.
        benchmark::DoNotOptimize(h->ComputeCpi(ops[i++ & 4095], 0));
    }
    emptyCallNs = timed.nsPerIteration();
    timed.report(emptyCallNs);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ComputeCpiWarmMemo(benchmark::State& state)
{
    checkSameAnswers();
    CPIPerClass::HandlerImplementation impl(&profile());
    vq::CpiPluginHandlerInterface* h = &impl;
    benchmark::DoNotOptimize(h);
    const auto ops = opcodes(size_t(state.range(0)));
    // Asks for each opcode once before the clock starts, so first look-ups are not timed.
    for (uint32_t op : ops)
        h->ComputeCpi(op, 0);
    size_t i = 0;
    const Timed timed(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(h->ComputeCpi(ops[i++ & 4095], 0));
    }
    timed.report(timed.nsPerIteration());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TreeWalkWithoutMemo(benchmark::State& state)
{
    checkSameAnswers();
    const CPIPerClass::CoreProfile& p = profile();
    const auto ops = opcodes();
    size_t i = 0;
    const Timed timed(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.walkCpi(ops[i++ & 4095], 0));
    }
    timed.report(timed.nsPerIteration());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

// Benchmarks run in the order registered, so this one stays first.
BENCHMARK(BM_EmptyVirtualCall);
// The argument is the number of distinct opcodes in the stream.
BENCHMARK(BM_ComputeCpiWarmMemo)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(BM_TreeWalkWithoutMemo);
BENCHMARK_MAIN();
