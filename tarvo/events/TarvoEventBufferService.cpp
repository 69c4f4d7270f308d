// The event buffers of one event service: the buffer table and routes, the
// buffer functions and the delivery of a buffer's contents.
#include "tarvo/events/TarvoEventBufferService.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/events/TarvoEventBuffer.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoInstanceBase.h"
#include "tarvo/protocol/TarvoKeptTexts.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <algorithm>
#include <cstring>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kFields = N::make("fields");
constexpr N kTime = N::make("time");
constexpr N kSInstId = N::make("sInstId");
constexpr N kEvBufId = N::make("evBufId");
constexpr N kEsId = N::make("esId");
constexpr N kName = N::make("name");
constexpr N kEvSrcId = N::make("evSrcId");
constexpr N kEcInstId = N::make("ecInstId");
constexpr N kEcFunc = N::make("ecFunc");
constexpr N kOptions = N::make("options");
constexpr N kEventStreamInfos = N::make("eventStreamInfos");
constexpr N kMode = N::make("mode");
constexpr N kBufferSize = N::make("bufferSize");
constexpr N kEbcFunc = N::make("ebcFunc");
constexpr N kEbcInstId = N::make("ebcInstId");
constexpr N kSyncEbc = N::make("syncEbc");

[[noreturn]] void fail(TarvoErrorCode code, const std::string& message)
{
    throw TarvoErrorExceptionString(code, message, {});
}

uint64_t callerOf(const TarvoReceivedRequest& request) { return request.callerInstId(); }

} // namespace

EventBuffer* TarvoEventBufferService::get(uint64_t evBufId)
{
    return evBufId < buffers.size() ? buffers[evBufId].get() : nullptr;
}

const EventBufferRoute* TarvoEventBufferService::findRoute(uint64_t sourceInstId, uint64_t streamId) const
{
    const auto it = routes.find({sourceInstId, streamId});
    return it != routes.end() && it->second.buffer ? &it->second : nullptr;
}

bool TarvoEventBufferService::has(uint64_t evBufId) const { return evBufId < buffers.size() && buffers[evBufId]; }

void TarvoEventBufferService::clear(uint64_t evBufId)
{
    auto lk = service.guard();
    if (EventBuffer* buffer = get(evBufId); buffer && !buffer->delivering)
        buffer->clearContents();
}

const uint64_t* TarvoEventBufferService::response(uint64_t evBufId, uint64_t requestId)
{
    auto lk = service.guard();
    EventBuffer* buffer = get(evBufId);
    if (!buffer || buffer->delivering)
        return nullptr;
    return buffer->buildStepResponse(requestId);
}

void TarvoEventBufferService::send(EventBuffer& target, bool isFlush)
{
    auto lk = service.guard();
    if (target.delivering) {
        // The words are out: a flush runs when that delivery returns.
        target.flushPending = target.flushPending || isFlush;
        return;
    }
    // Keeps the buffer alive if it is destroyed while its words are out.
    std::shared_ptr<EventBuffer> keep;
    if (target.evBufId < buffers.size() && buffers[target.evBufId].get() == &target)
        keep = buffers[target.evBufId];
    EventBuffer& buffer = target;
    bool flush = isFlush;
    for (;;) {
        buffer.deliveryDue = false;
        buffer.finishCallbackMessage(flush);
        buffer.deliveringWords = buffer.words.capacity();
        std::vector<uint64_t> out;
        out.swap(buffer.words);
        buffer.delivering = true;
        const uint64_t* message = out.data() + buffer.callbackForm.start;
        // No table lock while the callback is waited for.
        if (lk.owns_lock())
            lk.unlock();
        try {
            if (!buffer.syncEbc) {
                service.instance->sendMessage(message);
            } else {
                TarvoCallRequest call;
                const uint64_t n = out.size() - buffer.callbackForm.start;
                call.message.reserve(n);
                std::memcpy(call.message.begin, message, n * sizeof(uint64_t));
                call.message.end = call.message.begin + n;
                reopenRequest(call.message, call.open);
                TarvoCallContext& context = service.instance->callContext;
                context.callFunction(call, false, context.synchronousCallbackTimeout());
                call.open = OpenRequest{};
            }
        } catch (const TarvoErrorException& e) {
            service.instance->callContext.lastErrorText = e.toString();
        }
        if (service.lock)
            lk = service.guard();
        buffer.words.swap(out);
        buffer.delivering = false;
        buffer.clearContents();
        if (!buffer.arrivedDuringDelivery.empty()) {
            buffer.words.insert(buffer.words.end(), buffer.arrivedDuringDelivery.begin(),
                                buffer.arrivedDuringDelivery.end());
            buffer.eventCount = buffer.arrivedCount;
            std::vector<uint64_t>().swap(buffer.arrivedDuringDelivery);
            buffer.arrivedCount = 0;
        }
        buffer.deliveringWords = 0;
        buffer.recount();
        if (buffer.destroyed)
            return;
        if (buffer.flushPending) {
            buffer.flushPending = false;
            flush = true;
            continue;
        }
        if (buffer.mode == "send" && buffer.eventCount > 0 && buffer.usedWords() >= buffer.sizeWords) {
            flush = false;
            continue;
        }
        if (buffer.mode == "overwrite" && buffer.usedWords() >= 2 * buffer.sizeWords)
            buffer.trimToSize(buffer.sizeWords);
        return;
    }
}

void TarvoEventBufferService::destroy(uint64_t evBufId)
{
    std::shared_ptr<EventBuffer> buffer;
    {
        auto lk = service.guard();
        if (!has(evBufId))
            return;
        buffer = buffers[evBufId];
    }
    destroy(buffer);
}

void TarvoEventBufferService::destroy(const std::shared_ptr<EventBuffer>& buffer, bool waitForTargets)
{
    const uint64_t evBufId = buffer->evBufId;
    std::vector<std::pair<uint64_t, uint64_t>> streamsMade;
    {
        auto lk = service.guard();
        if (buffer->destroyed)
            return;
        // Out of the table at once, before the waits for its streams'
        // destruction, during which events, a flush or a second destroy
        // could still reach a buffer that is going; a delivery in progress
        // keeps its own reference. Only this buffer's own slot is emptied:
        // its id may already belong to another.
        if (evBufId < buffers.size() && buffers[evBufId] == buffer) {
            buffers[evBufId].reset();
            freeEvBufIds.push_back(evBufId);
        }
        buffer->destroyed = true;
        streamsMade = buffer->bufferStreams;
    }
    for (const auto& [streamId, instId] : streamsMade) {
        if (!waitForTargets) {
            service.tellToDestroy(instId, streamId);
        } else {
            try {
                TarvoCallRequest call;
                call.beginRequest("eventStream_destroy", instId);
                call.params().member(kEsId, streamId);
                service.instance->callContext.callFunction(call, true);
            } catch (const TarvoErrorException& e) {
                tarvo_log_error(service.log, "%s\n", e.what());
            }
        }
        auto lk = service.guard();
        const auto it = routes.find({instId, streamId});
        if (it != routes.end() && it->second.buffer == buffer.get())
            routes.erase(it);
    }
    {
        // No route may outlive its buffer.
        auto lk = service.guard();
        for (auto it = routes.begin(); it != routes.end();)
            it = it->second.buffer == buffer.get() ? routes.erase(it) : std::next(it);
    }
    if (service.instance)
        service.instance->clearSyncStep(evBufId);
}

// ---- the buffer functions

void TarvoEventBufferService::eventBuffer_create(TarvoReceivedRequest& request)
{
    // Creates its streams on other instances and waits for each.
    if (service.offDeliveringThread(request))
        return;
    std::vector<EventStreamInfo> infos;
    readEventStreamInfoArray(request, kEventStreamInfos, infos);
    std::string mode = "send";
    readOptionalStringArgument(request, kMode, mode);
    if (mode != "overwrite" && mode != "send" && mode != "drop")
        fail(E_unsupported_mode, "Unknown event buffer mode");
    uint64_t bufferSize = 1048576;
    tarvo_read_optional_argument(request, kBufferSize, bufferSize);
    std::string function = "ebc_default";
    readOptionalStringArgument(request, kEbcFunc, function);
    // Kept with the buffer, twice (and a third time in its words).
    checkKeptText(function, E_unsupported_argument_value, "ebcFunc");
    const uint64_t caller = callerOf(request);
    uint64_t callbackInstId = caller;
    tarvo_read_optional_argument(request, kEbcInstId, callbackInstId);
    bool synchronous = false;
    tarvo::impl::readOptionalBoolArgument(request, kSyncEbc, synchronous);
    if (service.instance->connectionInterface &&
        !service.instance->connectionInterface->mayAddressCallback(caller, callbackInstId))
        fail(E_unknown_callback_instance_id, "The callback instance is not reached through the caller's channel");
    uint64_t fieldBytes = 0;
    for (const EventStreamInfo& info : infos)
        fieldBytes += keptNameBytes(info.fields);
    TarvoKeptText kept(service.textPayerOf(caller), fieldBytes, E_unsupported_argument_value, "eventBuffer_create");
    // Entered before any wait: a departure of the caller or of the callback
    // instance meanwhile ends this making, and the create undoes it.
    TarvoOwnerRecordEntry making(service.owners, {caller, callbackInstId});
    if (!service.registrySubscribed)
        service.subscribeToInstanceRemoval();
    uint64_t bufferId = 0;
    // Kept alive across the waits; whether it is still wanted is looked up
    // after each of them.
    std::shared_ptr<EventBuffer> buffer;
    {
        auto lk = service.guard();
        const bool reused = !freeEvBufIds.empty();
        bufferId = reused ? freeEvBufIds.back() : buffers.size();
        buffer = std::make_shared<EventBuffer>(&service, mode, bufferSize, function, callbackInstId, synchronous,
                                               bufferId, service.ownInstId());
        buffer->keptTexts = std::move(kept);
        // What a buffer keeps of its request counts in the bound of all
        // buffers as its events do: without it, buffers with no stream and
        // a long callback name would hold the host's memory outside every
        // bound. Events come and go (and take only the room left): a buffer
        // is refused only once what all buffers keep of their requests would
        // pass the bound.
        if (EventBuffer::keptBytesAll() > EventBuffer::kAllBuffersBytes)
            fail(E_data_size_error, "No room for another event buffer: event buffers keep " +
                                        std::to_string(EventBuffer::keptBytesAll()) +
                                        " bytes of their requests together (at most " +
                                        std::to_string(EventBuffer::kAllBuffersBytes) + ")");
        if (reused)
            freeEvBufIds.pop_back();
        else
            buffers.emplace_back();
        buffers[bufferId] = buffer;
    }
    if (buffer->sizeCapped)
        tarvo_log_warning(service.log,
                          "eventBuffer_create: bufferSize %llu of event buffer %llu is taken as %llu bytes, the most "
                          "an event buffer holds.\n",
                          static_cast<unsigned long long>(bufferSize), static_cast<unsigned long long>(bufferId),
                          static_cast<unsigned long long>(EventBuffer::kMaxBufferSizeBytes));
    const auto stillWanted = [&] {
        // Under the table lock, then the record's: a departure either came
        // before (and this create undoes what it made) or comes after the
        // stream is in place (and removes it with the buffer).
        return !making.gone() && !buffer->destroyed;
    };
    try {
        for (EventStreamInfo& element : infos) {
            const uint64_t target = element.sInstId;
            if (element.evSrcId == kNoEventId) {
                if (element.evSrcName.empty())
                    fail(E_unknown_event_source_id, "Need either event source id or name");
                TarvoCallRequest lookup;
                lookup.beginRequest("event_getEventSource", target);
                lookup.params().member(kName, element.evSrcName);
                service.instance->callContext.callFunction(lookup, true);
                EventSourceInfo source;
                TarvoU64JsonReader reader(lookup.resultBegin, lookup.resultEnd);
                readEventSourceInfo(reader, source);
                element.evSrcId = source.evSrcId;
                auto lk = service.guard();
                auto settled = service.owners.settle();
                if (!stillWanted())
                    fail(E_not_connected, "The caller of eventBuffer_create has left");
            }
            quietStrayEvents = true;
            TarvoCallRequest create;
            create.beginRequest("eventStream_create", target);
            {
                auto p = create.params();
                p.member(kEvSrcId, element.evSrcId);
                p.member(kEcInstId, service.ownInstId());
                if (element.hasFields) {
                    p.writer->putMemberName(kFields);
                    {
                        auto array = p.writer->beginArray();
                        for (const std::string& f : element.fields) {
                            p.writer->putString(f);
                            array.element();
                        }
                    }
                    p.countMember();
                }
                p.member(kEcFunc, "ec_eventBuffer");
                p.writer->putMemberName(kOptions);
                p.writer->putValueMap(element.options);
                p.countMember();
            }
            // The route is in place before the first event can be routed back here.
            service.instance->callContext.callFunction(create, true);
            quietStrayEvents = false;
            uint64_t streamId = kNoEventId;
            TarvoU64JsonReader reader(create.resultBegin, create.resultEnd);
            reader.readU64(streamId);
            element.esId = streamId;
            bool placed = false;
            {
                auto lk = service.guard();
                auto settled = service.owners.settle();
                if (stillWanted()) {
                    buffer->bufferStreams.emplace_back(streamId, target);
                    routes[{target, streamId}] = EventBufferRoute{buffer.get(), buffer->bufferStreams.size() - 1};
                    placed = true;
                }
            }
            if (!placed) {
                // Its caller left while the target made the stream: the
                // target is told to destroy it, or it would send events for
                // a buffer that no longer exists; not waited for, as no
                // departure waits for a client.
                service.tellToDestroy(target, streamId);
                fail(E_not_connected, "The caller of eventBuffer_create has left");
            }
        }
    } catch (const TarvoErrorException&) {
        quietStrayEvents = false;
        // The streams made so far go; once the caller has left, without
        // waiting for their instances.
        bool left = false;
        {
            auto lk = service.guard();
            auto settled = service.owners.settle();
            left = making.gone();
        }
        destroy(buffer, !left);
        throw;
    }
    EventBufferInfo result;
    result.evBufId = bufferId;
    result.eventStreamInfos = std::move(infos);
    // A size taken below the one asked for is told in the answer too, where
    // the peer sees it; readers skip a member they do not know.
    if (buffer->sizeCapped)
        result.bufferSize = EventBuffer::kMaxBufferSizeBytes;
    writeEventBufferInfo(tarvo::impl::beginResultResponse(request), result);
    request.finishResponse();
    service.answer(request, request.response.begin);
}

void TarvoEventBufferService::eventBuffer_flush(TarvoReceivedRequest& request)
{
    uint64_t bufferId = kNoEventId;
    tarvo::impl::readMandatoryU64Argument(request, kEvBufId, bufferId);
    std::shared_ptr<EventBuffer> buffer;
    {
        auto lk = service.guard();
        if (bufferId < buffers.size())
            buffer = buffers[bufferId];
        if (!buffer)
            fail(E_unknown_event_buffer_id, "Unknown event buffer id (in eventBuffer_flush())");
        // A synchronous callback is waited for.
        if (buffer->syncEbc && service.offDeliveringThread(request))
            return;
        if (buffer->mode == "overwrite" && !buffer->delivering)
            buffer->trimToSize(buffer->sizeWords);
    }
    send(*buffer, true);
    service.answerNull(request);
}

void TarvoEventBufferService::eventBuffer_destroy(TarvoReceivedRequest& request)
{
    uint64_t bufferId = kNoEventId;
    tarvo::impl::readMandatoryU64Argument(request, kEvBufId, bufferId);
    if (!has(bufferId))
        fail(E_unknown_event_buffer_id, "Unknown event buffer id (in eventBuffer_destroy())");
    // Destroys its streams on other instances and waits for each.
    if (service.offDeliveringThread(request))
        return;
    destroy(bufferId);
    service.answerNull(request);
}

void TarvoEventBufferService::ec_eventBuffer(TarvoReceivedRequest& request)
{
    uint64_t sourceInstId = kNoEventId;
    uint64_t streamId = kNoEventId;
    tarvo_read_optional_argument(request, kSInstId, sourceInstId);
    tarvo_read_optional_argument(request, kEsId, streamId);
    const uint64_t caller = callerOf(request);
    // A request names its sender: it must be the source or be trusted for it.
    // Taking sInstId from any caller, a peer could put events of its own
    // making into another client's buffer; those count as stray.
    const bool allowed = caller == sourceInstId || !service.instance->connectionInterface ||
        service.instance->connectionInterface->mayAddressCallback(caller, sourceInstId);
    std::shared_ptr<EventBuffer> toSend;
    {
        auto lk = service.guard();
        const EventBufferRoute* route = allowed ? findRoute(sourceInstId, streamId) : nullptr;
        if (!route) {
            if (!quietStrayEvents)
                tarvo_log_warning(service.log,
                                  "Ignoring stray ec_eventBuffer(sInstId=%lld, esId=%lld) call from unknown source "
                                  "instance or unknown event stream.\n",
                                  static_cast<long long>(sourceInstId), static_cast<long long>(streamId));
        } else {
            uint64_t time = kNoEventId;
            tarvo_read_optional_argument(request, kTime, time);
            const uint64_t* fields = nullptr;
            uint64_t fieldWords = 0;
            if (tarvo_find_argument(request, kFields)) {
                try {
                    const TarvoU64JsonReader extent = request.reader.getValueExtent();
                    fieldWords = static_cast<uint64_t>(extent.end - extent.pos);
                    fields = fieldWords ? extent.pos : nullptr;
                } catch (const TarvoErrorException&) {
                    fields = nullptr;
                }
            }
            EventBuffer* buffer = route->buffer;
            if (buffer->addEvent(route->esInfoId, time, fields, fieldWords) && buffer->evBufId < buffers.size() &&
                buffers[buffer->evBufId].get() == buffer)
                toSend = buffers[buffer->evBufId];
        }
    }
    if (toSend) {
        // A synchronous callback is waited for: not on a delivering thread.
        const bool later = toSend->syncEbc && onDeliveringThread() && !service.callWorker.onWorkerThread() &&
            service.callWorker.post(
                [this, toSend,
                 charge = std::make_shared<TarvoQueuedCharge>(TarvoU64JsonReader::valueSize(request.messageWords) *
                                                              8)] { send(*toSend, false); });
        if (!later)
            send(*toSend, false);
    }
    // The streams of a buffer send notifications; a request sent here, left
    // unanswered, would wait for its time-out, holding its sender: it is
    // answered Null.
    if (!request.isNotification())
        service.answerNull(request);
}

void TarvoEventBufferService::destroyCallingBack(uint64_t instId)
{
    // Taken under the lock, destroyed without it: each destruction waits
    // for the instances of its streams, and the table may change meanwhile.
    std::vector<std::shared_ptr<EventBuffer>> going;
    {
        auto lk = service.guard();
        for (const auto& buffer : buffers)
            if (buffer && buffer->ebcInstId == instId)
                going.push_back(buffer);
    }
    for (const auto& buffer : going)
        destroy(buffer, false);
}

void TarvoEventBufferService::dropAll()
{
    for (auto& buffer : buffers)
        if (buffer)
            for (const auto& [streamId, instId] : buffer->bufferStreams)
                routes.erase({instId, streamId});
    buffers.clear();
}

void TarvoEventBufferService::adopt(std::shared_ptr<EventBuffer> buffer)
{
    const uint64_t id = buffer->evBufId;
    if (buffers.size() <= id)
        buffers.resize(id + 1);
    for (uint64_t i = 0; i < buffer->bufferStreams.size(); ++i) {
        const auto& [streamId, instId] = buffer->bufferStreams[i];
        routes[{instId, streamId}] = EventBufferRoute{buffer.get(), i};
    }
    buffers[id] = std::move(buffer);
}

} // namespace tarvo::r0main
