// Fuzzes what a service client does with a message cut from a peer's bytes:
// the checks, the rewriting of registrations and the refusals.
#include "tarvo/client/TarvoServiceClient.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include <cstring>
#include <vector>

using namespace tarvo::r0main;
using namespace tarvo::impl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* gi = new TarvoGlobalInstance;
    static auto* client = new TarvoServiceClient(*gi);
    static auto* socket = new TarvoTcpSocket;
    static auto* adapter = new TarvoRpcAdapterTcp(socket, &client->socketSet, client, 0, &client->logger);
    if (adapter->channelId == ~uint64_t{0})
        adapter->channelId = gi->channelRegistry.add(
            std::make_shared<TarvoChannelRegistry::TarvoInterfaceChannel>(adapter, "socket:fuzz"));
    std::vector<uint64_t> words(size / 8);
    if (words.empty())
        return 0;
    std::memcpy(words.data(), data, words.size() * 8);
    // The framing passes only messages whose header says their length.
    words[0] = (words[0] & ~uint64_t{0xFFFFFFFFFFFF}) | words.size();
    client->handleIncomingMessage(*adapter, words.data(), words.size());
    socket->pendingSendData.clear();
    // Instances the fuzzer managed to register go again.
    for (uint64_t id : gi->getInstanceIds())
        if (id > 1) {
            std::lock_guard<std::recursive_mutex> lock(gi->registryMutex);
            gi->unregisterInstanceAndGenerateEvent(id);
        }
    return 0;
}
