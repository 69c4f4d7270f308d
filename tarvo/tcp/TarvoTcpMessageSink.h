// What a Tarvo TCP connection hands to the world of instances behind it.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvo::r0main {
class TarvoGlobalInstance;
}

namespace tarvo::impl {

class TarvoRpcAdapterTcp;
class TarvoTcpChannel;

// What became of one incoming message: passed on (code 0), or refused with
// the code and text of the refusal; a refused request has been answered.
struct TarvoIncomingOutcome {
    int32_t code = 0;
    std::string text;
    bool passed() const { return code == 0; }
};

// Implemented by the owner of the connections (the global instance side).
// Both calls may come from the events thread or from a sender's thread; the
// words are valid only during the call. Neither may throw.
class PYX_EXPORT TarvoTcpMessageSink {
public:
    virtual ~TarvoTcpMessageSink() = default;
    // One whole message cut from the peer's byte stream; count is the number
    // of words received, which a malformed message's header may contradict,
    // so the sink checks the message before it reads it.
    virtual TarvoIncomingOutcome handleIncomingMessage(TarvoRpcAdapterTcp& adapter, const uint64_t* words,
                                                       uint64_t count) = 0;
    // A complete response made by the transport itself for a local sender
    // (a request that could not be sent), to be routed to its caller.
    virtual void deliverLocalMessage(const uint64_t* words) = 0;
    // Gives the adapter a channel through which messages reach its peer;
    // the channel id, all ones when the sink has no channels.
    virtual uint64_t openChannel(TarvoRpcAdapterTcp& adapter, const std::string& connectionInfo)
    {
        (void)adapter;
        (void)connectionInfo;
        return ~uint64_t{0};
    }
    // Removes the adapter's channel, and with it the instances registered
    // over it; after it returns no sender reaches the adapter any more.
    virtual void closeChannel(TarvoRpcAdapterTcp& adapter) { (void)adapter; }
};

// The sink of the connections of a server or client in front of a global
// instance. A peer reaches only what it registered itself: a request is
// passed on when its caller id (upper half of the request id) is an instance
// registered over the same connection, or when it registers one; the
// instances it registers are bound to this connection's channel. Functions
// that start servers, dial out, load code or hand out process pointers are
// refused to peers. A notification whose id word names no caller (JSON-RPC
// text has no id for it) comes from the instance of the lowest id registered
// over the connection; one from a connection without any is refused.
class PYX_EXPORT TarvoGlobalInstanceSink : public TarvoTcpMessageSink {
public:
    explicit TarvoGlobalInstanceSink(tarvo::r0main::TarvoGlobalInstance& globalInstance);
    ~TarvoGlobalInstanceSink() override;

    TarvoIncomingOutcome handleIncomingMessage(TarvoRpcAdapterTcp& adapter, const uint64_t* words,
                                               uint64_t count) override;
    void deliverLocalMessage(const uint64_t* words) override;
    uint64_t openChannel(TarvoRpcAdapterTcp& adapter, const std::string& connectionInfo) override;
    void closeChannel(TarvoRpcAdapterTcp& adapter) override;

    // True for the methods registered for in-process callers only: peers may
    // not call them.
    static bool isInProcessOnly(const std::string& method);

private:
    TarvoIncomingOutcome handleRequest(TarvoRpcAdapterTcp& adapter, const uint64_t* words);
    TarvoIncomingOutcome passRegistration(TarvoRpcAdapterTcp& adapter, const uint64_t* words);
    TarvoIncomingOutcome refuse(TarvoRpcAdapterTcp& adapter, const uint64_t* words, int32_t code,
                                const std::string& text);
    void answerFailure(TarvoRpcAdapterTcp& adapter, const uint64_t* words, int32_t code,
                       const std::string& text) noexcept;
    bool ownedByConnection(uint64_t instId, const TarvoRpcAdapterTcp& adapter);
    // The lowest instance id registered over the connection; all ones for none.
    uint64_t notifierOf(const TarvoRpcAdapterTcp& adapter);

    tarvo::r0main::TarvoGlobalInstance& gi;
    std::mutex channelsLock;
    std::map<const TarvoRpcAdapterTcp*, std::shared_ptr<TarvoTcpChannel>> channels;
};

} // namespace tarvo::impl
