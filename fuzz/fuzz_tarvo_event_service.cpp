// Fuzzes the event service functions: arbitrary messages to an instance with
// an event source, a buffer route, and one emission after each message. Each
// input gets a fresh world, so no state (and no leak) carries over.
#include "tarvo/events/TarvoEventBuffer.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace tarvo::r0main;

namespace {
struct Sink : TarvoConnectionInterface, TarvoInterface {
    TarvoInterface* getTarvoInterface() override { return this; }
    void tarvoHandleMessage(const uint64_t*) override {}
};
struct World {
    World()
    {
        instance.instanceInfo.instId = 5;
        service.attachTo(&instance);
        service.registrySubscribed = true;
        EventSourceEntry& e = service.addEventSource("SRC", emitter);
        e.addField("VALUE", "uint", 8, "");
        auto buffer = std::make_shared<EventBuffer>(&service, "overwrite", 64, "ebc", 3, false, 0, 5);
        buffer->bufferStreams.emplace_back(0, 5);
        service.eventBuffers.adopt(std::move(buffer));
    }
    Sink sink;
    // Without an instance id its own calls fail at once instead of waiting.
    TarvoInstance instance{&sink, "", 0};
    TarvoEventEmitter emitter;
    TarvoInstanceEvent service;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint64_t> words(size / 8);
    if (words.empty())
        return 0;
    std::memcpy(words.data(), data, words.size() * 8);
    if ((words[0] >> 60) != 0xE)
        return 0;
    World world;
    words[0] = (words[0] & ~0x0000FFFFFFFFFFFFull) | words.size();
    world.instance.functionDecoder.tarvoHandleMessage(words.data());
    try {
        world.emitter.beginEvent(1, 0x1000);
        world.emitter.addField(U64JsonMemberName::make("VALUE"), uint64_t{2});
        world.emitter.emitEvent();
    } catch (const TarvoErrorException&) {
        // A counter's overflowStopSim fails without a connection.
    }
    return 0;
}
