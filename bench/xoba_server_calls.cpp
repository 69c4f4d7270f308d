// TVDI_EXEC_GETMODE and a 64-byte TVDI_MEM_READ on the toy core through the
// whole remote XOBA server (receiver thread, a thread of the call pool, dispatcher,
// target), against a raw loopback TCP echo of frames of the same sizes in
// the same run. Goal: within 1.5x of the raw round trip.
#include "tests/support/RemoteXobaToyTarget.h"
#include "tests/support/XobaServerPlugin.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads exactly n bytes, over as many recv calls as it takes. With n at zero it succeeds without
// touching the socket.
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

// Returns a connected descriptor that the caller must close, or -1. TCP_NODELAY keeps small frames
// from being held back while an earlier one awaits its acknowledgement, which would distort the
// timing.
int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendFrame(int fd, const void* payload, uint32_t n)
{
    // Header and payload are joined so that one send carries the frame: kGetMode has 8 payload
    // bytes and leaves as 12. A send that takes fewer bytes counts as a failure.
    std::vector<uint8_t> b(4 + n);
    std::memcpy(b.data(), &n, 4);
    std::memcpy(b.data() + 4, payload, n);
    return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
}

bool readFrame(int fd, std::vector<uint8_t>& out)
{
    uint32_t n = 0;
    // Lengths above 1 MiB (1048576) are refused before the resize, so a bad header cannot cause a
    // huge allocation. A length of zero is valid and leaves out empty.
    if (!recvAll(fd, &n, 4) || n > (1u << 20))
        return false;
    out.resize(n);
    return recvAll(fd, out.data(), n);
}

// Reference: echoes a frame of the reply's size for each frame it gets.
class RawEcho {
public:
    explicit RawEcho(uint32_t replySize)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(m_listen, 1);
        socklen_t len = sizeof sa;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        // replySize is captured by value because the constructor's parameter is gone while the
        // thread still runs. The loop ends when the client closes or a send fails.
        m_thread = std::thread([this, replySize] {
            const int c = ::accept(m_listen, nullptr, nullptr);
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<uint8_t> in;
            // Built once outside the loop, so the reference does not pay for an allocation of this
            // buffer per call.
            std::vector<uint8_t> reply(replySize, 0);
            while (readFrame(c, in))
                if (!sendFrame(c, reply.data(), replySize))
                    break;
            ::close(c);
        });
    }
    ~RawEcho()
    {
        // Returns only after the echo loop has ended, so the client's descriptor has to be closed
        // before this object goes out of scope.
        m_thread.join();
        ::close(m_listen);
    }
    uint16_t port = 0;

private:
    int m_listen;
    std::thread m_thread;
};

// The plug-in serving one toy core, and a debugger bound to it at 2.0.
struct Served {
    pyxtest::ToyTarget core{"toycore"};
    pyxtest::ToySimulation sim;
    vq::SimpleComponentRegistry registry;
    pyxtest::RegistryOffer offer{&registry};
    XOBAIPCRemoteConnection::Plugin* plugin = nullptr;
    int fd = -1;

    // A false result may leave plugin or fd set; the destructor releases whichever was reached.
    bool start()
    {
        sim.targets = {{"top.core0", "toycore", &core}};
        registry.registerComponent("xobaSimulation", static_cast<mdlapi::XOBASimulation*>(&sim));
        plugin = pyxtest::newXobaServerPlugin();
        if (plugin->RegisterSimulation(&offer) != mdlapi::XOBA_STATUS_OK)
            return false;
        fd = connectTo(static_cast<uint16_t>(plugin->serverPort()));
        std::vector<uint8_t> frame;
        // The server sends a frame of its own on connecting. It must be read first, or it would be
        // taken for the answer to the bind call.
        if (fd < 0 || !readFrame(fd, frame))
            return false;
        // A little-endian word 7 and the target's name as listed in sim.targets. sizeof counts the
        // closing NUL too: 4 + 9 + 1 = 14 bytes.
        const char bind[] = "\x07\0\0\0top.core0";
        return sendFrame(fd, bind, sizeof bind) && readFrame(fd, frame) && frame.size() == 8;
    }
    ~Served()
    {
        // The client side is closed before the plug-in is released, and both happen while core,
        // sim and registry still exist, since members are destroyed after this body.
        if (fd >= 0)
            ::close(fd);
        if (plugin != nullptr)
            plugin->Release();
    }
};

const uint32_t kGetMode[2] = {0, 14};
// TVDI_MEM_READ at 2.0: overlay, space, address (4 bytes), 64 units of 1 byte, side effects word.
const uint32_t kMemRead[7] = {0, 25, 0, 0, 0x100, 64, 1};
const uint32_t kMemReadTail = 0;

std::vector<uint8_t> memReadCall()
{
    // Seven words and the tail word: 28 + 4 = 32 bytes.
    std::vector<uint8_t> b(sizeof kMemRead + 4);
    std::memcpy(b.data(), kMemRead, sizeof kMemRead);
    std::memcpy(b.data() + sizeof kMemRead, &kMemReadTail, 4);
    return b;
}

void runCalls(benchmark::State& state, int fd, const void* call, uint32_t size, size_t replySize)
{
    std::vector<uint8_t> reply;
    for (auto _ : state) {
        // Only the reply's size is checked, not its content, so the same loop serves the
        // zero-filled raw echo and the real server. The reply vector keeps its capacity between
        // calls.
        if (!sendFrame(fd, call, size) || !readFrame(fd, reply) || reply.size() != replySize) {
            state.SkipWithError("round trip failed");
            return;
        }
    }
}

void BM_RawEchoGetMode(benchmark::State& state)
{
    // The descriptor is closed at the end of the function, ahead of echo's destructor, whose join
    // depends on it.
    RawEcho echo(16);
    const int fd = connectTo(echo.port);
    runCalls(state, fd, kGetMode, sizeof kGetMode, 16);
    ::close(fd);
}

void BM_ServerGetMode(benchmark::State& state)
{
    Served s;
    if (!s.start()) {
        state.SkipWithError("server did not start");
        return;
    }
    runCalls(state, s.fd, kGetMode, sizeof kGetMode, 16); // 0, 14, mode, status
}

void BM_RawEchoMemRead64(benchmark::State& state)
{
    // Two header words, the count, 64 data bytes and the status make 80, the size the server's
    // reply is held to below.
    RawEcho echo(8 + 4 + 64 + 4);
    const int fd = connectTo(echo.port);
    const auto call = memReadCall();
    runCalls(state, fd, call.data(), static_cast<uint32_t>(call.size()), 80);
    ::close(fd);
}

void BM_ServerMemRead64(benchmark::State& state)
{
    Served s;
    if (!s.start()) {
        state.SkipWithError("server did not start");
        return;
    }
    const auto call = memReadCall();
    runCalls(state, s.fd, call.data(), static_cast<uint32_t>(call.size()), 80); // 0, 25, count, bytes, status
}

} // namespace

BENCHMARK(BM_RawEchoGetMode);
BENCHMARK(BM_ServerGetMode);
BENCHMARK(BM_RawEchoMemRead64);
BENCHMARK(BM_ServerMemRead64);
BENCHMARK_MAIN();
