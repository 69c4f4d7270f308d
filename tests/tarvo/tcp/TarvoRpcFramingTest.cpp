// Framing of one adapter on one end of a socket pair: what it cuts from its
// receive buffer, and the bytes it sends.
#include "TcpTestServer.h"

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/text/TarvoMessageText.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <thread>

using namespace tcptest;

namespace {

// Collects without answering.
struct Recorder : TarvoTcpMessageSink {
    TarvoIncomingOutcome handleIncomingMessage(TarvoRpcAdapterTcp&, const uint64_t* words, uint64_t count) override
    {
        received.emplace_back(words, words + count);
        return {};
    }
    void deliverLocalMessage(const uint64_t* words) override
    {
        local.emplace_back(words, words + (words[0] & 0x0000FFFFFFFFFFFFull));
    }
    std::vector<Words> received;
    std::vector<Words> local;
};

struct Fixture {
    explicit Fixture(uint32_t format)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        socket.adoptDescriptor(fds[0], "socket:socketfd=" + std::to_string(fds[0]));
        peerFd = fds[1];
        adapter.startServerHandshake();
        adapter.state = TarvoRpcAdapterTcp::connected;
        adapter.effectiveSendingFormat = format;
    }
    ~Fixture() { ::close(peerFd); }

    // Sends a request with that id, so that its answer is expected.
    void expectAnswer(uint64_t id)
    {
        const Words request{0xE020000000000008, id, 3, 0x2000000000006D01, 0xB000000000000004, 1,
                            0x20644974736E6906, 3};
        adapter.tarvoHandleMessage(request.data());
        (void)sent();
    }

    void feed(const std::string& bytes)
    {
        socket.receiveBuffer += bytes;
        adapter.handleIncomingMessages();
    }
    // What the adapter sent so far.
    std::string sent()
    {
        std::string out;
        char buf[65536];
        pollfd p{peerFd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(peerFd, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    TarvoTcpSocket socket;
    Recorder sink;
    TarvoRpcAdapterTcp adapter{&socket, nullptr, &sink, 0, nullptr};
    int peerFd = -1;
};

std::string u64Frame(const Words& w)
{
    std::string payload(reinterpret_cast<const char*>(w.data()), w.size() * 8);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    return "TarvoU64Json:" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + payload + "\n";
}

std::string wsFrame(uint32_t opcode, const std::string& payload, bool fin = true, bool masked = true)
{
    WebSocketFrame f;
    f.init(payload, opcode);
    f.fin = fin ? 1 : 0;
    f.masked = masked;
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    std::copy(key, key + 4, f.maskKey);
    return encodeWebSocketFrame(f);
}

// An adapter in its server handshake with a logger of its own, over one end
// of a socket pair.
struct LoggingFixture {
    LoggingFixture()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        socket.adoptDescriptor(fds[0], "socket:socketfd=" + std::to_string(fds[0]));
        peerFd = fds[1];
        adapter.startServerHandshake();
    }
    ~LoggingFixture() { ::close(peerFd); }

    // The head of a line the peer's input caused: where it comes from, then
    // the connection.
    std::string lineHead(const std::string& from = "TarvoTcpServer::handleIncomingMessagesFromClient(): ") const
    {
        return from + socket.getConnectionInfo() + ": ";
    }

    // What a connected adapter of its own (verbose level 0) logs while it
    // cuts input in format, and when it goes.
    std::string logOfConnection(uint32_t format, const std::string& input)
    {
        testing::internal::CaptureStdout();
        {
            TarvoRpcAdapterTcp own(&socket, nullptr, &sink, 0, &log);
            own.startServerHandshake();
            own.state = TarvoRpcAdapterTcp::connected;
            own.effectiveSendingFormat = format;
            socket.receiveBuffer = input;
            own.handleIncomingMessages();
        }
        return testing::internal::GetCapturedStdout();
    }

    tarvo::r0main::TarvoLogger log{"framework.TcpServer"};
    TarvoTcpSocket socket;
    Recorder sink;
    TarvoRpcAdapterTcp adapter{&socket, nullptr, &sink, 1, &log};
    int peerFd = -1;
};

const Words kResponse{0xE220000000000005, 0x100000002, 1, 0, 7};
const Words kNote{0xE120000000000008, 0, 3, 0x2000000000006D01, 0xB000000000000004, 1, 0x20644974736E6906, 3};

} // namespace

TEST(TarvoRpcFraming, RawFormsInOrderAcrossSplits)
{
    Fixture f(TarvoU64Json);
    f.expectAnswer(0x100000002);
    f.expectAnswer(0x100000002);
    const std::string json = "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":3}}";
    const std::string stream =
        u64Frame(kResponse) + "junk" + u64Frame(kNote) + "TarvoJson:" + std::to_string(json.size()) + ":" + json + "\n";
    // Byte by byte: nothing is lost or delivered twice at any split point.
    for (char c : stream)
        f.feed(std::string(1, c));
    ASSERT_EQ(f.sink.received.size(), 3u);
    EXPECT_EQ(f.sink.received[0], kResponse);
    EXPECT_EQ(f.sink.received[1], kNote);
    EXPECT_EQ(f.sink.received[2], kNote);
    EXPECT_EQ(f.socket.receivedDataSize(), 0u);
    // Two messages in one buffer arrive in one call.
    f.feed(u64Frame(kNote) + u64Frame(kResponse));
    EXPECT_EQ(f.sink.received.size(), 5u);
}

TEST(TarvoRpcFraming, RawFormsRefuseBrokenMessages)
{
    Fixture f(TarvoJson);
    // Missing LF, a length that is not a number, an implausible length, and
    // a payload that is not whole words: each dropped, the stream goes on.
    f.feed("TarvoJson:5:abcdeXTarvoJson:x:TarvoJson:999999999999:TarvoU64Json:" + std::string("\x03\x00\x00\x00", 4) +
           "abc\n");
    f.feed(u64Frame(kNote));
    ASSERT_EQ(f.sink.received.size(), 1u);
    EXPECT_EQ(f.sink.received[0], kNote);
    // A short frame is not held back; a value that is no message is dropped.
    f.feed("TarvoJson:2:{}\n");
    EXPECT_EQ(f.socket.receivedDataSize(), 0u);
    EXPECT_EQ(f.sink.received.size(), 1u);
}

TEST(TarvoRpcFraming, WebSocketFragmentsPingAndClose)
{
    Fixture f(WebSocketTarvoJson);
    const std::string json = "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":3}}";
    // A short ping alone is answered at once, with its payload (RFC 6455 5.5.3).
    f.feed(wsFrame(9, "hi"));
    EXPECT_EQ(f.sent(), wsFrame(10, "hi", true, false));
    // A ping between the fragments of a message does not end it.
    f.feed(wsFrame(1, json.substr(0, 10), false) + wsFrame(9, "") + wsFrame(0, json.substr(10, 20), false));
    EXPECT_TRUE(f.sink.received.empty());
    f.feed(wsFrame(0, json.substr(30)));
    ASSERT_EQ(f.sink.received.size(), 1u);
    EXPECT_EQ(f.sink.received[0], kNote);
    EXPECT_EQ(f.sent(), wsFrame(10, "", true, false));
    // A close is answered with status 1000 and the reason, then the socket closes.
    f.feed(wsFrame(8, "\x03\xE8"));
    EXPECT_EQ(f.sent(), wsFrame(8, std::string("\x03\xE8", 2) + "Client close requested", true, false));
    EXPECT_FALSE(f.socket.isConnected());
    EXPECT_EQ(f.adapter.getState(), TarvoRpcAdapterTcp::disconnected);
}

TEST(TarvoRpcFraming, WebSocketProtocolErrorsClose)
{
    struct Case {
        std::string bytes;
        std::string reason;
        uint16_t code;
    };
    const Case cases[] = {
        {wsFrame(0, "x"), "Unexpected continuation frame", 1002},
        {wsFrame(1, "a", false) + wsFrame(2, "b"), "Mixed binary/text data", 1002},
        {wsFrame(3, ""), "Unexpected frame type", 1002},
        // Announces more than the message limit: refused before it arrives.
        {std::string("\x82\x7F\x00\x00\x00\x01\x00\x00\x00\x00", 10), "Message too big", 1009},
    };
    for (const Case& c : cases) {
        Fixture f(WebSocketTarvoU64Json);
        f.feed(c.bytes);
        EXPECT_EQ(f.sent(), wsFrame(8, std::string{char(c.code >> 8), char(c.code & 0xFF)} + c.reason, true, false))
            << c.reason;
        EXPECT_FALSE(f.socket.isConnected());
    }
}

TEST(TarvoRpcFraming, HttpBodiesAndGarbage)
{
    Fixture f(JsonRpcOverHttp);
    f.expectAnswer(0x100000002);
    const std::string json = "{\"jsonrpc\":\"2.0\",\"id\":0x100000002,\"result\":7}";
    const std::string post = "HTTP/1.1 200 OK\r\ncontent-length: " + std::to_string(json.size()) + "\r\n\r\n";
    // Header names in any case; the body may trail behind.
    f.feed("xx" + post + json.substr(0, 5));
    EXPECT_TRUE(f.sink.received.empty());
    f.feed(json.substr(5));
    ASSERT_EQ(f.sink.received.size(), 1u);
    EXPECT_EQ(f.sink.received[0], kResponse);
    // An error status drops the body.
    f.feed("HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad");
    EXPECT_EQ(f.sink.received.size(), 1u);
    EXPECT_EQ(f.socket.receivedDataSize(), 0u);
}

TEST(TarvoRpcFraming, SendingInEveryForm)
{
    const std::string text = "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":3}}";
    const std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":4294967298,\"result\":7}";
    struct Case {
        uint32_t format;
        const Words* message;
        std::string bytes;
    };
    const Case cases[] = {
        {TarvoU64Json, &kNote, u64Frame(kNote)},
        {TarvoJson, &kNote, "TarvoJson:" + std::to_string(text.size()) + ":" + text + "\n"},
        {JsonRpcOverHttp, &kNote,
         "POST / HTTP/1.1\r\nAccept: application/json-rpc\r\nContent-Type: application/json-rpc\r\nContent-Length: " +
             std::to_string(text.size()) + "\r\n\r\n" + text},
        {JsonRpcOverHttp, &kResponse,
         "HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " + std::to_string(answer.size()) +
             "\r\n\r\n" + answer},
        {WebSocketTarvoU64Json, &kNote,
         wsFrame(2, std::string(reinterpret_cast<const char*>(kNote.data()), kNote.size() * 8), true, false)},
        {WebSocketTarvoJson, &kNote, wsFrame(1, text, true, false)},
        {TarvoCbor, &kNote, ""},
    };
    for (const Case& c : cases) {
        Fixture f(c.format);
        f.adapter.tarvoHandleMessage(c.message->data());
        EXPECT_EQ(f.sent(), c.bytes) << c.format;
    }
}

TEST(TarvoRpcFraming, RequestsAreTrackedOrFailAtOnce)
{
    const Words request{
        0xE020000000000008, 0x500000007, 3, 0x2000000000006D01, 0xB000000000000004, 1, 0x20644974736E6906, 3};
    Fixture f(TarvoU64Json);
    f.adapter.tarvoHandleMessage(request.data());
    EXPECT_EQ(f.adapter.getInFlightRequestIds(), (Words{0x500000007}));
    // The answer takes the id off the list.
    f.feed(u64Frame({0xE220000000000005, 0x500000007, 5, 0, 7}));
    EXPECT_TRUE(f.adapter.getInFlightRequestIds().empty());
    (void)f.socket.close();
    f.adapter.tarvoHandleMessage(request.data());
    ASSERT_EQ(f.sink.local.size(), 1u);
    const Words& r = f.sink.local[0];
    EXPECT_EQ(r[0] >> 52, 0xE22u);
    EXPECT_EQ(r[1], 0x500000007u);
    EXPECT_EQ(r[2], 5u);
    EXPECT_EQ(r[3], uint64_t{E_not_connected});
    EXPECT_NE(tarvo::r0main::messageToString(r.data(), r.size(), compactJson)
                  .find("Tarvo TCP client/server is not connected to a server/client."),
              std::string::npos);
    EXPECT_TRUE(f.adapter.getInFlightRequestIds().empty());
}

// A limit of 64 KiB and a peer that does not read yet: the sender never
// waits; what passes the limit is held and leaves, in order and whole, once
// the peer reads and the events thread sends.
TEST(TarvoRpcFraming, SendersNeverWaitAndHeldOutputKeepsItsOrder)
{
    Fixture f(TarvoU64Json);
    f.adapter.sendBufferLimit = 65536;
    TarvoU64JsonWriter w;
    w.putWord(0xE120000000000000);
    w.putWord(0);
    w.putWord(3);
    w.putString(std::string(1 << 20, 'z'));
    w.begin[0] |= w.size();
    f.adapter.tarvoHandleMessage(w.begin);
    f.adapter.tarvoHandleMessage(w.begin);
    f.adapter.tarvoHandleMessage(w.begin);
    // The second and third are held: the first alone is above the limit.
    EXPECT_GT(f.adapter.heldOutputSize(), 2 * w.size() * 8);
    std::string got;
    const size_t want = (w.size() * 8 + 18) * 3;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < want) {
            const ssize_t n = ::read(f.peerFd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    // The events thread's part: send, and move held output on.
    while (f.socket.pendingSendDataSize() != 0 || f.adapter.heldOutputSize() != 0) {
        (void)f.adapter.holdBackInput();
        pollfd p{f.socket.getDescriptor(), POLLOUT, 0};
        (void)::poll(&p, 1, 100);
    }
    reader.join();
    const std::string one = u64Frame(Words(w.begin, w.end));
    EXPECT_EQ(got, one + one + one);
}

// Past its stream's bound a stream's held events end the connection (a
// closing line names it); a synchronous event unanswered past its time
// does too, and its caller is answered with E_not_connected.
TEST(TarvoRpcFraming, HeldEventsPastTheirBoundAndLateSynchronousEventsEndTheConnection)
{
    auto event = [](bool sync, uint64_t id, const std::string& text) {
        using N = U64JsonMemberName;
        tarvo::r0main::TarvoRequest r;
        r.beginRequest("ec_INST", 3);
        {
            auto p = r.params();
            if (sync)
                p.member(N::make("syncEc"), true);
            p.member(N::make("text"), text);
            p.member(N::make("esId"), uint64_t{5});
            p.member(N::make("sInstId"), uint64_t{9});
        }
        r.open.isNotification = !sync;
        tarvo::r0main::finishRequest(r.open);
        if (sync)
            r.message.begin[1] = id;
        return Words(r.message.begin, r.message.end);
    };
    {
        Fixture f(TarvoU64Json);
        f.adapter.sendBufferLimit = 4096;
        f.adapter.streamQueueLimit = 65536;
        const Words e = event(false, 0, std::string(8192, 'e'));
        for (int i = 0; i < 64 && f.adapter.timeLeftMs() != 0; ++i)
            f.adapter.tarvoHandleMessage(e.data());
        ASSERT_EQ(f.adapter.timeLeftMs(), 0);
        // Nothing more is taken, and the held output is given up.
        EXPECT_EQ(f.adapter.heldOutputSize(), 0u);
        EXPECT_TRUE(f.adapter.closeIfOverBounds());
        EXPECT_FALSE(f.socket.isConnected());
        EXPECT_EQ(f.adapter.getState(), TarvoRpcAdapterTcp::disconnected);
    }
    Fixture f(TarvoU64Json);
    f.adapter.syncEventTimeoutMs = 300;
    const Words e = event(true, 0x300000011, "x");
    f.adapter.tarvoHandleMessage(e.data());
    EXPECT_FALSE(f.adapter.closeIfOverBounds());
    const int32_t left = f.adapter.timeLeftMs();
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(left + 20));
    EXPECT_EQ(f.adapter.timeLeftMs(), 0);
    EXPECT_TRUE(f.adapter.closeIfOverBounds());
    f.adapter.cancelInFlightRequests();
    ASSERT_EQ(f.sink.local.size(), 1u);
    EXPECT_EQ(f.sink.local[0][1], 0x300000011u);
    EXPECT_EQ(f.sink.local[0][3], uint64_t{E_not_connected});
}

TEST(TarvoRpcHandshake, ClientAgainstServer)
{
    TestServer server;
    TarvoTcpSocket s;
    ASSERT_EQ(s.create(), E_ok);
    ASSERT_EQ(s.connect("127.0.0.1", server.port, 5000), E_ok);
    ASSERT_TRUE(tarvoSetNonBlocking(s.getDescriptor()));
    Recorder sink;
    TarvoRpcAdapterTcp client(&s, nullptr, &sink, 0, nullptr);
    std::string error;
    ASSERT_EQ(client.handshakeClient(error, 10000), E_ok) << error;
    EXPECT_EQ(client.getState(), TarvoRpcAdapterTcp::connected);
    EXPECT_EQ(client.getEffectiveSendingFormat(), uint32_t{TarvoU64Json});
    // Second call: the adapter is not in its starting state.
    EXPECT_EQ(client.handshakeClient(error, 10), E_socket_error);
    EXPECT_EQ(error, "Not connected.");
}

TEST(TarvoRpcHandshake, ClientTimesOut)
{
    // A listener that never answers.
    TarvoTcpSocket listener;
    ASSERT_EQ(listener.create(), E_ok);
    const uint16_t p = freePort();
    ASSERT_EQ(listener.bindAndListen(p, p, false), E_ok);
    TarvoTcpSocket s;
    ASSERT_EQ(s.create(), E_ok);
    ASSERT_EQ(s.connect("127.0.0.1", p, 5000), E_ok);
    TarvoRpcAdapterTcp client(&s, nullptr, nullptr, 0, nullptr);
    std::string error;
    EXPECT_EQ(client.handshakeClient(error, 1000), E_timeout);
    EXPECT_EQ(error, "Timeout during handshake with server: No response for 1000 ms.");
    EXPECT_TRUE(s.isConnected());
}

TEST(TarvoRpcHandshake, PostStaysForFraming)
{
    Fixture f(TarvoU64Json);
    f.adapter.state = TarvoRpcAdapterTcp::handshaking;
    const std::string post = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n";
    f.socket.receiveBuffer = post;
    f.adapter.tryToEstablishConnectionFromServerSide();
    EXPECT_EQ(f.adapter.getState(), TarvoRpcAdapterTcp::connected);
    EXPECT_EQ(f.adapter.getEffectiveSendingFormat(), uint32_t{JsonRpcOverHttp});
    EXPECT_EQ(f.sent(), "");
    EXPECT_EQ(f.socket.peekReceivedData(), post);
}

TEST(TarvoRpcHandshake, EndlessHeaderIsRefused)
{
    Fixture f(TarvoU64Json);
    f.adapter.state = TarvoRpcAdapterTcp::handshaking;
    f.socket.receiveBuffer = "CONNECT / TarvoRpc/1.0\r\n" + std::string(kTarvoMaxHandshakeBytes, 'h');
    f.adapter.tryToEstablishConnectionFromServerSide();
    EXPECT_EQ(f.sent(), "TarvoRpc/1.0 400 Bad Request (header too large)\r\n\r\n");
    EXPECT_EQ(f.adapter.getState(), TarvoRpcAdapterTcp::disconnected);
}

TEST(TarvoRpcHandshake, SilentPeerTimesOut)
{
    TestServer server;
    server.handshakeTimeoutMs = 100;
    TarvoTcpSocket s;
    ASSERT_EQ(s.create(), E_ok);
    ASSERT_EQ(s.connect("127.0.0.1", server.port, 5000), E_ok);
    const timeval limit{20, 0};
    ASSERT_EQ(setsockopt(s.getDescriptor(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    ASSERT_EQ(::send(s.getDescriptor(), "CONNECT / Tar", 13, MSG_NOSIGNAL), 13);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::recv(s.getDescriptor(), buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, "TarvoRpc/1.0 408 Request Timeout (incomplete header)\r\n\r\n");
}

// A refused request after an accepted one is answered, and the connection
// serves the next request.
TEST(TarvoRpcFraming, HttpRefusalAfterAnAcceptedPostKeepsTheConnection)
{
    Fixture f(JsonRpcOverHttp);
    const std::string json = "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":3}}";
    auto post = [&](const std::string& type, const std::string& body) {
        return "POST / HTTP/1.1\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
    };
    f.feed(post("application/json", json) + post("text/plain", "hello"));
    f.feed("POST / HTTP/1.1\r\nOrigin: http://example.invalid\r\nContent-Type: application/json\r\n\r\n");
    f.feed(post("application/json-rpc", json));
    EXPECT_EQ(f.sent(),
              "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n"
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
    ASSERT_EQ(f.sink.received.size(), 2u);
    EXPECT_EQ(f.sink.received[1], kNote);
    EXPECT_TRUE(f.socket.isConnected());
    EXPECT_EQ(f.socket.receivedDataSize(), 0u);
}

// A later request whose header passes the limit is answered 431 and the
// connection closes: its client no longer waits, and no bytes of it are
// taken for the next request. The answers already queued go first.
TEST(TarvoRpcFraming, AnHttpHeaderPastTheLimitIsAnsweredAndCloses)
{
    const std::string pad = "X-Pad: " + std::string(20000, 'a') + "\r\n";
    for (const bool oneRead : {true, false}) {
        SCOPED_TRACE(oneRead);
        Fixture f(JsonRpcOverHttp);
        const std::string first = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";
        const std::string second =
            "POST / HTTP/1.1\r\nContent-Type: application/json\r\n" + pad + "Content-Length: 2\r\n\r\n[]";
        if (oneRead) {
            f.feed(first + second);
        } else {
            f.feed(first);
            for (size_t at = 0; at < second.size() && f.socket.isConnected(); at += 1000)
                f.feed(second.substr(at, 1000));
        }
        const std::string sent = f.sent();
        // [] is no request: the first is answered Invalid Request.
        EXPECT_NE(sent.find("\"code\":-32600"), std::string::npos) << sent;
        EXPECT_NE(sent.find("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: "
                            "0\r\n\r\n"),
                  std::string::npos)
            << sent;
        EXPECT_LT(sent.find("-32600"), sent.find("HTTP/1.1 431"));
        EXPECT_EQ(f.adapter.getState(), TarvoRpcAdapterTcp::disconnected);
        EXPECT_FALSE(f.socket.isConnected());
    }
}

namespace {

std::string httpPost(const std::string& type, const std::string& body, const std::string& moreHeader = "")
{
    return "POST / HTTP/1.1\r\nContent-Type: " + type + "\r\n" + moreHeader +
        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kRefused415 = "HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n";
const std::string kTooLarge431 =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// Request id's JSON-RPC request over HTTP, the answer the test gives it, and
// that answer as the server sends it.
std::string httpRequest(uint64_t id)
{
    return httpPost("application/json",
                    "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                        ",\"method\":\"m\",\"params\":{\"instId\":3}}");
}
Words answerTo(uint64_t id) { return Words{0xE220000000000005, id, 0, 0, id}; }
std::string httpAnswer(uint64_t id)
{
    const std::string json =
        "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":" + std::to_string(id) + "}";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\nContent-Length: " + std::to_string(json.size()) +
        "\r\n\r\n" + json;
}

} // namespace

// One HTTP connection, every mix of up to three requests and refusals made
// on the spot, with and without a closing 431 behind them; the requests'
// answers come in every order and at every point of the input. HTTP/1.1
// clients match answers by position: at each step what has been sent is
// the answers in the order of their requests, up to the first request still
// unanswered, and a 431 closes the connection only behind all of them.
TEST(TarvoRpcFraming, HttpAnswersLeaveInTheOrderOfTheirRequests)
{
    const std::string pad = "X-Pad: " + std::string(20000, 'a') + "\r\n";
    size_t runs = 0;
    for (int n = 1; n <= 3; ++n) {
        for (int kinds = 0; kinds < (1 << n); ++kinds) {
            for (const bool closes : {false, true}) {
                // Input j is a request (id j + 1) when bit j of kinds is set, else refused at once (415).
                std::vector<std::string> input;
                std::vector<std::string> expected;
                std::vector<uint64_t> ids;
                for (int j = 0; j < n; ++j) {
                    const bool request = ((kinds >> j) & 1) != 0;
                    input.push_back(request ? httpRequest(j + 1) : httpPost("text/plain", "x"));
                    expected.push_back(request ? httpAnswer(j + 1) : kRefused415);
                    if (request)
                        ids.push_back(j + 1);
                }
                if (closes) {
                    input.push_back(httpPost("application/json", "{}", pad));
                    expected.push_back(kTooLarge431);
                }
                const size_t steps = input.size() + ids.size();
                std::vector<uint64_t> order = ids;
                do {
                    // Bit k of at set: step k gives the next answer of order, else the next input.
                    for (uint32_t at = 0; at < (1u << steps); ++at) {
                        if (static_cast<size_t>(__builtin_popcount(at)) != ids.size())
                            continue;
                        std::vector<bool> fedIds(n + 2, false);
                        std::vector<bool> answered(n + 2, false);
                        size_t fed = 0;
                        size_t given = 0;
                        bool possible = true;
                        for (size_t k = 0; k < steps && possible; ++k) {
                            if ((at >> k) & 1)
                                possible = fedIds[order[given++]];
                            else if (fed < static_cast<size_t>(n) && ((kinds >> fed) & 1))
                                fedIds[++fed] = true;
                            else
                                ++fed;
                        }
                        if (!possible)
                            continue;
                        ++runs;
                        std::string trace;
                        Fixture f(JsonRpcOverHttp);
                        std::string out;
                        fed = 0;
                        given = 0;
                        for (size_t k = 0; k < steps; ++k) {
                            if ((at >> k) & 1) {
                                const uint64_t id = order[given++];
                                trace += " answer " + std::to_string(id);
                                answered[id] = true;
                                const Words answer = answerTo(id);
                                f.adapter.tarvoHandleMessage(answer.data());
                            } else {
                                trace += " input " + std::to_string(fed);
                                f.feed(input[fed++]);
                            }
                            out += f.sent();
                            std::string want;
                            for (size_t j = 0; j < fed; ++j) {
                                if (j < static_cast<size_t>(n) && ((kinds >> j) & 1) && !answered[j + 1])
                                    break;
                                want += expected[j];
                            }
                            ASSERT_EQ(out, want) << trace;
                        }
                        // Every request reached the sink, in its order.
                        ASSERT_EQ(f.sink.received.size(), ids.size()) << trace;
                        for (size_t i = 0; i < ids.size(); ++i)
                            EXPECT_EQ(f.sink.received[i][1], ids[i]) << trace;
                        // The events thread's next pass closes after a 431.
                        f.adapter.processEventsServer();
                        EXPECT_EQ(f.socket.isConnected(), !closes) << trace;
                    }
                } while (std::next_permutation(order.begin(), order.end()));
            }
        }
    }
    EXPECT_EQ(runs, 154u); // every schedule above
}

// The answers that wait for an earlier one are bounded: past
// sendBufferLimit bytes of them, or kMaxHttpTurns open requests, the input
// is left uncut until the earlier answer comes; then all goes on in order.
TEST(TarvoRpcFraming, HttpInputWaitsWhileTooMuchWaitsForItsTurn)
{
    {
        Fixture f(JsonRpcOverHttp);
        f.adapter.sendBufferLimit = 200; // three refusals of 61 bytes fit
        std::string input = httpRequest(1);
        for (int i = 0; i < 10; ++i)
            input += httpPost("text/plain", "x");
        f.feed(input);
        EXPECT_EQ(f.sent(), "");
        EXPECT_EQ(f.sink.received.size(), 1u);
        EXPECT_GT(f.socket.receivedDataSize(), 0u);
        const Words answer = answerTo(1);
        f.adapter.tarvoHandleMessage(answer.data());
        std::string want = httpAnswer(1);
        std::string out = f.sent();
        EXPECT_EQ(out.rfind(want, 0), 0u) << out;
        f.adapter.handleIncomingMessages();
        out += f.sent();
        for (int i = 0; i < 10; ++i)
            want += kRefused415;
        EXPECT_EQ(out, want);
        EXPECT_EQ(f.socket.receivedDataSize(), 0u);
    }
    {
        Fixture f(JsonRpcOverHttp);
        const size_t most = 4096;
        std::string input;
        for (size_t id = 1; id <= most + 1; ++id)
            input += httpRequest(id);
        f.feed(input);
        EXPECT_EQ(f.sink.received.size(), most);
        const Words answer = answerTo(1);
        f.adapter.tarvoHandleMessage(answer.data());
        EXPECT_EQ(f.sent(), httpAnswer(1));
        f.adapter.handleIncomingMessages();
        ASSERT_EQ(f.sink.received.size(), most + 1);
        EXPECT_EQ(f.sink.received.back()[1], most + 1);
    }
}

// A JSON object that has an "id" but is no request the server can read
// (its id a string or any other value than an integer, or its method
// unreadable) is answered with E_malformatted_request carrying its id, in
// each form that reads JSON text; a broken answer ("result" or "error") is
// not answered back.
TEST(TarvoRpcFraming, UnreadableRequestsAreAnsweredWithTheirId)
{
    const std::string params = "\"method\":\"instance_ping\",\"params\":{\"instId\":0}";
    struct Case {
        std::string id; // as sent
        std::string answered; // the id of the answer, or "" for none
        std::string rest = "";
    } cases[] = {
        {"\"abc\"", "\"abc\""},
        {"\"a\\\"b\"", "\"a\\\"b\""},
        {"1.5", "1.5"},
        {"null", "null"},
        {"true", "null"},
        {"[1]", "null"},
        {"7", "7", ",\"extra\":1"},
        {"\"x\"", "", ",\"result\":1"},
    };
    for (const uint32_t format :
         {uint32_t{TarvoJson}, uint32_t{TarvoU64Json}, uint32_t{WebSocketTarvoJson}, uint32_t{WebSocketTarvoU64Json}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(format) + ": " + c.id + c.rest);
            Fixture f(format);
            const std::string json = "{\"jsonrpc\":\"2.0\",\"id\":" + c.id + "," + params + c.rest + "}";
            f.feed(isWebSocketFormat(format) ? wsFrame(WebSocketOpcode::text, json)
                                             : "TarvoJson:" + std::to_string(json.size()) + ":" + json + "\n");
            EXPECT_TRUE(f.sink.received.empty());
            const std::string sent = f.sent();
            if (c.answered.empty()) {
                EXPECT_EQ(sent, "");
                continue;
            }
            // A number id has its U64JSON answer in a binary form negotiated.
            const bool binary = c.id == "7" && (format == TarvoU64Json || format == WebSocketTarvoU64Json);
            std::string text = sent;
            if (isWebSocketFormat(format)) {
                uint64_t used = 0;
                const std::unique_ptr<WebSocketFrame> frame = parseWebSocketFrame(sent, used);
                ASSERT_TRUE(frame);
                EXPECT_EQ(used, sent.size());
                EXPECT_EQ(frame->opcode, uint32_t{binary ? WebSocketOpcode::binary : WebSocketOpcode::text});
                text = frame->payload;
            } else if (binary) {
                EXPECT_EQ(sent.rfind("TarvoU64Json:", 0), 0u) << sent;
            } else {
                // Both raw framings are read whatever was negotiated.
                ASSERT_EQ(sent.rfind("TarvoJson:", 0), 0u) << sent;
                ASSERT_EQ(sent.back(), '\n');
                text = sent.substr(sent.find(':', 10) + 1);
                text.pop_back();
            }
            if (binary)
                continue;
            EXPECT_EQ(text.rfind("{\"jsonrpc\":\"2.0\",\"id\":" + c.answered + ",\"error\":{\"code\":-177,", 0), 0u)
                << text;
        }
    }
}

TEST(TarvoRpcFraming, OnlyWellFormedMessagesAndExpectedAnswersPass)
{
    Fixture f(TarvoU64Json);
    f.expectAnswer(0xA);
    f.expectAnswer(0xB);
    Words badTag = kNote;
    badTag[0] = 0xC120000000000008;
    Words badLength = kNote;
    badLength[0] = 0xE120000000000009;
    f.feed(u64Frame(badTag) + u64Frame(badLength) + u64Frame({0xE220000000000005, 0xC, 0, 0, 7}) +
           u64Frame({0xE220000000000005, 0xB, 0, 0, 7}));
    ASSERT_EQ(f.sink.received.size(), 1u);
    EXPECT_EQ(f.sink.received[0][1], 0xBu);
    EXPECT_EQ(f.adapter.getInFlightRequestIds(), (Words{0xA}));
}

TEST(TarvoRpcFraming, LostConnectionAnswersWaitingRequestsOnce)
{
    Fixture f(TarvoU64Json);
    f.expectAnswer(0x500000007);
    f.expectAnswer(0x3);
    ::close(f.peerFd);
    f.peerFd = -1;
    f.adapter.processEventsServer();
    f.adapter.processEventsServer();
    EXPECT_EQ(f.adapter.getState(), TarvoRpcAdapterTcp::disconnected);
    ASSERT_EQ(f.sink.local.size(), 2u);
    const Words& r = f.sink.local[0];
    EXPECT_EQ(r[0] >> 52, 0xE22u);
    EXPECT_EQ(r[1], 0x500000007u);
    EXPECT_EQ(r[2], 5u);
    EXPECT_EQ(r[3], uint64_t{E_not_connected});
    EXPECT_NE(tarvo::r0main::messageToString(r.data(), r.size(), compactJson)
                  .find("Connection lost while waiting for a response (requestId=0x500000007, callerInstId=5)"),
              std::string::npos);
    EXPECT_EQ(f.sink.local[1][1], 3u);
    EXPECT_EQ(f.sink.local[1][2], 0u);
}

// The lines of the framing, the handshake and the socket set, as a user
// who matches on them reads them.
TEST(TarvoRpcFraming, LogLinesCarryTheirOwnTexts)
{
    LoggingFixture f;
    auto& log = f.log;
    auto& socket = f.socket;
    auto& adapter = f.adapter;
    testing::internal::CaptureStdout();
    socket.receiveBuffer = "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\n";
    adapter.tryToEstablishConnectionFromServerSide();
    socket.receiveBuffer += "xyzTarvoJson:3:abcXTarvoJson:99999999999:";
    adapter.handleIncomingMessages();
    TarvoTcpSocketSet set(&log, 3);
    EXPECT_EQ(set.waitForEvent(0), E_timeout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string framing = f.lineHead();
    for (const std::string& line :
         {std::string("TarvoRpcAdapterTcp::parseHeader(): got headerText='CONNECT / TarvoRpc/1.0\\r\\n"
                      "Supported-Formats: TarvoJson'\n"),
          std::string("TarvoRpcAdapterTcp::parseHeader(): formatsSupportedByPeer=0x4 (bitfield)\n"),
          std::string("TarvoRpcAdapterTcp::tryToEstablishConnectionFromServerSide(): parseHeader()=E_ok, "
                      "errorResponse=''\n"),
          framing + "Skipping 3 bytes of received garbage. Re-syncing.\n",
          framing + "TarvoJson: Missing trailing LF after message.\n",
          framing + "Received message of with implausible size (99999999999). Ignoring.\n",
          std::string("TarvoTcpSocketSet::waitForEvent(): before select(maxFd="),
          std::string("TarvoTcpSocketSet::waitForEvent(): after select(): numReady=0, readset=0x00000000, "
                      "writeset=0x00000000)\n"),
          std::string("TarvoTcpSocketSet::waitForEvent(): timeout()\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
}

// A peer answers every notification this side sent with id 0: dropped like
// any response nobody waits for, but without an error line; another stray id
// is still reported.
TEST(TarvoRpcFraming, AnswersToNotificationsAreDroppedWithoutALine)
{
    LoggingFixture f;
    auto& socket = f.socket;
    auto& sink = f.sink;
    auto& adapter = f.adapter;
    adapter.state = TarvoRpcAdapterTcp::connected;
    adapter.effectiveSendingFormat = TarvoU64Json;
    testing::internal::CaptureStdout();
    socket.receiveBuffer += u64Frame({0xE220000000000005, 0, 0, 0, 7}) + u64Frame({0xE220000000000005, 0xC, 0, 0, 7});
    adapter.handleIncomingMessages();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sink.received.empty());
    EXPECT_EQ(out.find("request 0x0,"), std::string::npos) << out;
    EXPECT_NE(out.find("Ignoring response to request 0xc, which is not in flight"), std::string::npos) << out;
}

// A message that arrives in pieces: the waiting line at each wait, in the
// HTTP and in the WebSocket form, and the message once it is whole.
TEST(TarvoRpcFraming, WaitingLinesAtEachWait)
{
    const std::string json = "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":{\"instId\":3}}";
    const std::string http =
        "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
        "\r\n\r\n" + json;
    struct Case {
        uint32_t format;
        std::string wire;
        size_t firstSplit; // where the first wait begins
        std::string line;
    } cases[] = {
        {JsonRpcOverHttp, http, http.find("\r\n\r\n") + 4, "Waiting for full content.\n"},
        {WebSocketTarvoJson,
         wsFrame(WebSocketOpcode::text, json.substr(0, 9), false) +
             wsFrame(WebSocketOpcode::continuation, json.substr(9)),
         1, "Waiting for full WebSockets frame (set).\n"},
    };
    for (const Case& c : cases) {
        LoggingFixture f;
        const std::string line = f.lineHead() + c.line;
        f.adapter.state = TarvoRpcAdapterTcp::connected;
        f.adapter.effectiveSendingFormat = c.format;
        size_t waits = 0;
        size_t lines = 0;
        std::string out;
        for (size_t at = 0; at < c.wire.size();) {
            const size_t next = at < c.firstSplit ? c.firstSplit : std::min(c.wire.size(), at + 7);
            testing::internal::CaptureStdout();
            f.socket.receiveBuffer += c.wire.substr(at, next - at);
            f.adapter.handleIncomingMessages();
            const std::string step = testing::internal::GetCapturedStdout();
            out += step;
            at = next;
            if (at < c.wire.size()) {
                ++waits;
                for (size_t p = step.find(line); p != std::string::npos; p = step.find(line, p + 1))
                    ++lines;
            } else {
                EXPECT_EQ(step.find(line), std::string::npos) << step;
            }
        }
        // A line at each of the first three waits; later ones are only counted.
        EXPECT_GT(waits, 3u);
        EXPECT_EQ(lines, 3u) << out;
        ASSERT_EQ(f.sink.received.size(), 1u) << out;
    }
}

// The handshake's own operations on an adapter: parseHeader over what the
// receive buffer holds, parseHeaderLines over the lines after the start line.
TEST(TarvoRpcAdapter, ParseHeaderAndParseHeaderLines)
{
    if (!tarvo_loadSha1())
        FAIL() << "no SHA-1 on this machine (libssl-dev from scripts/install-deps provides it)";
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::string header;
        TarvoErrorCode rc;
        uint32_t format; // when accepted
        uint64_t offered;
        std::string left; // in the receive buffer afterwards
    } cases[] = {
        {"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n\r\nX", E_ok, TarvoJson, 1u << TarvoJson, "X"},
        {"CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoCbor\r\n\r\n", E_ok, TarvoU64Json, 1u << TarvoU64Json, ""},
        {"GET / HTTP/1.1\r\nupgrade: WebSocket\r\n" + key + "Sec-WebSocket-Protocol: TarvoJson, TarvoU64Json\r\n\r\n",
         E_ok, WebSocketTarvoU64Json, (1u << WebSocketTarvoU64Json) | (1u << WebSocketTarvoJson), ""},
        {"GET / HTTP/1.1\r\n" + key + "Sec-WebSocket-Protocol: TarvoJson\r\n\r\n", E_not_compatible, 0, 0, ""},
        {"CONNECT / TarvoRpc/2.0\r\n\r\n", E_not_compatible, 0, 0, ""},
    };
    for (const Case& c : cases) {
        LoggingFixture f;
        f.socket.receiveBuffer = c.header;
        std::string error;
        EXPECT_EQ(f.adapter.parseHeader(error), c.rc) << c.header;
        EXPECT_EQ(f.socket.peekReceivedData(), c.left) << c.header;
        if (c.rc == E_ok) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(f.adapter.getEffectiveSendingFormat(), c.format) << c.header;
            EXPECT_EQ(f.adapter.formatsSupportedByPeer, c.offered) << c.header;
        } else {
            EXPECT_EQ(error.rfind("TarvoRpc/1.0 5", 0), 0u) << error;
        }
    }
    // A POST stays in the buffer: it is the first message.
    LoggingFixture post;
    const std::string request = "POST / HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    post.socket.receiveBuffer = request;
    std::string error;
    EXPECT_EQ(post.adapter.parseHeader(error), E_ok);
    EXPECT_EQ(post.socket.peekReceivedData(), request);
    EXPECT_EQ(post.adapter.getEffectiveSendingFormat(), JsonRpcOverHttp);
    // The lines alone; the accept value of RFC 6455 1.3.
    LoggingFixture lines;
    lines.adapter.parseHeaderLines(
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\n" + key + "Sec-WebSocket-Protocol: TarvoJson", "GET");
    EXPECT_EQ(lines.adapter.formatsSupportedByPeer, 1u << WebSocketTarvoJson);
    EXPECT_EQ(lines.adapter.webSocketAcceptKey, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    lines.adapter.parseHeaderLines("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoJson\r\n"
                                   "Supported-Formats: JsonRpcOverHttp, other",
                                   "CONNECT");
    EXPECT_EQ(lines.adapter.formatsSupportedByPeer, (1u << TarvoJson) | (1u << JsonRpcOverHttp));
    lines.adapter.parseHeaderLines("PUT / x\r\nSupported-Formats: TarvoJson", "PUT");
    EXPECT_EQ(lines.adapter.formatsSupportedByPeer, 0u);
}

// handleIncomingMessage on words: a message without its tag or with a length
// that disagrees is dropped with its line; a response leaves the requests in
// flight, whose order stays.
TEST(TarvoRpcAdapter, HandleIncomingMessage)
{
    LoggingFixture f;
    f.adapter.state = TarvoRpcAdapterTcp::connected;
    const Words a{0xE020000000000008, 0x100000001, 3, 0x2000000000006D01, 0xB000000000000004, 1, 0x20644974736E6906, 3};
    Words b = a;
    b[1] = 0x100000002;
    f.adapter.tarvoHandleMessage(a.data());
    f.adapter.tarvoHandleMessage(b.data());
    testing::internal::CaptureStdout();
    Words bad = kNote;
    bad[0] = (bad[0] & 0x0FFFFFFFFFFFFFFFull) | 0xC000000000000000ull;
    EXPECT_FALSE(f.adapter.handleIncomingMessage(bad.data(), bad.size()).passed());
    EXPECT_FALSE(f.adapter.handleIncomingMessage(kNote.data(), kNote.size() - 1).passed());
    const Words answerB{0xE220000000000005, 0x100000002, 1, 0, 7};
    EXPECT_TRUE(f.adapter.handleIncomingMessage(answerB.data(), answerB.size()).passed());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line =
        f.lineHead("TarvoRpcAdapterTcp::handleIncomingMessage(): ") + "Ignoring malformatted message.\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find(line, out.find(line) + 1), std::string::npos) << out;
    EXPECT_EQ(f.adapter.getInFlightRequestIds(), std::vector<uint64_t>{0x100000001});
    ASSERT_EQ(f.sink.received.size(), 1u);
    EXPECT_EQ(f.sink.received[0], answerB);
}

// Junk that makes the same line at every few bytes: each kind is written
// three times per connection, then counted, with a line at each power of
// ten and the rest when the connection goes; the lines name the connection.
TEST(TarvoRpcFraming, RepeatedLinesOfAKindAreCountedNotWritten)
{
    LoggingFixture f;
    std::string junk;
    for (int i = 0; i < 1000; ++i)
        junk += "POST \r\n\r\n"; // a start line of one token, then garbage up to the next
    const std::string out = f.logOfConnection(JsonRpcOverHttp, junk);
    const std::string head = f.lineHead();
    const std::string parse = head + "lines like \"Parse error in parsing HTTP header.\" not written";
    const std::string skip = head + "lines like \"Skipping \" not written";
    expectLogLines(out,
                   {{head + "Parse error in parsing HTTP header.\n", 3},
                    {head + "Skipping 4 bytes of received garbage. Re-syncing.\n", 3},
                    {parse + " so far: 1 (", 1},
                    {parse + " so far: 10 (", 1},
                    {parse + " so far: 100 (", 1},
                    {parse + ": 997 in all (", 1},
                    {skip + " so far: 1 (", 1},
                    {skip + " so far: 10 (", 1},
                    {skip + " so far: 100 (", 1},
                    {skip + ": 996 in all (", 1}},
                   14);
}

// A long line's kind is quoted in its count line up to a whole word.
TEST(TarvoRpcFraming, ALongKindIsQuotedInWholeWords)
{
    LoggingFixture f;
    std::string junk;
    for (int i = 0; i < 5; ++i)
        junk += "TarvoJson:x"; // a length that is no number, then 1 byte of garbage
    const std::string out = f.logOfConnection(TarvoJson, junk);
    EXPECT_NE(
        out.find(f.lineHead() + "lines like \"Parse error in parsing length of TarvoJson\" not written so far: 1 ("),
        std::string::npos)
        << out;
}
