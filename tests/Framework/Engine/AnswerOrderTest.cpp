// An answer is a message of the connection that sent it: over the real TCP
// transport and the engine's queue, a synchronous call's waiter that looks
// only once a client's change and its answer have both arrived (as a busy
// simulation thread does) finds the change carried out before its call
// returns. The engine is one per process: the case runs in a child.
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_tarvo.h"
#include "support/ChildCase.h"
#include "support/LoopbackPort.h"
#include "support/TarvoTcpTestClient.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoCallContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace tarvo::r0main;
using pyxtest::expect;
using pyxtest::tarvoclient::Client;
using pyxtest::tarvoclient::frame;
using pyxtest::tarvoclient::Words;
using Clock = std::chrono::steady_clock;

// The instruction's side: an instance whose "test_set" changes what the
// instruction computes with.
struct Core {
    explicit Core(TarvoConnectionInterface* gi) : instance(gi, "component.test.core", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "test_set", &Core::set, "{}", "Core");
    }
    void set(TarvoReceivedRequest& r)
    {
        value = 1;
        if (!r.isNotification())
            instance.functionDecoder.sendResponse(r, r.nullResponse());
    }
    std::atomic<int> value{0};
    TarvoInstance instance;
};

// Hands the call to the transport, then returns only once the client's
// change has been queued and its answer has been handed over or queued:
// the window in which a waiter looks late.
struct LateLook : TarvoInterface {
    void tarvoHandleMessage(const uint64_t* message) override
    {
        const int before = host->scheduler.adds.load();
        next->tarvoHandleMessage(message);
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until &&
               !(host->scheduler.adds.load() >= before + 1 &&
                 (call->response.load() != nullptr || host->scheduler.adds.load() >= before + 2)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TarvoInterface* next = nullptr;
    pyxtest::FakeSimControl* host = nullptr;
    TarvoCallRequest* call = nullptr;
};

} // namespace

TEST(EngineAnswerOrder, AnAnswerEndsAWaitOnlyOnceItsConnectionsEarlierChangeHasRun)
{
    pyxtest::runInChild(60, "the case did not end", [] {
        static pyxtest::FakeSimControl host(100);
        pyx::pyx_initialize("sim", &host);
        const uint32_t low = pyxtest::freeLoopbackPort();
        pyx::pyx_enable_tarvo_server("tcpserver,port=" + std::to_string(low) + ",endport=" + std::to_string(low + 40));
        const uint16_t port = pyx::pyx_get_tarvo_server_port();
        expect(port != 0, "the server listens");
        TarvoConnectionInterface* gi = pyx::pyx_get_tarvo_connection_interface();
        Core core(gi);
        const uint64_t coreId = core.instance.getInstId();
        std::atomic<uint64_t> clientId{0};
        std::atomic<bool> answered{false};
        // The client: a change of the core, then the answer, in one write.
        std::thread peer([&] {
            Client c(port);
            const auto until = Clock::now() + std::chrono::seconds(30);
            if (!c.handshake(until))
                return;
            clientId = c.registerInstance("client.w", until);
            Words asked;
            while (c.next(asked, until))
                if ((asked[0] >> 56) == u64json::kRequestKind)
                    break;
            Words change = pyxtest::tarvoclient::request(
                "test_set", [](auto&) {}, coreId);
            change[1] = (clientId.load() << 32) | 1;
            TarvoU64JsonWriter answer;
            answer.putWord(u64json::kResponseTag);
            answer.putWord(asked[1]);
            answer.putWord(asked[1] >> 32);
            answer.putWord(0);
            answer.putNull();
            answer.begin[0] = u64json::kResponseTag | answer.size();
            answered = c.send(frame(change) + frame(Words(answer.begin, answer.end)), until);
            Words rest;
            while (c.next(rest, until)) {
            }
        });
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (clientId.load() == 0 && Clock::now() < until)
            (void)gi->processQueuedMessages(true);
        expect(clientId.load() != 0, "the client registered");
        // From here the simulation thread is inside an instruction.
        host.running = true;
        LateLook late;
        late.next = core.instance.callContext.sendInterface.load();
        late.host = &host;
        TarvoCallRequest ask;
        late.call = &ask;
        ask.beginRequest("test_ask", clientId.load());
        core.instance.callContext.sendInterface = &late;
        bool called = false;
        try {
            called = core.instance.callContext.callFunction(ask, false, 20);
        } catch (const TarvoErrorException& e) {
            expect(false, std::string("the call failed: ") + e.what());
        }
        core.instance.callContext.sendInterface = late.next;
        expect(answered.load() && called, "the client answered");
        expect(core.value.load() == 1, "the change sent before the answer ran before the call returned");
        host.running = false;
        pyx::pyx_enable_tarvo_server(std::string());
        peer.join();
    });
}
