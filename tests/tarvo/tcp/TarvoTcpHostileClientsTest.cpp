// A well-behaved client pings instance 0 every 100 ms beside one hostile
// client at a time: every ping is answered while the hostile client runs,
// the process stays within the configured bounds, and once the hostile
// client has gone its descriptors and memory are given back.
#include "TcpTestServer.h"
#include "support/TarvoTcpTestClient.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "tarvo/events/TarvoQueuedBytes.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"
#include "tarvo/services/TarvoInstanceImage.h"
#include "tarvo/tcp/TarvoTcpServer.h"
#include "tarvo/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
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
// Shorter than the second a closing connection is given for its output.
#if defined(__SANITIZE_THREAD__)
constexpr int64_t kOneLinger = 1000;
#else
constexpr int64_t kOneLinger = 900;
#endif
// A ping is late after this; generous for sanitizer builds.
constexpr auto kLiveness = std::chrono::seconds(3);
constexpr auto kHostileTime = std::chrono::seconds(6);

using pyxtest::tarvoclient::Client;
using pyxtest::tarvoclient::frame;
using pyxtest::tarvoclient::request;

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
            worstMs = std::max<int64_t>(
                worstMs, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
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
    // The longest a ping waited for its answer.
    std::atomic<int64_t> worstMs{0};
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
        // After the server: no delivery is on its way into the queue any more.
        gi.setTarvoProxyInterface(nullptr);
        slowQueue.reset();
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
    std::unique_ptr<TarvoProxyInterface> slowQueue;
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
        // Nothing the global instance asked is left in flight (the worker's
        // bookkeeping of a timed-out call may end just after its answer).
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (gi.numInFlightRequests() != 0 && std::chrono::steady_clock::now() < settle)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(gi.numInFlightRequests(), 0u);
    });
}

namespace {

// A peer instance over TCP whose own thread answers the requests made to it
// (answer returns false to leave one unanswered) and keeps the responses to
// its own requests for the test.
class AnsweringPeer {
public:
    using Answer = std::function<bool(TarvoReceivedRequest&, TarvoU64JsonWriter&)>;

    AnsweringPeer(uint16_t port, Answer a) : client(port), answer(std::move(a)) {}
    ~AnsweringPeer() { finish(); }

    bool start(const std::string& name)
    {
        const auto until = Clock::now() + std::chrono::seconds(20);
        if (!client.ok || !client.handshake(until))
            return false;
        me = client.registerInstance(name, until);
        if (me == 0)
            return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    // Sends a request of this instance; its response, or empty after the time-out.
    Words call(Words words, std::chrono::milliseconds timeout)
    {
        const uint64_t id = (me << 32) | seq++;
        words[1] = id;
        send(words);
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, timeout, [&] { return responses.count(id) != 0; });
        const auto it = responses.find(id);
        return it == responses.end() ? Words() : it->second;
    }
    std::vector<std::string> requestsSeen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

    Client client;
    uint64_t me = 0;

private:
    void send(const Words& words)
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        (void)client.send(frame(words), Clock::now() + std::chrono::seconds(5));
    }
    void run()
    {
        while (!stop && client.ok) {
            Words m;
            if (!client.next(m, Clock::now() + std::chrono::milliseconds(50)))
                continue;
            if (m.size() < 3)
                continue;
            if (u64json::msb8(m[0]) == u64json::kResponseKind) {
                std::lock_guard<std::mutex> lock(mutex);
                responses[m[1]] = m;
                arrived.notify_all();
                continue;
            }
            TarvoReceivedRequest request(m.data());
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.push_back(request.method);
            }
            TarvoU64JsonWriter& w = request.beginResponse();
            if (request.isNotification() || !answer || !answer(request, w))
                continue;
            request.finishResponse();
            send(Words(request.response.begin, request.response.end));
        }
    }

    Answer answer;
    std::atomic<bool> stop{false};
    uint32_t seq = 2;
    std::mutex sendMutex;
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<uint64_t, Words> responses;
    std::vector<std::string> seen;
    std::thread thread;
};

// A source "SRC" with the id 3 on the peer, streams from minEsId (or 40) up.
bool answerAsSource(TarvoReceivedRequest& request, TarvoU64JsonWriter& w)
{
    if (request.method == "event_getEventSource") {
        EventSourceInfo info;
        info.name = "SRC";
        info.evSrcId = 3;
        info.addField("VALUE", "uint", 8, "A value.");
        writeEventSourceInfo(w, info);
        return true;
    }
    if (request.method == "eventStream_create") {
        uint64_t minEsId = 40;
        tarvo_read_optional_argument(request, N::make("minEsId"), minEsId);
        w.putU64(minEsId);
        return true;
    }
    if (request.method == "eventStream_destroy") {
        w.putNull();
        return true;
    }
    return false;
}

// Sends one request of the client's instance me and waits for its answer;
// requests made to the client meanwhile go to onRequest (or are left).
Words ask(Client& c, uint64_t me, uint64_t& seq, Words call, double& seconds,
          const std::function<void(TarvoReceivedRequest&)>& onRequest = nullptr)
{
    call[1] = (me << 32) | seq++;
    const auto sent = Clock::now();
    const auto until = sent + std::chrono::seconds(30);
    Words answer;
    EXPECT_TRUE(c.send(frame(call), until));
    while (c.next(answer, until)) {
        if (u64json::msb8(answer[0]) == u64json::kResponseKind && answer[1] == call[1])
            break;
        if (u64json::msb8(answer[0]) == u64json::kRequestKind && onRequest) {
            TarvoReceivedRequest request(answer.data());
            onRequest(request);
        }
        answer.clear();
    }
    seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    return answer;
}

bool isResult(const Words& answer) { return answer.size() >= 5 && answer[3] == 0; }
int64_t errorOf(const Words& answer) { return answer.size() >= 4 ? static_cast<int64_t>(answer[3]) : 0; }

uint64_t u64Result(const Words& answer)
{
    TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
    uint64_t v = 0;
    reader.readU64(v);
    return v;
}

struct LoadedImages {
    std::vector<size_t> sizes;
    std::mutex mutex;
    static TarvoErrorCode load(void* o, const std::vector<uint8_t>& data)
    {
        auto* self = static_cast<LoadedImages*>(o);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->sizes.push_back(data.size());
        return E_ok;
    }
};

} // namespace

// Handlers that must wait for a TCP peer, asked over TCP: a proxy event
// source on instance 0 whose target is the peer, an event buffer with a
// stream on the peer, and an image pull from the asking client. Each answer
// comes as soon as the peer has answered (the call time-out is far off), as
// the events thread that reads the peer's answers is not the one waiting.
TEST_F(TarvoTcpHostileClients, HandlersWaitingForTcpPeersDoNotHoldTheEventsThread)
{
    constexpr double kCallTimeout = 10.0;
    constexpr double kPrompt = 3.0;
    gi.instance.callContext.defaultTimeoutSeconds = kCallTimeout;
    TarvoInstance imager(&gi, "test.imager", 0);
    imager.callContext.defaultTimeoutSeconds = kCallTimeout;
    TarvoInstanceImage image(&imager);
    LoadedImages loaded;
    image.setLoadImageDataDelegate(&loaded, &LoadedImages::load);
    runBeside([&](Clock::time_point) {
        AnsweringPeer source(server->getPort(), &answerAsSource);
        ASSERT_TRUE(source.start("client.source"));
        Client asker(server->getPort());
        const auto setUp = Clock::now() + std::chrono::seconds(20);
        ASSERT_TRUE(asker.handshake(setUp));
        const uint64_t me = asker.registerInstance("client.asker", setUp);
        ASSERT_NE(me, 0u);
        uint64_t seq = 2;
        double seconds = 0;

        const auto t0 = Clock::now();
        Words answer = source.call(
            request("event_registerProxyEventSource", [](auto& p) { p.member(N::make("name"), std::string("SRC")); }),
            std::chrono::seconds(30));
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), kPrompt)
            << "event_registerProxyEventSource";
        ASSERT_TRUE(answer.size() >= 4 && answer[3] == 0) << "registration refused";

        answer = ask(asker, me, seq,
                     request("event_getEventSource", [](auto& p) { p.member(N::make("name"), std::string("SRC")); }),
                     seconds);
        ASSERT_TRUE(isResult(answer));
        uint64_t proxySourceId = kTarvoUnset;
        {
            TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
            EventSourceInfo info;
            readEventSourceInfo(reader, info);
            proxySourceId = info.evSrcId;
        }
        answer = ask(asker, me, seq,
                     request("eventStream_create",
                             [&](auto& p) {
                                 p.member(N::make("evSrcId"), proxySourceId);
                                 p.member(N::make("ecInstId"), me);
                             }),
                     seconds);
        EXPECT_LT(seconds, kPrompt) << "eventStream_create on the proxy source";
        ASSERT_TRUE(isResult(answer)) << errorOf(answer);
        const uint64_t streamId = u64Result(answer);
        answer = ask(asker, me, seq,
                     request("eventStream_destroy", [&](auto& p) { p.member(N::make("esId"), streamId); }), seconds);
        EXPECT_LT(seconds, kPrompt) << "eventStream_destroy on the proxy stream";
        EXPECT_TRUE(isResult(answer)) << errorOf(answer);

        answer = ask(asker, me, seq,
                     request("eventBuffer_create",
                             [&](auto& p) {
                                 EventStreamInfo info;
                                 info.sInstId = source.me;
                                 info.evSrcId = 3;
                                 p.writer->putMemberName(N::make("eventStreamInfos"));
                                 {
                                     auto array = p.writer->beginArray();
                                     writeEventStreamInfo(*p.writer, info);
                                     array.element();
                                 }
                                 p.countMember();
                             }),
                     seconds);
        EXPECT_LT(seconds, kPrompt) << "eventBuffer_create with a stream on the peer";
        ASSERT_TRUE(isResult(answer)) << errorOf(answer);
        uint64_t bufferId = kTarvoUnset;
        {
            TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
            EventBufferInfo info;
            readEventBufferInfo(reader, info);
            bufferId = info.evBufId;
        }
        answer = ask(asker, me, seq,
                     request("eventBuffer_destroy", [&](auto& p) { p.member(N::make("evBufId"), bufferId); }), seconds);
        EXPECT_LT(seconds, kPrompt) << "eventBuffer_destroy";
        EXPECT_TRUE(isResult(answer)) << errorOf(answer);
        EXPECT_EQ(source.requestsSeen(),
                  (std::vector<std::string>{"event_getEventSource", "eventStream_create", "eventStream_destroy",
                                            "eventStream_create", "eventStream_destroy"}));

        // The asker serves the chunks of its own image: 1000 bytes, then the end call.
        std::vector<std::string> reads;
        const auto serve = [&](TarvoReceivedRequest& r) {
            uint64_t position = 0, size = 0;
            bool end = false;
            tarvo::impl::readMandatoryU64Argument(r, N::make("position"), position);
            tarvo::impl::readMandatoryU64Argument(r, N::make("size"), size);
            tarvo::impl::readOptionalBoolArgument(r, N::make("end"), end);
            reads.push_back(std::to_string(position) + (end ? " end" : ""));
            TarvoU64JsonWriter& w = r.beginResponse();
            if (end) {
                w.putNull();
            } else {
                const std::vector<uint8_t> bytes(position == 0 ? 1000 : 0, 0x5A);
                auto o = w.beginObject();
                w.putMemberName(N::make("data"));
                w.putByteArray(bytes.data(), bytes.size());
                o.countMember();
            }
            r.finishResponse();
            EXPECT_TRUE(
                asker.send(frame(Words(r.response.begin, r.response.end)), Clock::now() + std::chrono::seconds(5)));
        };
        answer =
            ask(asker, me, seq,
                request(
                    "image_loadDataPull", [](auto& p) { p.member(N::make("tag"), uint64_t{5}); }, imager.getInstId()),
                seconds, serve);
        EXPECT_LT(seconds, kPrompt) << "image_loadDataPull";
        EXPECT_TRUE(answer.size() >= 4 && answer[3] == 0) << errorOf(answer);
        EXPECT_EQ(reads, (std::vector<std::string>{"0", "0 end"}));
        std::lock_guard<std::mutex> lock(loaded.mutex);
        EXPECT_EQ(loaded.sizes, std::vector<size_t>{1000});
    });
}

// The same handlers while the peer says nothing: the waiting caller gets its
// error once the call time-out has passed, and the pinger is served meanwhile.
TEST_F(TarvoTcpHostileClients, SilentTcpPeersBehindProxySourcesAndPulls)
{
    constexpr double kCallTimeout = 2.0;
    gi.instance.callContext.defaultTimeoutSeconds = kCallTimeout;
    TarvoInstance imager(&gi, "test.imager", 0);
    imager.callContext.defaultTimeoutSeconds = kCallTimeout;
    TarvoInstanceImage image(&imager);
    runBeside([&](Clock::time_point) {
        std::atomic<bool> silent{false};
        AnsweringPeer source(server->getPort(), [&](TarvoReceivedRequest& r, TarvoU64JsonWriter& w) {
            return !silent && answerAsSource(r, w);
        });
        ASSERT_TRUE(source.start("client.source"));
        Words answer = source.call(
            request("event_registerProxyEventSource", [](auto& p) { p.member(N::make("name"), std::string("SRC")); }),
            std::chrono::seconds(30));
        ASSERT_TRUE(answer.size() >= 4 && answer[3] == 0) << "registration refused";
        silent = true;

        Client asker(server->getPort());
        const auto setUp = Clock::now() + std::chrono::seconds(20);
        ASSERT_TRUE(asker.handshake(setUp));
        const uint64_t me = asker.registerInstance("client.asker", setUp);
        ASSERT_NE(me, 0u);
        uint64_t seq = 2;
        double seconds = 0;
        answer = ask(asker, me, seq,
                     request("event_getEventSource", [](auto& p) { p.member(N::make("name"), std::string("SRC")); }),
                     seconds);
        ASSERT_TRUE(isResult(answer));
        TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
        EventSourceInfo info;
        readEventSourceInfo(reader, info);

        const auto expectTimedOut = [&](const Words& a, const char* what) {
            EXPECT_EQ(errorOf(a), static_cast<int64_t>(E_timeout)) << what;
            EXPECT_GE(seconds, kCallTimeout - 0.2) << what;
            EXPECT_LT(seconds, kCallTimeout + 1.5) << what;
        };
        answer = ask(asker, me, seq,
                     request("eventStream_create",
                             [&](auto& p) {
                                 p.member(N::make("evSrcId"), info.evSrcId);
                                 p.member(N::make("ecInstId"), me);
                             }),
                     seconds);
        expectTimedOut(answer, "eventStream_create on the silent peer's proxy source");
        // The asker reads its chunk requests and answers none.
        answer =
            ask(asker, me, seq,
                request(
                    "image_loadDataPull", [](auto& p) { p.member(N::make("tag"), uint64_t{1}); }, imager.getInstId()),
                seconds, [](TarvoReceivedRequest&) {});
        EXPECT_NE(errorOf(answer), 0) << "a pull that got no chunk";
        EXPECT_GE(seconds, kCallTimeout - 0.2);
        EXPECT_LT(seconds, 2 * kCallTimeout + 1.5) << "the chunk and the final end call time out";
    });
}

namespace {

// Stands in for the engine's queue of messages for the simulation thread:
// the real event objects, run one every few milliseconds by a slow thread.
class SlowQueue : public TarvoProxyInterface {
public:
    SlowQueue() : thread([this] { run(); }) {}
    ~SlowQueue() override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        thread.join();
        for (pyx::TarvoMessageAsyncEvent* e : queue)
            e->reject();
    }
    void deliverMessage(TarvoInterface* receiver, uint64_t, const uint64_t* message) override
    {
        auto* e = new pyx::TarvoMessageAsyncEvent(receiver, message, message[0] & u64json::kLow48);
        std::lock_guard<std::mutex> lock(mutex);
        if (e->queuedBytes) {
            peak = std::max(peak, e->queuedBytes->bytes());
            largest = std::max(largest, e->queuedByteCount);
        }
        queue.push_back(e);
        wake.notify_all();
    }
    TarvoErrorCode processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }

    std::mutex mutex;
    uint64_t peak = 0;
    uint64_t largest = 0;

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            if (stop)
                return;
            pyx::TarvoMessageAsyncEvent* e = queue.front();
            queue.pop_front();
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            e->run();
            lock.lock();
        }
    }

    std::condition_variable wake;
    std::deque<pyx::TarvoMessageAsyncEvent*> queue;
    bool stop = false;
    std::thread thread;
};

} // namespace

// A client floods requests into a slow simulation-thread queue while reading
// every answer: the connection is no longer read while its queued messages
// are above the bound (nothing waits in the delivery), reading resumes as
// they drain, every request is answered in the end, and the pinger's pings
// share the queue and are answered in time throughout.
TEST_F(TarvoTcpHostileClients, QueuedMessagesOfAConnectionStayWithinTheirBound)
{
    constexpr uint64_t kQueueBound = 256 * 1024;
    setenv("TARVO_TCP_QUEUE_LIMIT", std::to_string(kQueueBound).c_str(), 1);
    auto* queue = new SlowQueue;
    slowQueue.reset(queue);
    gi.setTarvoProxyInterface(queue);
    runBeside([&](Clock::time_point until) {
        Client flood(server->getPort());
        ASSERT_TRUE(flood.handshake(until));
        const uint64_t me = flood.registerInstance("client.flood", until);
        ASSERT_NE(me, 0u);
        std::atomic<uint64_t> answered{0};
        std::atomic<bool> sending{true};
        std::atomic<uint64_t> sent{0};
        std::thread reader([&] {
            const auto last = until + std::chrono::seconds(30);
            Words answer;
            while ((sending || answered < sent) && flood.next(answer, last))
                if (u64json::msb8(answer[0]) == u64json::kResponseKind)
                    ++answered;
        });
        Words ping =
            request("instance_ping", [](auto& p) { p.member(N::make("payload"), std::string(64 * 1024, 'q')); });
        const auto stopAt = Clock::now() + std::chrono::seconds(3);
        for (uint64_t seq = 2; Clock::now() < stopAt; ++seq) {
            ping[1] = (me << 32) | seq;
            if (!flood.send(frame(ping), stopAt))
                break;
            ++sent;
        }
        sending = false;
        reader.join();
        EXPECT_GT(sent.load(), 0u);
        EXPECT_EQ(answered.load(), sent.load()) << "requests lost behind the bound";
        std::lock_guard<std::mutex> lock(queue->mutex);
        // At most one message past the bound: reading stops before the next.
        EXPECT_LE(queue->peak, kQueueBound + queue->largest) << "largest message " << queue->largest;
        EXPECT_GT(queue->peak, 0u);
    });
    unsetenv("TARVO_TCP_QUEUE_LIMIT");
}

// A client asks for synchronous registry events and never answers them: a
// registration over TCP, whose event is raised on the events thread, is
// answered at once, and the silent client still gets the event.
TEST_F(TarvoTcpHostileClients, SilentSynchronousEventClient)
{
    constexpr double kCallTimeout = 10.0;
    gi.instance.callContext.defaultTimeoutSeconds = kCallTimeout;
    runBeside([&](Clock::time_point) {
        Client watcher(server->getPort());
        const auto setUp = Clock::now() + std::chrono::seconds(20);
        ASSERT_TRUE(watcher.handshake(setUp));
        const uint64_t me = watcher.registerInstance("client.watcher", setUp);
        ASSERT_NE(me, 0u);
        uint64_t seq = 2;
        double seconds = 0;
        Words answer =
            ask(watcher, me, seq,
                request("event_getEventSource",
                        [](auto& p) { p.member(N::make("name"), std::string("TARVO_INSTANCE_REGISTRY_CHANGED")); }),
                seconds);
        ASSERT_TRUE(isResult(answer));
        TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
        EventSourceInfo info;
        readEventSourceInfo(reader, info);
        answer = ask(watcher, me, seq,
                     request("eventStream_create",
                             [&](auto& p) {
                                 p.member(N::make("evSrcId"), info.evSrcId);
                                 p.member(N::make("ecInstId"), me);
                                 p.member(N::make("syncEc"), true);
                             }),
                     seconds);
        ASSERT_TRUE(isResult(answer)) << errorOf(answer);

        Client other(server->getPort());
        ASSERT_TRUE(other.handshake(setUp));
        const auto t0 = Clock::now();
        EXPECT_NE(other.registerInstance("client.other", Clock::now() + std::chrono::seconds(30)), 0u);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 3.0) << "registration held up";
        // The event reaches the watcher, sent without waiting for an answer.
        Words event;
        bool seen = false;
        while (!seen && watcher.next(event, Clock::now() + std::chrono::seconds(5)))
            seen = u64json::msb8(event[0]) == u64json::kNotificationKind &&
                TarvoReceivedRequest(event.data()).method.rfind("ec_", 0) == 0;
        EXPECT_TRUE(seen);
    });
}

// A client floods calls that go to the call worker and wait there for an
// instance that never answers: the waiting calls count against the client's
// bound like queued messages, so the server stops reading it instead of
// copying every request into a job.
TEST_F(TarvoTcpHostileClients, FloodOfCallsThatWaitOnTheWorkerIsHeldBack)
{
    constexpr uint64_t kQueueBound = 256 * 1024;
    setenv("TARVO_TCP_QUEUE_LIMIT", std::to_string(kQueueBound).c_str(), 1);
    gi.instance.callContext.defaultTimeoutSeconds = 2.0;
    runBeside([&](Clock::time_point until) {
        AnsweringPeer silent(server->getPort(), nullptr);
        ASSERT_TRUE(silent.start("client.silent"));
        Client flood(server->getPort());
        ASSERT_TRUE(flood.handshake(until));
        const uint64_t me = flood.registerInstance("client.flood", until);
        ASSERT_NE(me, 0u);
        std::atomic<bool> sending{true};
        std::thread reader([&] {
            Words answer;
            while (sending)
                (void)flood.next(answer, Clock::now() + std::chrono::milliseconds(50));
        });
        Words call = request("perInstanceExecution_getStateAll",
                             [](auto& p) { p.member(N::make("pad"), std::string(64 * 1024, 'w')); });
        uint64_t bytes = 0;
        const auto stopAt = Clock::now() + std::chrono::seconds(3);
        for (uint64_t seq = 2; Clock::now() < stopAt; ++seq) {
            call[1] = (me << 32) | seq;
            if (!flood.send(frame(call), stopAt))
                break;
            bytes += call.size() * 8;
        }
        sending = false;
        reader.join();
        // What the socket buffers take, and a few calls: far from 3 s of sending.
        EXPECT_LT(bytes, uint64_t{64} << 20);
    });
    unsetenv("TARVO_TCP_QUEUE_LIMIT");
}

// WebSocket clients with a tiny receive window each ask for answers larger
// than the system's socket buffers (but within their send limit, raised for
// them) and close at once, never reading: each server's close frame waits
// behind the answer, and each connection is given up to a second for it to
// leave; those seconds are not taken from the other clients, whose pings are
// answered all the while, and the connections are gone afterwards.
TEST_F(TarvoTcpHostileClients, ClosingClientsThatDoNotReadDoNotHoldTheEventsThread)
{
    // The pinger's connection keeps the fixture's limit: it is read at a connection's start.
    setenv("TARVO_TCP_SEND_BUFFER_LIMIT", std::to_string(uint64_t{32} << 20).c_str(), 1);
    runBeside([&](Clock::time_point until) {
        std::vector<int> fds;
        std::vector<uint64_t> ids;
        auto message = [](const Words& w) {
            WebSocketFrame f;
            f.init(std::string(reinterpret_cast<const char*>(w.data()), w.size() * 8), WebSocketOpcode::binary);
            f.masked = true;
            return encodeWebSocketFrame(f);
        };
        for (int i = 0; i < 2; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
            const int small = 4096;
            (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(server->getPort());
            ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                        "Sec-WebSocket-Protocol: TarvoU64Json\r\n\r\n";
            ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
            Words reg = request("instanceRegistry_registerInstance",
                                [&](auto& p) { p.member(N::make("instName"), "client.closer" + std::to_string(i)); });
            reg[1] = 1;
            const std::string r = message(reg);
            ASSERT_EQ(::send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
            // The 101 answer and the registration's answer.
            std::string got;
            std::unique_ptr<WebSocketFrame> answer;
            while (!answer) {
                pollfd p{fd, POLLIN, 0};
                ASSERT_GT(::poll(&p, 1, 10000), 0) << got;
                char block[4096];
                const ssize_t n = ::recv(fd, block, sizeof block, 0);
                ASSERT_GT(n, 0);
                got.append(block, static_cast<size_t>(n));
                const size_t end = got.find("\r\n\r\n");
                uint64_t used = 0;
                if (end != std::string::npos)
                    answer = parseWebSocketFrame(std::string_view(got).substr(end + 4), used);
            }
            ASSERT_GE(answer->payload.size(), 8u * 8);
            Words words(answer->payload.size() / 8);
            std::memcpy(words.data(), answer->payload.data(), words.size() * 8);
            ASSERT_EQ(words[3], 0u);
            // InstanceInfo: object header, member count, "instId", its value.
            ids.push_back(words[7]);
        }
        // All at once: one pass of the events thread finds every close.
        for (size_t i = 0; i < fds.size(); ++i) {
            const int fd = fds[i];
            const uint64_t me = ids[i];
            // 6 MiB of answers in pings of 512 KiB: more than the system's
            // socket buffers take, without a large message.
            Words ping = request("instance_ping",
                                 [](auto& p) { p.member(N::make("payload"), std::string(512 << 10, 'c')); });
            std::string bytes;
            for (uint64_t seq = 2; seq < 14; ++seq) {
                ping[1] = (me << 32) | seq;
                bytes += message(ping);
            }
            WebSocketFrame close;
            close.init(std::string("\x03\xE8", 2), WebSocketOpcode::close);
            close.masked = true;
            bytes += encodeWebSocketFrame(close);
            std::string_view rest(bytes);
            while (!rest.empty()) {
                const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                ASSERT_GT(n, 0);
                rest.remove_prefix(static_cast<size_t>(n));
            }
        }
        std::this_thread::sleep_until(std::min(until, Clock::now() + std::chrono::seconds(4)));
        for (const int fd : fds)
            ::close(fd);
        // Each of them would have held every other client for a second, the two in turn for two.
        EXPECT_LT(pinger->worstMs.load(), kOneLinger) << "a ping waited behind a closing connection";
    });
    setenv("TARVO_TCP_SEND_BUFFER_LIMIT", std::to_string(kSendLimit).c_str(), 1);
}
