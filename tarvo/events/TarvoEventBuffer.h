// EventBuffer: the events of several streams kept as a ready-made message,
// a header region followed by the stored EventData objects.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/protocol/TarvoKeptTexts.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::r0main {

class TarvoInstanceEvent;

class PYX_EXPORT EventBuffer {
public:
    // A bufferSize above this is taken as this: a buffer of a larger size
    // would grow with every event until memory runs out, and its content
    // could not be sent whole (an "overwrite" buffer holds up to twice its
    // size, which must stay well inside a connection's output bounds).
    static constexpr uint64_t kMaxBufferSizeBytes = uint64_t{8} << 20;
    // An event whose fields take more than this is not stored.
    static constexpr uint64_t kMaxEventBytes = uint64_t{1} << 20;
    // What all buffers of the process may hold together (their events and
    // what each keeps of its request: its callback function and the message
    // heads built from it). A buffer is not made once what all buffers keep
    // of their requests would pass it; past it an event is stored only as
    // its buffer's mode allows: a "send" buffer is delivered
    // and then stores the event, an "overwrite" buffer drops its oldest
    // events for it, a "drop" buffer does not store it.
    static constexpr uint64_t kAllBuffersBytes = uint64_t{128} << 20;
    // Bytes all buffers hold now.
    static uint64_t heldBytesAll();
    // Of those, what all buffers keep of their requests.
    static uint64_t keptBytesAll();

    // One of the two message heads placed in front of the events.
    struct Form {
        std::vector<uint64_t> words;
        uint64_t start = 0;
        uint64_t objectPos = 0; // result object (response) or params (callback)
        uint64_t reasonPos = 0; // callback only
        uint64_t arrayPos = 0;
    };

    // mode: "send", "overwrite" or "drop" (checked by the caller).
    EventBuffer(TarvoInstanceEvent* service, std::string bufferMode, uint64_t bufferSizeBytes, std::string function,
                uint64_t callbackInstId, bool synchronous, uint64_t bufferId, uint64_t serviceInstId);
    ~EventBuffer();
    EventBuffer(const EventBuffer&) = delete;
    EventBuffer& operator=(const EventBuffer&) = delete;
    // Brings the count of all buffers up to date with what this one holds
    // (its events, those that arrived during a delivery, and while a
    // delivery has the words out, those words).
    void recount();

    uint64_t usedWords() const { return words.size() - headerWords; }
    // Appends one EventData object (fields copied unchanged when given).
    // Returns true when the "send" mode asks for a delivery now (an event
    // that found no room is then stored once the delivery has emptied it).
    bool addEvent(uint64_t esInfoId, uint64_t time, const uint64_t* fields, uint64_t fieldWords);
    // Keeps the shortest run of newest events longer than keepWords.
    void trimToSize(uint64_t keepWords);
    void clearContents();
    // The callback message in words, from callbackForm.start to the end.
    void finishCallbackMessage(bool isFlush);
    const uint64_t* buildStepResponse(uint64_t requestId);

    std::string mode;
    uint64_t sizeWords = 0;
    // bufferSize was above kMaxBufferSizeBytes and taken as that.
    bool sizeCapped = false;
    std::string ebcFunc;
    uint64_t ebcInstId = 0;
    bool syncEbc = false;
    uint64_t evBufId = 0;
    std::vector<std::pair<uint64_t, uint64_t>> bufferStreams; // (esId, instId)
    std::vector<uint64_t> words;
    uint64_t eventCount = 0;
    uint64_t headerWords = 0;
    Form responseForm;
    Form callbackForm;
    uint64_t sendReason = 0;
    uint64_t flushReason = 0;
    TarvoInstanceEvent* owner = nullptr;

    // While a delivery has the words out (a synchronous callback is waited
    // for): events that arrive meanwhile are kept here, in the stored form,
    // and become the content when the words come back (so they are neither
    // lost nor put into the message in flight); a flush asked for meanwhile
    // is answered at once and runs when the delivery returns; a destroy asked
    // for meanwhile takes the buffer out of the tables at once (its streams
    // and routes go, its id is free), and the buffer itself is freed when the
    // delivery returns its words.
    bool delivering = false;
    // A "send" buffer that found no room for an event is to be delivered
    // (its words are not out yet): that event, and those after it, wait
    // with the events that arrive during a delivery.
    bool deliveryDue = false;
    // An empty "send" buffer holds one event past the bound of all buffers
    // until it is delivered: emptied, it gives that room back.
    bool passedBound = false;
    std::vector<uint64_t> arrivedDuringDelivery;
    uint64_t arrivedCount = 0;
    bool flushPending = false;
    bool destroyed = false;
    // Room of the words out for the delivery in progress.
    uint64_t deliveringWords = 0;
    // Counted in the bound of all buffers.
    uint64_t countedWords = 0;
    // What the buffer keeps besides its words: the callback function and
    // the two message heads (fixed from its construction on).
    uint64_t fixedWords = 0;
    // Set when an event was not stored for a bound, until the buffer is
    // emptied: one warning for each such run.
    bool warnedFull = false;
    // What the buffer's streams keep of its request (their field names),
    // charged to the buffer's caller: the streams themselves are this
    // service's, which is not charged.
    TarvoKeptText keptTexts;
};

// Appends one EventData object {fields, time, esInfoId} to words.
PYX_EXPORT void appendEventData(std::vector<uint64_t>& words, uint64_t esInfoId, uint64_t time, const uint64_t* fields,
                                uint64_t fieldWords);

} // namespace tarvo::r0main
