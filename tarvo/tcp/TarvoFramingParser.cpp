// Every length read from the peer is compared with a limit before it is
// added to a position, and nothing is allocated before the bytes it stands
// for have arrived.
#include "tarvo/tcp/TarvoFramingParser.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace tarvo::impl {

using namespace tarvo::r0main;

namespace {

constexpr std::string_view kU64Prefix = "TarvoU64Json:";
constexpr std::string_view kJsonPrefix = "TarvoJson:";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

constexpr std::string_view kTrimmed = " \t\n\r\v";

std::string_view trimmed(std::string_view s)
{
    const size_t first = s.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kTrimmed) - first + 1);
}

// Calls f on each piece of text split at separator, trimmed, in order,
// until f returns false; an empty text has no pieces. Pieces are views into
// the text: a header of many short lines or names costs no allocation each.
template <class F>
void forEachPiece(std::string_view text, char separator, F&& f)
{
    if (text.empty())
        return;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        if (!f(trimmed(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))))
            return;
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

// The header lines after the start line.
template <class F>
void forEachHeaderLine(std::string_view header, F&& f)
{
    bool first = true;
    forEachPiece(header, '\n', [&](std::string_view line) {
        if (first) {
            first = false;
            return true;
        }
        return f(line);
    });
}

std::string_view startLine(std::string_view header)
{
    std::string_view line;
    forEachPiece(header, '\n', [&](std::string_view l) {
        line = l;
        return false;
    });
    return line;
}

std::vector<std::string> startLineTokens(std::string_view line)
{
    std::vector<std::string> tokens;
    tarvo_string_split(tokens, std::string(line), ' ', 2, true, false);
    return tokens;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool isHeader(std::string_view line, std::string_view name)
{
    return line.size() > name.size() && line[name.size()] == ':' && equalsNoCase(line.substr(0, name.size()), name);
}

// The trimmed value of the first "name:" line after the start line (name in
// any case, RFC 7230 3.2, Content-Length included; see the header), or
// false.
bool headerValue(std::string_view header, std::string_view name, std::string& value)
{
    bool found = false;
    forEachHeaderLine(header, [&](std::string_view line) {
        if (!isHeader(line, name))
            return true;
        value.assign(trimmed(line.substr(name.size() + 1)));
        found = true;
        return false;
    });
    return found;
}

// Where the blank line that ends the header at the front of data begins,
// when the header and its blank line lie within the first
// kTarvoMaxHandshakeBytes bytes, else npos: past them it is too large once
// that many bytes are here, however they came. searched holds how many bytes
// at the front are known to begin no header end, and is brought up to date,
// so each byte of the window is searched once whatever the reads.
size_t boundedHeaderEnd(std::string_view data, uint64_t& searched)
{
    const std::string_view window = data.substr(0, kTarvoMaxHandshakeBytes);
    const size_t end = window.find(kHeaderEnd, std::min<uint64_t>(searched, window.size()));
    if (end == std::string_view::npos)
        searched = window.size() >= kHeaderEnd.size() ? window.size() - kHeaderEnd.size() + 1 : 0;
    return end;
}

bool isProperPrefixOf(std::string_view data, std::string_view prefix)
{
    return data.size() < prefix.size() && prefix.substr(0, data.size()) == data;
}

void logError(TarvoCut& cut, std::string text) { cut.logs.push_back({TarvoFramingLog::error, std::move(text)}); }

TarvoCut dropped(uint64_t consume)
{
    TarvoCut cut;
    cut.kind = TarvoCut::dropped;
    cut.consume = consume;
    return cut;
}

TarvoCut message(TarvoCut::Kind kind, uint64_t consume, std::string_view payload)
{
    TarvoCut cut;
    cut.kind = kind;
    cut.consume = consume;
    cut.payload.assign(payload);
    return cut;
}

TarvoCut implausibleSize(uint64_t consume, const std::string& size)
{
    TarvoCut cut = dropped(consume);
    logError(cut, "Received message of with implausible size (" + size + "). Ignoring.\n");
    return cut;
}

// Up to the first marker after the front, keeping a tail that may start one.
TarvoCut skipGarbage(std::string_view data, std::initializer_list<std::string_view> markers)
{
    // Each marker is looked for only before the nearest one found so far: a
    // marker that never comes would otherwise cost the whole buffer at every
    // skip, and a buffer of many short skips its size squared.
    size_t first = std::string_view::npos;
    size_t keep = 0;
    for (std::string_view m : markers) {
        const std::string_view window =
            first == std::string_view::npos ? data : data.substr(0, std::min(data.size(), first + m.size() - 1));
        first = std::min(first, window.find(m, 1));
        keep = std::max(keep, m.size() - 1);
    }
    const uint64_t skip = first != std::string_view::npos ? first : (data.size() > keep ? data.size() - keep : 0);
    if (skip == 0)
        return TarvoCut();
    TarvoCut cut = dropped(skip);
    logError(cut, "Skipping " + std::to_string(skip) + " bytes of received garbage. Re-syncing.\n");
    return cut;
}

TarvoCut webSocketClose(uint64_t consume, uint16_t code, std::string reason, std::string pongs)
{
    TarvoCut cut;
    cut.kind = TarvoCut::webSocketClose;
    cut.consume = consume;
    cut.closeCode = code;
    cut.payload = std::move(reason);
    cut.pongFrames = std::move(pongs);
    return cut;
}

} // namespace

// The formats a peer offers in the header lines of its request or answer.
uint64_t tarvoOfferedFormats(std::string_view header, const std::string& firstToken, bool isServer,
                             std::string& acceptKey, std::vector<TarvoFramingLog>& logs)
{
    uint64_t formats = 0;
    if (firstToken == "CONNECT" || firstToken == "TarvoRpc/1.0") {
        forEachHeaderLine(header, [&](std::string_view line) {
            if (line.substr(0, 18) != "Supported-Formats:")
                return true;
            forEachPiece(line.substr(18), ',', [&](std::string_view n) {
                if (n == "TarvoU64Json" || n == "TarvoCbor")
                    formats |= 1u << TarvoU64Json;
                else if (n == "TarvoJson")
                    formats |= 1u << TarvoJson;
                else if (n == "JsonRpcOverHttp")
                    formats |= 1u << JsonRpcOverHttp;
                return true;
            });
            return true;
        });
        return formats;
    }
    if (firstToken == "POST")
        return 1u << JsonRpcOverHttp;
    if (firstToken != "GET")
        return 0;
    bool isUpgrade = false;
    std::string key;
    forEachHeaderLine(header, [&](std::string_view line) {
        // The whole line, in any case: a second protocol after a comma is no upgrade.
        if (equalsNoCase(line, "Upgrade: websocket"))
            isUpgrade = true;
        // The last key line counts; the name and the blank after its colon in
        // any case, the rest of the line the key.
        for (std::string_view name :
             {std::string_view("Sec-WebSocket-Key: "), std::string_view("Sec-WebSocket-Accept: ")})
            if (line.size() >= name.size() && equalsNoCase(line.substr(0, name.size()), name))
                key.assign(trimmed(line.substr(name.size())));
        if (isHeader(line, "Sec-WebSocket-Protocol"))
            forEachPiece(line.substr(23), ',', [&](std::string_view n) {
                if (n == "TarvoU64Json")
                    formats |= 1u << WebSocketTarvoU64Json;
                else if (n == "TarvoJson")
                    formats |= 1u << WebSocketTarvoJson;
                return true;
            });
        return true;
    });
    if (!isUpgrade || key.empty())
        return 0;
    if (formats != 0) {
        if (!tarvo_loadSha1()) {
            logs.push_back(
                {TarvoFramingLog::warning, "WebSockets connection requested but SHA-1 algorithm is not available"});
            return 0;
        }
        if (isServer)
            acceptKey = computeWebSocketAcceptKey(key);
    }
    return formats;
}

namespace {

// The server's greeting for the chosen format.
std::string greeting(uint32_t format, const std::string& acceptKey)
{
    if (format == TarvoU64Json || format == TarvoJson)
        return "TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoU64Json, TarvoJson, JsonRpcOverHttp\r\n\r\n";
    if (format == JsonRpcOverHttp)
        return std::string();
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: " +
        acceptKey + "\r\n" +
        (format == WebSocketTarvoU64Json ? "Sec-WebSocket-Protocol: TarvoU64Json\r\n\r\n"
                                         : "Sec-WebSocket-Protocol: TarvoJson\r\n\r\n");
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

// Each refusal says its length: without one, an HTTP/1.1 client reads the
// answer until the connection closes, which on a connection that goes on
// (a later request) is never.
std::string tarvoHttpRefusal(std::string_view header, std::string_view method)
{
    std::string origin;
    if (headerValue(header, "Origin", origin) && !isLoopbackOrigin(origin))
        return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    if (method == "POST") {
        std::string type;
        headerValue(header, "Content-Type", type);
        type = tarvo_string_toLower(tarvo_string_trim(type.substr(0, type.find(';'))));
        if (type != "application/json" && type != "application/json-rpc")
            return "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n";
    }
    return std::string();
}

// ---- Handshake

TarvoHandshake readTarvoHandshakeHeader(std::string_view data, bool isServer)
{
    TarvoHandshake h;
    // A server holds the header to its bound whatever the reads (a long one
    // that came in one read was taken, one that came in two refused); a
    // client reads the answer of the server it chose.
    uint64_t searched = 0;
    const size_t end = isServer ? boundedHeaderEnd(data, searched) : data.find(kHeaderEnd);
    if (end == std::string_view::npos) {
        // Endless headers are refused instead of being buffered.
        if (isServer && data.size() >= kTarvoMaxHandshakeBytes) {
            h.status = TarvoHandshake::rejected;
            h.answer = "TarvoRpc/1.0 400 Bad Request (header too large)\r\n\r\n";
        }
        return h;
    }
    h.header.assign(data.substr(0, end));
    const uint64_t headerBytes = end + kHeaderEnd.size();
    h.consume = headerBytes;
    auto reject = [&](const std::string& answer) {
        h.status = TarvoHandshake::rejected;
        h.answer = isServer ? answer : h.header;
        return h;
    };
    if (h.header.empty())
        return reject("TarvoRpc/1.0 400 Bad Request (missing start-line)\r\n\r\n");
    const std::vector<std::string> tokens = startLineTokens(startLine(h.header));
    if (tokens.size() < 3)
        return reject("TarvoRpc/1.0 400 Bad Request (invalid start-line)\r\n\r\n");
    if (!isServer) {
        if (tokens[0] != "TarvoRpc/1.0" || tokens[1] != "200")
            return reject("");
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
            const std::string refusal = tarvoHttpRefusal(h.header, method);
            if (!refusal.empty())
                return reject(refusal);
        }
    }
    h.status = TarvoHandshake::startLineRead;
    h.firstToken = tokens[0];
    return h;
}

void chooseTarvoFormat(TarvoHandshake& h, uint64_t formats, bool isServer, uint32_t preferredFormat)
{
    h.formatsSupportedByPeer = formats;
    if (formats == 0) {
        h.status = TarvoHandshake::rejected;
        h.answer = isServer ? "TarvoRpc/1.0 501 Not implemented (server does not support any of the formats "
                              "supported by the client)\r\n\r\n"
                            : h.header;
        return;
    }
    h.format = preferredFormat < 64 && ((formats >> preferredFormat) & 1)
        ? preferredFormat
        : static_cast<uint32_t>(__builtin_ctzll(formats));
    h.status = TarvoHandshake::accepted;
    // The HTTP framing reads an accepted POST again as the first message.
    if (isServer && h.firstToken == "POST")
        h.consume = 0;
    if (isServer)
        h.answer = greeting(h.format, h.acceptKey);
}

TarvoHandshake parseTarvoHandshake(std::string_view data, bool isServer, uint32_t preferredFormat)
{
    TarvoHandshake h = readTarvoHandshakeHeader(data, isServer);
    if (h.status != TarvoHandshake::startLineRead)
        return h;
    const uint64_t formats = tarvoOfferedFormats(h.header, h.firstToken, isServer, h.acceptKey, h.logs);
    chooseTarvoFormat(h, formats, isServer, preferredFormat);
    return h;
}

// ---- Framing

TarvoCut TarvoFramingParser::next(std::string_view data)
{
    // No 20-byte minimum: a short complete message is cut at once.
    if (data.empty())
        return TarvoCut();
    if (isWebSocketFormat(format))
        return nextWebSocket(data);
    if (format == JsonRpcOverHttp) {
        TarvoCut cut = nextHttp(data);
        headerSearched = cut.consume < headerSearched ? headerSearched - cut.consume : 0;
        return cut;
    }
    return nextRaw(data);
}

TarvoCut TarvoFramingParser::nextRaw(std::string_view data)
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
        // The length is still arriving; past 20 digits the next byte decides
        // between the two errors, so the wait is one byte at most.
        if (i == rest.size())
            return TarvoCut();
        if (i == digitsStart || rest[i] != ':') {
            TarvoCut cut = dropped(kJsonPrefix.size());
            logError(cut, "Parse error in parsing length of TarvoJson message.\n");
            return cut;
        }
        if (tooLarge)
            return implausibleSize(kJsonPrefix.size(), negative ? "-" + std::to_string(n) : std::to_string(n));
        const uint64_t start = kJsonPrefix.size() + i + 1;
        const uint64_t total = start + n + 1;
        if (data.size() < total)
            return TarvoCut();
        if (data[total - 1] != '\n') {
            TarvoCut cut = dropped(total);
            logError(cut, "TarvoJson: Missing trailing LF after message.\n");
            return cut;
        }
        return message(TarvoCut::json, total, data.substr(start, n));
    }
    if (data.substr(0, kU64Prefix.size()) == kU64Prefix) {
        if (data.size() < kU64Prefix.size() + 4)
            return TarvoCut();
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + kU64Prefix.size());
        const uint64_t n = uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24;
        // Only the prefix is dropped: what follows is searched for the next message.
        if (n > kTarvoMaxMessageBytes)
            return implausibleSize(kU64Prefix.size(), std::to_string(n));
        const uint64_t total = kU64Prefix.size() + 4 + n + 1;
        if (data.size() < total)
            return TarvoCut();
        if (data[total - 1] != '\n') {
            TarvoCut cut = dropped(total);
            logError(cut, "TarvoU64Json: Missing trailing LF after message.\n");
            return cut;
        }
        return message(TarvoCut::words, total, data.substr(kU64Prefix.size() + 4, n));
    }
    if (isProperPrefixOf(data, kJsonPrefix) || isProperPrefixOf(data, kU64Prefix))
        return TarvoCut();
    // "TarvoCbor:" has no decoder: it is skipped like any other garbage.
    return skipGarbage(data, {"Tarvo"});
}

TarvoCut TarvoFramingParser::nextHttp(std::string_view data)
{
    const bool isPost = data.substr(0, 5) == "POST ";
    if (!isPost && data.substr(0, 9) != "HTTP/1.1 ") {
        if (isProperPrefixOf(data, "POST ") || isProperPrefixOf(data, "HTTP/1.1 "))
            return TarvoCut();
        return skipGarbage(data, {"POST ", "HTTP/1.1 "});
    }
    // The search goes on where the last one ended, within the header's
    // bound: searched from the start at every pass, a header that never ends
    // (or ends past the bound) cost the buffer's size at every 5 bytes
    // dropped, its size squared. The bound holds also when the end came in
    // the same read.
    const size_t end = boundedHeaderEnd(data, headerSearched);
    if (end == std::string_view::npos) {
        if (data.size() < kTarvoMaxHandshakeBytes)
            return TarvoCut();
        if (isServer) {
            // Its client waits for an answer: it gets one, and the
            // connection ends, since where the next request begins is lost.
            TarvoCut cut;
            cut.kind = TarvoCut::refuseAndClose;
            cut.consume = data.size();
            cut.payload = "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: "
                          "0\r\n\r\n";
            logError(cut,
                     "Parse error in parsing HTTP header: longer than " + std::to_string(kTarvoMaxHandshakeBytes) +
                         " bytes; answered 431, closing the connection.\n");
            return cut;
        }
        TarvoCut cut = dropped(5);
        logError(cut, "Parse error in parsing HTTP header.\n");
        return cut;
    }
    const std::string_view header = data.substr(0, end);
    const std::vector<std::string> tokens = startLineTokens(startLine(header));
    if (tokens.size() < 3) {
        TarvoCut cut = dropped(5);
        logError(cut, "Parse error in parsing HTTP header.\n");
        return cut;
    }
    uint64_t n = 0;
    std::string lengthText;
    if (headerValue(header, "Content-Length", lengthText)) {
        lengthText = tarvo_string_trim(lengthText.substr(0, lengthText.find(',')));
        for (char c : lengthText) {
            if (c < '0' || c > '9') {
                n = 0;
                break;
            }
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > kTarvoMaxMessageBytes)
                return implausibleSize(5, lengthText);
        }
    }
    const uint64_t total = end + kHeaderEnd.size() + n;
    if (data.size() < total) {
        TarvoCut cut;
        cut.logs.push_back({TarvoFramingLog::info, "Waiting for full content.\n"});
        return cut;
    }
    if (isPost && isServer) {
        std::string refusal = tarvoHttpRefusal(header, "POST");
        if (!refusal.empty()) {
            TarvoCut cut;
            cut.kind = TarvoCut::refuse;
            cut.consume = total;
            cut.payload = std::move(refusal);
            return cut;
        }
    }
    const std::string_view body = data.substr(end + kHeaderEnd.size(), n);
    if (!isPost && tokens[1] != "200") {
        TarvoCut cut = dropped(total);
        logError(cut, "Receive HTTP error code " + std::string(startLine(header).substr(9)) + "\nMessage: " +
                          std::string(body));
        return cut;
    }
    return message(isPost ? TarvoCut::jsonHttp : TarvoCut::json, total, body);
}

TarvoCut TarvoFramingParser::nextWebSocket(std::string_view data)
{
    // The scan looks past control frames for the end of a fragmented
    // message (RFC 6455 5.4), rather than end the set at any frame with
    // FIN set; see the header.
    try {
        scanWebSocketMessage(data, scan, kTarvoMaxMessageBytes, kTarvoMaxWebSocketFrames);
    } catch (const TarvoErrorException& e) {
        scan = WebSocketScan();
        TarvoCut cut = webSocketClose(0, 1009, "Message too big", {});
        logError(cut, e.getMessage() + "\n");
        return cut;
    }
    if (!scan.complete) {
        TarvoCut cut;
        cut.logs.push_back({TarvoFramingLog::info, "Waiting for full WebSockets frame (set).\n"});
        return cut;
    }
    const uint64_t consumed = scan.end;
    const uint64_t dataBytes = scan.dataBytes;
    scan = WebSocketScan();
    // The frames are read in place, one payload copy in all: a message of
    // many small frames costs no object per frame.
    std::string pongs;
    uint32_t type = WebSocketOpcode::continuation; // no data frame yet
    std::string text;
    text.reserve(dataBytes);
    for (uint64_t at = 0; at < consumed;) {
        WebSocketFrameView f;
        uint64_t used = 0;
        if (!readWebSocketFrameView(data.substr(at, consumed - at), f, used, UINT64_MAX))
            break;
        at += used;
        switch (f.opcode) {
        case WebSocketOpcode::close:
            return webSocketClose(consumed, 1000, "Client close requested", std::move(pongs));
        case WebSocketOpcode::continuation:
            if (type == WebSocketOpcode::continuation) {
                TarvoCut cut = webSocketClose(consumed, 1002, "Unexpected continuation frame", std::move(pongs));
                logError(cut, "Received continuation frame without text/binary frame.\n");
                return cut;
            }
            appendWebSocketPayload(text, f);
            break;
        case WebSocketOpcode::text:
        case WebSocketOpcode::binary:
            if (type != WebSocketOpcode::continuation) {
                TarvoCut cut = webSocketClose(consumed, 1002, "Mixed binary/text data", std::move(pongs));
                logError(cut, "Received combination of text and binary data from WebSockets socket.\n");
                return cut;
            }
            type = f.opcode;
            appendWebSocketPayload(text, f);
            break;
        case WebSocketOpcode::ping: {
            // RFC 6455 5.5.3: the pong carries the ping's payload.
            WebSocketFrame pong;
            appendWebSocketPayload(pong.payload, f);
            pong.opcode = WebSocketOpcode::pong;
            pongs += encodeWebSocketFrame(pong);
            break;
        }
        case WebSocketOpcode::pong:
            break;
        default: {
            TarvoCut cut = webSocketClose(consumed, 1002, "Unexpected frame type", std::move(pongs));
            logError(cut, "Received unexpected WebSockets frame type " + std::to_string(f.opcode) + ".\n");
            return cut;
        }
        }
    }
    TarvoCut cut;
    cut.kind = type == WebSocketOpcode::text ? TarvoCut::json
        : type == WebSocketOpcode::binary    ? TarvoCut::words
                                             : TarvoCut::control;
    cut.consume = consumed;
    cut.payload = std::move(text);
    cut.pongFrames = std::move(pongs);
    return cut;
}

} // namespace tarvo::impl
