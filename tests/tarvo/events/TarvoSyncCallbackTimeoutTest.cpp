// Synchronous callbacks to a client over TCP (an event of a synchronous
// stream, the content of a syncEbc event buffer) are waited for as long as
// the transport's synchronous-event time-out, also where the emitting
// instance's own call time-out is shorter. Scaled down: the instance's
// calls end after 1 s, TARVO_TCP_SYNC_EVENT_TIMEOUT is 3 s.
#include "InProcessEventWorld.h"

#include "foundation/env/KVEnvironmentVariables.h"

#include "support/LoopbackPort.h"
#include "support/TarvoTcpTestClient.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

using namespace eventtest;
namespace tc = pyxtest::tarvoclient;

namespace {

constexpr double kOwnCallSeconds = 1;
constexpr const char* kSyncTimeoutMs = "3000";
constexpr double kSyncSeconds = 3;
constexpr double kLateAnswerSeconds = 2;

// A TCP client registered on the in-process server, with a synchronous
// callback of its own that it answers after a delay (or never).
class SlowPeer {
public:
    explicit SlowPeer(uint16_t port) : client(port) {}
    ~SlowPeer()
    {
        stop = true;
        if (answering.joinable())
            answering.join();
    }

    bool connect()
    {
        if (!client.handshake(until()))
            return false;
        me = client.registerInstance("client.slow", until());
        return me != 0;
    }
    // A request of this peer; its answer, or an empty vector.
    tc::Words call(uint64_t target, const std::string& method,
                   const std::function<void(TarvoU64JsonWriter::ObjectWriter&)>& fill)
    {
        tc::Words r = tc::request(method, fill, target);
        r[1] = (me << 32) | ++sequence;
        tc::Words m;
        if (!client.send(tc::frame(r), until()))
            return {};
        while (client.next(m, until()))
            if ((m[0] >> 56) == 0xE2 && m[1] == r[1])
                return m;
        return {};
    }
    // From now on every request of the host is answered Null after delay
    // seconds; a negative delay answers none.
    void answerAfter(double delay)
    {
        answering = std::thread([this, delay] {
            tc::Words m;
            while (!stop && client.ok) {
                if (!client.next(m, tc::Clock::now() + std::chrono::milliseconds(100)))
                    continue;
                if ((m[0] >> 56) != 0xE0)
                    continue;
                ++requests;
                if (delay < 0)
                    continue;
                std::this_thread::sleep_for(std::chrono::duration<double>(delay));
                const tc::Words answer{u64json::kResponseTag | 5, m[1], m[1] >> 32, 0, u64json::kNull};
                (void)client.send(tc::frame(answer), until());
            }
        });
    }
    // Whether the host closed the connection within seconds.
    bool closedByHost(double seconds)
    {
        const auto end =
            tc::Clock::now() + std::chrono::duration_cast<tc::Clock::duration>(std::chrono::duration<double>(seconds));
        while (tc::Clock::now() < end) {
            if (!client.ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !client.ok;
    }

    static tc::Clock::time_point until() { return tc::Clock::now() + std::chrono::seconds(30); }

    tc::Client client;
    uint64_t me = 0;
    uint64_t sequence = 1;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0};
    std::thread answering;
};

uint64_t resultMember(const tc::Words& answer, const N& name)
{
    TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
    ObjectReader object;
    reader.openObject(object);
    uint64_t value = kAll;
    tarvo_read_member(object, name, value);
    return value;
}

struct SyncCallbackWorld : ::testing::Test {
    SyncCallbackWorld() : starter(gi, "client.starter"), source(gi, "component.emitter")
    {
        KVEnvironmentVariables::set_env_nonempty("TARVO_TCP_SYNC_EVENT_TIMEOUT", kSyncTimeoutMs);
        source.instance.callContext.defaultTimeoutSeconds = kOwnCallSeconds;
        // The emitter runs on this thread, the peer's requests on the events
        // thread: the owner's lock orders them, as for the global instance.
        source.service.lock = &serviceLock;
        const uint16_t port = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
        starter.call(0, "tcpServer_start", [&](auto& p) {
            p.member(N::make("connectionSpec"),
                     "tcpserver,port=" + std::to_string(port) + ",endport=" + std::to_string(port + 40));
        });
        tarvo::impl::TarvoTcpServer* server = tarvo::impl::getTcpServer(gi);
        if (server)
            peer = std::make_unique<SlowPeer>(server->getPort());
    }
    ~SyncCallbackWorld() override
    {
        peer.reset();
        tarvo::impl::deleteTcpServer(gi);
        KVEnvironmentVariables::unset_env("TARVO_TCP_SYNC_EVENT_TIMEOUT");
    }
    // One TICK, emitted on this thread; the seconds it took.
    double tick()
    {
        const auto start = std::chrono::steady_clock::now();
        std::lock_guard<std::recursive_mutex> lock(serviceLock);
        source.tick(7);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    uint64_t tickSourceId()
    {
        const tc::Words info =
            peer->call(source.id(), "event_getEventSource", [](auto& p) { p.member(N::make("name"), "TICK"); });
        return info.size() > 4 && info[3] == 0 ? resultMember(info, N::make("evSrcId")) : kAll;
    }

    // The peer's synchronous stream of the source's TICK events.
    bool makeSyncTickStream()
    {
        const uint64_t evSrcId = tickSourceId();
        if (evSrcId == kAll)
            return false;
        const tc::Words made = peer->call(source.id(), "eventStream_create", [&](auto& p) {
            p.member(N::make("evSrcId"), evSrcId);
            p.member(N::make("ecInstId"), peer->me);
            p.member(N::make("ecFunc"), "ec_slow");
            p.member(N::make("syncEc"), true);
        });
        return made.size() > 4 && made[3] == 0;
    }

    TarvoGlobalInstance gi;
    std::recursive_mutex serviceLock;
    Client starter;
    Source source;
    std::unique_ptr<SlowPeer> peer;
};

} // namespace

TEST_F(SyncCallbackWorld, ASynchronousEventIsWaitedForUntilTheTransportsTimeOut)
{
    ASSERT_TRUE(peer && peer->connect());
    ASSERT_TRUE(makeSyncTickStream());

    // Answered later than the instance's own time-out, within the transport's.
    peer->answerAfter(kLateAnswerSeconds);
    const double late = tick();
    EXPECT_GE(late, kLateAnswerSeconds - 0.1);
    EXPECT_LT(late, kSyncSeconds);
    EXPECT_EQ(source.instance.callContext.lastErrorText, "");
    EXPECT_EQ(peer->requests, 1);
    EXPECT_FALSE(peer->closedByHost(0.2));
}

TEST_F(SyncCallbackWorld, AnUnansweredSynchronousEventEndsWhenTheTransportClosesTheConnection)
{
    ASSERT_TRUE(peer && peer->connect());
    ASSERT_TRUE(makeSyncTickStream());

    peer->answerAfter(-1);
    const double silent = tick();
    EXPECT_GE(silent, kSyncSeconds - 0.1);
    EXPECT_LT(silent, kSyncSeconds + 1);
    EXPECT_NE(source.instance.callContext.lastErrorText.find("E_not_connected"), std::string::npos)
        << source.instance.callContext.lastErrorText;
    EXPECT_TRUE(peer->closedByHost(2));
}

TEST_F(SyncCallbackWorld, ASynchronousBufferCallbackIsWaitedForAsLong)
{
    ASSERT_TRUE(peer && peer->connect());
    // Every event is sent at once (bufferSize 0), to the peer's callback, waited for.
    const tc::Words made = peer->call(source.id(), "eventBuffer_create", [&](auto& p) {
        p.writer->putMemberName(N::make("eventStreamInfos"));
        {
            auto a = p.writer->beginArray();
            EventStreamInfo info;
            info.sInstId = source.id();
            info.evSrcName = "TICK";
            writeEventStreamInfo(*p.writer, info);
            a.element();
        }
        p.countMember();
        p.member(N::make("bufferSize"), uint64_t{0});
        p.member(N::make("ebcFunc"), "ebc_slow");
        p.member(N::make("ebcInstId"), peer->me);
        p.member(N::make("syncEbc"), true);
    });
    ASSERT_TRUE(made.size() > 4 && made[3] == 0);

    peer->answerAfter(kLateAnswerSeconds);
    const double late = tick();
    EXPECT_GE(late, kLateAnswerSeconds - 0.1);
    EXPECT_LT(late, kSyncSeconds);
    EXPECT_EQ(source.instance.callContext.lastErrorText, "");
    EXPECT_EQ(peer->requests, 1);
}
