// Event buffers: stored events in their final encoded form, a message head
// written in front of them at delivery, and the buffer functions.
#include "tarvo/events/TarvoEventBuffer.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoInstanceBase.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"

#include <algorithm>
#include <cstring>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kEvents = N::make("events");
constexpr N kFields = N::make("fields");
constexpr N kTime = N::make("time");
constexpr N kEsInfoId = N::make("esInfoId");
constexpr N kSInstId = N::make("sInstId");
constexpr N kEvBufId = N::make("evBufId");
constexpr N kReason = N::make("reason");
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

void pushName(std::vector<uint64_t>& words, const N& name)
{
    words.insert(words.end(), name.words, name.words + name.numWords);
}

void pushU64(std::vector<uint64_t>& words, uint64_t v)
{
    if (v + 0xF000000000000000ull < 0xE000000000000000ull) {
        words.push_back(u64json::kLongU64);
        words.push_back(v);
    } else {
        words.push_back(v);
    }
}

uint64_t oneWordString(const char* text)
{
    TarvoU64JsonWriter w;
    w.putString(text, std::strlen(text));
    return w.begin[0];
}

[[noreturn]] void fail(TarvoErrorCode code, const std::string& message)
{
    throw TarvoErrorExceptionString(code, message, {});
}

uint64_t callerOf(const TarvoReceivedRequest& request) { return request.callerInstId(); }

} // namespace

void appendEventData(std::vector<uint64_t>& words, uint64_t esInfoId, uint64_t time, const uint64_t* fields,
                     uint64_t fieldWords)
{
    const size_t start = words.size();
    words.push_back(u64json::kObject);
    words.push_back(fields ? 3 : 2);
    if (fields) {
        pushName(words, kFields);
        words.insert(words.end(), fields, fields + fieldWords);
    }
    pushName(words, kTime);
    pushU64(words, time);
    pushName(words, kEsInfoId);
    pushU64(words, esInfoId);
    words[start] = u64json::kObject | (words.size() - start);
}

// ---- EventBuffer

EventBuffer::EventBuffer(TarvoInstanceEvent* service, std::string bufferMode, uint64_t bufferSizeBytes,
                         std::string function, uint64_t callbackInstId, bool synchronous, uint64_t bufferId,
                         uint64_t serviceInstId)
    : mode(std::move(bufferMode)), sizeWords(bufferSizeBytes / 8 + (bufferSizeBytes % 8 != 0 ? 1 : 0)),
      ebcFunc(std::move(function)), ebcInstId(callbackInstId), syncEbc(synchronous), evBufId(bufferId), owner(service)
{
    sendReason = oneWordString("send");
    flushReason = oneWordString("flush");
    {
        Form& f = responseForm;
        f.words = {u64json::kResponseTag, 0, 0, 0};
        f.objectPos = f.words.size();
        f.words.push_back(u64json::kObject);
        f.words.push_back(1);
        pushName(f.words, kEvents);
        f.arrayPos = f.words.size();
        f.words.push_back(u64json::kArray | 2);
        f.words.push_back(0);
        f.words[f.objectPos] |= f.words.size() - f.objectPos;
        f.words[0] |= f.words.size();
    }
    {
        Form& f = callbackForm;
        TarvoU64JsonWriter w;
        w.putWord(synchronous ? u64json::kRequestTag : u64json::kNotificationTag);
        w.putWord(0);
        w.putWord(ebcInstId);
        w.putString(ebcFunc);
        f.words.assign(w.begin, w.end);
        f.objectPos = f.words.size();
        f.words.push_back(u64json::kObject);
        f.words.push_back(5);
        f.words.push_back(u64json::kInstIdName);
        pushU64(f.words, ebcInstId);
        pushName(f.words, kSInstId);
        pushU64(f.words, serviceInstId);
        pushName(f.words, kEvBufId);
        pushU64(f.words, evBufId);
        pushName(f.words, kReason);
        f.reasonPos = f.words.size();
        f.words.push_back(sendReason);
        pushName(f.words, kEvents);
        f.arrayPos = f.words.size();
        f.words.push_back(u64json::kArray | 2);
        f.words.push_back(0);
        f.words[f.objectPos] |= f.words.size() - f.objectPos;
        f.words[0] |= f.words.size();
    }
    headerWords = std::max(responseForm.words.size(), callbackForm.words.size());
    for (Form* f : {&responseForm, &callbackForm}) {
        f->start = headerWords - f->words.size();
        f->objectPos += f->start;
        f->arrayPos += f->start;
        if (f == &callbackForm)
            f->reasonPos += f->start;
    }
    words.assign(headerWords, 0);
}

bool EventBuffer::addEvent(uint64_t esInfoId, uint64_t time, const uint64_t* fields, uint64_t fieldWords)
{
    if (delivering) {
        appendEventData(arrivedDuringDelivery, esInfoId, time, fields, fieldWords);
        ++arrivedCount;
        return false;
    }
    if (usedWords() >= sizeWords && mode == "drop")
        return false;
    appendEventData(words, esInfoId, time, fields, fieldWords);
    ++eventCount;
    if (mode == "overwrite" && usedWords() >= 2 * sizeWords)
        trimToSize(sizeWords);
    return mode == "send" && usedWords() >= sizeWords;
}

void EventBuffer::trimToSize(uint64_t keepWords)
{
    uint64_t remaining = usedWords();
    if (remaining <= keepWords)
        return;
    uint64_t p = headerWords;
    uint64_t removed = 0;
    while (p < words.size()) {
        const uint64_t size = TarvoU64JsonReader::valueSize(&words[p]);
        if (size == 0 || size > words.size() - p)
            throw TarvoErrorU64JsonEncodingError("Out of data.");
        if (remaining - size <= keepWords)
            break;
        p += size;
        remaining -= size;
        ++removed;
    }
    std::memmove(&words[headerWords], &words[p], (words.size() - p) * sizeof(uint64_t));
    words.resize(headerWords + (words.size() - p));
    eventCount -= removed;
}

void EventBuffer::clearContents()
{
    words.resize(headerWords);
    eventCount = 0;
}

void EventBuffer::finishCallbackMessage(bool isFlush)
{
    const uint64_t e = usedWords();
    const Form& f = callbackForm;
    std::copy(f.words.begin(), f.words.end(), words.begin() + static_cast<std::ptrdiff_t>(f.start));
    words[f.start] += e;
    words[f.start + 2] = ebcInstId;
    words[f.objectPos] += e;
    words[f.reasonPos] = isFlush ? flushReason : sendReason;
    words[f.arrayPos] += e;
    words[f.arrayPos + 1] = eventCount;
}

const uint64_t* EventBuffer::buildStepResponse(uint64_t requestId)
{
    const uint64_t e = usedWords();
    const Form& f = responseForm;
    std::copy(f.words.begin(), f.words.end(), words.begin() + static_cast<std::ptrdiff_t>(f.start));
    words[f.start] += e;
    words[f.start + 1] = requestId;
    words[f.start + 2] = requestId >> 32;
    words[f.objectPos] += e;
    words[f.arrayPos] += e;
    words[f.arrayPos + 1] = eventCount;
    return &words[f.start];
}

// ---- the service's buffer operations

EventBuffer* TarvoInstanceEvent::getEventBuffer(uint64_t evBufId)
{
    return evBufId < eventBuffers.size() ? eventBuffers[evBufId].get() : nullptr;
}

const EventBufferRoute* TarvoInstanceEvent::findEventBufferRoute(uint64_t sourceInstId, uint64_t streamId) const
{
    const auto it = bufferRoutes.find({sourceInstId, streamId});
    return it != bufferRoutes.end() && it->second.buffer ? &it->second : nullptr;
}

bool TarvoInstanceEvent::hasEventBuffer(uint64_t evBufId) const
{
    return evBufId < eventBuffers.size() && eventBuffers[evBufId];
}

void TarvoInstanceEvent::clearEventBuffer(uint64_t evBufId)
{
    auto lk = guard();
    if (EventBuffer* buffer = getEventBuffer(evBufId); buffer && !buffer->delivering)
        buffer->clearContents();
}

const uint64_t* TarvoInstanceEvent::getEventBufferResponse(uint64_t evBufId, uint64_t requestId)
{
    auto lk = guard();
    EventBuffer* buffer = getEventBuffer(evBufId);
    if (!buffer || buffer->delivering)
        return nullptr;
    return buffer->buildStepResponse(requestId);
}

void TarvoInstanceEvent::sendEventBuffer(EventBuffer& target, bool isFlush)
{
    auto lk = guard();
    if (target.delivering) {
        // The words are out: a flush runs when that delivery returns.
        target.flushPending = target.flushPending || isFlush;
        return;
    }
    // Keeps the buffer alive if it is destroyed while its words are out.
    std::shared_ptr<EventBuffer> keep;
    if (target.evBufId < eventBuffers.size() && eventBuffers[target.evBufId].get() == &target)
        keep = eventBuffers[target.evBufId];
    EventBuffer& buffer = target;
    bool flush = isFlush;
    for (;;) {
        buffer.finishCallbackMessage(flush);
        std::vector<uint64_t> out;
        out.swap(buffer.words);
        buffer.delivering = true;
        const uint64_t* message = out.data() + buffer.callbackForm.start;
        // No table lock while the callback is waited for.
        if (lk.owns_lock())
            lk.unlock();
        try {
            if (!buffer.syncEbc) {
                instance->sendMessage(message);
            } else {
                TarvoCallRequest call;
                const uint64_t n = out.size() - buffer.callbackForm.start;
                call.message.reserve(n);
                std::memcpy(call.message.begin, message, n * sizeof(uint64_t));
                call.message.end = call.message.begin + n;
                reopenRequest(call.message, call.open);
                instance->callContext.callFunction(call, false);
                call.open = OpenRequest{};
            }
        } catch (const TarvoErrorException& e) {
            instance->callContext.lastErrorText = e.toString();
        }
        if (lock)
            lk = guard();
        buffer.words.swap(out);
        buffer.delivering = false;
        buffer.clearContents();
        if (!buffer.arrivedDuringDelivery.empty()) {
            buffer.words.insert(buffer.words.end(), buffer.arrivedDuringDelivery.begin(),
                                buffer.arrivedDuringDelivery.end());
            buffer.eventCount = buffer.arrivedCount;
            buffer.arrivedDuringDelivery.clear();
            buffer.arrivedCount = 0;
        }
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

void TarvoInstanceEvent::destroyEventBuffer(uint64_t evBufId)
{
    std::shared_ptr<EventBuffer> buffer;
    {
        auto lk = guard();
        if (!hasEventBuffer(evBufId))
            return;
        buffer = eventBuffers[evBufId];
        // Out of the table at once: a delivery in progress keeps its own reference.
        eventBuffers[evBufId].reset();
        freeEvBufIds.push_back(evBufId);
        buffer->destroyed = true;
    }
    for (const auto& [streamId, instId] : buffer->bufferStreams) {
        try {
            TarvoCallRequest call;
            call.beginRequest("eventStream_destroy", instId);
            call.params().member(kEsId, streamId);
            instance->callContext.callFunction(call, true);
        } catch (const TarvoErrorException& e) {
            tarvo_log_error(log, "%s\n", e.what());
        }
        auto lk = guard();
        const auto it = bufferRoutes.find({instId, streamId});
        if (it != bufferRoutes.end() && it->second.buffer == buffer.get())
            bufferRoutes.erase(it);
    }
    {
        // No route may outlive its buffer.
        auto lk = guard();
        for (auto it = bufferRoutes.begin(); it != bufferRoutes.end();)
            it = it->second.buffer == buffer.get() ? bufferRoutes.erase(it) : std::next(it);
    }
    if (instance)
        instance->eventBufferDestroyed(evBufId);
}

// ---- functions

void TarvoInstanceEvent::eventBuffer_create(TarvoReceivedRequest& request)
{
    // Creates its streams on other instances and waits for each.
    if (offDeliveringThread(request))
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
    const uint64_t caller = callerOf(request);
    uint64_t callbackInstId = caller;
    tarvo_read_optional_argument(request, kEbcInstId, callbackInstId);
    bool synchronous = false;
    tarvo::impl::readOptionalBoolArgument(request, kSyncEbc, synchronous);
    if (instance->connectionInterface && !instance->connectionInterface->mayAddressCallback(caller, callbackInstId))
        fail(E_unknown_callback_instance_id, "The callback instance is not reached through the caller's channel");
    uint64_t bufferId = 0;
    EventBuffer* buffer = nullptr;
    {
        auto lk = guard();
        if (!freeEvBufIds.empty()) {
            bufferId = freeEvBufIds.back();
            freeEvBufIds.pop_back();
        } else {
            bufferId = eventBuffers.size();
            eventBuffers.emplace_back();
        }
        eventBuffers[bufferId] = std::make_shared<EventBuffer>(this, mode, bufferSize, function, callbackInstId,
                                                               synchronous, bufferId, ownInstId());
        buffer = eventBuffers[bufferId].get();
    }
    try {
        for (EventStreamInfo& element : infos) {
            const uint64_t target = element.sInstId;
            if (element.evSrcId == kNoEventId) {
                if (element.evSrcName.empty())
                    fail(E_unknown_event_source_id, "Need either event source id or name");
                TarvoCallRequest lookup;
                lookup.beginRequest("event_getEventSource", target);
                lookup.params().member(kName, element.evSrcName);
                instance->callContext.callFunction(lookup, true);
                EventSourceInfo source;
                TarvoU64JsonReader reader(lookup.resultBegin, lookup.resultEnd);
                readEventSourceInfo(reader, source);
                element.evSrcId = source.evSrcId;
            }
            quietStrayEvents = true;
            TarvoCallRequest create;
            create.beginRequest("eventStream_create", target);
            {
                auto p = create.params();
                p.member(kEvSrcId, element.evSrcId);
                p.member(kEcInstId, ownInstId());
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
            instance->callContext.callFunction(create, true);
            quietStrayEvents = false;
            uint64_t streamId = kNoEventId;
            TarvoU64JsonReader reader(create.resultBegin, create.resultEnd);
            reader.readU64(streamId);
            element.esId = streamId;
            auto lk = guard();
            buffer->bufferStreams.emplace_back(streamId, target);
            bufferRoutes[{target, streamId}] = EventBufferRoute{buffer, buffer->bufferStreams.size() - 1};
        }
    } catch (const TarvoErrorException&) {
        quietStrayEvents = false;
        destroyEventBuffer(bufferId);
        throw;
    }
    EventBufferInfo result;
    result.evBufId = bufferId;
    result.eventStreamInfos = std::move(infos);
    writeEventBufferInfo(tarvo::impl::beginResultResponse(request), result);
    request.finishResponse();
    answer(request, request.response.begin);
}

void TarvoInstanceEvent::eventBuffer_flush(TarvoReceivedRequest& request)
{
    uint64_t bufferId = kNoEventId;
    tarvo::impl::readMandatoryU64Argument(request, kEvBufId, bufferId);
    std::shared_ptr<EventBuffer> buffer;
    {
        auto lk = guard();
        if (bufferId < eventBuffers.size())
            buffer = eventBuffers[bufferId];
        if (!buffer)
            fail(E_unknown_event_buffer_id, "Unknown event buffer id (in eventBuffer_flush())");
        // A synchronous callback is waited for.
        if (buffer->syncEbc && offDeliveringThread(request))
            return;
        if (buffer->mode == "overwrite" && !buffer->delivering)
            buffer->trimToSize(buffer->sizeWords);
    }
    sendEventBuffer(*buffer, true);
    answerNull(request);
}

void TarvoInstanceEvent::eventBuffer_destroy(TarvoReceivedRequest& request)
{
    uint64_t bufferId = kNoEventId;
    tarvo::impl::readMandatoryU64Argument(request, kEvBufId, bufferId);
    if (!hasEventBuffer(bufferId))
        fail(E_unknown_event_buffer_id, "Unknown event buffer id (in eventBuffer_destroy())");
    // Destroys its streams on other instances and waits for each.
    if (offDeliveringThread(request))
        return;
    destroyEventBuffer(bufferId);
    answerNull(request);
}

void TarvoInstanceEvent::ec_eventBuffer(TarvoReceivedRequest& request)
{
    uint64_t sourceInstId = kNoEventId;
    uint64_t streamId = kNoEventId;
    tarvo_read_optional_argument(request, kSInstId, sourceInstId);
    tarvo_read_optional_argument(request, kEsId, streamId);
    const uint64_t caller = callerOf(request);
    // A request names its sender: it must be the source or be trusted for it.
    const bool allowed = caller == sourceInstId || !instance->connectionInterface ||
        instance->connectionInterface->mayAddressCallback(caller, sourceInstId);
    std::shared_ptr<EventBuffer> toSend;
    {
        auto lk = guard();
        const EventBufferRoute* route = allowed ? findEventBufferRoute(sourceInstId, streamId) : nullptr;
        if (!route) {
            if (!quietStrayEvents)
                tarvo_log_warning(log,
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
            if (buffer->addEvent(route->esInfoId, time, fields, fieldWords) && buffer->evBufId < eventBuffers.size() &&
                eventBuffers[buffer->evBufId].get() == buffer)
                toSend = eventBuffers[buffer->evBufId];
        }
    }
    if (toSend) {
        // A synchronous callback is waited for: not on a delivering thread.
        const bool later = toSend->syncEbc && onDeliveringThread() && !callWorker.onWorkerThread() &&
            callWorker.post(
                [this, toSend,
                 charge = std::make_shared<TarvoQueuedCharge>(TarvoU64JsonReader::valueSize(request.messageWords) *
                                                              8)] { sendEventBuffer(*toSend, false); });
        if (!later)
            sendEventBuffer(*toSend, false);
    }
    // The streams of a buffer send notifications; a request is not left waiting.
    if (!request.isNotification())
        answerNull(request);
}

} // namespace tarvo::r0main
