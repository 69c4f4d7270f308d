// Events per second from an emitter through an event stream to a client over
// loopback TCP, against raw loopback TCP carrying the same bytes; and the cost
// of an emission with no enabled stream against an empty loop.
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"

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
#include <thread>
#include <vector>

using namespace tarvo::r0main;

namespace {

using N = U64JsonMemberName;
// Both names are built at compile time, so making them adds nothing to the timed emissions.
constexpr N kValue = N::make("VALUE");
constexpr N kName = N::make("NAME");

// A connected loopback TCP pair with a thread that reads and counts bytes.
struct Loopback {
    Loopback()
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the kernel choose a free one.
        // getsockname then writes the chosen port back into addr for the connect below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::perror("loopback listener");
            std::exit(1);
        }
        writer = socket(AF_INET, SOCK_STREAM, 0);
        // The kernel completes the connection through the listen backlog, so one thread can
        // connect first and accept afterwards.
        if (connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            std::perror("loopback connect");
            std::exit(1);
        }
        reader = accept(listener, nullptr, nullptr);
        close(listener);
        const int one = 1;
        setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Started last, once reader is set. The thread holds this, so the object must stay where
        // it is until the destructor has joined it.
        drain = std::thread([this] {
            std::vector<char> buffer(1 << 16);
            for (;;) {
                const ssize_t n = recv(reader, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return;
                received.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
            }
        });
    }
    ~Loopback()
    {
        // Shutting down the write side lets the drain thread read what is left and then get 0 from
        // recv, which ends it. Without this the join would wait forever, and closing reader before
        // the join would take the socket from under recv.
        shutdown(writer, SHUT_WR);
        drain.join();
        close(writer);
        close(reader);
    }
    void send(const void* data, size_t n)
    {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            // A send may accept part of the data, so the loop moves on by what was taken. It
            // blocks while the socket buffers are full, which holds the sender to the pace of the
            // drain thread.
            const ssize_t w = ::send(writer, p, n, 0);
            if (w <= 0) {
                std::perror("loopback send");
                std::exit(1);
            }
            p += w;
            n -= static_cast<size_t>(w);
            sent += static_cast<uint64_t>(w);
        }
    }
    // Called after the timed loop has ended. Because send blocks on full buffers, what is still on
    // its way here is no more than those buffers hold.
    void waitUntilReceived()
    {
        while (received.load(std::memory_order_acquire) < sent)
            std::this_thread::yield();
    }

    int writer = -1;
    int reader = -1;
    uint64_t sent = 0;
    std::atomic<uint64_t> received{0};
    std::thread drain;
};

// The channel of the emitting instance: every message goes out as its words.
struct LoopbackConnection : TarvoConnectionInterface, TarvoInterface {
    TarvoInterface* getTarvoInterface() override { return this; }
    void tarvoHandleMessage(const uint64_t* m) override
    {
        // The low 48 bits of the first word give the message's length in 8-byte words, the first
        // word included. A value of 12 means that 96 bytes are sent.
        const uint64_t n = m[0] & u64json::kLow48;
        // Copying is off unless asked for, so that it does not add to the cost of the timed
        // events.
        if (keepCopy)
            last.assign(m, m + n);
        link.send(m, n * sizeof(uint64_t));
    }
    Loopback link;
    bool keepCopy = false;
    std::vector<uint64_t> last;
};

// The channel that drops every message: what building an event costs alone.
struct NullConnection : TarvoConnectionInterface, TarvoInterface {
    TarvoInterface* getTarvoInterface() override { return this; }
    void tarvoHandleMessage(const uint64_t* m) override { benchmark::DoNotOptimize(m[0]); }
};

// Wires emitter, service and one stream together by hand, without a server or registry. The
// connection type decides where messages end up, so the same emission can be timed with and
// without a socket.
template <class Connection>
struct EmitterWorldOf {
    EmitterWorldOf()
    {
        instance.instanceInfo.instId = 5;
        // Puts the instance id in the upper half of the request ids: 5 shifted by 32 is
        // 21,474,836,480. The shift needs the 64-bit type, as a 32-bit int cannot be shifted by
        // 32.
        instance.callContext.requestIdBase = uint64_t{5} << 32;
        service.attachTo(&instance);
        service.registrySubscribed = true;
        // The field names and their order match what emit adds. Both fields are declared before
        // e.fields is handed to createEventStream.
        EventSourceEntry& e = service.addEventSource("SRC", emitter);
        e.addField("VALUE", "uint", 8, "");
        e.addField("NAME", "string", 0, "");
        std::unique_ptr<EventStream> stream;
        emitter.createEventStream(stream, e.fields, {});
        stream->init(&instance, &service, e.evSrcId, 7, "ec_SRC", 0, false);
        stream->enable();
        // The stream is initialised and enabled first, because the move leaves the local pointer
        // empty and gives ownership to the service.
        service.streams.push_back(std::move(stream));
    }
    void emit(uint64_t value)
    {
        emitter.beginEvent(value, ~uint64_t{0});
        emitter.addField(kValue, value);
        emitter.addField(kName, name);
        emitter.emitEvent();
    }

    // instance takes the address of connection, so connection comes first. Destruction runs in
    // reverse: the service with its stream goes before the emitter, the instance and the
    // connection.
    Connection connection;
    TarvoInstance instance{&connection, "", 0};
    TarvoEventEmitter emitter;
    TarvoInstanceEvent service;
    std::string name = "an event";
};
using EmitterWorld = EmitterWorldOf<LoopbackConnection>;

void BM_EventsThroughStreamOverLoopback(benchmark::State& state)
{
    EmitterWorld world;
    uint64_t value = 1;
    for (auto _ : state)
        world.emit(value++);
    world.connection.link.waitUntilReceived();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(world.connection.link.sent));
}

void BM_RawLoopbackSameBytes(benchmark::State& state)
{
    // The bytes of one event as the stream builds them, checked against a
    // second emission before anything is timed.
    std::vector<uint64_t> message;
    {
        // The inner scope destroys this world, and so joins its drain thread, before the timed
        // link is opened.
        EmitterWorld world;
        world.connection.keepCopy = true;
        world.emit(1);
        message = world.connection.last;
        world.emit(1);
        if (world.connection.last != message) {
            state.SkipWithError("the stream's bytes differ between two equal events");
            return;
        }
    }
    Loopback link;
    for (auto _ : state) {
        link.send(message.data(), message.size() * sizeof(uint64_t));
    }
    link.waitUntilReceived();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(link.sent));
}

void BM_EventsIntoANullChannel(benchmark::State& state)
{
    EmitterWorldOf<NullConnection> world;
    uint64_t value = 1;
    for (auto _ : state)
        world.emit(value++);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EmitWithNoEnabledStream(benchmark::State& state)
{
    // This emitter is attached to no service and has no stream. The calls are the same as in
    // EmitterWorldOf::emit, so the loop shows what instrumented code pays when nobody listens.
    TarvoEventEmitter emitter;
    const std::string name = "an event";
    uint64_t value = 1;
    for (auto _ : state) {
        emitter.beginEvent(value, ~uint64_t{0});
        emitter.addField(kValue, value);
        emitter.addField(kName, name);
        emitter.emitEvent();
        // The same statement is the whole body of BM_EmptyLoopReference, so the difference between
        // the two is the emission alone: 3 ns here against 1 ns there would mean 2 ns per
        // emission.
        benchmark::DoNotOptimize(value++);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EmptyLoopReference(benchmark::State& state)
{
    uint64_t value = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(value++);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

} // namespace

BENCHMARK(BM_EventsThroughStreamOverLoopback);
BENCHMARK(BM_RawLoopbackSameBytes);
BENCHMARK(BM_EventsIntoANullChannel);
BENCHMARK(BM_EmitWithNoEnabledStream);
BENCHMARK(BM_EmptyLoopReference);
BENCHMARK_MAIN();
