// The socket side of one Tarvo TCP connection. Received bytes are cut in
// place by the framing parser; each complete message is copied out once.
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/protocol/TarvoWaitScope.h"
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>

namespace tarvo::impl {

using namespace tarvo::r0main;

namespace {

// Where framing messages are reported from.
constexpr const char* kFramingPrefix = "TarvoTcpServer::handleIncomingMessagesFromClient(): ";
// Where the checks of a whole message are reported from.
constexpr const char* kIncomingPrefix = "TarvoRpcAdapterTcp::handleIncomingMessage(): ";
constexpr std::string_view kU64Prefix = "TarvoU64Json:";
constexpr std::string_view kJsonPrefix = "TarvoJson:";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
using u64json::kLow48;
using u64json::kNotificationKind;
using u64json::kRequestKind;
using u64json::kResponseKind;
using u64json::kResponseTag;
// Read from one connection per step, so one fast sender cannot keep the
// events thread from the others or from the input bound (reading until a
// read comes back short, a fast sender would never let the loop end).
constexpr uint64_t kReadPerStep = uint64_t{1} << 20;
constexpr uint64_t kNone = ~uint64_t{0};
using N = tarvo::r0main::U64JsonMemberName;
constexpr N kEsId = N::make("esId");
constexpr N kSInstId = N::make("sInstId");
constexpr N kSyncEc = N::make("syncEc");

// The event stream (owning instance, stream id) whose record message is,
// and whether it waits for its answer; none for any other message.
std::pair<uint64_t, uint64_t> eventStreamOf(const uint64_t* message, bool& synchronous)
{
    synchronous = false;
    if (!message)
        return {kNone, kNone};
    try {
        TarvoReceivedRequest request(message);
        uint64_t es = kNone;
        uint64_t inst = kNone;
        if (!tarvo_read_optional_argument(request, kEsId, es))
            return {kNone, kNone};
        (void)tarvo_read_optional_argument(request, kSInstId, inst);
        (void)readOptionalBoolArgument(request, kSyncEc, synchronous);
        return {inst, es};
    } catch (const std::exception&) {
        return {kNone, kNone};
    }
}

std::string dec(uint64_t n) { return std::to_string(n); }

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Lines of each kind that a peer's input causes, written per connection
// before they are only counted (logPeerLine).
constexpr uint64_t kPeerLinesShown = 3;
// Kinds of lines counted apart per connection; further kinds count as one.
constexpr size_t kPeerLineKinds = 32;

// The fixed head of a line: its text up to the first digit or line end (the
// numbers and quoted texts that follow vary from line to line), at most 48
// characters, and then up to the last whole word (the count line quotes it).
std::string peerLineHead(const std::string& text)
{
    size_t n = 0;
    while (n < text.size() && n < 48 && text[n] != '\n' && (text[n] < '0' || text[n] > '9'))
        ++n;
    if (n == 48 && n < text.size() && text[n] != ' ' && text[n] != '\n' && (text[n] < '0' || text[n] > '9')) {
        const size_t space = text.rfind(' ', n - 1);
        if (space != std::string::npos && space > 0)
            n = space;
    }
    return text.substr(0, n);
}

bool isPowerOfTen(uint64_t n)
{
    while (n >= 10 && n % 10 == 0)
        n /= 10;
    return n == 1;
}

// A JSON object that is no message but has an "id", and neither "result"
// nor "error" (a broken answer is not answered back): true, with idText the
// JSON text of the id to answer with (a string or a number as it came,
// null for any other value, as JSON-RPC 2.0 answers an id it cannot take),
// and numberId set when the id is a 64-bit integer, which the U64JSON form
// of the answer can carry.
bool requestIdOfNonMessage(const TarvoU64JsonWriter& words, std::string& idText, std::optional<uint64_t>& numberId)
{
    static constexpr U64JsonMemberName kId = U64JsonMemberName::make("id");
    static constexpr U64JsonMemberName kResult = U64JsonMemberName::make("result");
    static constexpr U64JsonMemberName kError = U64JsonMemberName::make("error");
    numberId.reset();
    try {
        if (words.size() == 0)
            return false;
        TarvoU64JsonReader reader(words.begin, words.end);
        TarvoU64JsonReader::ObjectReader object;
        reader.openObject(object);
        {
            TarvoU64JsonReader probe(words.begin, words.end);
            TarvoU64JsonReader::ObjectReader o;
            probe.openObject(o);
            if (probe.seekMember(o, kResult))
                return false;
        }
        {
            TarvoU64JsonReader probe(words.begin, words.end);
            TarvoU64JsonReader::ObjectReader o;
            probe.openObject(o);
            if (probe.seekMember(o, kError))
                return false;
        }
        if (!reader.seekMember(object, kId))
            return false;
        const uint32_t type = u64json::kTypeByMsb8[u64json::msb8(*reader.pos)];
        if (type == U64JSON_NUMBER_U64) {
            uint64_t id = 0;
            reader.readU64(id);
            numberId = id;
            idText = std::to_string(id);
            return true;
        }
        if (type == U64JSON_NUMBER_S64) {
            int64_t id = 0;
            reader.readS64(id);
            numberId = static_cast<uint64_t>(id);
            idText = std::to_string(id);
            return true;
        }
        idText = "null";
        if (type == U64JSON_STRING || type == U64JSON_NUMBER_DOUBLE) {
            std::ostringstream os;
            if (u64JsonToJsonString(compactJson, reader.pos, static_cast<uint64_t>(words.end - reader.pos), os) == E_ok)
                idText = os.str();
        }
        return true;
    } catch (const std::exception&) {
        // Not an object: nothing to answer.
    }
    return false;
}

// A JSON text message in a JSON wire form: TarvoJson, HTTP (the request form
// for requests and notifications, tag their kind) or a WebSocket text frame.
std::string jsonWireForm(uint32_t format, uint32_t tag, const std::string& json)
{
    switch (format) {
    case TarvoJson:
        return std::string(kJsonPrefix) + std::to_string(json.size()) + ":" + json + "\n";
    case JsonRpcOverHttp:
        if (tag == kRequestKind || tag == kNotificationKind)
            return "POST / HTTP/1.1\r\nAccept: application/json-rpc\r\nContent-Type: "
                   "application/json-rpc\r\nContent-Length: " +
                std::to_string(json.size()) + "\r\n\r\n" + json;
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " +
            std::to_string(json.size()) + "\r\n\r\n" + json;
    default: {
        WebSocketFrame frame;
        frame.init(json, WebSocketOpcode::text);
        return encodeWebSocketFrame(frame);
    }
    }
}

} // namespace

TarvoRpcAdapterTcp::TarvoRpcAdapterTcp(TarvoTcpSocket* sock, TarvoTcpSocketSet* set, TarvoTcpMessageSink* target,
                                       uint32_t verboseLevel, TarvoLogger* log)
    : sendBufferLimit(tarvo_getenvU64("TARVO_TCP_SEND_BUFFER_LIMIT", 0xA00000)), verbose(verboseLevel),
      queuedBytes(std::make_shared<tarvo::r0main::TarvoQueuedBytes>(
          tarvo_getenvU64("TARVO_TCP_QUEUE_LIMIT", uint64_t{16} << 20))),
      streamQueueLimit(tarvo_getenvU64("TARVO_TCP_STREAM_QUEUE_LIMIT", uint64_t{16} << 20)),
      syncEventTimeoutMs(tarvo_getenvU64(kSyncEventTimeoutVariable, kDefaultSyncEventTimeoutMs)), socket(sock),
      socketSet(set), messageTarget(target), logger(log)
{
    if (socketSet)
        queuedBytes->setDrainedHandler([set] { set->stopWaitForEvent(); });
}

TarvoRpcAdapterTcp::~TarvoRpcAdapterTcp()
{
    // How many lines of each kind were only counted, once the connection goes.
    if (logger) {
        std::lock_guard<std::mutex> lock(peerLinesLock);
        for (const auto& [key, c] : peerLines) {
            if (c.seen <= kPeerLinesShown || c.seen == c.reported)
                continue;
            const std::string line = key.substr(0, key.size() - c.head.size()) +
                (peerName.empty() ? std::string() : peerName + ": ") + "lines like \"" + c.head +
                "\" not written: " + std::to_string(c.seen - kPeerLinesShown) + " in all (" +
                std::to_string(kPeerLinesShown) + " of each kind are written per connection)\n";
            if (c.level == TarvoFramingLog::error)
                tarvo_log_error(*logger, line);
            else
                tarvo_log_warning(*logger, line);
        }
    }
    // Queued messages may outlive the connection; the socket set may not.
    queuedBytes->setDrainedHandler(nullptr);
    if (outputTotal) {
        std::lock_guard<std::mutex> lock(heldLock);
        outputTotal->change(outputShare, 0);
        outputShare = 0;
    }
    if (messageTarget && channelId != ~uint64_t{0})
        messageTarget->closeChannel(*this);
}

void TarvoRpcAdapterTcp::attachChannel()
{
    if (messageTarget && socket && socket->isConnected() && channelId == ~uint64_t{0})
        channelId = messageTarget->openChannel(*this, socket->getConnectionInfo());
}

void TarvoRpcAdapterTcp::startServerHandshake()
{
    role = server;
    handshakeStartMs = nowMs();
    if (socket && socket->isConnected())
        state = handshaking;
}

int32_t TarvoRpcAdapterTcp::handshakeTimeLeftMs() const
{
    if (state != handshaking)
        return -1;
    const int64_t left = handshakeStartMs + handshakeTimeoutMs - nowMs();
    return left <= 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
}

std::vector<uint64_t> TarvoRpcAdapterTcp::getInFlightRequestIds()
{
    std::lock_guard<std::mutex> lock(inFlightLock);
    return inFlightRequestIds;
}

uint64_t TarvoRpcAdapterTcp::heldOutputSize()
{
    std::lock_guard<std::mutex> lock(heldLock);
    return heldBytes;
}

uint64_t TarvoRpcAdapterTcp::refreshOutputShare()
{
    std::lock_guard<std::mutex> lock(heldLock);
    const uint64_t now = (socket ? socket->pendingSendDataSize() : 0) + heldBytes + httpTurnBytes;
    if (outputTotal && now != outputShare)
        outputTotal->change(outputShare, now);
    outputShare = now;
    return now;
}

int32_t TarvoRpcAdapterTcp::timeLeftMs()
{
    if (closeRequested)
        return 0;
    int64_t left = handshakeTimeLeftMs();
    const int64_t now = nowMs();
    if (lingering)
        left = std::max<int64_t>(0, lingerUntilMs - now);
    std::lock_guard<std::mutex> lock(inFlightLock);
    for (const SyncWait& w : syncWaits) {
        const int64_t l = std::max<int64_t>(0, w.deadlineMs - now);
        if (left < 0 || l < left)
            left = l;
    }
    return static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
}

void TarvoRpcAdapterTcp::requestCloseLocked(std::string reason)
{
    if (closeRequested)
        return;
    closeReason = std::move(reason);
    closeRequested = true;
    held.clear();
    heldPerStream.clear();
    heldBytes = 0;
    httpTurns.clear();
    httpTurnBytes = 0;
    if (socketSet)
        socketSet->stopWaitForEvent();
}

bool TarvoRpcAdapterTcp::closeIfOverBounds()
{
    std::string why;
    if (closeRequested) {
        std::lock_guard<std::mutex> lock(heldLock);
        why = closeReason;
    } else {
        const int64_t now = nowMs();
        std::lock_guard<std::mutex> lock(inFlightLock);
        for (const SyncWait& w : syncWaits)
            if (w.deadlineMs <= now) {
                why = "no answer to the synchronous event of stream " + dec(w.stream) + " of instance " +
                    dec(w.instance) + " within " + dec(syncEventTimeoutMs) + " ms (TARVO_TCP_SYNC_EVENT_TIMEOUT)";
                break;
            }
    }
    if (why.empty())
        return false;
    if (logger)
        tarvo_log_error(*logger, "TarvoRpcAdapterTcp: closing connection %s: %s\n", socket->getConnectionInfo().c_str(),
                        why.c_str());
    {
        std::lock_guard<std::mutex> lock(heldLock);
        requestCloseLocked(why);
    }
    if (socket->isConnected())
        (void)socket->close();
    state = disconnected;
    return true;
}

// ---- Handshake

void TarvoRpcAdapterTcp::writeLogs(const std::vector<TarvoFramingLog>& logs)
{
    for (const TarvoFramingLog& l : logs)
        logPeerLine(l.level, l.level == TarvoFramingLog::warning ? "" : kFramingPrefix, l.text);
}

void TarvoRpcAdapterTcp::logPeerLine(TarvoFramingLog::Level level, const char* prefix, const std::string& text)
{
    if (!logger)
        return;
    std::string head = peerLineHead(text);
    std::string key = prefix + head;
    uint64_t seen = 0;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(peerLinesLock);
        if (peerName.empty() && socket && socket->isConnected())
            peerName = socket->getConnectionInfo();
        name = peerName.empty() ? std::string() : peerName + ": ";
        auto it = peerLines.find(key);
        if (it == peerLines.end()) {
            if (peerLines.size() >= kPeerLineKinds) {
                head = "(of other kinds)";
                key = prefix + head;
            }
            it = peerLines.emplace(key, PeerLineCount{head, level}).first;
        }
        PeerLineCount& c = it->second;
        seen = ++c.seen;
        if (seen > kPeerLinesShown) {
            if (!isPowerOfTen(seen - kPeerLinesShown))
                return;
            c.reported = seen;
        }
        level = c.level;
    }
    std::string line = prefix + name;
    if (seen <= kPeerLinesShown) {
        line += text;
    } else {
        line += "lines like \"" + head + "\" not written so far: " + std::to_string(seen - kPeerLinesShown) + " (" +
            std::to_string(kPeerLinesShown) + " of each kind are written per connection)\n";
        // The count of info lines is a warning: it is a cap, heard in every mode.
        if (level == TarvoFramingLog::info)
            level = TarvoFramingLog::warning;
    }
    if (level == TarvoFramingLog::error)
        tarvo_log_error(*logger, line);
    else if (level == TarvoFramingLog::warning)
        tarvo_log_warning(*logger, line);
    else
        tarvo_log_info(*logger, line);
}

// No wait here, in a socket set of this socket alone, for the output to
// leave: on the events thread that second would be taken from every other
// connection, and a peer that does not read would make it a full one each
// time. The output is left to the events thread's passes instead,
// which close the socket once it has left or the second is up; nothing more
// is read or sent meanwhile.
void TarvoRpcAdapterTcp::closeAfterOutput()
{
    flushSendData();
    state = disconnected;
    if (!socket->isConnected() || socket->pendingSendDataSize() == 0) {
        if (socket->isConnected())
            (void)socket->close();
        return;
    }
    lingerUntilMs = nowMs() + kTarvoCloseLingerMs;
    socket->readingPaused = true;
    lingering = true;
}

bool TarvoRpcAdapterTcp::continueLinger()
{
    if (!lingering)
        return false;
    const uint64_t left = socket->isConnected() ? socket->sendPendingData() : 0;
    if (socket->isConnected() && (left == 0 || nowMs() >= lingerUntilMs))
        (void)socket->close();
    state = disconnected;
    return true;
}

void TarvoRpcAdapterTcp::refuseAndClose(const std::string& answer)
{
    socket->appendPendingSendData(answer);
    closeAfterOutput();
}

TarvoErrorCode TarvoRpcAdapterTcp::parseHeader(std::string& errorResponse)
{
    errorResponse.clear();
    const bool isServer = role == server;
    // A copy of the header under the receive lock; it is consumed once the
    // choice is made (an accepted POST stays, as the first message).
    std::string text;
    {
        std::lock_guard<std::mutex> lock(socket->receiveLock);
        const std::string_view data = std::string_view(socket->receiveBuffer).substr(socket->receiveStart);
        // A server's header lies within its bound or is refused, so no more
        // is copied or searched.
        const size_t end = (isServer ? data.substr(0, kTarvoMaxHandshakeBytes) : data).find(kHeaderEnd);
        text.assign(data.substr(0, end == std::string_view::npos ? kTarvoMaxHandshakeBytes + 1 : end + 4));
    }
    TarvoHandshake h = readTarvoHandshakeHeader(text, isServer);
    if (h.status == TarvoHandshake::needMore)
        return E_ok;
    if (verbose >= 1 && logger && (h.status == TarvoHandshake::startLineRead || h.consume != 0))
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::parseHeader(): got headerText='%s'\n",
                       jsonQuote(h.header, false).c_str());
    if (h.status == TarvoHandshake::startLineRead) {
        parseHeaderLines(h.header, h.firstToken);
        if (verbose >= 1 && logger)
            tarvo_log_info(*logger, "TarvoRpcAdapterTcp::parseHeader(): formatsSupportedByPeer=0x%llx (bitfield)\n",
                           static_cast<unsigned long long>(formatsSupportedByPeer));
        h.acceptKey = webSocketAcceptKey;
        chooseTarvoFormat(h, formatsSupportedByPeer, isServer, preferredFormat);
    }
    {
        std::lock_guard<std::mutex> lock(socket->receiveLock);
        socket->consumeReceivedDataLocked(h.consume);
    }
    writeLogs(h.logs);
    if (h.status != TarvoHandshake::accepted) {
        errorResponse = h.answer;
        return E_not_compatible;
    }
    effectiveSendingFormat = h.format;
    handshakeAnswer = isServer ? h.answer : std::string();
    return E_ok;
}

void TarvoRpcAdapterTcp::parseHeaderLines(std::string_view header, const std::string& firstToken)
{
    std::vector<TarvoFramingLog> logs;
    webSocketAcceptKey.clear();
    formatsSupportedByPeer = tarvoOfferedFormats(header, firstToken, role == server, webSocketAcceptKey, logs);
    writeLogs(logs);
}

void TarvoRpcAdapterTcp::tryToEstablishConnectionFromServerSide()
{
    auto setState = [&](State s) {
        state = s;
        if (verbose >= 1 && logger)
            tarvo_log_info(*logger, "TarvoRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): state=%d\n",
                           static_cast<int>(s));
    };
    if (verbose >= 1 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): enter (state=%d)\n",
                       static_cast<int>(state));
    bool headerHere = false;
    if (socket->isConnected()) {
        std::lock_guard<std::mutex> lock(socket->receiveLock);
        const std::string_view data = std::string_view(socket->receiveBuffer).substr(socket->receiveStart);
        // An endless header is refused instead of being buffered, and so is
        // one whose end lies past the bound, however the bytes came.
        headerHere = data.size() >= kTarvoMaxHandshakeBytes ||
            data.substr(0, kTarvoMaxHandshakeBytes).find(kHeaderEnd) != std::string_view::npos;
    }
    if (!socket->isConnected()) {
        setState(disconnected);
    } else if (state == handshaking && socket->pendingSendDataSize() == 0 && headerHere) {
        std::string errorResponse;
        const TarvoErrorCode rc = parseHeader(errorResponse);
        if (verbose >= 1 && logger)
            tarvo_log_info(*logger,
                           "TarvoRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): parseHeader()=%s, "
                           "errorResponse='%s'\n",
                           errorCodeName(rc), jsonQuote(errorResponse, false).c_str());
        if (rc != E_ok) {
            refuseAndClose(errorResponse);
            setState(disconnected);
        } else {
            if (!handshakeAnswer.empty())
                socket->appendPendingSendData(handshakeAnswer);
            handshakeAnswer.clear();
            flushSendData();
            setState(connected);
        }
    }
    if (verbose >= 1 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): leave (state=%d)\n",
                       static_cast<int>(state));
}

TarvoErrorCode TarvoRpcAdapterTcp::handshakeClient(std::string& errorMessage, int32_t timeoutMs)
{
    if (!socket || !socket->isConnected() || role == server || state != disconnected) {
        errorMessage = "Not connected.";
        return E_socket_error;
    }
    role = client;
    socket->appendPendingSendData("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoU64Json, TarvoJson\r\n\r\n");
    flushSendData();
    if (verbose >= 1 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handshakeClient(): sending CONNECT and waiting for response\n");
    TarvoTcpSocketSet own(nullptr, 0);
    own.addSocket(socket);
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        const TarvoErrorCode rc = socket->sendReceive();
        if (rc != E_ok || !socket->isConnected()) {
            errorMessage = "Not connected.";
            return rc != E_ok ? rc : E_socket_error;
        }
        if (socket->pendingSendDataSize() == 0 && socket->peekReceivedData().find(kHeaderEnd) != std::string::npos)
            break;
        const int64_t left = deadline - nowMs();
        if (left <= 0) {
            if (verbose >= 1 && logger)
                tarvo_log_info(*logger,
                               "TarvoClient::handshakeClient(): timeout (no response for %d ms, "
                               "peekPendingReceivedData()='%s')\n",
                               static_cast<int>(timeoutMs), jsonQuote(socket->peekReceivedData(), false).c_str());
            errorMessage =
                "Timeout during handshake with server: No response for " + std::to_string(timeoutMs) + " ms.";
            return E_timeout;
        }
        (void)own.waitForEvent(static_cast<int32_t>(left));
    }
    if (parseHeader(errorMessage) != E_ok) {
        (void)socket->close();
        state = disconnected;
        return E_not_compatible;
    }
    state = connected;
    if (verbose >= 1 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handshakeClient(): connected (effectiveSendingFormat=%d)\n",
                       static_cast<int>(effectiveSendingFormat));
    return E_ok;
}

// ---- Sending

void TarvoRpcAdapterTcp::tarvoHandleMessage(const uint64_t* message)
{
    const uint64_t count = message[0] & kLow48;
    const uint32_t tag = static_cast<uint32_t>(message[0] >> 56);
    // A connection marked for closing takes nothing more.
    if ((closeRequested || lingering) && tag != kRequestKind)
        return;
    if (tag == kRequestKind) {
        if (!socket || !socket->isConnected() || closeRequested || lingering) {
            TarvoReceivedRequest request(message);
            const uint64_t* response = request.errorResponse(
                E_not_connected, "Tarvo TCP client/server is not connected to a server/client.", "");
            if (messageTarget)
                messageTarget->deliverLocalMessage(response);
            return;
        }
    }
    if (verbose >= 3 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::tarvoHandleMessage(): sending over TCP (message=%s)\n",
                       messageToString(message, count, compactJson).c_str());
    std::string json;
    const uint32_t format = effectiveSendingFormat;
    if (format == TarvoJson || format == JsonRpcOverHttp || format == WebSocketTarvoJson) {
        std::ostringstream os;
        if (renderU64Json(sendIntegersAsObjects ? compactJsonSplit64 : compactJson, message, count, os) != E_ok)
            throw TarvoInternalError("Error converting from U64JSON to JSON.");
        json = os.str();
        if (verbose >= 2 && logger)
            tarvo_log_info(*logger, "TarvoRpcAdapterTcp::tarvoHandleMessage(): sending JSON '%s'\n", json.c_str());
    }
    // Recorded only once the message can be sent, so a request that raised
    // is not answered a second time when the connection goes.
    if (tag == kRequestKind) {
        std::lock_guard<std::mutex> lock(inFlightLock);
        inFlightRequestIds.push_back(message[1]);
    }
    const std::string_view binary(reinterpret_cast<const char*>(message), count * 8);
    std::string out;
    switch (format) {
    case TarvoU64Json: {
        const uint32_t n = static_cast<uint32_t>(binary.size());
        char length[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
        out.reserve(binary.size() + 18);
        out.append(kU64Prefix).append(length, 4).append(binary).push_back('\n');
        break;
    }
    case TarvoJson:
    case JsonRpcOverHttp:
    case WebSocketTarvoJson:
        out = jsonWireForm(format, tag, json);
        break;
    case WebSocketTarvoU64Json: {
        WebSocketFrame frame;
        frame.init(std::string(binary), WebSocketOpcode::binary);
        out = encodeWebSocketFrame(frame);
        break;
    }
    default:
        return;
    }
    queueOutput(message, std::move(out));
}

// A throttle that has every sender wait in 20 ms steps, without end, while
// more than sendBufferLimit bytes are pending would let a peer that stops
// reading stall the simulation thread and every other client behind it.
// Senders never wait here; what comes while the output is above the
// limit is held, each event stream's within its own bound, and a peer that
// lets a bound pass is disconnected instead.
void TarvoRpcAdapterTcp::queueOutput(const uint64_t* message, std::string bytes, bool httpAnswer)
{
    const uint32_t tag = message ? static_cast<uint32_t>(message[0] >> 56) : 0;
    bool synchronous = false;
    StreamKey stream{kNone, kNone};
    if (tag == kRequestKind) {
        stream = eventStreamOf(message, synchronous);
        if (synchronous) {
            {
                std::lock_guard<std::mutex> lock(inFlightLock);
                syncWaits.push_back(
                    SyncWait{message[1], stream.first, stream.second,
                             nowMs() + static_cast<int64_t>(std::min<uint64_t>(syncEventTimeoutMs, INT32_MAX))});
            }
            // The events thread's wait was timed before this deadline
            // existed: it must look again, or only other traffic would end it.
            if (socketSet)
                socketSet->stopWaitForEvent();
        }
    }
    {
        std::lock_guard<std::mutex> lock(heldLock);
        if (closeRequested || lingering)
            return;
        // An HTTP answer waits for the answers to the requests before it.
        const bool inTurn = !httpTurns.empty() &&
            (httpAnswer ? takeHttpTurnLocked(std::nullopt, bytes, false)
                        : tag == kResponseKind && takeHttpTurnLocked(message[1], bytes, false));
        if (!inTurn)
            appendOutputLocked(message, tag == kRequestKind, stream, std::move(bytes));
    }
    flushSendData();
    // What all connections hold together is bounded as well; past it the
    // events thread is woken to close the one that holds the most.
    if (outputTotal)
        (void)refreshOutputShare();
}

void TarvoRpcAdapterTcp::appendOutputLocked(const uint64_t* message, bool classified, StreamKey stream,
                                            std::string bytes)
{
    if (held.empty() && socket->pendingSendDataSize() <= sendBufferLimit) {
        socket->appendPendingSendData(bytes);
        return;
    }
    bool synchronous = false;
    if (!classified)
        stream = eventStreamOf(message, synchronous);
    if (held.empty() && verbose >= 1 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp: pendingSendDataSize (%llu) exceeds limit %llu, throttling\n",
                       static_cast<unsigned long long>(socket->pendingSendDataSize()),
                       static_cast<unsigned long long>(sendBufferLimit));
    const uint64_t n = bytes.size();
    held.push_back(HeldMessage{stream, std::move(bytes)});
    heldBytes += n;
    const uint64_t mine = heldPerStream[stream] += n;
    if (stream.second != kNone && mine > streamQueueLimit)
        requestCloseLocked("event stream " + dec(stream.second) + " of instance " + dec(stream.first) + " has " +
                           dec(mine) + " bytes held while the peer does not read (TARVO_TCP_STREAM_QUEUE_LIMIT " +
                           dec(streamQueueLimit) + ")");
    else if (heldBytes > 4 * streamQueueLimit)
        requestCloseLocked(dec(heldBytes) +
                           " bytes of messages held while the peer does not read (four times "
                           "TARVO_TCP_STREAM_QUEUE_LIMIT " +
                           dec(streamQueueLimit) + ")");
}

// HTTP/1.1 answers leave in the order of their requests (RFC 7230 6.3.2):
// the client matches them by position, not by id. Each request that a
// server's HTTP connection passes on takes a turn; its answer, whenever and
// from whichever thread it comes, fills the turn, and an answer made on the
// spot (a refusal, a 204) or the closing 431 takes a turn of its own behind
// the others. Sent as each came, a refusal of a later request overtook the
// answer an earlier one was waiting for, and the 431 was taken for it while
// that answer was lost with the connection.
bool TarvoRpcAdapterTcp::takeHttpTurnLocked(std::optional<uint64_t> requestId, std::string& bytes, bool closes)
{
    if (requestId) {
        const auto it = std::find_if(httpTurns.begin(), httpTurns.end(),
                                     [&](const HttpTurn& t) { return !t.answered && t.requestId == *requestId; });
        if (it == httpTurns.end())
            return false;
        it->answered = true;
        it->bytes = std::move(bytes);
        httpTurnBytes += it->bytes.size();
    } else {
        httpTurns.push_back(HttpTurn{0, true, closes, std::move(bytes)});
        httpTurnBytes += httpTurns.back().bytes.size();
    }
    bool released = false;
    while (!httpTurns.empty() && httpTurns.front().answered) {
        HttpTurn turn = std::move(httpTurns.front());
        httpTurns.pop_front();
        httpTurnBytes -= turn.bytes.size();
        released = true;
        appendOutputLocked(nullptr, true, StreamKey{kNone, kNone}, std::move(turn.bytes));
        if (turn.closes) {
            // The events thread closes once it has left; nothing follows it.
            httpCloseDue = true;
            httpTurns.clear();
            httpTurnBytes = 0;
        }
    }
    // Input held back behind the turns may be read again, or the 431 is due.
    if (released && socketSet)
        socketSet->stopWaitForEvent();
    return true;
}

void TarvoRpcAdapterTcp::beginHttpTurn(uint64_t requestId)
{
    std::lock_guard<std::mutex> lock(heldLock);
    httpTurns.push_back(HttpTurn{requestId, false, false, std::string()});
}

bool TarvoRpcAdapterTcp::httpInputHeld()
{
    if (role != server || effectiveSendingFormat != JsonRpcOverHttp)
        return false;
    if (httpCloseDue)
        return true;
    std::lock_guard<std::mutex> lock(heldLock);
    return httpTurns.size() >= kMaxHttpTurns || httpTurnBytes > sendBufferLimit ||
        (!httpTurns.empty() && httpTurns.back().closes);
}

void TarvoRpcAdapterTcp::moveHeldOutput()
{
    std::lock_guard<std::mutex> lock(heldLock);
    while (!held.empty() && socket->pendingSendDataSize() <= sendBufferLimit) {
        HeldMessage& m = held.front();
        socket->appendPendingSendData(m.bytes);
        heldBytes -= m.bytes.size();
        const auto it = heldPerStream.find(m.stream);
        if (it != heldPerStream.end() && (it->second -= m.bytes.size()) == 0)
            heldPerStream.erase(it);
        held.pop_front();
    }
}

void TarvoRpcAdapterTcp::flushSendData()
{
    if (!socket->isConnected()) {
        if (verbose >= 3 && logger)
            tarvo_log_info(*logger, "TarvoTcpSocket::sendPendingData(): E_not_connected\n");
        return;
    }
    uint64_t pending = socket->sendPendingData();
    if (!socket->isConnected())
        return;
    if (pending <= sendBufferLimit && heldOutputSize() != 0) {
        moveHeldOutput();
        pending = socket->sendPendingData();
    }
    // The events thread sends the rest as the socket becomes writable.
    if (socketSet && pending != 0)
        socketSet->stopWaitForEvent();
}

void TarvoRpcAdapterTcp::closeWebSocket(uint16_t statusCode, const std::string& reason)
{
    WebSocketFrame frame;
    std::string payload;
    payload.push_back(static_cast<char>(statusCode >> 8));
    payload.push_back(static_cast<char>(statusCode & 0xFF));
    frame.init(payload + reason, WebSocketOpcode::close);
    socket->appendPendingSendData(encodeWebSocketFrame(frame));
    closeAfterOutput();
}

// ---- Receiving

TarvoIncomingOutcome TarvoRpcAdapterTcp::deliverBytesAsWords(std::string_view payload)
{
    if (payload.size() % 8 != 0 || payload.empty()) {
        logPeerLine(TarvoFramingLog::error, kFramingPrefix,
                    "Ignoring message of " + std::to_string(payload.size()) + " bytes: not a whole number of words.\n");
        return TarvoIncomingOutcome{E_malformatted_request, "Not a whole number of words."};
    }
    std::vector<uint64_t> words(payload.size() / 8);
    std::memcpy(words.data(), payload.data(), payload.size());
    return handleIncomingMessage(words.data(), words.size());
}

TarvoIncomingOutcome TarvoRpcAdapterTcp::handleIncomingMessage(const uint64_t* words, uint64_t count)
{
    // More than the tag and the length is checked: a message of one word
    // would be read past its end for its id (the sink wants three).
    if (count < 2 || (words[0] >> 60) != 0xE || (words[0] & kLow48) != count) {
        logPeerLine(TarvoFramingLog::error, kIncomingPrefix, "Ignoring malformatted message.\n");
        return TarvoIncomingOutcome{E_malformatted_request, "Ignoring malformatted message."};
    }
    if (words[0] >> 56 == kResponseKind) {
        // Not every response is passed on, whatever its id: only an
        // answer to a request sent over this connection is, so a peer
        // cannot answer in the place of another one.
        bool inFlight = false;
        {
            std::lock_guard<std::mutex> lock(inFlightLock);
            for (auto it = inFlightRequestIds.begin(); it != inFlightRequestIds.end(); ++it)
                if (*it == words[1]) {
                    inFlightRequestIds.erase(it);
                    inFlight = true;
                    break;
                }
            syncWaits.erase(std::remove_if(syncWaits.begin(), syncWaits.end(),
                                           [&](const SyncWait& w) { return w.requestId == words[1]; }),
                            syncWaits.end());
        }
        if (!inFlight) {
            // Id 0 is the answer a peer gives to a notification this side
            // sent (every served notification is answered): dropped like any
            // response nobody waits for, but it is no error worth a line.
            if (words[1] == 0)
                return {};
            const std::string text = "Ignoring response to request " + tarvo_format_uint(words[1], 0, true, true) +
                ", which is not in flight on this connection.";
            logPeerLine(TarvoFramingLog::error, kIncomingPrefix, text + "\n");
            return TarvoIncomingOutcome{E_malformatted_response, text};
        }
    }
    if (!messageTarget)
        return {};
    const uint64_t before = queuedBytes->bytes();
    TarvoIncomingOutcome outcome;
    {
        // What the delivery leaves queued for another thread counts against this connection.
        tarvo::r0main::TarvoQueuedBytesScope scope(queuedBytes);
        outcome = messageTarget->handleIncomingMessage(*this, words, count);
    }
    const uint64_t after = queuedBytes->bytes();
    if (queueTotal && after > before)
        queueTotal->queued += after - before;
    return outcome;
}

bool TarvoRpcAdapterTcp::queueBehind()
{
    queueTotalHeld = false;
    if (queuedBytes->aboveBound())
        return true;
    // A connection the host waits on (a request in flight on it whose
    // answer a thread of the host waits for) is read whatever the other
    // connections hold: its answer may be what the simulation thread waits
    // for, while the messages that keep the total up wait for that very
    // wait to end. Not any request in flight: one that another client sent
    // it through the host, left unanswered, would let the connection flood
    // the queue past the bound for as long as it stays.
    // Looked at only past the bound: a peer may have many requests in flight
    // (others' requests it leaves unanswered), the host's waits are few.
    if (!queueTotal || !queueTotal->aboveLimit() || queuedBytes->bytes() == 0)
        return false;
    const std::vector<uint64_t> awaited = TarvoWaitScope::awaitedAnswers();
    {
        std::lock_guard<std::mutex> lock(inFlightLock);
        for (const uint64_t id : awaited)
            if (std::find(inFlightRequestIds.begin(), inFlightRequestIds.end(), id) != inFlightRequestIds.end())
                return false;
    }
    queueTotalHeld = true;
    return true;
}

void TarvoRpcAdapterTcp::cancelInFlightRequests()
{
    std::lock_guard<std::mutex> lock(inFlightLock);
    // These answers are the connection's last messages: they wait in the
    // queue behind what it sent before (a write held by another client's
    // synchronous event). Handed over at once, a caller learnt that the
    // peer had gone before the peer's earlier change had landed.
    tarvo::r0main::TarvoQueuedBytesScope last(queuedBytes);
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::cancelInFlightRequests(): in_flight_requests.size() = %d\n",
                       static_cast<int>(inFlightRequestIds.size()));
    for (const uint64_t id : inFlightRequestIds) {
        const uint64_t caller = id >> 32;
        TarvoU64JsonWriter w;
        w.putWord(kResponseTag);
        w.putWord(id);
        w.putWord(caller);
        w.putWord(static_cast<uint64_t>(static_cast<int64_t>(E_not_connected)));
        w.putString("Connection lost while waiting for a response (requestId=" + tarvo_format_uint(id, 0, true, true) +
                    ", callerInstId=" + std::to_string(caller) + ")");
        w.begin[0] |= w.size();
        if (messageTarget)
            messageTarget->deliverLocalMessage(w.begin);
    }
    inFlightRequestIds.clear();
    syncWaits.clear();
}

void TarvoRpcAdapterTcp::sendHttpAnswer(const std::string& answer)
{
    // Behind any held responses and the turns of earlier requests, so the
    // HTTP answers keep their order.
    queueOutput(nullptr, answer, true);
}

void TarvoRpcAdapterTcp::deliverJson(std::string_view text, bool answerHttp)
{
    TarvoU64JsonWriter words;
    try {
        tarvo_json_parse(std::string(text), words);
    } catch (const TarvoErrorException& e) {
        logPeerLine(TarvoFramingLog::error, kFramingPrefix,
                    "TarvoJson: Error while parsing JSON:\n" + e.toString() + "\n");
        if (answerHttp)
            sendHttpAnswer(jsonWireForm(
                JsonRpcOverHttp, kResponseKind,
                "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}"));
        return;
    }
    const uint64_t n = words.size();
    const uint32_t tag = n ? static_cast<uint32_t>(words.begin[0] >> 56) : 0;
    const bool message = tag == kRequestKind || tag == kNotificationKind || tag == kResponseKind;
    std::string idText;
    std::optional<uint64_t> numberId;
    if (!answerHttp && !message && requestIdOfNonMessage(words, idText, numberId)) {
        // Its id can be read, its method cannot (a number, a misspelt
        // member, too many members), or its id is no whole number (a
        // string): answered with that id, as the binary form and HTTP
        // (below) answer it, so its caller does not wait for its own
        // time-out.
        const std::string why = numberId ? "Invalid Request: not a JSON-RPC 2.0 request (its method cannot be read)."
                                         : "Invalid Request: not a Tarvo request (its id is not a whole number).";
        logPeerLine(TarvoFramingLog::error, kIncomingPrefix, why + "\n");
        if (numberId) {
            TarvoU64JsonWriter answer;
            writeErrorResponse(answer, *numberId, E_malformatted_request, why);
            tarvoHandleMessage(answer.begin);
        } else {
            answerMalformedRequest(idText, why);
        }
        return;
    }
    if (answerHttp && !message) {
        sendHttpAnswer(jsonWireForm(
            JsonRpcOverHttp, kResponseKind,
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"}}"));
        return;
    }
    if (n == 0)
        return;
    // Its answer, from the sink at once when it refuses it, or later from
    // whoever runs it, fills the turn.
    if (answerHttp && tag == kRequestKind)
        beginHttpTurn(words.begin[1]);
    const TarvoIncomingOutcome outcome =
        deliverBytesAsWords(std::string_view(reinterpret_cast<const char*>(words.begin), n * 8));
    // A notification or a response gets no JSON-RPC answer, but the HTTP
    // client must not wait for one: 204 when it was passed on, else a status
    // that says it was refused, with the reason as a JSON-RPC error.
    if (answerHttp && tag != kRequestKind)
        sendHttpAnswer(outcome.passed() ? std::string("HTTP/1.1 204 No Content\r\n\r\n") : httpRefusal(outcome));
}

void TarvoRpcAdapterTcp::answerMalformedRequest(const std::string& idText, const std::string& why)
{
    const std::string json = "{\"jsonrpc\":\"2.0\",\"id\":" + idText +
        ",\"error\":{\"code\":" + std::to_string(static_cast<int32_t>(E_malformatted_request)) +
        ",\"message\":" + jsonQuote(why, true) + "}}";
    // Both raw framings are read whatever was negotiated, and a WebSocket
    // peer reads text frames in either of its forms.
    const uint32_t format = effectiveSendingFormat;
    queueOutput(nullptr, jsonWireForm(isWebSocketFormat(format) ? WebSocketTarvoJson : TarvoJson, kResponseKind, json));
}

std::string TarvoRpcAdapterTcp::httpRefusal(const TarvoIncomingOutcome& outcome)
{
    const bool malformed = outcome.code == E_malformatted_request || outcome.code == E_malformatted_response ||
        outcome.code == E_u64json_encoding_error;
    std::string body;
    {
        TarvoU64JsonWriter w;
        writeErrorResponse(w, 0, outcome.code, outcome.text);
        std::ostringstream os;
        if (renderU64Json(compactJson, w.begin, w.size(), os) == E_ok)
            body = os.str();
    }
    return std::string(malformed ? "HTTP/1.1 400 Bad Request\r\n" : "HTTP/1.1 403 Forbidden\r\n") +
        "Content-Type: application/json-rpc\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool TarvoRpcAdapterTcp::holdBackInput()
{
    if (socket->sendPendingData() <= sendBufferLimit && heldOutputSize() != 0) {
        moveHeldOutput();
        (void)socket->sendPendingData();
    }
    const bool outputBehind = socket->pendingSendDataSize() > sendBufferLimit || heldOutputSize() != 0;
    queueHeld = queueBehind() && socket->isConnected();
    httpTurnsHeld = httpInputHeld() && socket->isConnected();
    const bool behind = (outputBehind && socket->isConnected()) || queueHeld || httpTurnsHeld;
    if (behind != socket->readingPaused.load()) {
        socket->readingPaused = behind;
        if (verbose >= 1 && logger)
            tarvo_log_info(*logger, "TarvoRpcAdapterTcp::holdBackInput(): %s reading %s\n",
                           behind ? "pausing" : "resuming", socket->getConnectionInfo().c_str());
    }
    return behind;
}

TarvoFramingParser& TarvoRpcAdapterTcp::framingParser()
{
    const uint32_t format = effectiveSendingFormat;
    if (!parser || parser->getFormat() != format)
        parser.emplace(format, role == server);
    return *parser;
}

void TarvoRpcAdapterTcp::handleIncomingMessages()
{
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handleIncomingMessages(): enter\n");
    TarvoFramingParser& framing = framingParser();
    while (socket->isConnected() && state == connected) {
        // Answers pile up behind a peer that does not read: the rest waits
        // until they have left.
        if (socket->pendingSendDataSize() > sendBufferLimit || heldOutputSize() != 0) {
            socket->readingPaused = true;
            inputLeftUncut = true;
            break;
        }
        // So do messages while too many of this connection's, or of all
        // connections', wait in a queue.
        if (queueBehind()) {
            socket->readingPaused = true;
            queueHeld = true;
            inputLeftUncut = true;
            break;
        }
        // So does an HTTP request while answers wait for their turn past
        // their bound, and everything after a 431.
        if (httpInputHeld()) {
            socket->readingPaused = true;
            httpTurnsHeld = true;
            inputLeftUncut = true;
            break;
        }
        inputLeftUncut = false;
        httpTurnsHeld = false;
        TarvoCut cut;
        {
            // Cut under the lock; delivered without it, since a delivery may
            // send and so receive on this socket.
            std::lock_guard<std::mutex> lock(socket->receiveLock);
            const std::string_view data = std::string_view(socket->receiveBuffer).substr(socket->receiveStart);
            if (data.empty())
                break;
            // Quoting the whole buffer at every pass, a large
            // buffer of small messages would cost its size, escaped, per
            // message. The first 256 bytes show where the pass begins.
            if (verbose >= 3 && logger)
                tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handleIncomingMessages(): data='%s'\n",
                               jsonQuote(std::string(data.substr(0, 256)), false).c_str());
            cut = framing.next(data);
            socket->consumeReceivedDataLocked(cut.consume);
        }
        writeLogs(cut.logs);
        if (!cut.pongFrames.empty() && socket->isConnected()) {
            socket->appendPendingSendData(cut.pongFrames);
            flushSendData();
        }
        switch (cut.kind) {
        case TarvoCut::needMore:
            if (verbose >= 2 && logger)
                tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handleIncomingMessages(): leave\n");
            return;
        case TarvoCut::dropped:
        case TarvoCut::control:
            break;
        case TarvoCut::words:
            deliverBytesAsWords(cut.payload);
            break;
        case TarvoCut::json:
        case TarvoCut::jsonHttp:
            deliverJson(cut.payload, cut.kind == TarvoCut::jsonHttp && role == server);
            break;
        case TarvoCut::refuse:
            // The refused request is consumed whole; the connection goes on.
            sendHttpAnswer(cut.payload);
            break;
        case TarvoCut::refuseAndClose: {
            // Behind the answers to the requests before it; nothing more is
            // read. With none waiting it goes at once.
            std::string answer = cut.payload;
            bool inTurn = false;
            {
                std::lock_guard<std::mutex> lock(heldLock);
                inTurn = !httpTurns.empty() && takeHttpTurnLocked(std::nullopt, answer, true);
            }
            if (!inTurn)
                refuseAndClose(answer);
            break;
        }
        case TarvoCut::webSocketClose:
            if (socket->isConnected())
                closeWebSocket(cut.closeCode, cut.payload);
            break;
        }
    }
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handleIncomingMessages(): leave\n");
}

void TarvoRpcAdapterTcp::processEventsServer()
{
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::processEventsServer(): enter (state=%d)\n",
                       static_cast<int>(state));
    if (closeIfOverBounds()) {
        // closed; its requests in flight are answered below
    } else if (continueLinger()) {
        // its last output is leaving
    } else if (state == handshaking) {
        if (socket->sendReceive(kReadPerStep) == E_ok)
            tryToEstablishConnectionFromServerSide();
        else if (socket->isConnected())
            (void)socket->close();
        if (state == handshaking && handshakeTimeLeftMs() == 0)
            refuseAndClose("TarvoRpc/1.0 408 Request Timeout (incomplete header)\r\n\r\n");
        if (state == connected)
            handleIncomingMessages();
    } else if (state == connected && !holdBackInput()) {
        const TarvoErrorCode rc = socket->sendReceive(readAllowance(kReadPerStep));
        if (rc == E_ok) {
            handleIncomingMessages();
        } else if (rc != E_timeout) {
            if (socket->isConnected())
                (void)socket->close();
            state = disconnected;
        }
    } else if (state == connected && socket->peerClosed()) {
        // Not read because of a bound, it is still watched for its close: a
        // peer that left is not kept registered, its descriptor held, until
        // the bound lets its input be read. What it sent and was not read
        // goes with it, as do its queued messages.
        if (verbose >= 1 && logger)
            tarvo_log_info(*logger, "TarvoRpcAdapterTcp::processEventsServer(): %s closed while not read\n",
                           socket->getConnectionInfo().c_str());
        (void)socket->close();
        state = disconnected;
    }
    // The 431 was queued in its turn: once what came before it has left the
    // held output, the connection closes as after any refusal.
    if (httpCloseDue && state == connected && heldOutputSize() == 0) {
        httpCloseDue = false;
        httpTurnsHeld = false;
        closeAfterOutput();
    }
    if (!socket->isConnected())
        state = disconnected;
    if (state == disconnected)
        cancelInFlightRequests();
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::processEventsServer(): leave (state=%d)\n",
                       static_cast<int>(state));
}

void TarvoRpcAdapterTcp::processEventsClient()
{
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::processEventsClient(): enter (state=%d)\n",
                       static_cast<int>(state));
    if (closeIfOverBounds()) {
        cancelInFlightRequests();
    } else if (continueLinger()) {
        // its last output is leaving
    } else if (state == connected && !holdBackInput()) {
        const TarvoErrorCode rc = socket->sendReceive(readAllowance(kReadPerStep));
        if (rc == E_ok) {
            handleIncomingMessages();
        } else if (rc != E_timeout) {
            if (socket->getDescriptor() >= 0)
                (void)socket->close();
            state = disconnected;
            cancelInFlightRequests();
        }
    } else if (state == disconnected) {
        cancelInFlightRequests();
    }
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::processEventsClient(): leave (state=%d)\n",
                       static_cast<int>(state));
}

} // namespace tarvo::impl
