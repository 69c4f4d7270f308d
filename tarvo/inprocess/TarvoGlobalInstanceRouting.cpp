// The global instance's routing: delivery through the current proxy, the
// requests in flight and the channels.
#include "tarvo/inprocess/TarvoGlobalInstance.h"

#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/inprocess/TarvoGlobalInstanceNames.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

#include <exception>
#include <functional>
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
    bool taken = false;
    if (!owner) {
        taken = inFlight.takeAny(requestId);
    } else {
        // The channel registry is asked without the in-flight lock held.
        for (uint64_t channel : inFlight.channelsOf(requestId))
            if (ownedBy(channel, owner) && inFlight.takeOn(requestId, channel)) {
                taken = true;
                break;
            }
    }
    if (taken)
        releaseIdIfUnused(requestId >> 32);
    return taken;
}

void TarvoGlobalInstance::failInFlight(uint64_t channelId)
{
    // Each answer fails alone: the ids are off the table already, so one
    // caller whose channel refuses its answer (or whose delivery raises) must
    // not leave the others unanswered or its removal undone.
    for (uint64_t id : inFlight.takeAllOn(channelId)) {
        try {
            sendErrorResponse(id, E_not_connected, "The channel of the called instance went away");
        } catch (const std::exception& e) {
            tarvo_log_error(logger, "failInFlight(): the answer to request 0x%llx was not delivered: %s\n",
                            static_cast<unsigned long long>(id), e.what());
        }
        releaseIdIfUnused(id >> 32);
    }
}

// An id whose instance left is handed out again only when no request of it is
// in flight and nothing else holds it, not at once: an
// answer still on its way to the former holder must not find a new one.
void TarvoGlobalInstance::releaseIdIfUnused(uint64_t instId)
{
    if (!registry.anyWaiting() || !registry.isWaiting(instId) || inFlight.hasCaller(instId))
        return;
    registry.releaseIfUnheld(instId);
}

std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry>
TarvoGlobalInstance::liveChannelOf(const InstanceRecord& record)
{
    std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> entry = record.channel.lock();
    if (!entry || entry->removed.load())
        return nullptr;
    return entry;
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

// One line per message to an unknown instance let a peer write a line of log
// for every few bytes it sent: a few for each sender, then only counted.
void TarvoGlobalInstance::logUnknownTarget(const uint64_t* message)
{
    const bool response = u64json::msb8(message[0]) == u64json::kResponseKind;
    peerLines.error(logger, "tarvoHandleMessage(): unknown instance id",
                    response ? TarvoCountedLines::kUnnamed : message[1] >> 32,
                    "tarvoHandleMessage(): unknown instance id " + std::to_string(message[2]) + "\n");
}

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
    // The record is read before an answer leaves the in-flight table, which
    // may let the target's id go to a new instance.
    InstanceRecord record;
    const bool known = readRecord(target, record);
    const std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> entry =
        known ? liveChannelOf(record) : nullptr;
    // An instance that left (its id not handed out again yet, held or free)
    // is no error: an event or answer for it may still be on its way.
    const bool left = !known && registry.hasLeft(target);
    if (kind == u64json::kResponseKind)
        takeInFlight(message[1], nullptr);
    if (!known) {
        if (!left)
            logUnknownTarget(message);
        else if (logFlags.load())
            tarvo_log_info(logger, "tarvoHandleMessage(): instance %llu has left\n",
                           static_cast<unsigned long long>(target));
        if (kind == u64json::kRequestKind)
            sendErrorResponse(message[1], E_unknown_instance_id,
                              "unknown instance id in tarvoHandleMessage(), instance id not registered in instance "
                              "registry");
        return;
    }
    if (!entry) {
        // The instance's channel went away and its unregistration is still
        // on its way: raising "Invalid channelId", or handing on to the
        // channel that took the id meanwhile, would be wrong. Nothing reaches
        // the channel that has the id now, and a request is answered.
        if (logFlags.load())
            tarvo_log_info(logger, "tarvoHandleMessage(): the channel of instance %llu went away\n",
                           static_cast<unsigned long long>(target));
        if (kind == u64json::kRequestKind)
            sendErrorResponse(message[1], E_not_connected, "The channel of the called instance went away");
        return;
    }
    TarvoInterface* receiver = entry->getInterface();
    if (kind == u64json::kRequestKind) {
        noteRequest(message[1], record.channelId);
        // The channel may have gone since it was found live, and its
        // unregistration answered what was in flight on it before this note:
        // handed on, the request would reach a channel that drops it and its
        // caller wait for its time-out. Whichever of this and that
        // unregistration takes the note answers it.
        if (entry->removed.load()) {
            if (takeInFlight(message[1], nullptr))
                sendErrorResponse(message[1], E_not_connected, "The channel of the called instance went away");
            return;
        }
    }
    TarvoProxyInterface* proxy = currentProxy.load();
    if (proxy == &defaultProxy) {
        receiver->tarvoHandleMessage(message);
    } else {
        tarvo::impl::TarvoDeliveryEntryScope scope(entry);
        proxy->deliverMessage(receiver, target, message);
    }
}

// A peer may name as the receiver of callbacks, or as the target of a proxy
// event source, only an instance of its own channel: naming any instance
// would make another client's instance receive its events
// or answer for it. In-process callers may name any instance.
bool TarvoGlobalInstance::mayAddressCallback(uint64_t callerInstId, uint64_t callbackInstId)
{
    InstanceRecord caller;
    if (!readRecord(callerInstId, caller))
        return false;
    // Also for itself: a request of an instance that left (held in a queue
    // while its unregistration ran) would make a stream for a free id, whose
    // events reach the next holder of that id.
    if (callerInstId == callbackInstId)
        return caller.connectionInfo == "local" || liveChannelOf(caller) != nullptr;
    if (caller.connectionInfo == "local")
        return true;
    InstanceRecord callback;
    return readRecord(callbackInstId, callback) && callback.channelId == caller.channelId && liveChannelOf(caller) &&
        liveChannelOf(callback);
}

// The host's own instances are not charged: their texts are the host's, and
// a client that took the bound of all would otherwise stop their
// subscriptions, through which the host cleans up after clients that leave.
TarvoTextPayer TarvoGlobalInstance::textPayerOf(uint64_t callerInstId)
{
    InstanceRecord caller;
    if (!readRecord(callerInstId, caller))
        return {};
    if (caller.connectionInfo == "local")
        return {false, nullptr};
    const auto entry = caller.channel.lock();
    return {true, entry ? entry->texts : nullptr};
}

bool TarvoGlobalInstance::registrationOf(uint64_t instId, std::weak_ptr<void>& channel)
{
    InstanceRecord record;
    if (!readRecord(instId, record))
        return false;
    channel = record.channel;
    return true;
}

bool TarvoGlobalInstance::leftSince(uint64_t instId, bool wasRegistered, const std::weak_ptr<void>& channel)
{
    if (!wasRegistered)
        return false;
    InstanceRecord now;
    if (!readRecord(instId, now))
        return true;
    // Its channel may have closed: while its unregistration still waits in
    // the queue, what it asked for before runs (and its answer goes nowhere),
    // and the unregistration then removes what that made.
    const std::weak_ptr<void> current = now.channel;
    return current.owner_before(channel) || channel.owner_before(current);
}

void TarvoGlobalInstance::dropRequestOfDeparted(uint64_t requestId)
{
    if (logFlags.load())
        tarvo_log_info(logger, "dropped a queued request of instance %llu, which has left\n",
                       static_cast<unsigned long long>(requestId >> 32));
    takeInFlight(requestId, nullptr);
}

// ---- channels

uint64_t TarvoGlobalInstance::registerChannel(TarvoInterface* receiver, const std::string& connectionInfo)
{
    return channelRegistry.add(
        std::make_shared<tarvo::impl::TarvoChannelRegistry::TarvoInterfaceChannel>(receiver, connectionInfo));
}

void TarvoGlobalInstance::unregisterChannel(uint64_t channelId)
{
    // The entry is taken out first, under the registry mutex, so that no
    // registration still binds to it. The channel id and the instance ids
    // are not freed at once or as their unregistrations are served: both are
    // held here until every message queued before now was served (at once
    // with the default proxy): a message of the departed peer then finds its
    // channel gone, not a newcomer's that took the id.
    std::shared_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> entry;
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::recursive_mutex> lock(registryMutex);
        entry = channelRegistry.remove(channelId, true);
        const auto bound = [&entry](const InstanceRecord& r) {
            return !r.channel.owner_before(entry) && !entry.owner_before(r.channel);
        };
        for (const auto& [id, record] : registry.select(bound)) {
            registry.hold(id);
            ids.push_back(id);
        }
    }
    // Outside the registry mutex, which a delivery in progress may need: once
    // this returns the instance's owner may free the receiver.
    if (auto* local = dynamic_cast<tarvo::impl::TarvoChannelRegistry::TarvoInterfaceChannel*>(entry.get()))
        local->detach();
    for (uint64_t id : ids) {
        TarvoCallRequest note;
        note.beginRequest("instanceRegistry_unregisterInstance", 0);
        note.params().member(kAInstId, id);
        note.expectsResponse = false;
        try {
            instance.callContext.callFunction(note, false);
        } catch (const std::exception& e) {
            tarvo_log_error(logger, "unregisterChannel(): instance %llu: %s\n", static_cast<unsigned long long>(id),
                            e.what());
        }
    }
    // The channel is gone once it was taken out: what fails on the way
    // (answers, unregistrations) is logged, and the removal always completes.
    failInFlight(channelId);
    // The ids go once everything queued before now was served, whichever
    // connection sent it, not only the departed one's messages.
    TarvoQueuedBytesScope noConnection(nullptr);
    afterQueuedMessages([this, channelId, ids] {
        channelRegistry.release(channelId);
        for (uint64_t id : ids) {
            registry.unhold(id);
            releaseIdIfUnused(id);
        }
    });
}

namespace {

// Runs its action when a message reaches it: sent through the current proxy,
// it comes after everything queued before it.
class QueueMark : public tarvo::impl::TarvoChannelRegistry::ChannelEntry, public TarvoInterface {
public:
    QueueMark(std::function<void()> a, std::shared_ptr<TarvoGlobalInstance::Life> l)
        : ChannelEntry("queue mark", nullptr), action(std::move(a)), life(std::move(l))
    {}
    TarvoInterface* getInterface() override { return this; }
    void tarvoHandleMessage(const uint64_t*) override { run(); }
    void run()
    {
        std::function<void()> todo;
        {
            std::lock_guard<std::mutex> lock(mutex);
            todo.swap(action);
        }
        std::lock_guard<std::mutex> lock(life->mutex);
        if (todo && life->alive)
            todo();
    }

private:
    std::mutex mutex;
    std::function<void()> action;
    std::shared_ptr<TarvoGlobalInstance::Life> life;
};

} // namespace

void TarvoGlobalInstance::afterQueuedMessages(std::function<void()> action)
{
    auto mark = std::make_shared<QueueMark>(std::move(action), life);
    TarvoProxyInterface* proxy = currentProxy.load();
    if (proxy == &defaultProxy) {
        mark->run();
        return;
    }
    // A notification that nobody reads: only its place in the queue counts.
    static const uint64_t kMark[3] = {u64json::kNotificationTag | 3, 0, kNone};
    try {
        tarvo::impl::TarvoDeliveryEntryScope scope(mark);
        proxy->deliverMessage(mark.get(), kNone, kMark);
    } catch (const std::exception& e) {
        tarvo_log_error(logger, "afterQueuedMessages(): %s\n", e.what());
        mark->run();
    }
}

} // namespace tarvo::r0main
