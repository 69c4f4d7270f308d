// The global instance's routing: delivery through the current proxy, the
// requests in flight and the channels.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include "tarvo/inprocess/TarvoGlobalInstanceNames.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

#include <mutex>
#include <vector>

namespace tarvo::r0main {

// ---- default proxy

void TarvoGlobalInstance::DefaultTarvoProxyInterface::deliverMessage(TarvoInterface* channelInterface, uint64_t,
                                                                     const uint64_t* message)
{
    channelInterface->tarvoHandleMessage(message);
}

TarvoErrorCode TarvoGlobalInstance::DefaultTarvoProxyInterface::processAsyncMessages(bool)
{
    return E_current_thread_does_not_have_a_message_queue;
}

void TarvoGlobalInstance::setTarvoProxyInterface(TarvoProxyInterface* proxy)
{
    if (logFlags.load())
        tarvo_log_info(logger, "setTarvoProxyInterface(tarvoProxyInterface=%p)\n", static_cast<void*>(proxy));
    currentProxy.store(proxy ? proxy : &defaultProxy);
}

TarvoErrorCode TarvoGlobalInstance::processAsyncMessages(bool waitForMessage)
{
    TarvoProxyInterface* proxy = currentProxy.load();
    if (proxy == &defaultProxy)
        return E_current_thread_does_not_have_a_message_queue;
    return proxy->processAsyncMessages(waitForMessage);
}

// ---- in-flight requests

void TarvoGlobalInstance::noteRequest(uint64_t requestId, uint64_t channelId) { inFlight.note(requestId, channelId); }

size_t TarvoGlobalInstance::numInFlightRequests() { return inFlight.size(); }

bool TarvoGlobalInstance::takeInFlight(uint64_t requestId, const TarvoPluginRecord* owner)
{
    if (!owner)
        return inFlight.takeAny(requestId);
    // The channel registry is asked without the in-flight lock held.
    for (uint64_t channel : inFlight.channelsOf(requestId))
        if (ownedBy(channel, owner) && inFlight.takeOn(requestId, channel))
            return true;
    return false;
}

void TarvoGlobalInstance::failInFlight(uint64_t channelId)
{
    for (uint64_t id : inFlight.takeAllOn(channelId))
        sendErrorResponse(id, E_not_connected, "The channel of the called instance went away");
}

void TarvoGlobalInstance::sendErrorResponse(uint64_t requestId, TarvoErrorCode code, const std::string& text)
{
    TarvoU64JsonWriter w;
    tarvo::impl::writeErrorResponse(w, requestId, code, text);
    route(w.begin);
}

void TarvoGlobalInstance::routeResponse(const uint64_t* response)
{
    if (logFlags.load())
        tarvo_log_write(logger, response);
    route(response);
}

// ---- routing

void TarvoGlobalInstance::tarvoHandleMessage(const uint64_t* message) { route(message); }

void TarvoGlobalInstance::route(const uint64_t* message)
{
    if (logFlags.load())
        tarvo_log_write(logger, message);
    if (u64json::msb4(message[0]) != u64json::kMessageMsb4)
        throw TarvoErrorException(E_u64json_encoding_error);
    // Every message has its id and instance words.
    if ((message[0] & u64json::kLow48) < 3)
        throw TarvoErrorException(E_u64json_encoding_error);
    const unsigned kind = u64json::msb8(message[0]);
    const uint64_t target = message[2];
    InstanceRecord record;
    if (!readRecord(target, record)) {
        tarvo_log_error(logger, "tarvoHandleMessage(): unknown instance id %llu\n",
                        static_cast<unsigned long long>(target));
        if (kind == u64json::kRequestKind)
            sendErrorResponse(message[1], E_unknown_instance_id,
                              "unknown instance id in tarvoHandleMessage(), instance id not registered in instance "
                              "registry");
        return;
    }
    const std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> entry =
        channelRegistry.find(record.channelId);
    TarvoInterface* receiver = entry->getInterface();
    if (kind == u64json::kRequestKind)
        noteRequest(message[1], record.channelId);
    else if (kind == u64json::kResponseKind)
        takeInFlight(message[1], nullptr);
    TarvoProxyInterface* proxy = currentProxy.load();
    if (proxy == &defaultProxy) {
        receiver->tarvoHandleMessage(message);
    } else {
        tarvo::impl::TarvoDeliveryEntryScope scope(entry);
        proxy->deliverMessage(receiver, target, message);
    }
}

bool TarvoGlobalInstance::mayAddressCallback(uint64_t callerInstId, uint64_t callbackInstId)
{
    if (callerInstId == callbackInstId)
        return true;
    InstanceRecord caller;
    if (!readRecord(callerInstId, caller))
        return false;
    if (caller.connectionInfo == "local")
        return true;
    InstanceRecord callback;
    return readRecord(callbackInstId, callback) && callback.channelId == caller.channelId;
}

// ---- channels

uint64_t TarvoGlobalInstance::registerChannel(TarvoInterface* receiver, const std::string& connectionInfo)
{
    return channelRegistry.add(
        std::make_shared<tarvo::impl::TarvoChannelRegistry::TarvoInterfaceChannel>(receiver, connectionInfo));
}

void TarvoGlobalInstance::unregisterChannel(uint64_t channelId)
{
    std::vector<std::pair<uint64_t, InstanceRecord>> onChannel;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        onChannel = registry.select([channelId](const InstanceRecord& r) { return r.channelId == channelId; });
    }
    for (const auto& [id, record] : onChannel) {
        TarvoCallRequest note;
        note.beginRequest("instanceRegistry_unregisterInstance", 0);
        note.params().member(kAInstId, id);
        note.expectsResponse = false;
        instance.callContext.callFunction(note, false);
    }
    channelRegistry.remove(channelId);
    failInFlight(channelId);
}

} // namespace tarvo::r0main
