// The event service of one instance: its event sources, its event streams,
// the event functions, proxy sources and event buffers.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/events/TarvoCallWorker.h"
#include "tarvo/events/TarvoEventBufferService.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoOwnerRecord.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoEventRecords.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::r0main {

class TarvoInstanceBase;
class EventBuffer;

// Builds a stream for a source; on E_ok out holds a new disabled stream.
using EventStreamCreator = TarvoErrorCode (*)(void* context, std::unique_ptr<EventStream>& out,
                                              const EventSourceEntry& source, const std::vector<std::string>& fields);

// One event source; entries are never removed, so evSrcId keeps its meaning.
struct PYX_EXPORT EventSourceEntry {
    std::string name;
    std::string description;
    std::string format;
    std::vector<EventSourceFieldInfo> fields;
    uint64_t evSrcId = kNoEventId;
    bool counter = false;
    bool hasSideEffects = false;
    bool hidden = false;
    AttributeMap options;
    void* creatorContext = nullptr;
    EventStreamCreator creator = nullptr;
    bool valid = true;
    bool isProxy = false;
    uint64_t proxyTargetInstId = kNoEventId;
    uint64_t proxyTargetEvSrcId = kNoEventId;
    // The instance that registered the proxy (kNoEventId for a notification's).
    uint64_t proxyRegistrantInstId = kNoEventId;
    std::vector<uint64_t> proxyEsIds;
    // A proxy's name and the description its target gave, in the bound of
    // all clients' texts while the proxy is registered.
    std::shared_ptr<const TarvoKeptText> keptTexts;

    // Appends a field and returns it.
    EventSourceFieldInfo& addField(const std::string& fieldName, const std::string& fieldType, uint64_t sizeInBytes,
                                   const std::string& fieldDescription);
    EventSourceInfo toInfo() const;
};

class PYX_EXPORT TarvoInstanceEvent {
public:
    // Peer-chosen ids are bounded: a stream id may lie at most this far
    // beyond the stream table, buffer routes are keyed, not indexed.
    static constexpr uint64_t kMaxEsIdJump = 4096;

    // With an instance, attaches at once.
    explicit TarvoInstanceEvent(TarvoInstanceBase* owningInstance = nullptr);
    TarvoInstanceEvent(const TarvoInstanceEvent&) = delete;
    TarvoInstanceEvent& operator=(const TarvoInstanceEvent&) = delete;
    // Stops the call worker, then destroys every stream and frees the buffers (their streams on other
    // instances are left to the registry's removal events).
    ~TarvoInstanceEvent();

    // Stores the instance, names the log after it and registers the functions.
    // When the instance has no event service yet, it becomes this one.
    void attachTo(TarvoInstanceBase* owningInstance);

    // Source management: TarvoInternalError (E_internal_error) on misuse.
    EventSourceEntry& addEventSource(const std::string& name, bool hidden = false);
    // A source whose streams come from emitter.
    EventSourceEntry& addEventSource(const std::string& name, TarvoEventEmitter& emitter, bool hidden = false);
    uint64_t addEventSourceEntry(const EventSourceEntry& entry);
    EventSourceEntry& enhanceEventSource(const std::string& name);
    bool hasEventSource(const std::string& name) const;
    void deleteEventSource(const std::string& name);
    void renameEventSource(const std::string& oldName, const std::string& newName);
    EventSourceEntry* getEventSourceEntry(uint64_t sourceId);
    EventStream* getEventStream(uint64_t streamId);
    uint64_t allocateEsId(uint64_t minEsId);
    bool destroyEventStream(uint64_t streamId);
    void destroyAllEventStreams();
    void setDefaultEventStreamCreator(void* context, EventStreamCreator creator);

    // Buffers: kept by the owned part eventBuffers (TarvoEventBufferService.h).
    EventBuffer* getEventBuffer(uint64_t evBufId) { return eventBuffers.get(evBufId); }
    const EventBufferRoute* findEventBufferRoute(uint64_t sourceInstId, uint64_t streamId) const
    {
        return eventBuffers.findRoute(sourceInstId, streamId);
    }
    bool hasEventBuffer(uint64_t evBufId) const { return eventBuffers.has(evBufId); }
    void clearEventBuffer(uint64_t evBufId) { eventBuffers.clear(evBufId); }
    // A finished response in the buffer's words, valid until the buffer changes;
    // null when there is no such buffer or its words are out for a delivery.
    const uint64_t* getEventBufferResponse(uint64_t evBufId, uint64_t requestId)
    {
        return eventBuffers.response(evBufId, requestId);
    }
    void destroyEventBuffer(uint64_t evBufId) { eventBuffers.destroy(evBufId); }
    void sendEventBuffer(EventBuffer& buffer, bool isFlush) { eventBuffers.send(buffer, isFlush); }

    // Registry removal.
    void subscribeToInstanceRemoval();
    TarvoErrorCode onInstanceRegistryChanged(uint64_t streamId, const TarvoValueMap& fields, uint64_t time,
                                             uint64_t sourceInstId, bool synchronous, std::string& errorMessage);

    // The Tarvo functions.
    void event_getEventSources(TarvoReceivedRequest& request);
    void event_getEventSource(TarvoReceivedRequest& request);
    void event_registerProxyEventSource(TarvoReceivedRequest& request);
    void event_unregisterProxyEventSource(TarvoReceivedRequest& request);
    void eventStream_create(TarvoReceivedRequest& request);
    void eventStream_destroy(TarvoReceivedRequest& request);
    void eventStream_destroyAll(TarvoReceivedRequest& request);
    void eventStream_enable(TarvoReceivedRequest& request);
    void eventStream_disable(TarvoReceivedRequest& request);
    void eventStream_getCounter(TarvoReceivedRequest& request);
    void eventStream_setTraceRanges(TarvoReceivedRequest& request);
    void eventStream_getState(TarvoReceivedRequest& request);
    void eventStream_flush(TarvoReceivedRequest& request);
    void eventStream_setOptions(TarvoReceivedRequest& request);
    void eventStream_action(TarvoReceivedRequest& request);

    // Proxy sources.
    // (proxyTargetInstId, proxyTargetEvSrcId) of the stream's source;
    // TarvoInternalError for a stream that is not a proxy's.
    std::pair<uint64_t, uint64_t> getProxyTarget(const EventStream& stream);
    uint64_t getProxyTargetInstId(const EventStream& stream) { return getProxyTarget(stream).first; }

    uint64_t ownInstId() const;
    // Who pays for the texts a request of caller makes this service keep.
    TarvoTextPayer textPayerOf(uint64_t caller) const;
    // The charge for the trace ranges (and aspect) a request sets on a stream.
    TarvoKeptText keepRanges(const TarvoReceivedRequest& request, const std::vector<uint64_t>& ranges,
                             const std::string& aspect) const;
    // Tells instance target to destroy its stream streamId without waiting:
    // a notification that names this instance as its sender. What the
    // target does with it, or whether it does anything, changes nothing
    // here; for a departure's clean-up, which no client may hold up.
    void tellToDestroy(uint64_t target, uint64_t streamId);
    // Lets the handlers that moved off a delivering thread finish, and
    // refuses new ones; for owners whose members those handlers use.
    void stopCallWorker() { callWorker.stop(); }

    TarvoInstanceBase* instance = nullptr;
    std::vector<EventSourceEntry> sources;
    std::map<std::string, uint64_t> sourceIdsByName;
    std::vector<std::unique_ptr<EventStream>> streams;
    std::vector<uint64_t> freeEsIds;
    void* defaultCreatorContext = nullptr;
    EventStreamCreator defaultCreator;
    TarvoLogger log;
    std::atomic<bool> registrySubscribed{false};
    // The buffers, their routes and the eventBuffer_ functions.
    TarvoEventBufferService eventBuffers{*this};
    // Set by an owner whose emissions run on other threads (the global
    // instance): the stream and buffer tables are changed under it.
    std::recursive_mutex* lock = nullptr;
    // What requests that wait for another peer (buffers, proxy sources,
    // streams through a proxy) are making, by the instances they make it
    // for. Its lock is taken inside the table lock and is a leaf.
    TarvoOwnerRecord owners;

private:
    // The owned part works under this service's lock and answers through it.
    friend class TarvoEventBufferService;
    std::unique_lock<std::recursive_mutex> guard();
    void registerFunctions();
    void answer(TarvoReceivedRequest& request, const uint64_t* response);
    void answerError(TarvoReceivedRequest& request, TarvoErrorCode code, const std::string& message);
    void answerNull(TarvoReceivedRequest& request);
    // Reads esId and finds the stream; E_unknown_event_stream_id when there is none.
    EventStream* findStream(TarvoReceivedRequest& request, uint64_t& streamId);
    // Whether the request's caller may destroy the stream: it made it, or
    // it is the stream's callback instance, or it may address that instance
    // (its own channel's, or any for an in-process caller).
    bool mayDestroy(const TarvoReceivedRequest& request, const EventStream& stream) const;
    const std::string& sourceName(const EventStream& stream) const;
    // Proxy forwarding; true when the request was a proxy stream's (and answered).
    void forwardToProxy(TarvoReceivedRequest& request, EventStream& stream, uint64_t streamId);
    // The local stream a request names (lock held), or null once the request
    // went on to a proxy stream's target (lock released).
    EventStream* localStreamOrForward(TarvoReceivedRequest& request, std::unique_lock<std::recursive_mutex>& lk);
    void createProxyStream(TarvoReceivedRequest& request, EventSourceEntry& entry, uint64_t sourceId,
                           uint64_t callbackInstId);
    void placeStream(uint64_t streamId, std::unique_ptr<EventStream> stream);
    void freeSlot(uint64_t streamId);
    // Cleared when the service goes, for the listeners it handed out.
    std::shared_ptr<TarvoInstanceEvent*> alive;
    // Handlers that call other instances (proxy sources, buffers) and were
    // delivered on a transport's events thread run here: the answers they
    // wait for arrive through that thread.
    TarvoCallWorker callWorker;
    bool offDeliveringThread(TarvoReceivedRequest& request);
};

} // namespace tarvo::r0main
