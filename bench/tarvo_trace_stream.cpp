// A trace record turned into a Tarvo event and sent (the INST fields: PC,
// opcode, mode), against building and sending the same event by hand through
// the event-stream API on the same kind of stream. Goal: within 1.5x.
// BM_RecordThroughStream hands a record to the stream as the event class's
// callback does, so it times the stream's own work; BM_TraceRecordThroughStream
// fires the trace source and so adds the trace's own fire path.
#include "debug/tarvo/TarvoYrbEventStream.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "trace/EventSource.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
        eventClass = source.createEventClass(0x7);
        std::unique_ptr<vq::TarvoYrbEventStream> s = vq::makeYrbEventStream(eventClass, nullptr);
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
    YRB::v1::EventClass* eventClass = nullptr;
    vq::TarvoYrbEventStream* stream = nullptr;
};

// One record as the source lays it out, taken from a real fire.
struct Capture {
    static void take(void* self, const YRB::v1::EventClass* c, const YRB::v1::EventRecord* r)
    {
        auto& bytes = static_cast<Capture*>(self)->bytes;
        bytes.assign((c->getRecordSize() + 7) / 8, 0);
        std::memcpy(bytes.data(), r, c->getRecordSize());
    }
    std::vector<uint64_t> bytes;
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

void BM_RecordThroughStream(benchmark::State& state)
{
    World world;
    Capture capture;
    world.eventClass->registerCallback(&Capture::take, &capture);
    world.source.fire(0x1000, 0x00C0FFEEu, 1);
    world.eventClass->unregisterCallback(&Capture::take, &capture);
    const int32_t pcAt = world.eventClass->getFieldPosition("PC");
    if (capture.bytes.empty() || pcAt < 0) {
        state.SkipWithError("no record captured");
        return;
    }
    auto* record = reinterpret_cast<YRB::v1::EventRecord*>(capture.bytes.data());
    uint8_t* pcField = reinterpret_cast<uint8_t*>(capture.bytes.data()) + world.eventClass->getFieldOffset(pcAt);
    uint64_t pc = 0x1000;
    for (auto _ : state) {
        std::memcpy(pcField, &pc, sizeof pc);
        vq::deliverTraceRecord(*world.stream, record);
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
BENCHMARK(BM_RecordThroughStream);
BENCHMARK(BM_SameEventByHand);
BENCHMARK_MAIN();
