// Round trip of instance_ping through the Tarvo TCP server (TarvoU64Json and
// TarvoJson framings), against a raw loopback TCP echo of a frame of the same
// size in the same run; prints the ratios. Goal: U64JSON within 1.3x.
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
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

// Keys are the names passed to record(): "raw", "u64json" and "json". main() looks them up by the
// same spelling.
std::map<std::string, double> nsPerRoundTrip;

using namespace pyxbench;

// Divides the wall-clock time of the whole loop by its iterations; connecting and server setup are
// done before the clock starts and stay out of the figure.
void record(const char* name, benchmark::State& state, std::chrono::steady_clock::duration spent)
{
    if (state.iterations() > 0)
        nsPerRoundTrip[name] =
            std::chrono::duration<double, std::nano>(spent).count() / static_cast<double>(state.iterations());
}

// Reference: echoes every byte straight back.
void BM_RawLoopbackEcho(benchmark::State& state)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listener, 1);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    std::thread echo([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            // 0 means the client closed its end and a negative value an error; both end the
            // thread. MSG_NOSIGNAL turns a write to a closed connection into an error return
            // instead of a SIGPIPE, which by default would kill the process.
            if (n <= 0 || ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::close(c);
    });
    const int fd = connectTo(ntohs(sa.sin_port));
    // The size of a ping frame in the binary form.
    const std::string frame(13 + 4 + 8 * 8 + 1, 'x');
    std::string buffer;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // The frame is 13 + 4 + 64 + 1 = 82 bytes, and a round trip ends when all 82 are back, so
        // a single frame is in flight at a time.
        if (!sendAll(fd, frame) || !fill(fd, buffer, frame.size())) {
            state.SkipWithError("echo failed");
            break;
        }
        buffer.clear();
    }
    record("raw", state, std::chrono::steady_clock::now() - begin);
    ::close(fd);
    // Closing fd first makes the blocked recv() return 0; joining before that would hang.
    echo.join();
    ::close(listener);
}
// Real time is used because the CPU time of this thread would leave out its waits for the other
// side.
BENCHMARK(BM_RawLoopbackEcho)->UseRealTime();

void BM_TarvoPingU64Json(benchmark::State& state)
{
    Setup s("TarvoU64Json", "tcpserver,port=7300,endport=7399");
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    TarvoRequest ping;
    ping.beginRequest("instance_ping", 0);
    ping.params().member(N::make("payload"), uint64_t{7});
    ping.open.isNotification = false;
    // The same id that BM_TarvoPingJson writes as text in its frame: s.me in the upper 32 bits, 0
    // in the lower.
    ping.message.begin[1] = s.me << 32;
    finishRequest(ping.open);
    // Built once outside the loop, so encoding the request isn't timed and each iteration sends
    // the same id.
    const std::string frame = u64Frame(ping.message.begin, ping.message.size());
    std::string reply;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!sendAll(s.fd, frame) || !nextMessage(s.fd, s.buffer, reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    record("u64json", state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_TarvoPingU64Json)->UseRealTime();

void BM_TarvoPingJson(benchmark::State& state)
{
    Setup s("TarvoJson", "tcpserver,port=7300,endport=7399");
    if (!s.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    // The same ping as in BM_TarvoPingU64Json, with instId 0 and payload 7, so the two results can
    // be compared form against form. For s.me = 3 the id reads 12884901888.
    const std::string frame = jsonFrame(R"({"jsonrpc":"2.0","method":"instance_ping","params":{"instId":0,)"
                                        R"("payload":7},"id":)" +
                                        std::to_string(s.me << 32) + "}");
    std::string reply;
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!sendAll(s.fd, frame) || !nextMessage(s.fd, s.buffer, reply)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    record("json", state, std::chrono::steady_clock::now() - begin);
}
BENCHMARK(BM_TarvoPingJson)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double raw = nsPerRoundTrip["raw"];
    if (raw > 0) {
        // A form left out by a benchmark filter has no entry; count() skips it without inserting
        // one, as operator[] would.
        for (const char* form : {"u64json", "json"})
            if (nsPerRoundTrip.count(form))
                std::printf("instance_ping %s round trip / raw loopback echo: %.2fx (%.0f ns vs %.0f ns)\n", form,
                            nsPerRoundTrip[form] / raw, nsPerRoundTrip[form], raw);
    }
    // Missing the goal does not fail the program: the ratios are printed for the reader to judge,
    // and the exit code is 0.
    return 0;
}
