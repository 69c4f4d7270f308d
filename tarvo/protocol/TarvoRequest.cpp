// Request and response messages: writing, reopening, retargeting, header reading.
#include "tarvo/protocol/TarvoRequest.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/protocol/TarvoTextBridge.h"

#include <algorithm>
#include <cstring>

namespace tarvo::r0main {

using namespace u64json;

namespace {

// Builds, alters and reads JSON-RPC messages held as 64-bit words, led by a word with the kind and
// the size in words. A request goes on with id word, target instance, method string and params
// object; a response with id, caller instance, error code and value. Writers put a placeholder
// first and fill in the header once the size is known, keeping positions as indices because the
// words may move as they grow. readRequest and readResponse check the stated size against the
// words at hand before they follow it.
const char* const kMalformattedRequest = "Received malformatted request. Expecting optional id (NumberU64), "
                                         "mandatory method (String), optional params (Object).";

uint64_t wordsLeft(const uint64_t* p, const uint64_t* e) { return p < e ? static_cast<uint64_t>(e - p) : 0; }

// Writes the params and message headers without raising; an oversized
// message keeps its placeholder header, so it is never taken as finished.
void finishQuietly(OpenRequest& open) noexcept
{
    if (open.paramsWriter)
        open.paramsWriter->begin[open.paramsStart] = kObject | (open.paramsWriter->size() - open.paramsStart);
    if (open.messageWriter) {
        const uint64_t s = open.messageWriter->size() - open.messageStart;
        if (s <= kMaxMessageWords)
            open.messageWriter->begin[open.messageStart] = (open.isNotification ? kNotificationTag : kRequestTag) | s;
    }
}

} // namespace

// Can be called again after more members were added, since both sizes are recomputed from the
// start indices. Params must be the last part of the message, because their size is taken up to
// the writer's end.
void finishRequest(OpenRequest& open)
{
    if (open.paramsWriter)
        open.paramsWriter->begin[open.paramsStart] = kObject | (open.paramsWriter->size() - open.paramsStart);
    if (!open.messageWriter)
        return;
    const uint64_t s = open.messageWriter->size() - open.messageStart;
    // The size shares its word with the tag and has the low 48 bits; a larger one would run into
    // the tag.
    if (s > kMaxMessageWords)
        throw TarvoInternalError("U64JSON encoding error: message too large");
    open.messageWriter->begin[open.messageStart] = (open.isNotification ? kNotificationTag : kRequestTag) | s;
}

TarvoRequest::~TarvoRequest() { finishQuietly(open); }

void TarvoRequest::beginRequest(const U64JsonMemberName& method, uint64_t targetInstId)
{
    beginWithMethod(targetInstId, &method, nullptr);
}

void TarvoRequest::beginRequest(const std::string& method, uint64_t targetInstId)
{
    beginWithMethod(targetInstId, nullptr, &method);
}

void TarvoRequest::beginWithMethod(uint64_t targetInstId, const U64JsonMemberName* name, const std::string* text)
{
    message.reserve(3);
    const uint64_t start = message.size();
    message.putWord(kPlaceholder);
    message.putWord(0);
    message.putWord(targetInstId);
    OpenRequest o;
    o.messageWriter = &message;
    o.messageStart = start;
    o.isNotification = true;
    // Set before the steps in the try block, so that its handler and the destructor can finish
    // what was written.
    open = o;
    try {
        if (name)
            message.putMemberName(*name);
        else
            message.putString(*text);
        const uint64_t paramsStart = message.size();
        message.putPair(kPlaceholder, 0);
        message.begin[paramsStart] = kObject | 2;
        open.paramsWriter = &message;
        open.paramsStart = paramsStart;
        message.putWord(kInstIdName);
        message.putU64(targetInstId);
        // Counted after name and value are in place, so a failure between them leaves no member
        // counted that is not there.
        ++message.begin[paramsStart + 1];
    } catch (...) {
        finishQuietly(open);
        throw;
    }
    finishRequest(open);
}

TarvoU64JsonWriter::ObjectWriter TarvoRequest::params()
{
    if (!open.paramsWriter)
        throw TarvoInternalError("TarvoRequest::params() called without an open request");
    // The scope object writes the params header when it ends.
    return TarvoU64JsonWriter::ObjectWriter(open.paramsWriter, open.paramsStart);
}

void reopenRequest(TarvoU64JsonWriter& writer, OpenRequest& open)
{
    open = OpenRequest{};
    // Three leading words, at least one for the method and two for an empty params object.
    if (writer.size() < 6)
        return;
    const unsigned kind = msb8(writer.begin[0]);
    if (kind != kRequestKind && kind != kNotificationKind)
        return;
    const uint64_t methodSize = TarvoU64JsonReader::valueSize(writer.begin + 3);
    // A method that runs past the words cannot be followed by params.
    if (methodSize > writer.size() - 3)
        return;
    open.messageWriter = &writer;
    open.paramsWriter = &writer;
    open.messageStart = 0;
    open.paramsStart = 3 + methodSize;
    open.isNotification = kind == kNotificationKind;
}

// The target stands in two places, word 2 and the instId member of params, and both are changed.
// With a one-word method, params start at index 4, their first name is at 6 and its value at 7.
// The source must not lie in destination, whose words are cleared and may move before the copy.
void retargetRequest(TarvoU64JsonWriter& destination, const uint64_t* message, uint64_t newInstId)
{
    const uint64_t n = message[0] & kLow48;
    destination.clear();
    destination.reserve(n + 20);
    std::memcpy(destination.begin, message, n * sizeof(uint64_t));
    destination.end = destination.begin + n;
    if (n < 4) {
        if (n > 2)
            destination.begin[2] = newInstId;
        return;
    }
    uint64_t* w = destination.begin;
    w[2] = newInstId;
    // Indices, not pointers: sizes from the words may be anything.
    uint64_t i = 3;
    i += TarvoU64JsonReader::valueSize(w + 3);
    if (i >= n || msb8(w[i]) != 0xB0)
        return; // no params, or not an object: left as they are
    const uint64_t paramsEnd = i + std::min<uint64_t>(TarvoU64JsonReader::valueSize(w + i), n - i);
    i += 2;
    while (i < paramsEnd) {
        if (w[i] == kInstIdName) {
            // A value of more than one word is left alone, since overwriting its first word would
            // break its encoding.
            if (i + 1 < paramsEnd && TarvoU64JsonReader::valueSize(w + i + 1) == 1)
                w[i + 1] = newInstId;
            return;
        }
        const uint64_t nameSize = TarvoU64JsonReader::valueSize(w + i);
        if (nameSize >= paramsEnd - i)
            return;
        i += nameSize;
        // Capped at the params end, so a value with an oversized length ends the loop instead of
        // carrying the index past the copy.
        i += std::min<uint64_t>(TarvoU64JsonReader::valueSize(w + i), paramsEnd - i);
    }
}

RequestHeader::~RequestHeader()
{
    if (reader)
        reader->pos = messageEnd;
    params.close();
}

void readRequest(RequestHeader& header, TarvoU64JsonReader& reader)
{
    const uint64_t left = wordsLeft(reader.pos, reader.end);
    if (left < 4)
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    const uint64_t w = *reader.pos;
    // Leaves out the lowest bit of the kind byte, so that two kinds differing just there both
    // pass; isNotification is set from the whole byte below.
    if ((w >> 57) != (kRequestKind >> 1))
        throw TarvoErrorTypeMismatch("Expected request.", {}, E_type_mismatch);
    if (((w >> 48) & 0xFF) != 0x20)
        throw TarvoErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const uint64_t s = w & kLow48;
    if (s > left)
        throw TarvoErrorU64JsonEncodingError("Request length exceeds data length.");
    if (s < 4)
        throw TarvoErrorU64JsonEncodingError("Malformatted request.");
    // Filled in after the checks: a rejected header leaves its reader null, and the destructor
    // then does not move the position.
    header.reader = &reader;
    header.messageEnd = reader.pos + s;
    header.idWord = reader.pos + 1;
    header.isNotification = msb8(w) == kNotificationKind;
    // Reads stay inside the message.
    reader.end = header.messageEnd;
    reader.pos += 3;
    reader.readString(header.methodName);
    reader.openObject(header.params);
}

uint64_t readRequestId(const RequestHeader& header)
{
    if (header.isNotification)
        throw TarvoInternalError("Tried to read request id from a notification");
    return *header.idWord;
}

void readResponse(ResponseHeader& header, TarvoU64JsonReader& reader)
{
    const uint64_t left = wordsLeft(reader.pos, reader.end);
    if (left < 5)
        throw TarvoErrorU64JsonEncodingError("Out of data.");
    const uint64_t w = *reader.pos;
    if (msb8(w) != kResponseKind)
        throw TarvoErrorTypeMismatch("Expected response.", {}, E_type_mismatch);
    if (((w >> 48) & 0xFF) != 0x20)
        throw TarvoErrorU64JsonEncodingError("Unrecognised JSON-RPC version");
    const uint64_t s = w & kLow48;
    if (s > left)
        throw TarvoErrorU64JsonEncodingError("Response length exceeds data length.");
    if (s <= 4)
        throw TarvoErrorU64JsonEncodingError("Malformatted response.");
    header.reader = &reader;
    header.messageEnd = reader.pos + s;
    header.idWord = reader.pos + 1;
    // The position is left at the id word and, unlike in readRequest, the reader's end is not
    // narrowed, so callers must keep to messageEnd themselves.
    reader.pos += 1;
}

TarvoReceivedRequest::TarvoReceivedRequest(const uint64_t* message) : messageWords(message)
{
    header.methodName = "<invalid>";
    const uint64_t size = TarvoU64JsonReader::valueSize(message);
    reader = TarvoU64JsonReader(message, message + size);
    try {
        readRequest(header, reader);
        method = header.methodName;
    } catch (const TarvoErrorException&) {
        // The header member is still destroyed when this constructor raises; with reader null its
        // destructor leaves the position alone.
        header.params.close();
        header.reader = nullptr;
        throw TarvoErrorExceptionCString(E_malformatted_request, kMalformattedRequest);
    }
}

TarvoReceivedRequest::~TarvoReceivedRequest()
{
    if (responseWriter) {
        const uint64_t s = response.size() - responseStart;
        if (s <= kMaxMessageWords)
            response.begin[responseStart] = kResponseTag | s;
    }
}

// Writes a complete null response of five words, then reopens it. For id 0x0000000500000007 the
// words after the header are that id, caller 5, code 0 and null. finishResponse clears
// responseWriter, which is why it is set a second time.
void TarvoReceivedRequest::openResponseWords()
{
    const uint64_t callerInst = header.isNotification ? 0 : (*header.idWord >> 32);
    response.reserve(5);
    responseStart = response.size();
    response.putWord(kPlaceholder);
    response.putWord(~uint64_t{0});
    response.putWord(callerInst);
    response.putWord(0);
    response.putWord(kNull);
    responseWriter = &response;
    finishResponse();
    responseWriter = &response;
    response.begin[responseStart + 1] = requestId();
    response.begin[responseStart + 3] = 0;
}

TarvoU64JsonWriter& TarvoReceivedRequest::beginResponse()
{
    openResponseWords();
    // Drops the null, so the caller's value takes its place as word 4; finishResponse must follow
    // before the words are used, to bring the size up to date.
    response.end = response.begin + responseStart + 4;
    return response;
}

const uint64_t* TarvoReceivedRequest::nullResponse()
{
    openResponseWords();
    finishResponse();
    return response.begin + responseStart;
}

const uint64_t* TarvoReceivedRequest::errorResponse(int32_t code, const std::string& message, const std::string& data)
{
    // Throws away a success response that was already begun, so the error is the only message in
    // the writer.
    response.clear();
    openResponseWords();
    response.begin[responseStart + 3] = static_cast<uint64_t>(static_cast<int64_t>(code));
    response.end = response.begin + responseStart + 4;
    response.putString(message);
    if (!data.empty()) {
        // Parsing may fail after some words were written; the mark lets them be dropped.
        const uint64_t mark = response.size();
        try {
            textbridge::parseJson(data, response);
        } catch (const TarvoErrorException&) {
            // The parse error is not raised here: a handler whose error
            // data is not JSON text (a path, a raw message) would leave
            // its request unanswered; the data reaches the caller as a String.
            response.end = response.begin + mark;
            response.putString(data);
        }
    }
    finishResponse();
    return response.begin + responseStart;
}

// A second call does nothing, as responseWriter is cleared once the header is written.
void TarvoReceivedRequest::finishResponse()
{
    if (!responseWriter)
        return;
    const uint64_t s = response.size() - responseStart;
    if (s > kMaxMessageWords)
        throw TarvoInternalError("U64JSON encoding error: message too large");
    response.begin[responseStart] = kResponseTag | s;
    responseWriter = nullptr;
}

} // namespace tarvo::r0main
