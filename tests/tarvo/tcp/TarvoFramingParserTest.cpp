// The framing parser without a socket: what each cut consumes and yields.
#include "tarvo/tcp/TarvoFramingParser.h"

#include "tarvo/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace tarvo::impl;

namespace {

std::string le32(uint32_t n) { return std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)}; }

std::string ws(uint32_t opcode, const std::string& payload, bool fin = true)
{
    WebSocketFrame f;
    f.init(payload, opcode);
    f.fin = fin ? 1 : 0;
    f.masked = true;
    return encodeWebSocketFrame(f);
}

// Cuts until the parser waits, a refusal or a close.
std::vector<TarvoCut> cutAll(TarvoFramingParser& parser, std::string_view data)
{
    std::vector<TarvoCut> cuts;
    for (;;) {
        TarvoCut cut = parser.next(data);
        const bool last = cut.kind == TarvoCut::needMore || cut.kind == TarvoCut::refuse ||
            cut.kind == TarvoCut::refuseAndClose || cut.kind == TarvoCut::webSocketClose;
        data.remove_prefix(cut.consume);
        cuts.push_back(std::move(cut));
        if (last)
            return cuts;
    }
}

} // namespace

// An implausible length drops exactly the prefix that announced it, so the
// bytes behind it are searched for the next message.
TEST(TarvoFramingParser, ImplausibleLengthsDropTheirOwnPrefix)
{
    struct Case {
        std::string bytes;
        uint64_t consume;
    };
    const Case cases[] = {
        {"TarvoU64Json:" + le32(0xFFFFFFFF) + "rest", 13},
        {"TarvoU64Json:" + le32((256u << 20) + 1) + "rest", 13},
        {"TarvoJson:999999999999:rest", 10},
        {"TarvoJson:-5:rest", 10},
    };
    for (const Case& c : cases) {
        TarvoFramingParser parser(TarvoU64Json, true);
        const TarvoCut cut = parser.next(c.bytes);
        EXPECT_EQ(cut.kind, TarvoCut::dropped) << c.bytes;
        EXPECT_EQ(cut.consume, c.consume) << c.bytes;
        ASSERT_EQ(cut.logs.size(), 1u);
        EXPECT_NE(cut.logs[0].text.find("implausible size"), std::string::npos) << cut.logs[0].text;
    }
    // The message right behind the bad length is found.
    const std::string payload(16, 'w');
    TarvoFramingParser parser(TarvoU64Json, true);
    const std::vector<TarvoCut> cuts =
        cutAll(parser, "TarvoU64Json:" + le32(0xFFFFFFFF) + "TarvoU64Json:" + le32(16) + payload + "\n");
    ASSERT_EQ(cuts.size(), 4u);
    EXPECT_EQ(cuts[2].kind, TarvoCut::words);
    EXPECT_EQ(cuts[2].payload, payload);
}

TEST(TarvoFramingParser, HttpRefusalsCarryTheirAnswerAndNoStaleBody)
{
    const std::string ok = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    const std::string plain = "POST / HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nab";
    const std::string foreign =
        "POST / HTTP/1.1\r\nOrigin: http://example.invalid\r\nContent-Type: application/json\r\n\r\n";
    TarvoFramingParser parser(JsonRpcOverHttp, true);
    std::vector<TarvoCut> cuts = cutAll(parser, ok + plain);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].kind, TarvoCut::jsonHttp);
    EXPECT_EQ(cuts[0].payload, "{}");
    EXPECT_EQ(cuts[1].kind, TarvoCut::refuse);
    EXPECT_EQ(cuts[1].payload, "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(cuts[1].consume, plain.size());
    cuts = cutAll(parser, ok + foreign);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[1].payload, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    // A client takes any body.
    TarvoFramingParser client(JsonRpcOverHttp, false);
    EXPECT_EQ(client.next("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}").kind, TarvoCut::json);
}

TEST(TarvoFramingParser, WebSocketPingsAreAnsweredBeforeTheMessage)
{
    TarvoFramingParser parser(WebSocketTarvoJson, true);
    const std::string wire = ws(WebSocketOpcode::text, "[1,", false) + ws(WebSocketOpcode::ping, "p1") +
        ws(WebSocketOpcode::continuation, "2]");
    // Incomplete at every earlier split.
    for (size_t n = 0; n < wire.size(); ++n)
        EXPECT_EQ(parser.next(std::string_view(wire).substr(0, n)).kind, TarvoCut::needMore) << n;
    const TarvoCut cut = parser.next(wire);
    EXPECT_EQ(cut.kind, TarvoCut::json);
    EXPECT_EQ(cut.payload, "[1,2]");
    EXPECT_EQ(cut.consume, wire.size());
    // One unmasked final pong with the ping's payload (RFC 6455 5.5.3).
    EXPECT_EQ(cut.pongFrames, std::string("\x8A\x02p1"));
    const TarvoCut close = parser.next(ws(WebSocketOpcode::close, ""));
    EXPECT_EQ(close.kind, TarvoCut::webSocketClose);
    EXPECT_EQ(close.closeCode, 1000);
}

TEST(TarvoFramingParser, HandshakeForms)
{
    struct Case {
        std::string request;
        TarvoHandshake::Status status;
        uint32_t format;
        std::string answerStart;
        bool keepsHeader;
    };
    const Case cases[] = {
        {"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n", TarvoHandshake::accepted, TarvoJson,
         "TarvoRpc/1.0 200 OK", false},
        {"POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", TarvoHandshake::accepted,
         JsonRpcOverHttp, "", true},
        {"POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\n", TarvoHandshake::rejected, TarvoU64Json, "HTTP/1.1 415",
         false},
        {"GET / HTTP/1.1\r\nOrigin: http://example.invalid\r\n\r\n", TarvoHandshake::rejected, TarvoU64Json,
         "HTTP/1.1 403", false},
        {"CONNECT / TarvoRpc/1.0\r\n", TarvoHandshake::needMore, TarvoU64Json, "", true},
        {"PUT / HTTP/1.1\r\n\r\n", TarvoHandshake::rejected, TarvoU64Json, "TarvoRpc/1.0 405", false},
        // The upgrade line and the key's name as they are written, in any case.
        {"GET / HTTP/1.1\r\nUPGRADE: WEBSOCKET\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Protocol: TarvoJson\r\n\r\n",
         TarvoHandshake::accepted, WebSocketTarvoJson, "HTTP/1.1 101", false},
        {"GET / HTTP/1.1\r\nUpgrade:websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Protocol: TarvoJson\r\n\r\n",
         TarvoHandshake::rejected, 0, "TarvoRpc/1.0 501", false},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key:dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Sec-WebSocket-Protocol: TarvoJson\r\n\r\n",
         TarvoHandshake::rejected, 0, "TarvoRpc/1.0 501", false},
    };
    for (const Case& c : cases) {
        const TarvoHandshake h = parseTarvoHandshake(c.request, true);
        EXPECT_EQ(h.status, c.status) << c.request;
        if (h.status == TarvoHandshake::accepted) {
            EXPECT_EQ(h.format, c.format) << c.request;
        }
        EXPECT_EQ(h.answer.substr(0, c.answerStart.size()), c.answerStart) << c.request;
        EXPECT_EQ(h.consume, c.keepsHeader ? 0 : c.request.find("\r\n\r\n") + 4) << c.request;
    }
    // A client reads the server's answer and reports a refusal's header.
    const TarvoHandshake ok =
        parseTarvoHandshake("TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoU64Json, TarvoJson\r\n\r\n", false);
    EXPECT_EQ(ok.status, TarvoHandshake::accepted);
    EXPECT_EQ(ok.format, uint32_t{TarvoU64Json});
    const TarvoHandshake no = parseTarvoHandshake("TarvoRpc/1.0 501 Nope\r\n\r\n", false);
    EXPECT_EQ(no.status, TarvoHandshake::rejected);
    EXPECT_EQ(no.answer, "TarvoRpc/1.0 501 Nope");
}

// A message is bounded in frames and in bytes with its headers; a long run of
// empty frames is scanned once, whatever the number of arrivals, and the
// "waiting" line is logged at each wait.
TEST(TarvoFramingParser, WebSocketMessagesAreBoundedAndScannedOnce)
{
    const std::string start = ws(WebSocketOpcode::binary, "", false);
    const std::string empty = ws(WebSocketOpcode::continuation, "", false);
    std::string wire = start;
    for (uint64_t i = 1; i < kTarvoMaxWebSocketFrames; ++i)
        wire += empty;
    TarvoFramingParser parser(WebSocketTarvoU64Json, true);
    size_t waits = 0;
    // Arrives in pieces of 1,000 bytes.
    for (size_t n = 1000; n < wire.size() + 1000; n += 1000) {
        const TarvoCut cut = parser.next(std::string_view(wire).substr(0, std::min(n, wire.size())));
        ASSERT_EQ(cut.kind, TarvoCut::needMore);
        ASSERT_EQ(cut.logs.size(), 1u) << n;
        EXPECT_EQ(cut.logs[0].text, "Waiting for full WebSockets frame (set).\n");
        ++waits;
    }
    EXPECT_GT(waits, 1u);
    // One frame more is refused.
    TarvoCut cut = parser.next(wire + empty);
    EXPECT_EQ(cut.kind, TarvoCut::webSocketClose);
    EXPECT_EQ(cut.closeCode, 1009);
    ASSERT_EQ(cut.logs.size(), 1u);
    EXPECT_EQ(cut.logs[0].text, "WebSocket message of more than 65536 frames\n");
    // The final frame completes a message of exactly the limit.
    TarvoFramingParser again(WebSocketTarvoU64Json, true);
    wire.resize(wire.size() - empty.size());
    wire += ws(WebSocketOpcode::continuation, std::string(8, 'w'));
    cut = again.next(wire);
    EXPECT_EQ(cut.kind, TarvoCut::words);
    EXPECT_EQ(cut.payload, std::string(8, 'w'));
    EXPECT_EQ(cut.consume, wire.size());
    // Headers count towards the bytes of a message: a payload that alone
    // fits the limit does not with its header.
    const std::string header = std::string("\x82\x7F", 2) + std::string("\x00\x00\x00\x00\x10\x00\x00\x00", 8);
    TarvoFramingParser big(WebSocketTarvoU64Json, true);
    cut = big.next(header);
    EXPECT_EQ(cut.kind, TarvoCut::webSocketClose);
    EXPECT_EQ(cut.closeCode, 1009);
}

// A length that fills the buffer to its last byte is never read past: the
// buffer is exactly as long as its bytes, so a read beyond them is caught.
TEST(TarvoFramingParser, LengthDigitsUpToTheEndOfTheBufferWaitForTheNextByte)
{
    const std::string digits21(21, '9');
    for (const std::string& bytes :
         std::vector<std::string>{"TarvoJson:" + digits21, "TarvoJson:" + digits21.substr(1), "TarvoJson: -1"}) {
        std::vector<char> exact(bytes.begin(), bytes.end());
        TarvoFramingParser parser(TarvoJson, true);
        const TarvoCut cut = parser.next(std::string_view(exact.data(), exact.size()));
        EXPECT_EQ(cut.kind, TarvoCut::needMore) << bytes;
        EXPECT_EQ(cut.consume, 0u) << bytes;
    }
    // The byte after the 21 digits decides: ':' gives the implausible size,
    // anything else the parse error; either drops the prefix alone.
    struct Case {
        char next;
        const char* log;
    };
    for (const Case c : {Case{':', "implausible size"}, Case{'x', "Parse error in parsing length"}}) {
        const std::string bytes = "TarvoJson:" + digits21 + c.next;
        std::vector<char> exact(bytes.begin(), bytes.end());
        TarvoFramingParser parser(TarvoU64Json, true);
        const TarvoCut cut = parser.next(std::string_view(exact.data(), exact.size()));
        EXPECT_EQ(cut.kind, TarvoCut::dropped) << bytes;
        EXPECT_EQ(cut.consume, 10u) << bytes;
        ASSERT_EQ(cut.logs.size(), 1u);
        EXPECT_NE(cut.logs[0].text.find(c.log), std::string::npos) << cut.logs[0].text;
    }
}

// An HTTP header that never ends, arriving at once or a few KiB at a time:
// every byte is searched about once, so a client's parser drops the bytes
// past the header limit in little time, and what is left waits within that
// limit; a server's answers 431 once the limit is here, and closes.
TEST(TarvoFramingParser, AnUnfinishedHttpHeaderIsSearchedOnlyOnce)
{
    std::string flood;
    while (flood.size() < (size_t{1} << 20))
        flood += "POST \r";
    for (const size_t chunk : {flood.size(), size_t{4096}}) {
        SCOPED_TRACE(chunk);
        const auto start = std::chrono::steady_clock::now();
        TarvoFramingParser parser(JsonRpcOverHttp, false);
        std::string buffer;
        size_t front = 0;
        uint64_t droppedBytes = 0;
        for (size_t at = 0; at < flood.size(); at += chunk) {
            buffer.append(flood, at, chunk);
            for (;;) {
                const TarvoCut cut = parser.next(std::string_view(buffer).substr(front));
                if (cut.kind == TarvoCut::needMore)
                    break;
                ASSERT_EQ(cut.kind, TarvoCut::dropped);
                ASSERT_GT(cut.consume, 0u);
                droppedBytes += cut.consume;
                front += cut.consume;
            }
        }
        EXPECT_LT(buffer.size() - front, kTarvoMaxHandshakeBytes);
        EXPECT_GE(droppedBytes, flood.size() - kTarvoMaxHandshakeBytes);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);

        TarvoFramingParser server(JsonRpcOverHttp, true);
        buffer.clear();
        TarvoCut cut;
        for (size_t at = 0; at < flood.size() && cut.kind == TarvoCut::needMore; at += chunk) {
            buffer.append(flood, at, chunk);
            cut = server.next(buffer);
        }
        EXPECT_EQ(cut.kind, TarvoCut::refuseAndClose);
        EXPECT_EQ(cut.payload.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << cut.payload;
        EXPECT_EQ(buffer.size(), std::max(chunk, size_t{kTarvoMaxHandshakeBytes}));
        EXPECT_EQ(cut.consume, buffer.size());
    }
    // A header whose end lies past the limit is refused as one without an
    // end: 5 bytes dropped by a client, answered by a server.
    const std::string longHeader =
        "POST / HTTP/1.1\r\nX-Pad: " + std::string(kTarvoMaxHandshakeBytes, 'a') + "\r\nContent-Length: 2\r\n\r\n{}";
    TarvoFramingParser client(JsonRpcOverHttp, false);
    const TarvoCut cut = client.next(longHeader);
    EXPECT_EQ(cut.kind, TarvoCut::dropped);
    EXPECT_EQ(cut.consume, 5u);
    TarvoFramingParser server(JsonRpcOverHttp, true);
    EXPECT_EQ(server.next(longHeader).kind, TarvoCut::refuseAndClose);
    // and a request within it is still read
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}";
    TarvoFramingParser fresh(JsonRpcOverHttp, false);
    const TarvoCut ok = fresh.next(request);
    EXPECT_EQ(ok.kind, TarvoCut::jsonHttp);
    EXPECT_EQ(ok.payload, "{}");
}

// A header end that exists but lies past the limit, behind a request that
// is read: a client's parser drops the flood in 5- and 1-byte steps, each
// searching only the bytes new to it (searched from the start again at
// each step, the 227 KB below took 10 s); a server's refuses it at once.
TEST(TarvoFramingParser, AHeaderEndPastTheLimitIsSearchedOnlyOnce)
{
    const std::string request = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    std::string flood;
    for (int i = 0; i < 37778; ++i)
        flood += "POST \r";
    flood += "\r\n\r\n";
    for (const bool isServer : {false, true}) {
        SCOPED_TRACE(isServer);
        const auto start = std::chrono::steady_clock::now();
        TarvoFramingParser parser(JsonRpcOverHttp, isServer);
        const std::vector<TarvoCut> cuts = cutAll(parser, request + flood);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.0);
        ASSERT_GE(cuts.size(), 2u);
        EXPECT_EQ(cuts[0].kind, TarvoCut::jsonHttp);
        if (isServer) {
            ASSERT_EQ(cuts.size(), 2u);
            EXPECT_EQ(cuts[1].kind, TarvoCut::refuseAndClose);
        } else {
            // What is left within the limit ends as one header (the start
            // line's tokens are there), and all is consumed.
            uint64_t consumed = 0;
            for (const TarvoCut& c : cuts)
                consumed += c.consume;
            EXPECT_EQ(consumed, request.size() + flood.size());
            EXPECT_EQ(cuts.back().kind, TarvoCut::needMore);
        }
    }
}

// A header, with its blank line, is taken when it lies within the first
// kTarvoMaxHandshakeBytes bytes and refused when not, whether it comes in one
// read or in pieces: the native handshake (400) and a later HTTP request of
// a server (431). A long header that came in one read used to pass.
TEST(TarvoFramingParser, HeadersAreHeldToTheirLimitWhateverTheReads)
{
    const uint64_t limit = kTarvoMaxHandshakeBytes;
    // A header of total bytes, blank line included.
    auto header = [](const std::string& start, uint64_t total) {
        const std::string head = start + "X-Pad: ";
        return head + std::string(total - head.size() - 4, 'a') + "\r\n\r\n";
    };
    for (const uint64_t total : {limit - 1, limit, limit + 1, uint64_t{20000}, uint64_t{100000}, uint64_t{200000}}) {
        const bool fits = total <= limit;
        const std::string connect = header("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n", total);
        const std::string post =
            header("POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n", total) + "{}";
        for (const size_t chunk : {size_t{1} << 20, size_t{4096}, size_t{1000}}) {
            SCOPED_TRACE(std::to_string(total) + " bytes in pieces of " + std::to_string(chunk));
            TarvoHandshake h;
            for (size_t at = chunk; h.status == TarvoHandshake::needMore && at < connect.size() + chunk; at += chunk)
                h = parseTarvoHandshake(std::string_view(connect).substr(0, at), true);
            EXPECT_EQ(h.status, fits ? TarvoHandshake::accepted : TarvoHandshake::rejected);
            if (!fits) {
                EXPECT_EQ(h.answer, "TarvoRpc/1.0 400 Bad Request (header too large)\r\n\r\n");
            }

            TarvoFramingParser server(JsonRpcOverHttp, true);
            TarvoCut cut;
            for (size_t at = chunk; cut.kind == TarvoCut::needMore && at < post.size() + chunk; at += chunk)
                cut = server.next(std::string_view(post).substr(0, at));
            EXPECT_EQ(cut.kind, fits ? TarvoCut::jsonHttp : TarvoCut::refuseAndClose);
        }
    }
}
