// Handshake and framing of one Tarvo TCP connection. Received bytes are cut
// in place; each complete message is copied out once and delivered without
// the receive lock, since a delivery may send and so receive on this socket.
#include "tarvo/tcp/TarvoRpcAdapterTcp.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>
#include <thread>

namespace tarvo::impl {

using namespace tarvo::r0main;

namespace {

constexpr const char* kFramingPrefix = "TarvoTcpServer::handleIncomingMessagesFromClient(): ";
constexpr std::string_view kU64Prefix = "TarvoU64Json:";
constexpr std::string_view kJsonPrefix = "TarvoJson:";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr uint64_t kLow48 = 0x0000FFFFFFFFFFFFull;

std::string trimmed(std::string_view s) { return tarvo_string_trim(std::string(s)); }

// Header lines: split at LF, each trimmed.
std::vector<std::string> headerLines(std::string_view header)
{
    std::vector<std::string> lines;
    tarvo_string_split(lines, std::string(header), '\n', 0, true, false);
    return lines;
}

std::vector<std::string> startLineTokens(const std::string& line)
{
    std::vector<std::string> tokens;
    tarvo_string_split(tokens, line, ' ', 2, true, false);
    return tokens;
}

// The trimmed value of the first "name:" line (name in any case), or false.
bool headerValue(const std::vector<std::string>& lines, const std::string& name, std::string& value)
{
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.size() > name.size() && l[name.size()] == ':' &&
            tarvo_string_equalsNoCase(l.substr(0, name.size()), name)) {
            value = tarvo_string_trim(l.substr(name.size() + 1));
            return true;
        }
    }
    return false;
}

bool isProperPrefixOf(std::string_view data, std::string_view prefix)
{
    return data.size() < prefix.size() && prefix.substr(0, data.size()) == data;
}

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::string computeWebSocketAcceptKey(const std::string& key)
{
    const std::string digest = tarvo_sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return digest.empty() ? std::string() : tarvo_base64Encode(digest);
}

bool isLoopbackOrigin(const std::string& origin)
{
    std::string rest = tarvo_string_toLower(tarvo_string_trim(origin));
    if (rest.rfind("http://", 0) == 0)
        rest.erase(0, 7);
    else if (rest.rfind("https://", 0) == 0)
        rest.erase(0, 8);
    else
        return false;
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string host = rest;
    if (rest.rfind("[::1]", 0) == 0) {
        host = "[::1]";
        rest.erase(0, 5);
    } else {
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : rest.substr(colon);
    }
    if (!rest.empty()) {
        if (rest[0] != ':' || rest.size() == 1 || rest.find_first_not_of("0123456789", 1) != std::string::npos)
            return false;
    }
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.a.b.c, each part a decimal number up to 255.
    std::vector<std::string> parts;
    tarvo_string_split(parts, host, '.', 0, false, false);
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const std::string& p : parts)
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos || std::stoi(p) > 255)
            return false;
    return true;
}

TarvoRpcAdapterTcp::TarvoRpcAdapterTcp(TarvoTcpSocket* sock, TarvoTcpSocketSet* set, TarvoTcpMessageSink* target,
                                       uint32_t verboseLevel, TarvoLogger* log)
    : sendBufferLimit(tarvo_getenvU64("TARVO_TCP_SEND_BUFFER_LIMIT", 0xA00000)), verbose(verboseLevel), socket(sock),
      socketSet(set), sink(target), logger(log)
{}

TarvoRpcAdapterTcp::~TarvoRpcAdapterTcp()
{
    if (sink && channelId != ~uint64_t{0})
        sink->closeChannel(*this);
}

void TarvoRpcAdapterTcp::attachChannel()
{
    if (sink && socket && socket->isConnected() && channelId == ~uint64_t{0})
        channelId = sink->openChannel(*this, socket->getConnectionInfo());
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

// ---- Handshake

void TarvoRpcAdapterTcp::parseHeaderLines(const std::vector<std::string>& lines, const std::string& firstToken)
{
    formatsSupportedByPeer = 0;
    if (firstToken == "CONNECT" || firstToken == "TarvoRpc/1.0") {
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i].rfind("Supported-Formats:", 0) != 0)
                continue;
            std::vector<std::string> names;
            tarvo_string_split(names, lines[i].substr(18), ',', 0, true, false);
            for (const std::string& n : names) {
                if (n == "TarvoU64Json" || n == "TarvoCbor")
                    formatsSupportedByPeer |= 1u << TarvoU64Json;
                else if (n == "TarvoJson")
                    formatsSupportedByPeer |= 1u << TarvoJson;
                else if (n == "JsonRpcOverHttp")
                    formatsSupportedByPeer |= 1u << JsonRpcOverHttp;
            }
        }
    } else if (firstToken == "POST") {
        formatsSupportedByPeer = 1u << JsonRpcOverHttp;
    } else if (firstToken == "GET") {
        std::string upgrade, key, protocols;
        const bool isUpgrade =
            headerValue(lines, "Upgrade", upgrade) && tarvo_string_equalsNoCase(upgrade, "websocket");
        for (size_t i = 1; i < lines.size(); ++i)
            for (const char* name : {"Sec-WebSocket-Key", "Sec-WebSocket-Accept"}) {
                std::string one;
                if (headerValue({std::string(), lines[i]}, name, one))
                    key = one;
            }
        if (headerValue(lines, "Sec-WebSocket-Protocol", protocols)) {
            std::vector<std::string> names;
            tarvo_string_split(names, protocols, ',', 0, true, false);
            for (const std::string& n : names) {
                if (n == "TarvoU64Json")
                    formatsSupportedByPeer |= 1u << WebSocketTarvoU64Json;
                else if (n == "TarvoJson")
                    formatsSupportedByPeer |= 1u << WebSocketTarvoJson;
            }
        }
        if (!isUpgrade || key.empty()) {
            formatsSupportedByPeer = 0;
        } else if (formatsSupportedByPeer != 0) {
            if (!tarvo_loadSha1()) {
                if (logger)
                    tarvo_log_warning(*logger, "WebSockets connection requested but SHA-1 algorithm is not available");
                formatsSupportedByPeer = 0;
            } else if (role == server) {
                webSocketAcceptKey = computeWebSocketAcceptKey(key);
            }
        }
    }
}

TarvoErrorCode TarvoRpcAdapterTcp::parseHeader(std::string& errorResponse)
{
    errorResponse.clear();
    std::string header;
    {
        std::lock_guard<std::mutex> lock(socket->receiveLock);
        const std::string_view data = std::string_view(socket->receiveBuffer).substr(socket->receiveStart);
        const size_t end = data.find(kHeaderEnd);
        header = std::string(data.substr(0, end == std::string_view::npos ? data.size() : end));
    }
    if (verbose >= 1 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::parseHeader(): got headerText='%s'\n",
                       jsonQuote(header, false).c_str());
    const uint64_t headerBytes = header.size() + kHeaderEnd.size();
    const bool isServer = role == server;
    auto fail = [&](const std::string& answer) {
        errorResponse = isServer ? answer : header;
        return E_not_compatible;
    };
    const std::vector<std::string> lines = headerLines(header);
    if (lines.empty()) {
        socket->consumeReceivedData(headerBytes);
        return fail("TarvoRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n");
    }
    const std::vector<std::string> tokens = startLineTokens(lines[0]);
    const bool keepForFraming = isServer && !tokens.empty() && tokens[0] == "POST";
    if (!keepForFraming)
        socket->consumeReceivedData(headerBytes);
    // A rejected POST consumes its header after all.
    auto reject = [&](const std::string& answer) {
        if (keepForFraming)
            socket->consumeReceivedData(headerBytes);
        return fail(answer);
    };
    if (tokens.size() < 3)
        return reject("TarvoRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n");
    if (!isServer) {
        if (tokens[0] != "TarvoRpc/1.0" || tokens[1] != "200")
            return fail("");
    } else {
        const std::string& method = tokens[0];
        const std::string& version = tokens[2];
        if (method != "CONNECT" && method != "POST" && method != "GET")
            return reject("TarvoRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT\r\n\r\n");
        if (tokens[1] != "/")
            return reject("TarvoRpc/1.0 404 Not found (please always specify '/' as path)\r\n\r\n");
        if (method != "CONNECT" && version != "HTTP/1.1")
            return reject("TarvoRpc/1.0 400 HTTP version not supported\r\n\r\n");
        if (method == "CONNECT" && version.rfind("TarvoRpc/", 0) != 0)
            return reject("TarvoRpc/1.0 505 Only supporting TarvoRpc protocol\r\n\r\n");
        if (method == "CONNECT" && version != "TarvoRpc/1.0")
            return reject("TarvoRpc/1.0 505 TarvoRpc version not supported\r\n\r\n");
        if (method != "CONNECT") {
            // A page in a browser may reach a loopback port too: only
            // loopback pages, and posts with a JSON body (which a page can
            // send only after the browser asked for permission).
            std::string origin, type;
            if (headerValue(lines, "Origin", origin) && !isLoopbackOrigin(origin))
                return reject("HTTP/1.1 403 Forbidden\r\n\r\n");
            if (method == "POST") {
                headerValue(lines, "Content-Type", type);
                type = tarvo_string_toLower(tarvo_string_trim(type.substr(0, type.find(';'))));
                if (type != "application/json" && type != "application/json-rpc")
                    return reject("HTTP/1.1 415 Unsupported Media Type\r\n\r\n");
            }
        }
    }
    parseHeaderLines(lines, tokens[0]);
    if (verbose >= 1 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::parseHeader(): formatsSupportedByPeer=0x%llx (bitfield)\n",
                       static_cast<unsigned long long>(formatsSupportedByPeer));
    bool selected = formatsSupportedByPeer != 0;
    if (selected) {
        effectiveSendingFormat = (formatsSupportedByPeer >> preferredFormat) & 1
            ? preferredFormat
            : static_cast<uint32_t>(__builtin_ctzll(formatsSupportedByPeer));
        if (effectiveSendingFormat >= WebSocketTarvoU64Json && !tarvo_loadSha1()) {
            if (logger)
                tarvo_log_warning(*logger, "WebSockets connection requested but SHA-1 algorithm is not available");
            selected = false;
        }
    }
    if (!selected)
        return reject(
            "TarvoRpc/1.0 501 Not implemented (server does not support any of the formats supported by the client)"
            "\r\n\r\n");
    return E_ok;
}

void TarvoRpcAdapterTcp::drainAndClose()
{
    flushSendData();
    const int64_t start = nowMs();
    TarvoTcpSocketSet own(nullptr, 0);
    own.addSocket(socket);
    while (socket->isConnected() && socket->pendingSendDataSize() != 0) {
        const int64_t left = 1000 - (nowMs() - start);
        if (left <= 0)
            break;
        (void)own.waitForEvent(static_cast<int32_t>(left));
        (void)socket->sendPendingData();
    }
    if (socket->isConnected())
        (void)socket->close();
    state = disconnected;
}

void TarvoRpcAdapterTcp::rejectHandshake(const std::string& answer)
{
    socket->appendPendingSendData(answer);
    drainAndClose();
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
    if (!socket->isConnected()) {
        setState(disconnected);
    } else if (state == handshaking && socket->pendingSendDataSize() == 0) {
        std::string buffered = socket->peekReceivedData();
        if (buffered.find(kHeaderEnd) == std::string::npos) {
            // Endless headers are refused instead of being buffered.
            if (buffered.size() > kTarvoMaxHandshakeBytes)
                rejectHandshake("TarvoRpc/1.0 400 Bad Request (header too large)\r\n\r\n");
        } else {
            std::string errorResponse;
            const TarvoErrorCode rc = parseHeader(errorResponse);
            if (verbose >= 1 && logger)
                tarvo_log_info(*logger,
                               "TarvoRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): parseHeader()=%s, "
                               "errorResponse='%s'\n",
                               errorCodeToString(rc).c_str(), jsonQuote(errorResponse, false).c_str());
            if (rc != E_ok) {
                rejectHandshake(errorResponse);
                setState(disconnected);
            } else {
                if (effectiveSendingFormat == TarvoU64Json || effectiveSendingFormat == TarvoJson) {
                    socket->appendPendingSendData(
                        "TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoU64Json, TarvoJson, JsonRpcOverHttp\r\n\r\n");
                } else if (effectiveSendingFormat != JsonRpcOverHttp) {
                    socket->appendPendingSendData("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                  "Connection: upgrade\r\nSec-WebSocket-Accept: " +
                                                  webSocketAcceptKey + "\r\n");
                    socket->appendPendingSendData(effectiveSendingFormat == WebSocketTarvoU64Json
                                                      ? "Sec-WebSocket-Protocol: TarvoU64Json\r\n\r\n"
                                                      : "Sec-WebSocket-Protocol: TarvoJson\r\n\r\n");
                }
                flushSendData();
                setState(connected);
            }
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
    const TarvoErrorCode rc = parseHeader(errorMessage);
    if (rc != E_ok) {
        (void)socket->close();
        state = disconnected;
        return rc;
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
    if (tag == 0xE0) {
        if (!socket || !socket->isConnected()) {
            TarvoReceivedRequest request(message);
            const uint64_t* response = request.errorResponse(
                E_not_connected, "Tarvo TCP client/server is not connected to a server/client.", "");
            if (sink)
                sink->deliverLocalMessage(response);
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
    if (tag == 0xE0) {
        std::lock_guard<std::mutex> lock(inFlightLock);
        inFlightRequestIds.push_back(message[1]);
    }
    const std::string_view binary(reinterpret_cast<const char*>(message), count * 8);
    switch (format) {
    case TarvoU64Json: {
        const uint32_t n = static_cast<uint32_t>(binary.size());
        char length[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
        std::string out;
        out.reserve(binary.size() + 18);
        out.append(kU64Prefix).append(length, 4).append(binary).push_back('\n');
        socket->appendPendingSendData(out);
        break;
    }
    case TarvoJson:
        socket->appendPendingSendData(std::string(kJsonPrefix) + std::to_string(json.size()) + ":" + json + "\n");
        break;
    case JsonRpcOverHttp:
        if ((message[0] >> 57) == (0xE0ull >> 1))
            socket->appendPendingSendData("POST / HTTP/1.1\r\nAccept: application/json-rpc\r\nContent-Type: "
                                          "application/json-rpc\r\nContent-Length: " +
                                          std::to_string(json.size()) + "\r\n\r\n" + json);
        else
            socket->appendPendingSendData("HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " +
                                          std::to_string(json.size()) + "\r\n\r\n" + json);
        break;
    case WebSocketTarvoU64Json:
    case WebSocketTarvoJson: {
        WebSocketFrame frame;
        if (format == WebSocketTarvoU64Json)
            frame.init(std::string(binary), 2);
        else
            frame.init(json, 1);
        socket->appendPendingSendData(encodeWebSocketFrame(frame));
        break;
    }
    default:
        return;
    }
    flushSendData();
}

void TarvoRpcAdapterTcp::flushSendData()
{
    if (!socket->isConnected()) {
        if (socket->verbosity >= 3 && socket->logger)
            tarvo_log_info(*socket->logger, "TarvoTcpSocket::sendPendingData(): E_not_connected\n");
        return;
    }
    const uint64_t pending = socket->sendPendingData();
    if (!socket->isConnected())
        return;
    if (socketSet && pending != 0)
        socketSet->stopWaitForEvent();
    if (pending > sendBufferLimit) {
        if (verbose >= 1 && logger)
            tarvo_log_info(*logger, "TarvoRpcAdapterTcp: pendingSendDataSize (%llu) exceeds limit %llu, throttling\n",
                           static_cast<unsigned long long>(pending), static_cast<unsigned long long>(sendBufferLimit));
        while (socket->pendingSendDataSize() > sendBufferLimit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (socket->sendReceive() != E_ok || !socket->isConnected())
                break;
        }
    }
}

void TarvoRpcAdapterTcp::closeWebSocket(uint16_t statusCode, const std::string& reason)
{
    WebSocketFrame frame;
    std::string payload;
    payload.push_back(static_cast<char>(statusCode >> 8));
    payload.push_back(static_cast<char>(statusCode & 0xFF));
    frame.init(payload + reason, 8);
    socket->appendPendingSendData(encodeWebSocketFrame(frame));
    drainAndClose();
}

// ---- Receiving

void TarvoRpcAdapterTcp::deliverBytesAsWords(std::string_view payload)
{
    if (payload.size() % 8 != 0 || payload.empty()) {
        if (logger)
            tarvo_log_error(*logger, "%sIgnoring message of %llu bytes: not a whole number of words.\n", kFramingPrefix,
                            static_cast<unsigned long long>(payload.size()));
        return;
    }
    std::vector<uint64_t> words(payload.size() / 8);
    std::memcpy(words.data(), payload.data(), payload.size());
    if ((words[0] >> 60) != 0xE || (words[0] & kLow48) != words.size() || words.size() < 2) {
        if (logger)
            tarvo_log_error(*logger, "TarvoRpcAdapterTcp::handleIncomingMessage(): Ignoring malformatted message.\n");
        return;
    }
    if (words[0] >> 56 == 0xE2) {
        // Only an answer to a request sent over this connection is passed on.
        bool inFlight = false;
        {
            std::lock_guard<std::mutex> lock(inFlightLock);
            for (auto it = inFlightRequestIds.begin(); it != inFlightRequestIds.end(); ++it)
                if (*it == words[1]) {
                    inFlightRequestIds.erase(it);
                    inFlight = true;
                    break;
                }
        }
        if (!inFlight) {
            if (logger)
                tarvo_log_error(*logger,
                                "TarvoRpcAdapterTcp::handleIncomingMessage(): Ignoring response to request 0x%llx, "
                                "which is not in flight on this connection.\n",
                                static_cast<unsigned long long>(words[1]));
            return;
        }
    }
    if (sink)
        sink->handleIncomingMessage(*this, words.data(), words.size());
}

void TarvoRpcAdapterTcp::cancelInFlightRequests()
{
    std::lock_guard<std::mutex> lock(inFlightLock);
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::cancelInFlightRequests(): in_flight_requests.size() = %d\n",
                       static_cast<int>(inFlightRequestIds.size()));
    for (const uint64_t id : inFlightRequestIds) {
        const uint64_t caller = id >> 32;
        TarvoU64JsonWriter w;
        w.putWord(0xE220000000000000ull);
        w.putWord(id);
        w.putWord(caller);
        w.putWord(static_cast<uint64_t>(static_cast<int64_t>(E_not_connected)));
        w.putString("Connection lost while waiting for a response (requestId=" + tarvo_format_uint(id, 0, true, true) +
                    ", callerInstId=" + std::to_string(caller) + ")");
        w.begin[0] |= w.size();
        if (sink)
            sink->deliverLocalMessage(w.begin);
    }
    inFlightRequestIds.clear();
}

void TarvoRpcAdapterTcp::sendHttpAnswer(const std::string& answer)
{
    socket->appendPendingSendData(answer);
    flushSendData();
}

void TarvoRpcAdapterTcp::deliverJson(std::string_view text, bool answerHttp)
{
    TarvoU64JsonWriter words;
    try {
        tarvo_json_parse(std::string(text), words);
    } catch (const TarvoErrorException& e) {
        if (logger)
            tarvo_log_error(*logger, "%sTarvoJson: Error while parsing JSON:\n%s\n", kFramingPrefix,
                            e.toString().c_str());
        if (answerHttp) {
            const std::string body =
                "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}";
            sendHttpAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
        }
        return;
    }
    const uint64_t n = words.size();
    const uint32_t tag = n ? static_cast<uint32_t>(words.begin[0] >> 56) : 0;
    if (answerHttp && tag != 0xE0) {
        // Only a request gets a JSON-RPC answer; the client must not wait for one.
        if (tag == 0xE1 || tag == 0xE2) {
            sendHttpAnswer("HTTP/1.1 204 No Content\r\n\r\n");
        } else {
            const std::string body =
                "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Invalid Request\"}}";
            sendHttpAnswer("HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
            return;
        }
    }
    if (n == 0)
        return;
    deliverBytesAsWords(std::string_view(reinterpret_cast<const char*>(words.begin), n * 8));
}

uint64_t TarvoRpcAdapterTcp::skipGarbage(std::string_view data, std::initializer_list<std::string_view> markers)
{
    size_t first = std::string_view::npos;
    size_t keep = 0;
    for (std::string_view m : markers) {
        first = std::min(first, data.find(m, 1));
        keep = std::max(keep, m.size() - 1);
    }
    const uint64_t skip = first != std::string_view::npos ? first : (data.size() > keep ? data.size() - keep : 0);
    if (skip != 0 && logger)
        tarvo_log_error(*logger, "%sSkipping %d bytes of received garbage. Re-syncing.\n", kFramingPrefix,
                        static_cast<int>(skip));
    return skip;
}

namespace {

// What one pass found, copied out of the receive buffer.
struct Cut {
    enum Kind { none, words, json, jsonHttp, httpAnswer, webSocket } kind = none;
    uint64_t consume = 0;
    std::string payload;
    std::string answer; // an HTTP answer that ends the connection
    std::unique_ptr<WebSocketFrame> frames;
};

} // namespace

void TarvoRpcAdapterTcp::handleIncomingMessages()
{
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handleIncomingMessages(): enter\n");
    const uint32_t format = effectiveSendingFormat;
    while (socket->isConnected() && state == connected) {
        Cut cut;
        {
            std::lock_guard<std::mutex> lock(socket->receiveLock);
            std::string& buffer = socket->receiveBuffer;
            if (buffer.size() == socket->receiveStart)
                break;
            if (format == WebSocketTarvoU64Json || format == WebSocketTarvoJson) {
                // Parsed where it lies in the receive buffer.
                const std::string_view data = std::string_view(buffer).substr(socket->receiveStart);
                uint64_t consumed = 0;
                try {
                    cut.frames = parseWebSocketFrameSet(data, consumed, kTarvoMaxMessageBytes);
                } catch (const TarvoErrorException& e) {
                    cut.kind = Cut::webSocket;
                    cut.answer = e.getMessage();
                }
                if (cut.frames) {
                    cut.kind = Cut::webSocket;
                    cut.consume = consumed;
                } else if (cut.answer.empty()) {
                    if (logger)
                        tarvo_log_info(*logger, "%sWaiting for full WebSockets frame (set).\n", kFramingPrefix);
                    break;
                }
            } else {
                const std::string_view data = std::string_view(buffer).substr(socket->receiveStart);
                if (verbose >= 3 && logger)
                    tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handleIncomingMessages(): data='%s'\n",
                                   jsonQuote(std::string(data.substr(0, 256)), false).c_str());
                cut.consume = format == JsonRpcOverHttp ? cutHttpMessage(data) : cutRawMessage(data);
                if (cut.consume == 0)
                    break;
                // The cut functions leave the message's place in scratch members.
                cut.kind = static_cast<Cut::Kind>(pendingKind);
                if (cut.kind != Cut::none)
                    cut.payload.assign(data.substr(pendingOffset, pendingLength));
                cut.answer = std::move(pendingAnswer);
                pendingKind = 0;
                pendingAnswer.clear();
            }
            if (cut.consume)
                socket->consumeReceivedDataLocked(cut.consume);
        }
        switch (cut.kind) {
        case Cut::none:
            break;
        case Cut::words:
            deliverBytesAsWords(cut.payload);
            break;
        case Cut::json:
        case Cut::jsonHttp:
            deliverJson(cut.payload, cut.kind == Cut::jsonHttp && role == server);
            break;
        case Cut::httpAnswer:
            rejectHandshake(cut.answer);
            break;
        case Cut::webSocket:
            if (!cut.frames) {
                if (logger)
                    tarvo_log_error(*logger, "%s%s\n", kFramingPrefix, cut.answer.c_str());
                closeWebSocket(1009, "Message too big");
                break;
            }
            handleWebSocketFrames(*cut.frames);
            break;
        }
    }
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::handleIncomingMessages(): leave\n");
}

void TarvoRpcAdapterTcp::handleWebSocketFrames(const WebSocketFrame& first)
{
    uint32_t type = 0; // none
    std::string message;
    for (const WebSocketFrame* f = &first; f && socket->isConnected(); f = f->next) {
        switch (f->opcode) {
        case 8:
            closeWebSocket(1000, "Client close requested");
            return;
        case 0:
            if (type == 0) {
                if (logger)
                    tarvo_log_error(*logger, "%sReceived continuation frame without text/binary frame.\n",
                                    kFramingPrefix);
                closeWebSocket(1002, "Unexpected continuation frame");
                return;
            }
            message += f->payload;
            break;
        case 1:
        case 2:
            if (type != 0) {
                if (logger)
                    tarvo_log_error(*logger, "%sReceived combination of text and binary data from WebSockets socket.\n",
                                    kFramingPrefix);
                closeWebSocket(1002, "Mixed binary/text data");
                return;
            }
            type = f->opcode;
            message += f->payload;
            break;
        case 9: {
            // RFC 6455 5.5.3: the pong carries the ping's payload.
            WebSocketFrame pong;
            pong.init(f->payload, 10);
            socket->appendPendingSendData(encodeWebSocketFrame(pong));
            flushSendData();
            break;
        }
        case 10:
            break;
        default:
            if (logger)
                tarvo_log_error(*logger, "%sReceived unexpected WebSockets frame type %u.\n", kFramingPrefix,
                                static_cast<unsigned>(f->opcode));
            closeWebSocket(1002, "Unexpected frame type");
            return;
        }
    }
    if (type == 1)
        deliverJson(message, false);
    else if (type == 2)
        deliverBytesAsWords(message);
}

uint64_t TarvoRpcAdapterTcp::cutRawMessage(std::string_view data)
{
    if (data.substr(0, kJsonPrefix.size()) == kJsonPrefix) {
        const std::string_view rest = data.substr(kJsonPrefix.size());
        size_t i = 0;
        while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r')))
            ++i;
        bool negative = false;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
            negative = rest[i++] == '-';
        const size_t digitsStart = i;
        uint64_t n = 0;
        bool tooLarge = negative;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
            n = n * 10 + static_cast<uint64_t>(rest[i++] - '0');
            if (n > kTarvoMaxMessageBytes)
                tooLarge = true;
            if (i - digitsStart > 20)
                break;
        }
        if (i == rest.size() && i - digitsStart <= 20)
            return 0; // the length is still arriving
        if (i == digitsStart || rest[i] != ':') {
            if (logger)
                tarvo_log_error(*logger, "%sParse error in parsing length of TarvoJson message.\n", kFramingPrefix);
            return kJsonPrefix.size();
        }
        if (tooLarge) {
            if (logger)
                tarvo_log_error(*logger, "%sReceived message of with implausible size (%llu). Ignoring.\n",
                                kFramingPrefix, static_cast<unsigned long long>(negative ? uint64_t{0} - n : n));
            return kJsonPrefix.size();
        }
        const uint64_t start = kJsonPrefix.size() + i + 1;
        const uint64_t total = start + n + 1;
        if (data.size() < total)
            return 0;
        if (data[total - 1] != '\n') {
            if (logger)
                tarvo_log_error(*logger, "%sTarvoJson: Missing trailing LF after message.\n", kFramingPrefix);
            return total;
        }
        setPending(Cut::json, start, n);
        return total;
    }
    if (data.substr(0, kU64Prefix.size()) == kU64Prefix) {
        if (data.size() < kU64Prefix.size() + 4)
            return 0;
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + kU64Prefix.size());
        const uint64_t n = uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
        if (n > kTarvoMaxMessageBytes) {
            if (logger)
                tarvo_log_error(*logger, "%sReceived message of with implausible size (%llu). Ignoring.\n",
                                kFramingPrefix, static_cast<unsigned long long>(n));
            return kJsonPrefix.size();
        }
        const uint64_t total = kU64Prefix.size() + 4 + n + 1;
        if (data.size() < total)
            return 0;
        if (data[total - 1] != '\n') {
            if (logger)
                tarvo_log_error(*logger, "%sTarvoU64Json: Missing trailing LF after message.\n", kFramingPrefix);
            return total;
        }
        setPending(Cut::words, kU64Prefix.size() + 4, n);
        return total;
    }
    if (isProperPrefixOf(data, kJsonPrefix) || isProperPrefixOf(data, kU64Prefix))
        return 0;
    // "TarvoCbor:" has no decoder: it is skipped like any other garbage.
    return skipGarbage(data, {"Tarvo"});
}

uint64_t TarvoRpcAdapterTcp::cutHttpMessage(std::string_view data)
{
    const bool isPost = data.substr(0, 5) == "POST ";
    if (!isPost && data.substr(0, 9) != "HTTP/1.1 ") {
        if (isProperPrefixOf(data, "POST ") || isProperPrefixOf(data, "HTTP/1.1 "))
            return 0;
        return skipGarbage(data, {"POST ", "HTTP/1.1 "});
    }
    const size_t end = data.find(kHeaderEnd);
    if (end == std::string_view::npos) {
        if (data.size() <= kTarvoMaxHandshakeBytes)
            return 0;
        if (logger)
            tarvo_log_error(*logger, "%sParse error in parsing HTTP header.\n", kFramingPrefix);
        return 5;
    }
    const std::vector<std::string> lines = headerLines(data.substr(0, end));
    const std::vector<std::string> tokens = lines.empty() ? std::vector<std::string>() : startLineTokens(lines[0]);
    if (tokens.size() < 3) {
        if (logger)
            tarvo_log_error(*logger, "%sParse error in parsing HTTP header.\n", kFramingPrefix);
        return 5;
    }
    uint64_t n = 0;
    std::string lengthText;
    if (headerValue(lines, "Content-Length", lengthText)) {
        lengthText = trimmed(std::string_view(lengthText).substr(0, lengthText.find(',')));
        bool tooLarge = false;
        for (char c : lengthText) {
            if (c < '0' || c > '9') {
                n = 0;
                break;
            }
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > kTarvoMaxMessageBytes) {
                tooLarge = true;
                break;
            }
        }
        if (tooLarge) {
            if (logger)
                tarvo_log_error(*logger, "%sReceived message of with implausible size (%s). Ignoring.\n",
                                kFramingPrefix, lengthText.c_str());
            return 5;
        }
    }
    const uint64_t total = end + kHeaderEnd.size() + n;
    if (data.size() < total) {
        if (logger)
            tarvo_log_info(*logger, "%sWaiting for full content.\n", kFramingPrefix);
        return 0;
    }
    if (isPost && role == server) {
        std::string origin, type;
        if (headerValue(lines, "Origin", origin) && !isLoopbackOrigin(origin)) {
            pendingKind = Cut::httpAnswer;
            pendingAnswer = "HTTP/1.1 403 Forbidden\r\n\r\n";
            return total;
        }
        headerValue(lines, "Content-Type", type);
        type = tarvo_string_toLower(tarvo_string_trim(type.substr(0, type.find(';'))));
        if (type != "application/json" && type != "application/json-rpc") {
            pendingKind = Cut::httpAnswer;
            pendingAnswer = "HTTP/1.1 415 Unsupported Media Type\r\n\r\n";
            return total;
        }
    }
    if (!isPost && tokens[1] != "200") {
        if (logger)
            tarvo_log_error(*logger, "%sReceive HTTP error code %s\nMessage: %s", kFramingPrefix,
                            lines[0].substr(9).c_str(), std::string(data.substr(end + 4, n)).c_str());
        return total;
    }
    setPending(isPost ? Cut::jsonHttp : Cut::json, end + kHeaderEnd.size(), n);
    return total;
}

void TarvoRpcAdapterTcp::setPending(int kind, uint64_t offset, uint64_t length)
{
    pendingKind = kind;
    pendingOffset = offset;
    pendingLength = length;
}

void TarvoRpcAdapterTcp::processEventsServer()
{
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::processEventsServer(): enter (state=%d)\n",
                       static_cast<int>(state));
    if (state == handshaking) {
        if (socket->sendReceive() == E_ok)
            tryToEstablishConnectionFromServerSide();
        else if (socket->isConnected())
            (void)socket->close();
        if (state == handshaking && handshakeTimeLeftMs() == 0)
            rejectHandshake("TarvoRpc/1.0 408 Request Timeout (incomplete header)\r\n\r\n");
        if (state == connected)
            handleIncomingMessages();
    } else if (state == connected) {
        const TarvoErrorCode rc = socket->sendReceive();
        if (rc == E_ok) {
            handleIncomingMessages();
        } else if (rc != E_timeout) {
            if (socket->isConnected())
                (void)socket->close();
            state = disconnected;
        }
    }
    if (!socket->isConnected())
        state = disconnected;
    if (state == disconnected)
        cancelInFlightRequests();
    if (verbose >= 2 && logger)
        tarvo_log_info(*logger, "TarvoRpcAdapterTcp::processEventsServer(): leave (state=%d)\n",
                       static_cast<int>(state));
}

} // namespace tarvo::impl
