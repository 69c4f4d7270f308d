// A trace record turned into a Tarvo event and sent (the INST fields: PC,
// opcode, mode), against building and sending the same event by hand through
// the event-stream API on the same kind of stream. Goal: within 1.5x.
#include "debug/tarvo/TarvoYrbEventStream.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "trace/EventSource.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace tarvo::r0main;

namespace {

// The channel that drops every message: what building and sending costs alone.
struct NullConnection : TarvoConnectionInterface, TarvoInterface {
    TarvoInterface* getTarvoInterface() override { return this; }
    void tarvoHandleMessage(const uint64_t* m) override { benchmark::DoNotOptimize(m[0]); }
};

struct World {
    World() : source("INST", "instructions")
    {
        instance.instanceInfo.instId = 5;
        instance.callContext.requestIdBase = uint64_t{5} << 32;
        service.attachTo(&instance);
        service.registrySubscribed = true;
        source.addField("PC", "", YRB::v1::TYPE_UINT, 8, 0);
        source.addField("OPCODE", "", YRB::v1::TYPE_UINT, 4, 0);
        source.addField("MODE", "", YRB::v1::TYPE_ENUM, 1, 0);
        EventSourceEntry& e = service.addEventSource("INST");
        std::unique_ptr<vq::TarvoYrbEventStream> s = vq::makeYrbEventStream(source.createEventClass(0x7), nullptr);
        s->init(&instance, &service, e.evSrcId, 7, "ec_INST", 0, false);
        s->enable();
        stream = s.get();
        service.streams.push_back(std::move(s));
    }
    ~World() { stream->disable(); }

    NullConnection connection;
    TarvoInstance instance{&connection, "", 0};
    TarvoInstanceEvent service;
    vq::EventSource<uint64_t, uint32_t, uint8_t> source;
    vq::TarvoYrbEventStream* stream = nullptr;
};

void BM_TraceRecordThroughStream(benchmark::State& state)
{
    World world;
    uint64_t pc = 0x1000;
    for (auto _ : state) {
        world.source.fire(pc, 0x00C0FFEEu, 1);
        pc += 4;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_SameEventByHand(benchmark::State& state)
{
    World world;
    const std::string pcName = "PC";
    const std::string opName = "OPCODE";
    const std::string modeName = "MODE";
    uint64_t pc = 0x1000;
    for (auto _ : state) {
        EventStream& s = *world.stream;
        s.beginEvent(0, kNoEventId);
        s.addField(pcName, pc);
        s.addField(opName, uint64_t{0x00C0FFEEu});
        s.addField(modeName, uint64_t{1});
        s.sendEvent(true);
        pc += 4;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(BM_TraceRecordThroughStream);
BENCHMARK(BM_SameEventByHand);
BENCHMARK_MAIN();
