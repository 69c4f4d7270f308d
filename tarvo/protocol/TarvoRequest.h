// Writing and reading JSON-RPC request and response messages in U64JSON.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/core/U64JsonTypes.h"

#include <cstdint>
#include <string>

namespace tarvo::r0main {

// The state of an outgoing request message while it is written.
struct PYX_EXPORT OpenRequest {
    TarvoU64JsonWriter* messageWriter = nullptr;
    uint64_t messageStart = 0;
    TarvoU64JsonWriter* paramsWriter = nullptr;
    uint64_t paramsStart = 0;
    bool isNotification = true;
};

// Writes the params header and the message header; the message stays open.
// TarvoInternalError "U64JSON encoding error: message too large" above 2^48-1 words.
PYX_EXPORT void finishRequest(OpenRequest& open);

// An outgoing request. The message is a complete notification after every
// finishRequest; destruction finishes it once more and frees the words.
class PYX_EXPORT TarvoRequest {
public:
    TarvoRequest() = default;
    TarvoRequest(const TarvoRequest&) = delete;
    TarvoRequest& operator=(const TarvoRequest&) = delete;
    ~TarvoRequest();

    void beginRequest(const U64JsonMemberName& method, uint64_t targetInstId);
    void beginRequest(const std::string& method, uint64_t targetInstId);
    // The params object of the open request, for appending members.
    TarvoU64JsonWriter::ObjectWriter params();

    TarvoU64JsonWriter message;
    OpenRequest open;

private:
    void beginWithMethod(uint64_t targetInstId, const U64JsonMemberName* name, const std::string* text);
};

// Fills open for a writer holding one finished request from word 0, or
// leaves it empty when the writer holds none.
PYX_EXPORT void reopenRequest(TarvoU64JsonWriter& writer, OpenRequest& open);
// Copies the request at message into destination with a new target instance.
PYX_EXPORT void retargetRequest(TarvoU64JsonWriter& destination, const uint64_t* message, uint64_t newInstId);

// What reading a request header yields. Destruction moves the reader to the
// end of the message.
class PYX_EXPORT RequestHeader {
public:
    RequestHeader() = default;
    RequestHeader(const RequestHeader&) = delete;
    RequestHeader& operator=(const RequestHeader&) = delete;
    ~RequestHeader();

    TarvoU64JsonReader* reader = nullptr;
    std::string methodName;
    TarvoU64JsonReader::ObjectReader params;
    const uint64_t* messageEnd = nullptr;
    const uint64_t* idWord = nullptr;
    bool isNotification = false;
};

struct PYX_EXPORT ResponseHeader {
    TarvoU64JsonReader* reader = nullptr;
    const uint64_t* messageEnd = nullptr;
    const uint64_t* idWord = nullptr;
};

PYX_EXPORT void readRequest(RequestHeader& header, TarvoU64JsonReader& reader);
PYX_EXPORT uint64_t readRequestId(const RequestHeader& header);
PYX_EXPORT void readResponse(ResponseHeader& header, TarvoU64JsonReader& reader);

// One incoming request or notification with its response. Does not own the
// request words, which must outlive it; owns the response words.
class PYX_EXPORT TarvoReceivedRequest {
public:
    // Reads the header; a malformed one raises TarvoErrorExceptionCString
    // E_malformatted_request (the MSB4/MSB8 errors of a first word without size pass).
    explicit TarvoReceivedRequest(const uint64_t* message);
    TarvoReceivedRequest(const TarvoReceivedRequest&) = delete;
    TarvoReceivedRequest& operator=(const TarvoReceivedRequest&) = delete;
    ~TarvoReceivedRequest();

    bool isNotification() const { return header.isNotification; }
    // The request id, 0 for a notification.
    uint64_t requestId() const { return header.isNotification ? 0 : *header.idWord; }
    uint64_t targetInstId() const { return header.idWord[1]; }
    // The calling instance from the upper half of word 1, for notifications
    // too: the channels check it for both kinds, and a notification read as
    // caller 0 would pass for the trusted global instance.
    uint64_t callerInstId() const { return *header.idWord >> 32; }

    // Opens a success response; the caller appends exactly one value.
    TarvoU64JsonWriter& beginResponse();
    const uint64_t* nullResponse();
    // data is JSON text or empty; text that is not JSON is sent as a String.
    const uint64_t* errorResponse(int32_t code, const std::string& message, const std::string& data);
    void finishResponse();

    TarvoU64JsonReader reader;
    std::string method;
    RequestHeader header;
    TarvoU64JsonWriter response;
    TarvoU64JsonWriter* responseWriter = nullptr;
    uint64_t responseStart = 0;
    const uint64_t* messageWords = nullptr;
    TarvoReceivedRequest* nextInProgress = nullptr;

private:
    void openResponseWords();
};

namespace u64json {
// Pre-encoded "instId".
inline constexpr uint64_t kInstIdName = 0x20644974736E6906ull;
} // namespace u64json

} // namespace tarvo::r0main
