// Proxy event sources: a source of a target instance offered by this one;
// every stream request on a proxy stream is forwarded with the same esId.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoInstanceBase.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <algorithm>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kName = N::make("name");
constexpr N kTargetInstId = N::make("targetInstId");
constexpr N kEvSrcId = N::make("evSrcId");
constexpr N kEcInstId = N::make("ecInstId");
constexpr N kFields = N::make("fields");
constexpr N kEcFunc = N::make("ecFunc");
constexpr N kSyncEc = N::make("syncEc");
constexpr N kCounter = N::make("counter");
constexpr N kDisable = N::make("disable");
constexpr N kOptions = N::make("options");
constexpr N kIsProxy = N::make("isProxy");
constexpr N kStartVal = N::make("startVal");
constexpr N kCounterMode = N::make("counterMode");
constexpr N kMinEsId = N::make("minEsId");
constexpr N kEsId = N::make("esId");
constexpr N kRanges = N::make("ranges");
constexpr N kAspect = N::make("aspect");
constexpr N kAction = N::make("action");

[[noreturn]] void fail(TarvoErrorCode code, const std::string& message)
{
    throw TarvoErrorExceptionString(code, message, {});
}

uint64_t callerOf(const TarvoReceivedRequest& request) { return request.callerInstId(); }

void putStringArray(TarvoU64JsonWriter& w, const std::vector<std::string>& list)
{
    auto array = w.beginArray();
    for (const std::string& s : list) {
        w.putString(s);
        array.element();
    }
}

} // namespace

std::pair<uint64_t, uint64_t> TarvoInstanceEvent::getProxyTarget(const EventStream& stream)
{
    if (!stream.isProxy)
        throw TarvoInternalError(
            "Internal Error: Not a proxy event source. Call IsProxyForOtherInstance() function before calling this.");
    const std::string name = stream.evSrcId < sources.size() ? sources[stream.evSrcId].name : std::string();
    const auto it = sourceIdsByName.find(name);
    if (it == sourceIdsByName.end())
        throw TarvoInternalError("Internal Error: Event stream has unknown event source name in this Tarvo "
                                 "instance. Tarvo instance = " +
                                 (instance ? instance->getInstName() : std::string()) + " Event name = " + name);
    const EventSourceEntry& entry = sources[it->second];
    return {entry.proxyTargetInstId, entry.proxyTargetEvSrcId};
}

void TarvoInstanceEvent::event_registerProxyEventSource(TarvoReceivedRequest& request)
{
    // The target is asked for its source and waited for.
    if (offDeliveringThread(request))
        return;
    std::string name;
    tarvo::impl::readMandatoryStringArgument(request, kName, name);
    checkKeptText(name, E_unsupported_argument_value, "name");
    const uint64_t caller = callerOf(request);
    uint64_t target = caller;
    tarvo_read_optional_argument(request, kTargetInstId, target);
    // Not any targetInstId is taken: a caller could have this instance
    // offer, as its own, a source of an instance on another peer's channel.
    if (target != caller && instance->connectionInterface &&
        !instance->connectionInterface->mayAddressCallback(caller, target))
        fail(E_unknown_instance_id, "targetInstId is not reached through the caller's channel");
    if (hasEventSource(name))
        fail(E_event_source_already_registered,
             "Event already registered with instance Id = " + std::to_string(ownInstId()));
    // Before the lock: the proxy goes when its target or its registrant leaves.
    if (!registrySubscribed)
        subscribeToInstanceRemoval();
    const uint64_t registrant = request.isNotification() ? kNoEventId : caller;
    // Entered before the wait: when the registrant or the target leaves
    // during the question, the proxy is not added (the removal already ran,
    // and it would hand later clients' streams to the next holder of the id).
    TarvoOwnerRecordEntry making(owners, {registrant, target});
    TarvoCallRequest call;
    call.beginRequest("event_getEventSource", target);
    call.params().member(kName, name);
    instance->callContext.callFunction(call, true);
    // The proxy keeps the target's description as long as it is registered:
    // a target's answer of any size would be kept for good.
    const uint64_t described = static_cast<uint64_t>(call.resultEnd - call.resultBegin) * 8;
    if (described > TarvoKeptTexts::kMaxDescriptionBytes)
        fail(E_unsupported_argument_value, "The target's description of event source " + name + " takes " +
                                               std::to_string(described) + " bytes, more than " +
                                               std::to_string(TarvoKeptTexts::kMaxDescriptionBytes));
    auto kept = std::make_shared<const TarvoKeptText>(textPayerOf(caller), described + name.size(),
                                                      E_unsupported_argument_value, "event_registerProxyEventSource");
    EventSourceInfo info;
    TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
    readEventSourceInfo(reader, info);
    auto lk = guard();
    auto settled = owners.settle();
    if (making.gone())
        fail(E_not_connected, "The registrant or the target of the proxy event source has left");
    // Another request may have taken the name while this one waited.
    if (hasEventSource(name))
        fail(E_event_source_already_registered,
             "Event already registered with instance Id = " + std::to_string(ownInstId()));
    EventSourceEntry& entry = addEventSource(name, false);
    entry.description = info.description;
    entry.format = info.format;
    entry.fields = info.fields;
    entry.counter = info.counter;
    entry.hasSideEffects = info.hasSideEffects;
    entry.options = info.options;
    entry.isProxy = true;
    entry.proxyTargetInstId = target;
    entry.proxyTargetEvSrcId = info.evSrcId;
    entry.proxyRegistrantInstId = registrant;
    entry.keptTexts = std::move(kept);
    settled.unlock();
    lk = std::unique_lock<std::recursive_mutex>();
    answerNull(request);
}

void TarvoInstanceEvent::event_unregisterProxyEventSource(TarvoReceivedRequest& request)
{
    if (offDeliveringThread(request))
        return;
    std::string name;
    tarvo::impl::readMandatoryStringArgument(request, kName, name);
    const auto it = sourceIdsByName.find(name);
    const std::string id = std::to_string(ownInstId());
    if (it == sourceIdsByName.end())
        fail(E_unknown_event_source, "Event is unknown to instance ID = " + id);
    const uint64_t sourceId = it->second;
    if (!sources[sourceId].isProxy)
        fail(E_unknown_event_source, "Event is not registered with instance ID = " + id);
    const std::vector<uint64_t> ids = sources[sourceId].proxyEsIds;
    TarvoErrorCode lastCode = E_ok;
    std::string lastMessage;
    for (uint64_t streamId : ids) {
        try {
            TarvoCallRequest call;
            call.beginRequest("eventStream_destroy", ownInstId());
            call.params().member(kEsId, streamId);
            instance->callContext.callFunction(call, true);
        } catch (const TarvoErrorException& e) {
            lastCode = e.errorCode;
            lastMessage = e.getMessage();
        }
    }
    if (hasEventSource(name) && sourceIdsByName[name] == sourceId)
        deleteEventSource(name);
    if (lastCode != E_ok)
        fail(lastCode, lastMessage);
    answerNull(request);
}

void TarvoInstanceEvent::createProxyStream(TarvoReceivedRequest& request, EventSourceEntry& found, uint64_t sourceId,
                                           uint64_t callbackInstId)
{
    const uint64_t caller = callerOf(request);
    // As for a local stream: the events go to no instance of another peer.
    if (instance->connectionInterface && !instance->connectionInterface->mayAddressCallback(caller, callbackInstId))
        fail(E_unknown_callback_instance_id, "The callback instance is not reached through the caller's channel");
    const uint64_t target = found.proxyTargetInstId;
    const uint64_t targetSourceId = found.proxyTargetEvSrcId;
    std::vector<std::string> fields;
    const bool hasFields = tarvo_find_argument(request, kFields);
    if (hasFields)
        tarvo_with_argument_rule(kFields, [&] { readStringArray(request.reader, fields); });
    std::string function;
    const bool hasFunction = readOptionalStringArgument(request, kEcFunc, function);
    checkKeptText(function, E_unsupported_argument_value, "ecFunc");
    // The target makes its stream for this instance, which is not charged:
    // what that stream keeps of the request (the field names) is charged
    // here, to the caller, with the proxy stream's callback function.
    TarvoKeptText kept(textPayerOf(caller), function.size() + keptNameBytes(fields), E_unsupported_argument_value,
                       "eventStream_create");
    bool synchronous = false;
    bool isCounter = false;
    bool disabled = false;
    tarvo::impl::readOptionalBoolArgument(request, kSyncEc, synchronous);
    tarvo::impl::readOptionalBoolArgument(request, kCounter, isCounter);
    tarvo::impl::readOptionalBoolArgument(request, kDisable, disabled);
    // Read only for a counter, as for a local stream.
    uint64_t start = 0;
    EventCounterMode mode;
    bool hasMode = false;
    if (isCounter) {
        tarvo_read_optional_argument(request, kStartVal, start);
        hasMode = tarvo_find_argument(request, kCounterMode);
        if (hasMode)
            tarvo_with_argument_rule(kCounterMode, [&] { readEventCounterMode(request.reader, mode); });
    }
    TarvoValueMap options;
    const bool hasOptions = tarvo_find_argument(request, kOptions);
    if (hasOptions)
        tarvo_with_argument_rule(kOptions, [&] { request.reader.readObjectIntoMap(options); });
    uint64_t minEsId = 0;
    tarvo_read_optional_argument(request, kMinEsId, minEsId);
    if (minEsId > streams.size() + kMaxEsIdJump)
        fail(E_unsupported_argument_value, "minEsId is too far beyond the event stream table");
    minEsId = std::max<uint64_t>(minEsId, streams.size());
    if (!registrySubscribed)
        subscribeToInstanceRemoval();
    // Entered before the wait: a caller (or callback instance) that leaves
    // while the target holds its answer gets no stream here, and the target
    // is told to destroy the one it made, whose events would otherwise reach
    // the next holder of the id.
    TarvoOwnerRecordEntry making(owners, {caller, callbackInstId});

    TarvoCallRequest call;
    call.beginRequest("eventStream_create", target);
    {
        auto p = call.params();
        p.member(kEvSrcId, targetSourceId);
        p.member(kEcInstId, callbackInstId);
        if (hasFunction)
            p.member(kEcFunc, function);
        if (hasFields) {
            p.writer->putMemberName(kFields);
            putStringArray(*p.writer, fields);
            p.countMember();
        }
        if (synchronous)
            p.member(kSyncEc, true);
        if (isCounter) {
            p.member(kCounter, true);
            p.member(kStartVal, start);
            if (hasMode) {
                p.writer->putMemberName(kCounterMode);
                writeEventCounterMode(*p.writer, mode);
                p.countMember();
            }
        }
        if (disabled)
            p.member(kDisable, true);
        if (hasOptions) {
            p.writer->putMemberName(kOptions);
            p.writer->putValueMap(options);
            p.countMember();
        }
        p.member(kMinEsId, minEsId);
        p.member(kIsProxy, true);
    }
    instance->callContext.callFunction(call, true);
    uint64_t streamId = kNoEventId;
    TarvoU64JsonReader reader(call.resultBegin, call.resultEnd);
    reader.readU64(streamId);
    auto lk = guard();
    auto settled = owners.settle();
    // More than the minimum is checked. A target's id far beyond the table
    // would size it, and one taken here meanwhile (requests are served while
    // the target is waited for) would replace a live stream.
    const char* problem = nullptr;
    TarvoErrorCode problemCode = E_internal_error;
    if (making.gone()) {
        problem = "The caller of eventStream_create has left";
        problemCode = E_not_connected;
    } else if (streamId < minEsId)
        problem = "Error: Target event stream Id is less than the minimum requested";
    else if (streamId > streams.size() + kMaxEsIdJump)
        problem = "Error: Target event stream Id is too far beyond the event stream table";
    else if (streamId < streams.size() && streams[streamId])
        problem = "Error: Target event stream Id is already in use here";
    if (problem) {
        settled.unlock();
        lk = std::unique_lock<std::recursive_mutex>();
        // Told, not waited for: the caller may have left, and nothing here
        // depends on the target's answer.
        tellToDestroy(target, streamId);
        fail(problemCode, problem);
    }
    sources[sourceId].proxyEsIds.push_back(streamId);
    auto stream = std::make_unique<TarvoEventStream>(nullptr);
    stream->isProxy = true;
    stream->init(instance, this, sourceId, callbackInstId, function, streamId, synchronous);
    stream->keptTexts = std::move(kept);
    if (!request.isNotification())
        stream->creatorInstId = caller;
    const uint64_t oldLength = streams.size();
    if (streamId >= oldLength) {
        streams.resize(streamId + 1);
        for (uint64_t id = oldLength; id < streamId; ++id)
            freeEsIds.push_back(id);
    } else {
        freeEsIds.erase(std::remove(freeEsIds.begin(), freeEsIds.end(), streamId), freeEsIds.end());
    }
    streams[streamId] = std::move(stream);
    settled.unlock();
    TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
    w.putU64(streamId);
    request.finishResponse();
    lk = std::unique_lock<std::recursive_mutex>();
    answer(request, request.response.begin);
}

void TarvoInstanceEvent::forwardToProxy(TarvoReceivedRequest& request, EventStream& stream, uint64_t streamId)
{
    // The whole request runs again on the worker and comes back here.
    if (offDeliveringThread(request))
        return;
    const uint64_t target = getProxyTarget(stream).first;
    const uint64_t sourceId = stream.evSrcId;
    const std::string& method = request.method;
    const EventStream* const forwarded = &stream;
    TarvoCallRequest call;
    // Ranges the target keeps for this instance, which is not charged: the
    // caller is, for as long as the proxy stream keeps them.
    TarvoKeptText keptRanges;
    call.beginRequest(method, target);
    {
        auto p = call.params();
        p.member(kEsId, streamId);
        if (method == "eventStream_setTraceRanges") {
            std::vector<uint64_t> newRanges;
            std::string newAspect;
            tarvo_with_argument_rule(kRanges, [&] { tarvo_seek_argument(request, kRanges).readU64Array(newRanges); });
            tarvo::impl::readMandatoryStringArgument(request, kAspect, newAspect);
            keptRanges = keepRanges(request, newRanges, newAspect);
            p.writer->putMemberName(kRanges);
            {
                auto array = p.writer->beginArray();
                for (uint64_t v : newRanges) {
                    p.writer->putU64(v);
                    array.element();
                }
            }
            p.countMember();
            p.member(kAspect, newAspect);
        } else if (method == "eventStream_setOptions") {
            TarvoValueMap options;
            tarvo_seek_argument(request, kOptions);
            tarvo_with_argument_rule(kOptions, [&] { request.reader.readObjectIntoMap(options); });
            p.writer->putMemberName(kOptions);
            p.writer->putValueMap(options);
            p.countMember();
        } else if (method == "eventStream_action") {
            BreakpointAction action;
            tarvo_seek_argument(request, kAction);
            tarvo_with_argument_rule(kAction, [&] { readBreakpointAction(request.reader, action); });
            p.writer->putMemberName(kAction);
            writeBreakpointAction(*p.writer, action);
            p.countMember();
        }
    }
    instance->callContext.callFunction(call, true);
    if (method == "eventStream_getCounter" || method == "eventStream_getState") {
        TarvoU64JsonWriter& w = tarvo::impl::beginResultResponse(request);
        w.putEncodedValue(call.resultBegin, call.resultEnd);
        request.finishResponse();
        answer(request, request.response.begin);
        return;
    }
    if (method == "eventStream_setTraceRanges") {
        // The proxy stream may have gone during the wait.
        auto lk = guard();
        if (EventStream* now = getEventStream(streamId); now == forwarded)
            now->keptRanges = std::move(keptRanges);
    }
    if (method == "eventStream_destroy") {
        auto lk = guard();
        if (sourceId < sources.size()) {
            std::vector<uint64_t>& ids = sources[sourceId].proxyEsIds;
            const auto it = std::find(ids.begin(), ids.end(), streamId);
            if (it != ids.end())
                ids.erase(it);
        }
        destroyEventStream(streamId);
    }
    answerNull(request);
}

} // namespace tarvo::r0main
