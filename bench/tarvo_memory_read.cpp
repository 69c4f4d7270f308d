// memory_read of 1 MiB (byteWidth 1) through the Tarvo TCP server in the
// TarvoU64Json framing, against a raw loopback transfer of the same bytes
// (a small request answered with 1 MiB) in the same run; prints the ratio.
// Goal: within 2x.
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/services/TarvoInstanceAddons.h"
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

int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }

// Reads until the buffer holds n bytes.
bool fill(int fd, std::string& buffer, size_t n)
{
    char block[65536];
    while (buffer.size() < n) {
        const ssize_t k = ::recv(fd, block, sizeof block, 0);
        if (k <= 0)
            return false;
        buffer.append(block, static_cast<size_t>(k));
    }
    return true;
}

// One whole framed message off the front of buffer.
bool nextMessage(int fd, std::string& buffer, std::string& message)
{
    if (!fill(fd, buffer, 13))
        return false;
    size_t total = 0;
    if (buffer.compare(0, 13, "TarvoU64Json:") == 0) {
        if (!fill(fd, buffer, 17))
            return false;
        uint32_t n = 0;
        std::memcpy(&n, buffer.data() + 13, 4);
        total = 18 + n;
    } else {
        size_t colon;
        while ((colon = buffer.find(':', 10)) == std::string::npos)
            if (!fill(fd, buffer, buffer.size() + 1))
                return false;
        total = colon + 1 + std::stoul(buffer.substr(10, colon - 10)) + 1;
    }
    if (!fill(fd, buffer, total))
        return false;
    message = buffer.substr(0, total);
    buffer.erase(0, total);
    return true;
}

std::string u64Frame(const uint64_t* w, uint64_t count)
{
    const uint32_t n = static_cast<uint32_t>(count * 8);
    std::string out = "TarvoU64Json:";
    out.append(reinterpret_cast<const char*>(&n), 4);
    out.append(reinterpret_cast<const char*>(w), n);
    out.push_back('\n');
    return out;
}

std::string jsonFrame(const std::string& text)
{
    return "TarvoJson:" + std::to_string(text.size()) + ":" + text + "\n";
}

constexpr size_t kBytes = size_t{1} << 20;
std::map<std::string, double> nsPerTransfer;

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
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener, 1);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    const size_t requestSize = 13 + 4 + 8 * 16 + 1;
    std::thread server([listener, requestSize] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
    result.data.resize(static_cast<size_t>((bytes + 7) / 8));
    std::memcpy(result.data.data(), memory.data() + address, static_cast<size_t>(bytes));
    return E_ok;
}

// The server of a global instance and one registered client connection.
struct Setup {
    Setup(const char* format)
    {
        TarvoCallRequest start;
        start.beginRequest("tcpServer_start", 0);
        start.params().member(N::make("connectionSpec"), "tcpserver,port=7400,endport=7499");
        if (!caller.callContext.callFunction(start, false, 30))
            return;
        fd = connectTo(getTcpServer(gi)->getPort());
        if (fd < 0)
            return;
        sendAll(fd, std::string("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: ") + format + "\r\n\r\n");
        if (!fill(fd, buffer, 1))
            return;
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(fd, buffer, buffer.size() + 1))
                return;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        const std::string reg = R"({"jsonrpc":"2.0","method":"instanceRegistry_registerInstance","params":)"
                                R"({"instId":0,"instName":"client.bench"},"id":1})";
        std::string reply;
        if (!sendAll(fd, jsonFrame(reg)) || !nextMessage(fd, buffer, reply))
            return;
        if (reply.compare(0, 13, "TarvoU64Json:") == 0) {
            std::vector<uint64_t> w((reply.size() - 18) / 8);
            std::memcpy(w.data(), reply.data() + 17, w.size() * 8);
            if (w.size() < 5 || w[3] != 0)
                return;
            TarvoU64JsonReader reader(w.data() + 4, w.data() + w.size());
            ObjectReader object;
            reader.openObject(object);
            tarvo_read_member(object, N::make("instId"), me);
        } else {
            const size_t at = reply.find("\"instId\":");
            if (at == std::string::npos)
                return;
            me = std::stoull(reply.substr(at + 9));
        }
        ok = true;
    }
    ~Setup()
    {
        if (fd >= 0)
            ::close(fd);
        deleteTcpServer(gi);
    }
    TarvoGlobalInstance gi;
    TarvoInstance caller{&gi, "client.benchcaller", 0};
    int fd = -1;
    std::string buffer;
    uint64_t me = 0;
    bool ok = false;
};

void BM_TarvoMemoryReadMiB(benchmark::State& state)
{
    Setup s("TarvoU64Json");
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    TarvoInstance target(&s.gi, "bench.memory", 0);
    std::vector<uint8_t> memory(kBytes, 0x5A);
    TarvoInstanceMemory& service = getMemoryService(target.getBuilder());
    MemorySpaceEntry& space = service.addMemorySpace("ram");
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
    read.message.begin[1] = s.me << 32;
    finishRequest(read.open);
    const std::string frame = u64Frame(read.message.begin, read.message.size());
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The answer is taken off the buffer without a copy, as the raw reference takes its bytes.
        uint32_t n = 0;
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
    const double raw = nsPerTransfer["raw"];
    if (raw > 0 && nsPerTransfer.count("memory_read"))
        std::printf("memory_read 1 MiB / raw loopback transfer: %.2fx (%.0f ns vs %.0f ns)\n",
                    nsPerTransfer["memory_read"] / raw, nsPerTransfer["memory_read"], raw);
    return 0;
}
