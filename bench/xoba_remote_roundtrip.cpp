// Round trip of a small XOBA call through the receiver thread, the call
// transport and a request server, against a raw loopback TCP echo of the
// same frame in the same run. Goal: within 1.3x of the raw round trip.
#include "debug/xoba/remote/IPCReceiver.h"
#include "debug/xoba/remote/XOBACallTransport.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace mdlapi;

namespace {

// A call of 4 words: kind 0, id 25, two arguments.
const uint32_t kCall[4] = {0, 25, 0x1000, 16};

// TCP may hand over a frame in pieces, so recv is repeated until n bytes are in. A closed peer (0)
// and an error (-1) both give false, and the bytes read so far are lost to the caller.
bool recvAll(int fd, void* p, size_t n)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        const ssize_t k = ::recv(fd, b, n, 0);
        if (k <= 0)
            return false;
        b += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Reference: a thread that echoes each frame back, with blocking reads.
class RawEcho {
public:
    RawEcho()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_listen, 1);
        // sin_port was left at zero, so bind lets the kernel choose a free port; getsockname reads
        // the choice back in network order and ntohs converts it for the client.
        socklen_t len = sizeof sa;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        // The socket already listens here, so a client can connect before this thread reaches
        // accept.
        m_thread = std::thread([this] {
            const int c = ::accept(m_listen, nullptr, nullptr);
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            uint8_t buf[4 + 256];
            for (;;) {
                if (!recvAll(c, buf, 4))
                    break;
                // The header is a 32-bit payload length in host byte order and does not count
                // itself: the 16-byte kCall travels as 20 bytes.
                uint32_t n;
                std::memcpy(&n, buf, 4);
                // The limit is checked before the second read because buf has room for only 256
                // payload bytes.
                if (n > 256 || !recvAll(c, buf + 4, n))
                    break;
                if (::send(c, buf, 4 + n, MSG_NOSIGNAL) != static_cast<ssize_t>(4 + n))
                    break;
            }
            ::close(c);
        });
    }
    ~RawEcho()
    {
        // The thread leaves its loop once the client closes the connection, so the join waits for
        // that.
        m_thread.join();
        ::close(m_listen);
    }
    uint32_t port = 0;

private:
    int m_listen;
    std::thread m_thread;
};

// Ours: receiver thread, connection callback, call receiver, request server.
class EchoServer : public IRequestServer, public IReceiveMessageCB, public IUpdateConnectionCB {
public:
    EchoServer() : m_sender(1000, &m_ctx), m_cb(&m_ctx, &m_sender, &m_callReceiver, true)
    {
        auto* l = TCPIPConnection::createListener("127.0.0.1", 47000, 47999);
        port = l->getPort();
        m_receiver.initialize(l);
        // Both callbacks are set before start, so the receiver thread finds them in place when it
        // begins.
        m_receiver.setReceiveMessageCB(this);
        m_receiver.setUpdateConnectionCB(this);
        m_receiver.setPending();
        m_receiver.start();
    }
    // Stopping in the destructor body comes before any member is destroyed, as receiveMessage uses
    // m_cb and handleRequest uses m_callReceiver.
    ~EchoServer() override { m_receiver.stop(); }

    bool handleRequest(const IPCRequest& r) override
    {
        // The request goes back with its own size, data and channel, which is what lets roundTrip
        // compare the reply with kCall.
        return m_callReceiver.sendResponse({r.size, r.data, r.channel});
    }
    void connectionClosed(IChannel*) override {}
    void receiveMessage(IChannel* channel, MessageBuffer& frame) override
    {
        auto* info = static_cast<ChannelInfo*>(channel);
        // The first frame on a channel makes this server its connection; later frames find it set.
        // The cast selects the IRequestServer base among the three bases of this class.
        if (info->getConnection() == nullptr)
            info->setConnection(static_cast<IRequestServer*>(this));
        m_cb.handleMessage(static_cast<uint32_t>(frame.size()), frame.data(), channel);
    }
    void connectionAdded(IChannel*) override {}
    uint32_t port = 0;

private:
    MarshallingContext m_ctx;
    XOBACallSender m_sender;
    XOBACallReceiver m_callReceiver;
    XOBAConnectionCB m_cb;
    IPCReceiver m_receiver;
};

bool roundTrip(TCPIPConnection& c)
{
    MessageBuffer call;
    call.init(kCall, sizeof kCall, true);
    if (!c.sendMessage(call))
        return false;
    MessageBuffer reply;
    // The size is compared first, so memcmp does not read past a shorter reply.
    return c.receiveMessage(reply) && reply.size() == sizeof kCall &&
        std::memcmp(reply.data(), kCall, sizeof kCall) == 0;
}

void BM_RawLoopbackEcho(benchmark::State& state)
{
    RawEcho echo;
    TCPIPConnection c;
    if (!c.connectOnce("127.0.0.1", echo.port)) {
        state.SkipWithError("connect failed");
        return;
    }
    if (!roundTrip(c)) {
        state.SkipWithError("echo differs");
        return;
    }
    for (auto _ : state) {
        if (!roundTrip(c)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    // Closing here ends the echo thread's read, and with it the join in the destructor of echo,
    // which runs after this function's body.
    c.shutdown();
    c.close();
}
// The work is spread over two threads and spent partly waiting, so wall time is measured and not
// the CPU time of the calling thread.
BENCHMARK(BM_RawLoopbackEcho)->UseRealTime();

void BM_XobaCallRoundTrip(benchmark::State& state)
{
    EchoServer server;
    TCPIPConnection c;
    if (!IPCClient::connect(c, "127.0.0.1", server.port)) {
        state.SkipWithError("connect failed");
        return;
    }
    // This untimed call also takes the setConnection branch of receiveMessage, so the loop below
    // measures only calls on a channel that is already set up.
    if (!roundTrip(c)) {
        state.SkipWithError("reply differs");
        return;
    }
    for (auto _ : state) {
        if (!roundTrip(c)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    c.close();
}
BENCHMARK(BM_XobaCallRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
