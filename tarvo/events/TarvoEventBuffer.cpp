// Event buffers: stored events in their final encoded form and a message head
// written in front of them at delivery.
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

std::atomic<uint64_t> allBuffersWords{0};
// The part of allBuffersWords that the buffers keep of their requests.
std::atomic<uint64_t> allKeptWords{0};

uint64_t oneWordString(const char* text)
{
    TarvoU64JsonWriter w;
    w.putString(text, std::strlen(text));
    return w.begin[0];
}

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

uint64_t EventBuffer::heldBytesAll() { return allBuffersWords.load() * 8; }

uint64_t EventBuffer::keptBytesAll() { return allKeptWords.load() * 8; }

EventBuffer::EventBuffer(TarvoInstanceEvent* service, std::string bufferMode, uint64_t bufferSizeBytes,
                         std::string function, uint64_t callbackInstId, bool synchronous, uint64_t bufferId,
                         uint64_t serviceInstId)
    : mode(std::move(bufferMode)),
      sizeWords(std::min(bufferSizeBytes, kMaxBufferSizeBytes) / 8 +
                (std::min(bufferSizeBytes, kMaxBufferSizeBytes) % 8 != 0 ? 1 : 0)),
      sizeCapped(bufferSizeBytes > kMaxBufferSizeBytes),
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
    fixedWords = responseForm.words.capacity() + callbackForm.words.capacity() + (ebcFunc.capacity() + 7) / 8 +
        (mode.capacity() + 7) / 8;
    allKeptWords += fixedWords;
    recount();
}

EventBuffer::~EventBuffer()
{
    allBuffersWords -= countedWords;
    allKeptWords -= fixedWords;
}

void EventBuffer::recount()
{
    // The vectors' room, not their sizes: what a buffer once held stays
    // resident after a trim or a delivery.
    const uint64_t main = delivering ? deliveringWords : words.capacity();
    const uint64_t now = fixedWords + main + arrivedDuringDelivery.capacity();
    if (now >= countedWords)
        allBuffersWords += now - countedWords;
    else
        allBuffersWords -= countedWords - now;
    countedWords = now;
}

namespace {

// Drops the oldest of count events stored in words from first on so that
// need more words fit in the room the vector has, and at least the older
// half of them, so that the block move is made once for many events; false
// (nothing dropped) when need would not fit even without any of them.
bool dropOldestFor(std::vector<uint64_t>& words, uint64_t first, uint64_t& count, uint64_t need)
{
    if (first + need > words.capacity())
        return false;
    const uint64_t stored = words.size() - first;
    const uint64_t keep = std::min(words.capacity() - first - need, stored / 2);
    uint64_t p = first;
    uint64_t removed = 0;
    while (words.size() - p > keep) {
        const uint64_t size = TarvoU64JsonReader::valueSize(&words[p]);
        if (size == 0 || size > words.size() - p)
            throw TarvoErrorU64JsonEncodingError("Out of data.");
        p += size;
        ++removed;
    }
    std::memmove(&words[first], &words[p], (words.size() - p) * sizeof(uint64_t));
    words.resize(words.size() - (p - first));
    count -= removed;
    return true;
}

} // namespace

bool EventBuffer::addEvent(uint64_t esInfoId, uint64_t time, const uint64_t* fields, uint64_t fieldWords)
{
    // An EventData object takes at most this many words besides its fields.
    constexpr uint64_t kEventOverheadWords = 16;
    const uint64_t eventWords = fieldWords + kEventOverheadWords;
    const bool tooLarge = fieldWords > kMaxEventBytes / 8;
    // While the words are out for a delivery, or one is due, an event waits
    // with those that came during it, which keeps their order.
    const bool waits = delivering || deliveryDue;
    std::vector<uint64_t>& into = waits ? arrivedDuringDelivery : words;
    uint64_t& intoCount = waits ? arrivedCount : eventCount;
    const uint64_t first = waits ? 0 : headerWords;
    // Room in the bound of all buffers for what storing it would add: a
    // vector that must grow doubles its room.
    const uint64_t need = into.size() + eventWords;
    const uint64_t grow = need > into.capacity() ? std::max<uint64_t>(need, 2 * into.capacity()) - into.capacity() : 0;
    const bool noRoom = grow > 0 && allBuffersWords.load() + grow > kAllBuffersBytes / 8;
    if (!tooLarge && noRoom && !waits && mode == "send" && eventCount > 0) {
        // Delivered now, which gives its room back; the event is stored
        // once the delivery has emptied the buffer (one event may pass the
        // bound meanwhile).
        deliveryDue = true;
        appendEventData(arrivedDuringDelivery, esInfoId, time, fields, fieldWords);
        ++arrivedCount;
        recount();
        return true;
    }
    if (!tooLarge && noRoom && !waits && mode == "send") {
        // Empty, it has nothing to deliver that would make room: the event
        // goes alone, at once, and the room it took is given back when the
        // delivery empties the buffer. Dropped, a "send" buffer made while
        // the others held the bound delivered nothing, ever.
        words.reserve(words.size() + eventWords);
        appendEventData(words, esInfoId, time, fields, fieldWords);
        ++eventCount;
        passedBound = true;
        recount();
        return true;
    }
    if (!tooLarge && noRoom && mode == "overwrite" && dropOldestFor(into, first, intoCount, eventWords)) {
        // The newest are kept: the oldest events make room for this one.
        appendEventData(into, esInfoId, time, fields, fieldWords);
        ++intoCount;
        recount();
        return false;
    }
    if (tooLarge || noRoom) {
        if (!warnedFull && owner) {
            warnedFull = true;
            if (tooLarge)
                tarvo_log_warning(owner->log,
                                  "Event buffer %llu: an event of %llu bytes is larger than an event may be (%llu "
                                  "bytes) and was not stored.\n",
                                  static_cast<unsigned long long>(evBufId),
                                  static_cast<unsigned long long>(fieldWords * 8),
                                  static_cast<unsigned long long>(kMaxEventBytes));
            else
                tarvo_log_warning(owner->log,
                                  "Event buffer %llu: events are not stored while all event buffers hold %llu bytes "
                                  "together (at most %llu).\n",
                                  static_cast<unsigned long long>(evBufId),
                                  static_cast<unsigned long long>(heldBytesAll()),
                                  static_cast<unsigned long long>(kAllBuffersBytes));
        }
        return false;
    }
    if (waits) {
        appendEventData(arrivedDuringDelivery, esInfoId, time, fields, fieldWords);
        ++arrivedCount;
        recount();
        return false;
    }
    if (usedWords() >= sizeWords && mode == "drop")
        return false;
    appendEventData(words, esInfoId, time, fields, fieldWords);
    ++eventCount;
    if (mode == "overwrite" && usedWords() >= 2 * sizeWords)
        trimToSize(sizeWords);
    recount();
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
    recount();
}

void EventBuffer::clearContents()
{
    words.resize(headerWords);
    if (passedBound) {
        words.shrink_to_fit();
        passedBound = false;
    }
    eventCount = 0;
    warnedFull = false;
    recount();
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

} // namespace tarvo::r0main
