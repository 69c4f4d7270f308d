// One message never costs the transport more than a small multiple of its
// own size: the worst message of each decoding path (the raw framings,
// WebSocket frames, HTTP headers and bodies) is received over a socket and
// cut, and the heap it takes at its peak is compared with its bytes. The
// JSON text itself is the text reader's (measured with it); here it is
// kept small or parsed to a message of the same order.
#include "TcpTestServer.h"

#include "support/AllocationPeak.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace tcptest;

namespace {

// Counts what arrives and keeps nothing.
struct Counter : TarvoTcpMessageSink {
    TarvoIncomingOutcome handleIncomingMessage(TarvoRpcAdapterTcp&, const uint64_t*, uint64_t count) override
    {
        ++messages;
        words += count;
        return {};
    }
    void deliverLocalMessage(const uint64_t*) override {}
    uint64_t messages = 0;
    uint64_t words = 0;
};

struct Measured {
    double multiple = 0;
    uint64_t messages = 0;
};

// Sends bytes from the other end of a socket pair while the adapter, in
// format, receives and cuts them; the peak heap over the bytes.
Measured receivePeak(uint32_t format, const std::string& bytes)
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TarvoTcpSocket socket;
    socket.adoptDescriptor(fds[0], "socket:socketfd=" + std::to_string(fds[0]));
    Counter sink;
    TarvoRpcAdapterTcp adapter{&socket, nullptr, &sink, 0, nullptr};
    adapter.startServerHandshake();
    adapter.state = TarvoRpcAdapterTcp::connected;
    adapter.effectiveSendingFormat = format;
    adapter.sendBufferLimit = ~uint64_t{0};
    std::thread writer([&] {
        std::string_view rest(bytes);
        while (!rest.empty()) {
            const ssize_t n = ::send(fds[1], rest.data(), std::min<size_t>(rest.size(), 1 << 16), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            rest.remove_prefix(static_cast<size_t>(n));
        }
        ::shutdown(fds[1], SHUT_WR);
    });
    const pyxtest::AllocationPeak peak = pyxtest::measureAllocationPeak([&] {
        while (socket.isConnected()) {
            pollfd p{fds[0], POLLIN, 0};
            (void)::poll(&p, 1, 1000);
            if (socket.sendReceive(uint64_t{1} << 20) != E_ok)
                break;
            adapter.handleIncomingMessages();
            // Answers (pongs, HTTP answers) go nowhere.
            std::lock_guard<std::mutex> lock(socket.sendLock);
            socket.pendingSendData.clear();
            socket.pendingSendData.shrink_to_fit();
        }
    });
    writer.join();
    ::close(fds[1]);
    Measured m;
    m.multiple = double(peak.peakBytes) / double(bytes.size());
    m.messages = sink.messages;
    return m;
}

std::string wsFrame(uint32_t opcode, const std::string& payload, bool fin)
{
    WebSocketFrame f;
    f.init(payload, opcode);
    f.fin = fin ? 1 : 0;
    f.masked = true;
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    std::copy(key, key + 4, f.maskKey);
    return encodeWebSocketFrame(f);
}

// A request of about bytes, its payload one long string.
Words bigRequest(uint64_t bytes)
{
    TarvoRequest r;
    r.beginRequest("instance_ping", 0);
    {
        auto params = r.params();
        params.member(U64JsonMemberName::make("payload"), std::string(bytes, 'p'));
    }
    r.message.begin[1] = 0x100000001;
    r.open.isNotification = false;
    finishRequest(r.open);
    return Words(r.message.begin, r.message.end);
}

std::string asBytes(const Words& w) { return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 8); }

constexpr uint64_t kMessage = 8u << 20;

} // namespace

// Each case: the worst input of one path, and the multiple of its bytes the
// transport may hold at its peak (the received bytes themselves included).
TEST(TarvoTcpMemory, TheWorstMessageOfEachPathStaysWithinASmallMultiple)
{
    const std::string u64 = asBytes(bigRequest(kMessage));
    const uint32_t n = static_cast<uint32_t>(u64.size());
    const std::string json = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"instance_ping\",\"params\":{\"instId\":0,"
                             "\"payload\":\"" +
        std::string(kMessage, 'p') + "\"}}";
    // A small message in the most frames one message may have, empty but
    // for the first and the last.
    const std::string small = asBytes(bigRequest(1));
    std::string fragments = wsFrame(WebSocketOpcode::binary, small.substr(0, 8), false);
    for (uint64_t i = 1; i + 1 < kTarvoMaxWebSocketFrames; ++i)
        fragments += wsFrame(WebSocketOpcode::continuation, "", false);
    fragments += wsFrame(WebSocketOpcode::continuation, small.substr(8), true);
    // Empty pings between the two halves: each is answered.
    std::string pings = wsFrame(WebSocketOpcode::binary, small.substr(0, 8), false);
    for (uint64_t i = 1; i + 1 < kTarvoMaxWebSocketFrames; ++i)
        pings += wsFrame(WebSocketOpcode::ping, "", true);
    pings += wsFrame(WebSocketOpcode::continuation, small.substr(8), true);
    // The longest header, of empty lines, in front of a small body.
    const std::string body = "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":0}}";
    std::string header = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    while (header.size() + 2 < kTarvoMaxHandshakeBytes - 4)
        header += "\n";
    struct Case {
        const char* what;
        uint32_t format;
        std::string bytes;
        double bound;
    } cases[] = {
        {"TarvoU64Json", TarvoU64Json,
         "TarvoU64Json:" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + u64 + "\n", 4},
        {"TarvoJson", TarvoJson, "TarvoJson:" + std::to_string(json.size()) + ":" + json + "\n", 6},
        {"WebSocket binary", WebSocketTarvoU64Json, wsFrame(WebSocketOpcode::binary, u64, true), 4},
        {"WebSocket empty fragments", WebSocketTarvoU64Json, fragments, 4},
        {"WebSocket pings between fragments", WebSocketTarvoU64Json, pings, 4},
        {"HTTP body", JsonRpcOverHttp,
         "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
             "\r\n\r\n" + json,
         6},
        {"HTTP header of empty lines", JsonRpcOverHttp, header + "\r\n\r\n" + body, 4},
    };
    for (const Case& c : cases) {
        const Measured m = receivePeak(c.format, c.bytes);
        std::printf("%s: %llu bytes, peak %.2f x\n", c.what, static_cast<unsigned long long>(c.bytes.size()),
                    m.multiple);
        EXPECT_EQ(m.messages, 1u) << c.what;
        EXPECT_LT(m.multiple, c.bound) << c.what;
    }
}

// The opening request of most pieces within the header limit: empty lines,
// and a format list of empty names.
TEST(TarvoTcpMemory, TheWorstHandshakeHeadersStayWithinASmallMultiple)
{
    std::string lines = "CONNECT / TarvoRpc/1.0\r\n";
    while (lines.size() + 40 < kTarvoMaxHandshakeBytes)
        lines += "\n";
    lines += "Supported-Formats: TarvoJson\r\n\r\n";
    std::string names = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Protocol: ";
    while (names.size() + 20 < kTarvoMaxHandshakeBytes)
        names += ",";
    names += "TarvoJson\r\n\r\n";
    // Loading SHA-1 and its library's first use, once for the process, are not the header's cost.
    ASSERT_FALSE(computeWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ==").empty());
    for (const std::string& request : {lines, names}) {
        TarvoHandshake h;
        const pyxtest::AllocationPeak peak =
            pyxtest::measureAllocationPeak([&] { h = parseTarvoHandshake(request, true); });
        const double multiple = double(peak.peakBytes) / double(request.size());
        std::printf("%s: %zu bytes, peak %.2f x\n", request.substr(0, 7).c_str(), request.size(), multiple);
        EXPECT_EQ(h.status, TarvoHandshake::accepted) << request.substr(0, 40);
        EXPECT_LT(multiple, 4.0);
    }
}
