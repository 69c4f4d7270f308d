// memory_read of 1 MiB (byteWidth 1) through the Tarvo TCP server in the
// TarvoU64Json framing, against a raw loopback transfer of the same bytes
// (a small request answered with 1 MiB) in the same run; prints the ratio.
// Goal: within 2x.
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/services/TarvoInstanceAddons.h"
#include "bench/tarvo_bench_setup.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvo::r0main;
using namespace tarvo::impl;
using N = U64JsonMemberName;

namespace {

using namespace pyxbench;

constexpr size_t kBytes = size_t{1} << 20;
// Filled by record() and read in main(). The library may enter a benchmark several times with
// growing iteration counts; each entry overwrites the last, so the figure left is that of the
// final run.
std::map<std::string, double> nsPerTransfer;

// Stores the mean wall-clock time per iteration in nanoseconds: 2 s over 1,000 iterations gives
// 2,000,000. With no iterations nothing is stored, which avoids a division by zero.
void record(const char* name, benchmark::State& state, std::chrono::steady_clock::duration spent)
{
    if (state.iterations() > 0)
        nsPerTransfer[name] =
            std::chrono::duration<double, std::nano>(spent).count() / static_cast<double>(state.iterations());
}

// Reference: a request of a ping's size answered with the bytes of 1 MiB.
void BM_RawLoopbackMiB(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system pick a free one; getsockname() below reads it back into sa
    // for connectTo().
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener, 1);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    // This comes to 146 bytes. The server waits for this count and the client sends exactly it, so
    // both sides must use the same constant.
    const size_t requestSize = 13 + 4 + 8 * 16 + 1;
    std::thread server([listener, requestSize] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The 64 extra bytes make the answer 1,048,640 bytes; the client's fill() below must ask
        // for the same total.
        std::vector<char> memory(kBytes + 64, 'm');
        std::string in;
        for (;;) {
            if (!fill(c, in, requestSize))
                break;
            in.clear();
            // Copied as a server would copy memory into its answer.
            std::string answer(memory.data(), memory.size());
            if (!sendAll(c, answer))
                break;
        }
        ::close(c);
    });
    const int fd = connectTo(ntohs(sa.sin_port));
    const std::string request(requestSize, 'r');
    std::string buffer;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!sendAll(fd, request) || !fill(fd, buffer, kBytes + 64)) {
            state.SkipWithError("transfer failed");
            break;
        }
        buffer.clear();
    }
    record("raw", state, std::chrono::steady_clock::now() - begin);
    ::close(fd);
    // The server thread leaves its loop when closing fd ends the stream, so the close has to come
    // before the join; the other order would wait forever.
    server.join();
    ::close(listener);
}
BENCHMARK(BM_RawLoopbackMiB)->UseRealTime();

TarvoErrorCode readBytes(void* object, const MemorySpaceInfo&, uint64_t address, uint64_t byteWidth, uint64_t count,
                         const TarvoValueMap&, MemoryReadResult& result)
{
    const auto& memory = *static_cast<std::vector<uint8_t>*>(object);
    const uint64_t bytes = byteWidth * count;
    if (address + bytes > memory.size())
        return E_address_out_of_range;
    // Sized in 8-byte units, rounded up: 5 bytes take 1 unit and 1 MiB takes 131,072.
    result.data.resize(static_cast<size_t>((bytes + 7) / 8));
    std::memcpy(result.data.data(), memory.data() + address, static_cast<size_t>(bytes));
    return E_ok;
}

void BM_TarvoMemoryReadMiB(benchmark::State& state)
{
    Setup s("TarvoU64Json", "tcpserver,port=7400,endport=7499");
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    TarvoInstance target(&s.gi, "bench.memory", 0);
    std::vector<uint8_t> memory(kBytes, 0x5A);
    TarvoInstanceMemory& service = getMemoryService(target.getBuilder());
    MemorySpaceEntry& space = service.addMemorySpace("ram");
    // The highest valid address, not the size: 1,048,575 for 1 MiB.
    space.maxAddr = kBytes - 1;
    space.readDelegate.set(&memory, &readBytes);
    TarvoRequest read;
    read.beginRequest("memory_read", target.getInstId());
    {
        auto p = read.params();
        p.member(N::make("instId"), target.getInstId());
        p.member(N::make("spaceId"), uint64_t{0});
        p.member(N::make("address"), uint64_t{0});
        p.member(N::make("byteWidth"), uint64_t{1});
        p.member(N::make("count"), uint64_t{kBytes});
    }
    read.open.isNotification = false;
    // Word 1 carries the request id, with s.me in the upper 32 bits: 3 would give 12884901888. It
    // has to be set before u64Frame() builds the frame that every iteration sends.
    read.message.begin[1] = s.me << 32;
    finishRequest(read.open);
    const std::string frame = u64Frame(read.message.begin, read.message.size());
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The answer is taken off the buffer without a copy, as the raw reference takes its bytes.
        uint32_t n = 0;
        // Received in two steps: the first 17 bytes hold the 4-byte payload length at offset 13,
        // then the total is 13 + 4 + n + 1, so n = 1,048,640 means 1,048,658 bytes. The conditions
        // must keep their order, as n is loaded between the two fills. An answer shorter than 1
        // MiB counts as a failure.
        if (!sendAll(s.fd, frame) || !fill(s.fd, s.buffer, 17) ||
            (std::memcpy(&n, s.buffer.data() + 13, 4), !fill(s.fd, s.buffer, 18 + size_t{n})) || n < kBytes) {
            state.SkipWithError("memory_read failed");
            break;
        }
        s.buffer.clear();
    }
    record("memory_read", state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_TarvoMemoryReadMiB)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // operator[] yields 0 when the raw benchmark was filtered out, so the test below prevents a
    // division by zero. With 200,000 ns raw and 300,000 ns for memory_read the line shows 1.50x.
    const double raw = nsPerTransfer["raw"];
    if (raw > 0 && nsPerTransfer.count("memory_read"))
        std::printf("memory_read 1 MiB / raw loopback transfer: %.2fx (%.0f ns vs %.0f ns)\n",
                    nsPerTransfer["memory_read"] / raw, nsPerTransfer["memory_read"], raw);
    return 0;
}
