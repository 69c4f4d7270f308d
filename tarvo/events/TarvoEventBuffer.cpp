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

} // namespace tarvo::r0main
