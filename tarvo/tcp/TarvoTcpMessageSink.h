// What a Tarvo TCP connection hands to the world of instances behind it.
#pragma once

#include "foundation/Export.h"

#include <cstdint>

namespace tarvo::impl {

class TarvoRpcAdapterTcp;

// Implemented by the owner of the connections (the global instance side).
// Both calls may come from the events thread or from a sender's thread; the
// words are valid only during the call. Neither may throw.
class PYX_EXPORT TarvoTcpMessageSink {
public:
    virtual ~TarvoTcpMessageSink() = default;
    // One whole message cut from the peer's byte stream; count is the number
    // of words received, which a malformed message's header may contradict,
    // so the sink checks the message before it reads it.
    virtual void handleIncomingMessage(TarvoRpcAdapterTcp& adapter, const uint64_t* words, uint64_t count) = 0;
    // A complete response made by the transport itself for a local sender
    // (a request that could not be sent), to be routed to its caller.
    virtual void deliverLocalMessage(const uint64_t* words) = 0;
};

} // namespace tarvo::impl
