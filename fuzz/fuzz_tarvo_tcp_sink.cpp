// Fuzzes what a TCP peer's messages go through before they reach the global
// instance: the checks of the sink and the rewrite of registrations.
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"
#include "tarvo/tcp/TarvoTcpMessageSink.h"

#include <cstring>
#include <vector>

using namespace tarvo::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tarvo::r0main::TarvoGlobalInstance gi;
    static TarvoGlobalInstanceSink sink(gi);
    static TarvoTcpSocket socket;
    static TarvoRpcAdapterTcp adapter(&socket, nullptr, &sink, 0, nullptr);
    if (adapter.channelId == ~uint64_t{0})
        adapter.channelId = sink.openChannel(adapter, "socket:fuzz");
    std::vector<uint64_t> words(size / 8);
    if (words.empty())
        return 0;
    std::memcpy(words.data(), data, words.size() * 8);
    // Mostly well-tagged messages of the right length, so the deeper paths run.
    if (size % 8 != 7)
        words[0] = (words[0] & 0xFFFF000000000000ull) | words.size();
    sink.handleIncomingMessage(adapter, words.data(), words.size());
    std::lock_guard<std::mutex> lock(socket.sendLock);
    socket.pendingSendData.clear();
    return 0;
}
