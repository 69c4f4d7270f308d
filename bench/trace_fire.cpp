// Cost of firing a trace source: with nobody listening against an empty
// loop, and with one listener against an indirect call plus the copy of the
// same record.
// The timed loops are a few cycles each: aligned to 32 bytes, so that where the
// code around them happens to end cannot make one loop take an extra cycle.
#pragma GCC optimize("align-loops=32")

#include "BenchRatios.h"
#include "trace/EventSource.h"
#include "trace/TraceBypass.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Sink {
    uint64_t sum = 0;
};

void listener(void* u, const YRB::v1::EventClass*, const YRB::v1::EventRecord* r)
{
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(r) + 2, 8);
    static_cast<Sink*>(u)->sum += v;
}

// The reference for one listener: build the same 18-byte record, call through a pointer.
using RecordFn = void (*)(void*, const YRB::v1::EventClass*, const YRB::v1::EventRecord*);
RecordFn volatile g_fn = listener;

struct Fixture {
    vq::EventSource<uint64_t, uint64_t> source{"exec", "bench"};
    Fixture()
    {
        source.addField("PC", "", YRB::v1::TYPE_UINT, 8, 0);
        source.addField("OP", "", YRB::v1::TYPE_UINT, 8, 0);
        source.fire(0, 0); // decides the bypass (off)
    }
};

void BM_EmptyLoop(benchmark::State& state)
{
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i);
        ++i;
    }
}
BENCHMARK(BM_EmptyLoop);

void BM_FireNobodyListens(benchmark::State& state)
{
    Fixture f;
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i);
        f.source.fire(i, i);
        ++i;
    }
}
BENCHMARK(BM_FireNobodyListens);

void BM_IndirectCallPlusRecordCopy(benchmark::State& state)
{
    Sink sink;
    uint8_t record[18];
    uint64_t i = 0;
    for (auto _ : state) {
        uint16_t id = 1;
        std::memcpy(record, &id, 2);
        std::memcpy(record + 2, &i, 8);
        std::memcpy(record + 10, &i, 8);
        benchmark::DoNotOptimize(record);
        g_fn(&sink, nullptr, reinterpret_cast<const YRB::v1::EventRecord*>(record));
        ++i;
    }
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_IndirectCallPlusRecordCopy);

void BM_FireOneListener(benchmark::State& state)
{
    Fixture f;
    Sink sink;
    f.source.createEventClass(3)->registerCallback(listener, &sink);
    uint64_t i = 0;
    for (auto _ : state) {
        f.source.fire(i, i);
        ++i;
    }
    benchmark::DoNotOptimize(sink.sum);
}
BENCHMARK(BM_FireOneListener);

// Both ways must hand the listener the same values before they are timed.
bool sameAnswer()
{
    Fixture f;
    Sink viaSource, viaReference;
    f.source.createEventClass(3)->registerCallback(listener, &viaSource);
    uint8_t record[18] = {};
    for (uint64_t i = 0; i < 1000; ++i) {
        f.source.fire(i, i);
        std::memcpy(record + 2, &i, 8);
        g_fn(&viaReference, nullptr, reinterpret_cast<const YRB::v1::EventRecord*>(record));
    }
    return viaSource.sum == viaReference.sum && viaSource.sum == 999u * 1000u / 2u;
}

} // namespace

int main(int argc, char** argv)
{
    unsetenv("KV_TRACE_BYPASS");
    if (!sameAnswer()) {
        std::fprintf(stderr, "trace_fire: the source and the reference disagree\n");
        return 1;
    }
    return pyxbench::runWithRatios(argc, argv,
                                   {{"fire with one listener / indirect call plus record copy", "BM_FireOneListener",
                                     "BM_IndirectCallPlusRecordCopy", "at most 2"}});
}
