// Messages queued for the simulation thread whose receiver, a TCP
// connection's channel, is closed before they run.
#include "Framework/Engine/PYXSimulationEngine.h"
#include "support/LoopbackPort.h"
#include "support/TarvoTcpTestClient.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/tcp/TarvoTcpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarvo::r0main;
using N = U64JsonMemberName;
using Clock = std::chrono::steady_clock;
using Words = std::vector<uint64_t>;

constexpr uint64_t kNoInstance = ~uint64_t{0};

Words request(const std::string& method, uint64_t id, uint64_t target, const std::string& nameParam)
{
    TarvoRequest r;
    r.beginRequest(method, target);
    {
        auto p = r.params();
        if (!nameParam.empty())
            p.member(N::make("instName"), nameParam);
    }
    r.open.isNotification = false;
    finishRequest(r.open);
    Words w(r.message.begin, r.message.end);
    w[1] = id;
    return w;
}

using pyxtest::tarvoclient::Client;
using pyxtest::tarvoclient::frame;

// Stands in for the engine's queue: messages for one instance wait until
// released; everything else is delivered at once.
class HoldingQueue : public TarvoProxyInterface {
public:
    ~HoldingQueue() override { release(); }
    void deliverMessage(TarvoInterface* receiver, uint64_t target, const uint64_t* message) override
    {
        if (target != holdFor.load()) {
            receiver->tarvoHandleMessage(message);
            return;
        }
        auto* e = new pyx::TarvoMessageAsyncEvent(receiver, message, message[0] & ((uint64_t{1} << 48) - 1));
        std::lock_guard<std::mutex> l(mutex);
        held.push_back(e);
    }
    TarvoErrorCode processAsyncMessages(bool) override { return E_current_thread_does_not_have_a_message_queue; }
    size_t count()
    {
        std::lock_guard<std::mutex> l(mutex);
        return held.size();
    }
    // Runs what waits, as the simulation thread would.
    void release()
    {
        std::vector<pyx::TarvoMessageAsyncEvent*> run;
        {
            std::lock_guard<std::mutex> l(mutex);
            run.swap(held);
        }
        for (auto* e : run)
            e->run();
    }

    std::atomic<uint64_t> holdFor{kNoInstance};

private:
    std::mutex mutex;
    std::vector<pyx::TarvoMessageAsyncEvent*> held;
};

template <typename F>
bool waitFor(F done, Clock::time_point until)
{
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// A client's answer waits in the queue while the client goes and the server
// closes its channel: running it afterwards is harmless, and the server
// goes on serving new connections.
TEST(EngineTarvoQueue, AMessageForAChannelClosedWhileItWaitsIsHarmless)
{
    TarvoGlobalInstance gi;
    HoldingQueue queue;
    gi.setTarvoProxyInterface(&queue);
    TarvoInstance caller{&gi, "client.queueTest", 0};
    TarvoCallRequest start;
    start.beginRequest("tcpServer_start", 0);
    {
        auto params = start.params();
        const uint16_t p = static_cast<uint16_t>(pyxtest::freeLoopbackPort());
        params.member(N::make("connectionSpec"),
                      "tcpserver,port=" + std::to_string(p) + ",endport=" + std::to_string(p + 40));
    }
    ASSERT_TRUE(caller.callContext.callFunction(start, false, 60)) << start.errorMessage;
    tarvo::impl::TarvoTcpServer* server = tarvo::impl::getTcpServer(gi);
    ASSERT_NE(server, nullptr);
    const auto until = Clock::now() + std::chrono::seconds(30);

    const auto registerClient = [&](Client& c, const std::string& name) -> uint64_t {
        return c.handshake(until) ? c.registerInstance(name, until) : 0;
    };

    {
        Client gone(server->getPort());
        const uint64_t me = registerClient(gone, "client.gone");
        ASSERT_NE(me, 0u);
        queue.holdFor = me;
        ASSERT_TRUE(gone.send(frame(request("instance_ping", (me << 32) | 2, 0, "")), until));
        ASSERT_TRUE(waitFor([&] { return queue.count() == 1; }, until)) << "the answer was not queued";
        gone.close();
        ASSERT_TRUE(waitFor([&] { return gi.findInstanceId("client.gone") == kNoInstance; }, until))
            << "the channel was not closed";
        ASSERT_TRUE(waitFor([&] { return server->numConnections() == 0; }, until));
    }
    queue.release();

    queue.holdFor = kNoInstance;
    Client next(server->getPort());
    EXPECT_NE(registerClient(next, "client.next"), 0u);
    tarvo::impl::deleteTcpServer(gi);
    gi.setTarvoProxyInterface(nullptr);
}

namespace {

// What reaches it, word for word.
struct Recorder : TarvoInterface {
    void tarvoHandleMessage(const uint64_t* m) override { received.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull)); }
    std::vector<Words> received;
};

} // namespace

// The event holds its own copy of the message for its target: process hands
// the copy on and disposes of the event, discard disposes of it unsent.
TEST(EngineTarvoQueue, AnEventCarriesACopyThatProcessDeliversAndDiscardDrops)
{
    Recorder target;
    Words note = request("test_note", 5, 3, "x");
    note[0] = u64json::kNotificationTag | (note[0] & u64json::kLow48);
    const Words sent = note;
    auto* delivered = new pyx::TarvoMessageAsyncEvent(&target, note.data(), note.size());
    EXPECT_EQ(delivered->target, &target);
    ASSERT_NE(delivered->messageCopy, nullptr);
    EXPECT_NE(delivered->messageCopy, note.data());
    // The sender's buffer is free again once the event is made.
    std::fill(note.begin(), note.end(), 0);
    EXPECT_EQ(Words(delivered->messageCopy, delivered->messageCopy + sent.size()), sent);
    vq::AsyncEvent* queued = delivered;
    EXPECT_EQ(queued->process(), 0u);
    ASSERT_EQ(target.received.size(), 1u);
    EXPECT_EQ(target.received[0], sent);
    queued = new pyx::TarvoMessageAsyncEvent(&target, sent.data(), sent.size());
    queued->discard();
    EXPECT_EQ(target.received.size(), 1u);
}
