// A well-behaved client pings instance 0 every 100 ms beside one hostile
// client at a time: every ping is answered while the hostile client runs,
// the process stays within the configured bounds, and once the hostile
// client has gone its descriptors and memory are given back.
#include "TcpTestServer.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"
#include "tarvo/tcp/TarvoTcpServer.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <poll.h>
#include <thread>

using namespace tcptest;
using N = U64JsonMemberName;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kSendLimit = uint64_t{1} << 20;
constexpr uint64_t kInputBound = uint64_t{24} << 20;
constexpr uint64_t kSlack = uint64_t{64} << 20;
#if defined(__SANITIZE_ADDRESS__)
// Freed memory stays resident in the address sanitizer's quarantine.
constexpr uint64_t kSanitizerSlack = uint64_t{256} << 20;
#elif defined(__SANITIZE_THREAD__)
// The thread sanitizer's shadow holds four bytes for every byte written.
constexpr uint64_t kSanitizerSlack = 5 * (kInputBound + kSendLimit);
#else
constexpr uint64_t kSanitizerSlack = 0;
#endif
// A ping is late after this; generous for sanitizer builds.
constexpr auto kLiveness = std::chrono::seconds(3);
constexpr auto kHostileTime = std::chrono::seconds(6);

uint64_t residentBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long size = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%llu %llu", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

std::string frame(const Words& words)
{
    const uint32_t n = static_cast<uint32_t>(words.size() * 8);
    std::string out = "TarvoU64Json:";
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(reinterpret_cast<const char*>(words.data()), n);
    out.push_back('\n');
    return out;
}

Words request(const std::string& method, const std::function<void(TarvoU64JsonWriter::ObjectWriter&)>& params)
{
    TarvoRequest r;
    r.beginRequest(method, 0);
    {
        auto p = r.params();
        params(p);
    }
    r.open.isNotification = false;
    finishRequest(r.open);
    return Words(r.message.begin, r.message.end);
}

// A loopback client with a bounded wait on every call.
class Client {
public:
    explicit Client(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        (void)fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~Client() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // False when the connection failed or the time ran out.
    bool send(std::string_view bytes, Clock::time_point until)
    {
        while (ok && !bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return ok = false;
            if (!wait(POLLOUT, until))
                return false;
        }
        return ok;
    }
    // Reads more; false on end, error or time-out.
    bool fill(Clock::time_point until)
    {
        char block[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n > 0) {
                buffer.append(block, static_cast<size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return ok = false;
            if (!wait(POLLIN, until))
                return false;
        }
    }
    bool handshake(Clock::time_point until)
    {
        if (!send("CONNECT / TarvoRpc/1.0\r\nSupported-Formats: TarvoU64Json\r\n\r\n", until))
            return false;
        while (buffer.find("\r\n\r\n") == std::string::npos)
            if (!fill(until))
                return false;
        buffer.erase(0, buffer.find("\r\n\r\n") + 4);
        return true;
    }
    bool next(Words& words, Clock::time_point until)
    {
        for (;;) {
            if (buffer.size() >= 17) {
                uint32_t n = 0;
                std::memcpy(&n, buffer.data() + 13, 4);
                if (buffer.size() >= 18 + uint64_t{n}) {
                    words.resize(n / 8);
                    std::memcpy(words.data(), buffer.data() + 17, n);
                    buffer.erase(0, 18 + uint64_t{n});
                    return true;
                }
            }
            if (!fill(until))
                return false;
        }
    }
    // Registers an instance; its id, or 0.
    uint64_t registerInstance(const std::string& name, Clock::time_point until)
    {
        Words reg = request("instanceRegistry_registerInstance", [&](auto& p) { p.member(N::make("instName"), name); });
        reg[1] = 1;
        Words answer;
        if (!send(frame(reg), until) || !next(answer, until) || answer.size() < 5 || answer[3] != 0)
            return 0;
        TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
        ObjectReader object;
        reader.openObject(object);
        uint64_t id = 0;
        tarvo_read_member(object, N::make("instId"), id);
        return id;
    }

    int fd = -1;
    bool ok = false;
    std::string buffer;

private:
    bool wait(short events, Clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left)) > 0;
    }
};

// Pings instance 0 every 100 ms until stopped; counts pings and late ones.
struct Pinger {
    explicit Pinger(uint16_t port) : client(port) {}

    bool start()
    {
        const auto until = Clock::now() + std::chrono::seconds(20);
        if (!client.ok || !client.handshake(until))
            return false;
        me = client.registerInstance("client.wellBehaved", until);
        if (me == 0)
            return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    void run()
    {
        Words ping = request("instance_ping", [](auto& p) { p.member(N::make("payload"), uint64_t{7}); });
        uint64_t seq = 2;
        while (!stop) {
            ping[1] = (me << 32) | seq;
            const auto sent = Clock::now();
            Words answer;
            bool answered = client.send(frame(ping), sent + kLiveness);
            // Requests to this instance (from the global functions that ask every
            // instance) are read and left unanswered.
            while (answered && (answered = client.next(answer, sent + kLiveness)) && !answer.empty() &&
                   u64json::msb8(answer[0]) != u64json::kResponseKind) {
            }
            ++pings;
            if (!answered || answer.size() < 5 || answer[1] != ping[1] || answer[4] != 7) {
                ++late;
                return; // the connection is out of step now
            }
            ++seq;
            std::this_thread::sleep_until(sent + std::chrono::milliseconds(100));
        }
    }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    Client client;
    uint64_t me = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> pings{0};
    std::atomic<int> late{0};
    std::thread thread;
};

class TarvoTcpHostileClients : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TARVO_TCP_SEND_BUFFER_LIMIT", std::to_string(kSendLimit).c_str(), 1);
        setenv("TARVO_TCP_INPUT_BUFFER_LIMIT", std::to_string(kInputBound).c_str(), 1);
        TarvoCallRequest start;
        start.beginRequest("tcpServer_start", 0);
        {
            auto params = start.params();
            const uint16_t p = freePort();
            params.member(N::make("connectionSpec"),
                          "tcpserver,port=" + std::to_string(p) + ",endport=" + std::to_string(p + 40));
        }
        ASSERT_TRUE(caller.callContext.callFunction(start, false, 60)) << start.errorMessage;
        server = getTcpServer(gi);
        ASSERT_NE(server, nullptr);
        pinger = std::make_unique<Pinger>(server->getPort());
        ASSERT_TRUE(pinger->start());
        descriptors = openDescriptors();
        resident = residentBytes();
    }
    void TearDown() override
    {
        if (pinger)
            pinger->finish();
        pinger.reset();
        deleteTcpServer(gi);
        unsetenv("TARVO_TCP_SEND_BUFFER_LIMIT");
        unsetenv("TARVO_TCP_INPUT_BUFFER_LIMIT");
    }

    // Runs hostile until it returns or its time is up, sampling memory, then
    // checks the pinger and what the server gave back.
    void runBeside(const std::function<void(Clock::time_point)>& hostile)
    {
        uint64_t peak = 0;
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak, residentBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        hostile(Clock::now() + kHostileTime);
        done = true;
        sampler.join();
        EXPECT_LT(peak, resident + kInputBound + kSendLimit + kSlack + kSanitizerSlack)
            << "peak " << (peak >> 20) << " MiB, start " << (resident >> 20) << " MiB";
        // The hostile connections are dropped: only the pinger's remains.
        const auto until = Clock::now() + std::chrono::seconds(20);
        while ((server->numConnections() != 1 || openDescriptors() != descriptors) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(server->numConnections(), 1u);
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_LT(residentBytes(), resident + kSlack + kSanitizerSlack);
        const int before = pinger->pings;
        while (pinger->pings < before + 2 && pinger->late == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(pinger->pings, before + 2);
        EXPECT_EQ(pinger->late, 0) << "a ping of the well-behaved client was not answered in time";
    }

    TarvoGlobalInstance gi;
    TarvoInstance caller{&gi, "client.hostileTest", 0};
    TarvoTcpServer* server = nullptr;
    std::unique_ptr<Pinger> pinger;
    int descriptors = 0;
    uint64_t resident = 0;
};

} // namespace

// Sends 64 KiB pings and never reads the answers: the server stops reading
// it once its answers exceed the send limit.
TEST_F(TarvoTcpHostileClients, FloodWithoutReading)
{
    runBeside([&](Clock::time_point until) {
        Client c(server->getPort());
        ASSERT_TRUE(c.handshake(until));
        const uint64_t me = c.registerInstance("client.flood", until);
        ASSERT_NE(me, 0u);
        Words ping =
            request("instance_ping", [](auto& p) { p.member(N::make("payload"), std::string(64 * 1024, 'f')); });
        uint64_t bytes = 0;
        for (uint64_t seq = 2; Clock::now() < until; ++seq) {
            ping[1] = (me << 32) | seq;
            if (!c.send(frame(ping), until))
                break;
            bytes += ping.size() * 8;
        }
        // The server took a little and then held the client back.
        EXPECT_LT(bytes, uint64_t{512} << 20);
    });
}

// A non-final frame and then empty continuation frames without end: the
// message is refused at its frame limit, with close status 1009.
TEST_F(TarvoTcpHostileClients, EndlessEmptyWebSocketContinuations)
{
    runBeside([&](Clock::time_point until) {
        Client c(server->getPort());
        ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: TarvoU64Json\r\n\r\n",
                           until));
        while (c.buffer.find("\r\n\r\n") == std::string::npos)
            ASSERT_TRUE(c.fill(until));
        ASSERT_EQ(c.buffer.rfind("HTTP/1.1 101", 0), 0u) << c.buffer;
        c.buffer.erase(0, c.buffer.find("\r\n\r\n") + 4);
        WebSocketFrame first;
        first.init("", WebSocketOpcode::binary);
        first.fin = 0;
        first.masked = true;
        WebSocketFrame empty;
        empty.init("", WebSocketOpcode::continuation);
        empty.fin = 0;
        empty.masked = true;
        std::string run;
        for (int i = 0; i < 4096; ++i)
            run += encodeWebSocketFrame(empty);
        (void)c.send(encodeWebSocketFrame(first), until);
        while (c.send(run, until)) {
        }
        // The server's close frame: status 1009.
        while (c.buffer.size() < 4 && c.fill(until)) {
        }
        ASSERT_GE(c.buffer.size(), 4u);
        EXPECT_EQ(static_cast<uint8_t>(c.buffer[0]), 0x88);
        EXPECT_EQ(c.buffer.substr(2, 2), std::string("\x03\xF1", 2));
    });
}

// Three connections each send most of a message they never finish: the
// one holding the most is closed once together they pass the input bound.
TEST_F(TarvoTcpHostileClients, UnfinishedMessagesAcrossConnections)
{
    runBeside([&](Clock::time_point until) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<Client>(server->getPort()));
            ASSERT_TRUE(clients.back()->handshake(until));
        }
        const uint32_t n = 200u << 20;
        const std::string header = "TarvoU64Json:" + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
        const std::string chunk(1 << 20, 'u');
        std::vector<uint64_t> sent(clients.size(), 0);
        std::vector<bool> open(clients.size(), true);
        for (size_t i = 0; i < clients.size(); ++i)
            open[i] = clients[i]->send(header, until);
        // Round robin, 1 MiB at a time, 12 MiB each at most.
        for (bool any = true; any && Clock::now() < until;) {
            any = false;
            for (size_t i = 0; i < clients.size(); ++i) {
                if (!open[i] || sent[i] >= (uint64_t{12} << 20))
                    continue;
                open[i] = clients[i]->send(chunk, std::min(until, Clock::now() + std::chrono::milliseconds(200)));
                sent[i] += chunk.size();
                any = true;
            }
        }
        // At least one was closed by the server (a reset, as it held unread input).
        int closed = 0;
        for (size_t i = 0; i < clients.size(); ++i) {
            pollfd p{clients[i]->fd, POLLIN, 0};
            char byte;
            const bool ended = ::poll(&p, 1, 1000) > 0 && ::recv(clients[i]->fd, &byte, 1, MSG_DONTWAIT) <= 0;
            if (!open[i] || ended)
                ++closed;
        }
        EXPECT_GE(closed, 1);
    });
}

// Two instances registered over TCP read every request and answer none, while
// another client asks the global functions that call every instance: each
// answer comes once the call time-out has passed (the calls are waited for
// together, not one after the other), the silent instances are reported as
// failed calls, and the events thread serves the pinger all the while.
TEST_F(TarvoTcpHostileClients, InstancesThatNeverAnswer)
{
    constexpr double kCallTimeout = 2.0;
    gi.instance.callContext.defaultTimeoutSeconds = kCallTimeout;
    runBeside([&](Clock::time_point) {
        const auto setUp = Clock::now() + std::chrono::seconds(20);
        Client silent(server->getPort());
        ASSERT_TRUE(silent.handshake(setUp));
        const uint64_t a = silent.registerInstance("client.silent.a", setUp);
        const uint64_t b = silent.registerInstance("client.silent.b", setUp);
        ASSERT_NE(a, 0u);
        ASSERT_NE(b, 0u);
        Client asker(server->getPort());
        ASSERT_TRUE(asker.handshake(setUp));
        const uint64_t me = asker.registerInstance("client.asker", setUp);
        ASSERT_NE(me, 0u);

        uint64_t seq = 2;
        // Sends one request to instance 0 and waits for its answer, skipping
        // the requests made to the asker itself; the answer and its delay.
        const auto ask = [&](Words call, Words& answer) {
            call[1] = (me << 32) | seq++;
            const auto sent = Clock::now();
            const auto until = sent + std::chrono::seconds(30);
            EXPECT_TRUE(asker.send(frame(call), until));
            while (asker.next(answer, until))
                if (u64json::msb8(answer[0]) == u64json::kResponseKind && answer[1] == call[1])
                    break;
            return std::chrono::duration<double>(Clock::now() - sent).count();
        };
        const auto expectInTime = [&](double seconds, const char* what) {
            EXPECT_GE(seconds, kCallTimeout - 0.2) << what;
            // One time-out for all silent instances, plus room for sanitizer builds.
            EXPECT_LT(seconds, kCallTimeout + 1.5) << what;
        };

        Words answer;
        expectInTime(ask(request("perInstanceExecution_getStateAll", [](auto&) {}), answer), "getStateAll");
        ASSERT_GE(answer.size(), 5u);
        ASSERT_EQ(answer[3], 0u) << "an error instead of a result";
        {
            TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
            ObjectReader object;
            reader.openObject(object);
            std::vector<uint64_t> enabled, disabled;
            tarvo_read_member(object, N::make("enabledSet"), enabled);
            tarvo_read_member(object, N::make("disabledSet"), disabled);
            for (uint64_t id : {a, b, me}) {
                EXPECT_EQ(std::count(enabled.begin(), enabled.end(), id), 0) << id;
                EXPECT_EQ(std::count(disabled.begin(), disabled.end(), id), 0) << id;
            }
        }

        expectInTime(ask(request("instanceRegistry_getList",
                                 [](auto& p) {
                                     p.member(N::make("prefix"), std::string("client.silent"));
                                     p.member(N::make("getProperties"), true);
                                 }),
                         answer),
                     "getList");
        ASSERT_GE(answer.size(), 5u);
        ASSERT_EQ(answer[3], 0u) << "an error instead of a result";
        {
            TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
            TarvoU64JsonReader::ArrayReader list;
            reader.openArray(list);
            std::vector<std::string> names;
            for (uint64_t i = 0; i < list.elementCount; ++i) {
                InstanceInfo info;
                tarvo_decode_instance_info(reader, info);
                names.push_back(info.instName);
                ASSERT_EQ(info.properties.count("error"), 1u) << info.instName;
                EXPECT_NE(info.properties["error"].toString().find("No response within the time-out"),
                          std::string::npos)
                    << info.properties["error"].toString();
            }
            EXPECT_EQ(names, (std::vector<std::string>{"client.silent.a", "client.silent.b"}));
        }

        expectInTime(ask(request("perInstanceExecution_setStateAll",
                                 [&](auto& p) {
                                     p.member(N::make("enable"), true);
                                     p.writer->putMemberName(N::make("instanceSet"));
                                     const uint64_t ids[1] = {a};
                                     p.writer->putU64Array(ids, 1);
                                     p.countMember();
                                 }),
                         answer),
                     "setStateAll");
        ASSERT_GE(answer.size(), 4u);
        EXPECT_EQ(answer[3], 0u) << "an error instead of the void answer";
        // Nothing the global instance asked is left in flight.
        EXPECT_EQ(gi.numInFlightRequests(), 0u);
    });
}
