// The Tarvo TCP wire, read without a socket: the opening handshake that
// picks a wire format, and the cutting of received bytes into messages in
// that format. Callers hand in bytes and get back what to deliver, what to
// answer and what to log; the socket shell (TarvoRpcAdapterTcp) does the rest.
//
// What a peer may rely on, and why:
// - A pong echoes the ping's payload, and a close frame carries a 2-byte
//   status code before its text (RFC 6455 5.5); standard WebSocket clients
//   drop the connection otherwise.
// - Valid UTF-8 passes through string escaping unchanged; escaping each byte
//   as \u00XX would turn every non-ASCII character into two for any JSON
//   client.
// - An unparsable HTTP body is answered with a JSON-RPC error, and an HTTP
//   notification or response with 204 when it was passed on, 403 or 400
//   with the reason when it was refused, so an HTTP client never hangs and
//   a refusal is not reported as success.
// - A message is at most kTarvoMaxMessageBytes in any form, and HTTP
//   headers after the handshake are held to the handshake's limit: a
//   message buffered whole before anything is checked would let a few
//   announced gigabytes be held and copied.
// - A header, with its blank line, must lie within the first
//   kTarvoMaxHandshakeBytes bytes, however the bytes arrive: the handshake
//   answers 400 past it, a server's later HTTP request 431 before it closes
//   (a header that long cannot be skipped reliably, and dropping its bytes
//   without a word left an HTTP client waiting for ever). Only that window
//   is searched, and each of its bytes once.
// - A request whose method name is unreadable but whose id is readable, or
//   whose id is no whole number (a string), is answered with
//   E_malformatted_request and that id (JSON-RPC 2.0 practice) instead of
//   being dropped, so its caller does not wait forever.
// - A handshake that is not complete after 10 s is answered with 408, and
//   handshake headers are limited to kTarvoMaxHandshakeBytes.
// - Browser pages reach loopback ports too: an HTTP request with a foreign
//   Origin is refused with 403, and a POST whose body is not JSON with 415
//   (a page can send JSON only after the browser asked for permission).
// - HTTP header names match in any case (RFC 7230 3.2): an exact match would
//   take a "content-length:" line as no length, and then skip the body as
//   garbage, which every HTTP library that writes lower case would hit.
// - Control frames (ping, pong, close) may come between the frames of a
//   fragmented WebSocket message (RFC 6455 5.4): ending at FIN would end the
//   message at the ping (it has FIN set) and then close the connection on
//   the continuation that follows.
// - A buffer is examined whatever its size: waiting for 20 bytes, an
//   18-byte HTTP request or a short WebSocket ping alone would never
//   be answered.
// - An implausible TarvoU64Json length drops the 13 bytes of its own prefix
//   (not the 10 of "TarvoJson:"), so the re-synchronisation
//   does not begin inside the prefix it has just rejected.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::impl {

// Wire formats; the number is also the bit in formatsSupportedByPeer.
enum TarvoRpcFormat : uint32_t {
    TarvoU64Json = 0,
    TarvoCbor = 1,
    TarvoJson = 2,
    JsonRpcOverHttp = 3,
    WebSocketTarvoU64Json = 4,
    WebSocketTarvoJson = 5,
};

inline bool isWebSocketFormat(uint32_t format)
{
    return format == WebSocketTarvoU64Json || format == WebSocketTarvoJson;
}

// Largest message accepted from a peer in any form, and largest handshake
// header; beyond them the bytes are refused, never buffered or allocated.
inline constexpr uint64_t kTarvoMaxMessageBytes = uint64_t{256} << 20;
inline constexpr uint64_t kTarvoMaxHandshakeBytes = 16384;
// Most frames one WebSocket message may have; frame headers count towards
// kTarvoMaxMessageBytes too.
inline constexpr uint64_t kTarvoMaxWebSocketFrames = 65536;
// A peer that has not completed its opening request by then is dropped.
inline constexpr int32_t kTarvoHandshakeTimeoutMs = 10000;
// How long a refused or closing connection's last output may take to leave.
inline constexpr int32_t kTarvoCloseLingerMs = 1000;

// The RFC 6455 (4.2.2) Sec-WebSocket-Accept value for key; empty when SHA-1
// is not available.
PYX_EXPORT std::string computeWebSocketAcceptKey(const std::string& key);
// True for an Origin header value naming a loopback host (localhost,
// 127.0.0.0/8, [::1]) over http or https.
PYX_EXPORT bool isLoopbackOrigin(const std::string& origin);

// The one rule for HTTP requests a server accepts (see the top of this
// file): empty when the request with this header (start line first, without
// the blank line) and this method is accepted, else the HTTP answer that
// refuses it.
PYX_EXPORT std::string tarvoHttpRefusal(std::string_view header, std::string_view method);

// One line for the owner's log; text ends with a newline where it should.
struct TarvoFramingLog {
    enum Level { info, warning, error } level = info;
    std::string text;
};

// The bit set of the formats a peer offers in the header lines of its
// opening request or answer (header: the text before the blank line; the
// start line's first token given apart); a server's WebSocket upgrade also
// gives the accept value for its answer. A peer asking for WebSocket while
// SHA-1 is unavailable offers nothing (logged).
PYX_EXPORT uint64_t tarvoOfferedFormats(std::string_view header, const std::string& firstToken, bool isServer,
                                        std::string& acceptKey, std::vector<TarvoFramingLog>& logs);

// What the opening request (server) or the server's answer (client) says.
struct PYX_EXPORT TarvoHandshake {
    // startLineRead: only between the two steps below.
    enum Status { needMore, accepted, rejected, startLineRead } status = needMore;
    // Bytes to drop from the front; a server keeps an accepted POST header,
    // which the HTTP framing reads again as the first message.
    uint64_t consume = 0;
    uint32_t format = TarvoU64Json;
    uint64_t formatsSupportedByPeer = 0;
    // Server: what to send (the greeting, or the refusal before closing).
    // Client: the received header when rejected.
    std::string answer;
    // The header text, for verbose logging.
    std::string header;
    // A server's Sec-WebSocket-Accept value for a WebSocket upgrade.
    std::string acceptKey;
    // The start line's first token (the method, or the answer's version).
    std::string firstToken;
    std::vector<TarvoFramingLog> logs;
};

// data holds every byte received since the connection opened. A server
// prefers preferredFormat when the peer offers it. The three steps below in
// one: the header and its start line, the formats its lines offer
// (tarvoOfferedFormats), the choice.
PYX_EXPORT TarvoHandshake parseTarvoHandshake(std::string_view data, bool isServer,
                                              uint32_t preferredFormat = TarvoU64Json);
// The header and its start line: decided (needMore or rejected), or
// startLineRead, when the formats are to be evaluated and chosen next.
PYX_EXPORT TarvoHandshake readTarvoHandshakeHeader(std::string_view data, bool isServer);
// The format chosen from formats, the preferred one when offered, else the
// lowest, and the server's greeting (with h.acceptKey for a WebSocket); the
// 501 refusal when formats is empty.
PYX_EXPORT void chooseTarvoFormat(TarvoHandshake& h, uint64_t formats, bool isServer, uint32_t preferredFormat);

// One result of cutting: a message, an answer, or a protocol error.
struct PYX_EXPORT TarvoCut {
    enum Kind {
        needMore, // nothing complete yet; consume is 0
        dropped, // bytes skipped or a broken message dropped (logged)
        control, // WebSocket control frames only: send the pongs
        words, // payload: a binary message
        json, // payload: JSON text
        jsonHttp, // payload: JSON text of an HTTP request, to be answered over HTTP
        refuse, // payload: the HTTP answer refusing a request, which was consumed whole
        refuseAndClose, // payload: the HTTP answer to send before closing; the rest is dropped
        webSocketClose, // closeCode and payload (reason): send a close frame, then close
    } kind = needMore;
    uint64_t consume = 0;
    std::string payload;
    uint16_t closeCode = 0;
    // The pong frames answering the WebSocket pings met on the way (each
    // with its ping's payload), to be sent before anything else of this cut.
    std::string pongFrames;
    std::vector<TarvoFramingLog> logs;
};

// Cuts messages in one wire format. Each call reads the front of data, which
// must start where the bytes consumed by the previous cut ended.
class PYX_EXPORT TarvoFramingParser {
public:
    // A server answers HTTP requests and applies tarvoHttpRefusal.
    TarvoFramingParser(uint32_t format, bool isServer) : format(format), isServer(isServer) {}

    TarvoCut next(std::string_view data);

    uint32_t getFormat() const { return format; }

private:
    TarvoCut nextRaw(std::string_view data);
    TarvoCut nextHttp(std::string_view data);
    TarvoCut nextWebSocket(std::string_view data);

    uint32_t format;
    bool isServer;
    // The incomplete WebSocket message at the front, scanned so far.
    WebSocketScan scan;
    // HTTP: the bytes at the front known to begin no header end.
    uint64_t headerSearched = 0;
};

} // namespace tarvo::impl
