// Fuzzes the event-selection language against a small fixed catalogue of sources.
#include "tarvo/client/TarvoEventSelection.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include <string>

using namespace tarvo::r0main;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The three objects are created on the first input and never deleted, so whatever state they
    // gather carries over to later inputs.
    static auto* gi = new TarvoGlobalInstance;
    static auto* client = new TarvoInstance(gi, "client.fuzz", TarvoInstance::THROW_ON_ERROR);
    static auto* selection = new TarvoEventSelection(*client);
    // Filled only while empty, so repeated inputs do not pile up duplicate sources.
    if (client->eventSourceCache.empty())
        for (const char* name : {"INST", "CORE_STORES", "SEMIHOSTING_OUT"}) {
            EventSourceInfo source;
            source.name = name;
            source.addField("PC", "NumberU64", 8, "pc");
            source.addField("DISASS", "String", 0, "text");
            // The same number is the second argument of parseEventSpec below.
            source.sourceInstanceInfo.instId = 7;
            source.sourceInstanceInfo.instName = "component.core0";
            client->eventSourceCache.push_back(source);
        }
    try {
        // The explicit length keeps NUL bytes inside the text. Only TarvoErrorException counts as
        // an expected rejection; another exception type would end the run.
        selection->parseEventSpec(std::string(reinterpret_cast<const char*>(data), size), 7);
    } catch (const TarvoErrorException&) {
    }
    return 0;
}
