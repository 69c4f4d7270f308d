// The transport's fuzz targets over the inputs of the transport tests and
// mutations of them; the inputs become the targets' seeds (FuzzReplay.h):
// complete handshakes of each form, framed streams in every wire format, and
// the HTTP refusal after an accepted request.
#include "tarvo/tcp/TarvoFramingParser.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

using namespace tarvo::impl;

namespace {

const std::string kJson = "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":3}}";
const std::string kWsKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

// The payload is words * 8 bytes, with the word count in its lowest byte and 0xE1 in the eighth.
// At least one word is needed, as byte 7 is written, and the count has to fit one byte.
std::string u64Frame(size_t words)
{
    std::string payload(words * 8, '\0');
    payload[7] = static_cast<char>(0xE1);
    payload[0] = static_cast<char>(words);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    // The length goes out as four bytes, lowest first: u64Frame(3) has 24 payload bytes and so the
    // length bytes 18 00 00 00 in hex. The braces build the string from single characters, so the
    // zero bytes are kept.
    return "TarvoU64Json:" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + payload + "\n";
}

// Content-Length is taken from the body, so several of these can be joined and each still ends
// where the next begins.
std::string post(const std::string& type, const std::string& body)
{
    return "POST / HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
}

// Builds a frame as a client sends it, which the WebSocket protocol requires to be masked. With
// fin false the message stays open for a continuation frame.
std::string ws(uint32_t opcode, const std::string& payload, bool fin = true)
{
    WebSocketFrame f;
    f.init(payload, opcode);
    f.fin = fin ? 1 : 0;
    f.masked = true;
    f.maskKey[0] = 0x11;
    f.maskKey[2] = 0x33;
    return encodeWebSocketFrame(f);
}

// The length is decimal and counts the text without the closing newline: "[]" becomes
// TarvoJson:2:[] and a newline.
std::string tarvoJson(const std::string& json)
{
    return "TarvoJson:" + std::to_string(json.size()) + ":" + json + "\n";
}

} // namespace

TEST(TcpFuzz, HandshakesOfEachFormRunCleanThroughTheTarget)
{
    // Complete handshakes stand beside refused ones, most of the complete ones with data right
    // behind the header. In the TarvoJson WebSocket seed the text is cut after 9 characters and a
    // ping sits between the parts, which the protocol allows for control frames.
    const std::vector<std::string> seeds = {
        "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoU64Json, TarvoJson\r\n\r\n" + u64Frame(3),
        "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n" + tarvoJson(kJson),
        "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: JsonRpcOverHttp\r\n\r\n",
        post("application/json", kJson) + post("text/plain", "hello") + post("application/json-rpc", kJson),
        "POST / HTTP/1.1\r\nOrigin: http://127.0.0.1:8000\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(kJson.size()) + "\r\n\r\n" + kJson,
        "POST / HTTP/1.1\r\nOrigin: http://example.invalid\r\nContent-Type: application/json\r\n\r\n",
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + kWsKey +
            "Sec-WebSocket-Protocol: TarvoU64Json\r\n\r\n" + ws(WebSocketOpcode::binary, std::string(24, '\0')),
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" + kWsKey +
            "Sec-WebSocket-Protocol: TarvoJson\r\n\r\n" + ws(WebSocketOpcode::text, kJson.substr(0, 9), false) +
            ws(WebSocketOpcode::ping, "p") + ws(WebSocketOpcode::continuation, kJson.substr(9)),
        "TarvoRpc/1.0 200 OK\r\nSupported-Formats: TarvoU64Json, TarvoJson, JsonRpcOverHttp\r\n\r\n",
        "CONNECT / TarvoRpc/2.0\r\n\r\n",
        "PUT /x HTTP/1.0\r\n\r\n",
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_handshake", seeds, 600);
}

TEST(TcpFuzz, FramedStreamsRunCleanThroughTheTarget)
{
    // The first byte picks the wire format (its value modulo 6) and, with
    // its top bit, the client side.
    auto in = [](TarvoRpcFormat format, const std::string& bytes) { return std::string(1, char(format)) + bytes; };
    // Setting the top bit adds 128, which is 2 modulo 6, so adding 4 first brings the format back.
    // For format 3, (3 + 4) % 6 is 1, the byte is 129, and 129 % 6 is 3 again.
    auto client = [](TarvoRpcFormat format, const std::string& bytes) {
        return std::string(1, char(0x80 + (format + 4) % 6)) + bytes;
    };
    // An opening frame and 2000 continuations, all empty and none final: the message never
    // completes and its payload never grows, so a limit on the payload size alone would not end
    // it.
    std::string emptyRun = ws(WebSocketOpcode::binary, "", false);
    for (int i = 0; i < 2000; ++i)
        emptyRun += ws(WebSocketOpcode::continuation, "", false);
    // The damaged streams put an error in front of something readable, so that finding the next
    // frame is exercised too: a length of FF FF FF FF, a text of 5 bytes with X where the newline
    // belongs, a length that is no number, and one of 999999999999, beyond 32 bits.
    const std::vector<std::string> seeds = {
        in(TarvoU64Json, u64Frame(3) + "junk" + u64Frame(8) + tarvoJson(kJson)),
        in(TarvoU64Json, "TarvoU64Json:" + std::string("\xFF\xFF\xFF\xFF", 4) + u64Frame(2)),
        in(TarvoJson, "TarvoJson:5:abcdeXTarvoJson:x:TarvoJson:999999999999:" + tarvoJson("[]")),
        in(JsonRpcOverHttp, post("application/json", kJson) + post("text/plain", "hello")),
        in(JsonRpcOverHttp,
           "xxHTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}HTTP/1.1 500 Oops\r\nContent-Length: "
           "3\r\n\r\nbad"),
        client(JsonRpcOverHttp, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"),
        in(WebSocketTarvoJson,
           ws(WebSocketOpcode::ping, "hi") + ws(WebSocketOpcode::text, kJson) + ws(WebSocketOpcode::close, "\x03\xE8")),
        in(WebSocketTarvoU64Json, ws(WebSocketOpcode::continuation, "x") + ws(3, "")),
        in(WebSocketTarvoU64Json, emptyRun),
        // A length of 21 digits that ends the input.
        in(TarvoU64Json, "TarvoJson:" + std::string(21, '7')),
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_framing", seeds, 600);
    // An HTTP header that never ends, far past the header limit.
    std::string flood;
    // Stops at the first multiple of 6 bytes that reaches 262144, which is 43691 repeats or 262146
    // bytes.
    while (flood.size() < (size_t{256} << 10))
        flood += "POST \r";
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_framing", std::vector<std::string>{in(JsonRpcOverHttp, flood)}, 4);
    // A header end past the limit behind a request that is read (227 KB):
    // searched from the start at each 5 bytes dropped, it took 10 s.
    std::string late = post("application/json", "{}");
    // 37778 repeats of 6 bytes are 226668, the 227 KB named above. Each repeat looks like the
    // start of a request, but the header end comes only after the last one.
    for (int i = 0; i < 37778; ++i)
        late += "POST \r";
    late += "\r\n\r\n";
    // The parentheses around the vector keep the comma between its two elements from splitting the
    // macro's arguments.
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_framing",
                           (std::vector<std::string>{in(JsonRpcOverHttp, late), client(JsonRpcOverHttp, late)}), 4);
}

TEST(TcpFuzz, ConnectionSpecificationsRunCleanThroughTheTarget)
{
    // Readable and refused specifications are mixed. The last one combines a bad value with an
    // unknown parameter, which the server reports as different errors when they come alone.
    const std::vector<std::string> seeds = {
        "tcpserver,port=9000,endport=9040",
        "tcpserver,port=1k,verbose=3,allowRemote",
        "socketfd=3",
        "tcpserver,port=,endport=x",
        "help",
        "tcpserver,allowRemote=maybe,unknown=1",
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_tcp_spec", seeds, 300);
}
