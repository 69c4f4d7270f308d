// Events per second from an emitter through the TCP server to a client that
// speaks raw TarvoU64Json framing over loopback, against raw loopback TCP
// carrying the same framed bytes.
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tarvo::r0main;

namespace {

using N = U64JsonMemberName;
constexpr N kValue = N::make("VALUE");
constexpr N kName = N::make("NAME");

// perror prints the text for the current errno, so this has to be called right after the failing
// call.
[[noreturn]] void die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

void sendAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, 0);
        if (w <= 0)
            die("send");
        p += w;
        n -= static_cast<size_t>(w);
    }
}

std::string frame(const uint64_t* words, uint64_t count)
{
    // The length counts the payload without the newline: 5 words give 40, and the whole frame is
    // 13 + 4 + 40 + 1 = 58 bytes.
    const uint32_t bytes = static_cast<uint32_t>(count * 8);
    std::string out = "TarvoU64Json:";
    out.append(reinterpret_cast<const char*>(&bytes), 4);
    out.append(reinterpret_cast<const char*>(words), bytes);
    out += '\n';
    return out;
}

// Reads framed messages from a socket on its own thread and counts them.
struct FrameCounter {
    explicit FrameCounter(int socketFd) : fd(socketFd)
    {
        // The thread starts in the constructor's body, when frames and first are already
        // initialised, since it uses both at once.
        thread = std::thread([this] {
            std::string data;
            std::vector<char> chunk(1 << 16);
            for (;;) {
                const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
                if (n <= 0)
                    return;
                data.append(chunk.data(), static_cast<size_t>(n));
                size_t at = 0;
                // One recv may bring several frames or part of one. 17 bytes are the prefix and
                // the length; a frame is counted once its newline has arrived too, and an
                // incomplete one waits for the next chunk.
                while (data.size() - at >= 17) {
                    uint32_t bytes = 0;
                    std::memcpy(&bytes, data.data() + at + 13, 4);
                    if (data.size() - at < 17u + bytes + 1)
                        break;
                    // Keeps the payload of the first frame. It is stored before the release
                    // increment below, so a thread that has returned from waitFor(1) or more can
                    // read first without a lock.
                    if (frames.load() == 0)
                        first.assign(data, at + 17, bytes);
                    at += 17u + bytes + 1;
                    frames.fetch_add(1, std::memory_order_release);
                }
                // Removes all handled frames in one step per recv, which moves the unfinished rest
                // to the front once instead of once per frame.
                data.erase(0, at);
            }
        });
    }
    // The shutdown wakes a recv that is still blocked, so that the join can finish. The descriptor
    // itself stays open and is closed by whoever created it.
    ~FrameCounter()
    {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
    }
    void waitFor(uint64_t n)
    {
        while (frames.load(std::memory_order_acquire) < n)
            std::this_thread::yield();
    }
    int fd;
    std::atomic<uint64_t> frames{0};
    std::string first;
    std::thread thread;
};

int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        die("connect");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Reads one byte at a time so that nothing behind the marker is taken from the socket. The
// constructor of ServerWorld relies on this when it reads the length straight after the prefix.
std::string readSome(int fd, const std::string& until)
{
    std::string data;
    char c = 0;
    while (data.find(until) == std::string::npos) {
        if (recv(fd, &c, 1, 0) != 1)
            die("recv");
        data += c;
    }
    return data;
}

// The global instance with a server, an emitting instance and a TCP client
// registered over the native handshake.
struct ServerWorld {
    ServerWorld()
    {
        TarvoCallRequest start;
        start.beginRequest("tcpServer_start", 0);
        start.params().member(N::make("connectionSpec"), std::string("tcpserver,port=47300,endport=47400"));
        emitting.callContext.callFunction(start, true);
        // The specification names a range of ports, so the server is asked which one it uses.
        const uint16_t port = tarvo::impl::getTcpServer(gi)->getPort();
        client = connectTo(port);
        const std::string hello = "CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoU64Json\r\n\r\n";
        sendAll(client, hello.data(), hello.size());
        readSome(client, "\r\n\r\n");
        TarvoRequest reg;
        reg.beginRequest("instanceRegistry_registerInstance", 0);
        reg.params().member(N::make("instName"), std::string("client.bench"));
        // These fields are set before finishRequest, and the message is framed after it. The
        // request is marked as no notification because the code below waits for its reply.
        reg.message.begin[1] = 1;
        reg.open.isNotification = false;
        finishRequest(reg.open);
        const std::string f = frame(reg.message.begin, reg.message.size());
        sendAll(client, f.data(), f.size());
        readSome(client, "TarvoU64Json:");
        uint32_t bytes = 0;
        if (recv(client, &bytes, 4, MSG_WAITALL) != 4)
            die("recv");
        // The extra word makes room for the trailing newline: a payload of 40 bytes gives 6 words,
        // or 48 bytes, for the 41 that are read. MSG_WAITALL keeps a reply that arrives in pieces
        // from ending the read early.
        std::vector<uint64_t> words(bytes / 8 + 1);
        if (recv(client, words.data(), bytes + 1, MSG_WAITALL) != static_cast<ssize_t>(bytes + 1))
            die("recv");
        // Looks for the name word of the instance id and takes the word after it. The bound on i +
        // 1 keeps that second word inside the payload.
        for (size_t i = 4; i + 1 < bytes / 8; ++i)
            if (words[i] == u64json::kInstIdName)
                clientId = words[i + 1];
        service.attachTo(&emitting);
        EventSourceEntry& e = service.addEventSource("SRC", emitter);
        e.addField("VALUE", "uint", 8, "");
        e.addField("NAME", "string", 0, "");
        TarvoCallRequest create;
        uint64_t esId = 0;
        // Needs the steps above: the stream is created for the event source just added and
        // directed to clientId, which the registration reply supplied.
        emitting.throwingCallHandle.eventStream_create(create, emitting.getInstId(), esId, e.evSrcId, clientId, nullptr,
                                                       "", false, 0, nullptr, false, false, nullptr, 0, false);
        // Started last, because the handshake reads the same socket directly. A second reader
        // running earlier would take part of those replies.
        counter = std::make_unique<FrameCounter>(client);
    }
    ~ServerWorld()
    {
        // The counter goes first, as its destructor shuts down the socket and joins the thread
        // while the descriptor is still valid. The close and the server's removal follow.
        counter.reset();
        ::close(client);
        tarvo::impl::deleteTcpServer(gi);
    }
    void emit(uint64_t value)
    {
        emitter.beginEvent(value, ~uint64_t{0});
        emitter.addField(kValue, value);
        emitter.addField(kName, name);
        emitter.emitEvent();
    }

    TarvoGlobalInstance gi;
    TarvoInstance emitting{&gi, "component.emitter", TarvoInstance::THROW_ON_ERROR};
    TarvoEventEmitter emitter;
    TarvoInstanceEvent service;
    int client = -1;
    uint64_t clientId = 0;
    std::unique_ptr<FrameCounter> counter;
    std::string name = "an event";
};

// Carries one framed event from the server benchmark to the raw one. It is empty until the former
// has run.
std::string& framedEvent()
{
    static std::string bytes;
    return bytes;
}

void BM_EventsThroughTheTcpServer(benchmark::State& state)
{
    ServerWorld world;
    uint64_t value = 1;
    uint64_t sent = 0;
    for (auto _ : state) {
        world.emit(value++);
        ++sent;
    }
    // Waits until each emitted event has come back as a frame, which also makes first readable
    // from this thread.
    world.counter->waitFor(sent);
    const std::string& first = world.counter->first;
    // Rebuilds the full frame around the saved payload. The assignment replaces earlier content,
    // since the library may call this function several times with growing iteration counts.
    framedEvent() = "TarvoU64Json:";
    const uint32_t bytes = static_cast<uint32_t>(first.size());
    framedEvent().append(reinterpret_cast<const char*>(&bytes), 4);
    framedEvent() += first + "\n";
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    // The size of the first frame stands for all events in the byte count.
    state.SetBytesProcessed(static_cast<int64_t>(sent * framedEvent().size()));
}

void BM_RawLoopbackSameFramedBytes(benchmark::State& state)
{
    if (framedEvent().empty()) {
        state.SkipWithError("run BM_EventsThroughTheTcpServer first: it records the bytes of one event");
        return;
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        die("listen");
    // connectTo expects the port in host order and converts it again itself, hence ntohs.
    const int writer = connectTo(ntohs(addr.sin_port));
    const int reader = accept(listener, nullptr, nullptr);
    ::close(listener);
    uint64_t sent = 0;
    {
        // The counter lives in an inner scope so that its thread is joined before the two sockets
        // are closed.
        FrameCounter counter(reader);
        const std::string& bytes = framedEvent();
        for (auto _ : state) {
            sendAll(writer, bytes.data(), bytes.size());
            ++sent;
        }
        counter.waitFor(sent);
        state.SetItemsProcessed(static_cast<int64_t>(sent));
        state.SetBytesProcessed(static_cast<int64_t>(sent * bytes.size()));
    }
    ::close(writer);
    ::close(reader);
}

} // namespace

// The order matters: benchmarks run as registered by default, and the raw one needs the bytes
// recorded by this one.
BENCHMARK(BM_EventsThroughTheTcpServer);
BENCHMARK(BM_RawLoopbackSameFramedBytes);
BENCHMARK_MAIN();
