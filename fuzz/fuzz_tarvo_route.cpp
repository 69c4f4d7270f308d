// Fuzzes messages that a plug-in context hands to the global instance: the
// sender checks, routing and the decoders behind them.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include <cstring>
#include <vector>

using namespace tarvo::r0main;

namespace {
int32_t swallow(void*, const uint64_t*) { return 0; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TarvoGlobalInstance gi;
    static TarvoInstance client(&gi, "client.fuzz", TarvoInstance::UNIQUIFY);
    static TarvoPluginRecord* context = gi.createPluginContext("fuzz");
    static uint64_t channel = [] {
        TarvoCChannelRecord record{nullptr, &swallow, nullptr};
        uint64_t id = 0;
        tarvo_c_registerChannel(context, &record, &id);
        return id;
    }();
    (void)channel;
    if (size < 8)
        return 0;
    std::vector<uint64_t> words((size + 7) / 8, 0);
    std::memcpy(words.data(), data, size);
    // The C interface takes the first word's size as the buffer's; keep it true.
    const uint64_t declared = words[0] & 0x0000FFFFFFFFFFFFull;
    if (declared > words.size())
        words[0] = (words[0] & ~0x0000FFFFFFFFFFFFull) | words.size();
    (void)tarvo_c_handleMessage(context, words.data());
    return 0;
}
