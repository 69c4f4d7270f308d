// The connection of an instance to the global instance, and the proxy that
// may move message delivery onto another thread.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoKeptTexts.h"

#include <cstdint>
#include <string>

namespace tarvo::r0main {

class PYX_EXPORT TarvoProxyInterface {
public:
    virtual void deliverMessage(TarvoInterface* channelInterface, uint64_t instId, const uint64_t* message) = 0;
    virtual TarvoErrorCode processAsyncMessages(bool waitForMessage) = 0;
    virtual ~TarvoProxyInterface() = default;
};

class PYX_EXPORT TarvoConnectionInterface {
public:
    // The default opens nothing and answers all ones.
    virtual uint64_t registerChannel(TarvoInterface* receiver, const std::string& connectionInfo)
    {
        (void)receiver;
        (void)connectionInfo;
        return ~uint64_t{0};
    }
    uint64_t registerChannel(TarvoInterface* receiver) { return registerChannel(receiver, "?"); }
    virtual void unregisterChannel(uint64_t channelId) { (void)channelId; }
    virtual TarvoErrorCode processAsyncMessages(bool waitForMessage)
    {
        (void)waitForMessage;
        return E_current_thread_does_not_have_a_message_queue;
    }
    virtual TarvoInterface* getTarvoInterface() = 0;
    // Whether a request of callerInstId may name callbackInstId as the
    // receiver of callbacks (events, buffer contents, proxy targets).
    virtual bool mayAddressCallback(uint64_t callerInstId, uint64_t callbackInstId)
    {
        (void)callerInstId;
        (void)callbackInstId;
        return true;
    }
    // Who pays for the texts a request of callerInstId makes the host keep.
    // The default knows no parties: the bound of all alone.
    virtual TarvoTextPayer textPayerOf(uint64_t callerInstId)
    {
        (void)callerInstId;
        return {};
    }
    virtual void setTarvoProxyInterface(TarvoProxyInterface* proxy) { (void)proxy; }
    virtual ~TarvoConnectionInterface() = default;

    TarvoInterface* getSendInterface() { return getTarvoInterface(); }
    TarvoErrorCode processQueuedMessages(bool waitForMessage) { return processAsyncMessages(waitForMessage); }
};

// The payer of a caller's texts through a connection that may be missing (an
// instance not connected yet: the bound of all alone).
inline TarvoTextPayer textPayerOf(TarvoConnectionInterface* connection, uint64_t callerInstId)
{
    return connection ? connection->textPayerOf(callerInstId) : TarvoTextPayer{};
}

} // namespace tarvo::r0main
