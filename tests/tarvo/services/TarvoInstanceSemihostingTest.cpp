// The semihosting service behind in-process clients: reads in line and raw
// mode, the waits and what ends them, input bounds, output forms and the
// option's Boolean words, and calls taken over by extension clients.
#include "ServicesTestSupport.h"

#include "../events/LockOrderProbe.h"

#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/services/TarvoExecutionServiceGetters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace servicetest;
using N = U64JsonMemberName;

namespace {

using Bytes = std::vector<uint8_t>;

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string bytesJson(const std::string& s)
{
    std::string out = R"({"__u8a":[)" + std::to_string(u64json::kByteArray + s.size());
    for (size_t i = 0; i < s.size(); i += 8) {
        uint64_t w = 0;
        for (size_t j = i; j < s.size() && j < i + 8; ++j)
            w |= uint64_t{static_cast<uint8_t>(s[j])} << (8 * (j - i));
        out += "," + std::to_string(w);
    }
    return out + "]}";
}

struct Client;

// One ec_ callback of a client: records the fields, runs the action, answers.
struct Callback {
    Client* client;
    std::string source;
    void handle(TarvoReceivedRequest& request);
};

// A client instance whose ec_ callbacks record their fields and may act
// (call the service) before they answer.
struct Client {
    Client(TarvoGlobalInstance& gi, const std::string& name) : instance(&gi, name, TarvoInstance::THROW_ON_ERROR) {}

    void on(const std::string& source, std::function<void()> action = {})
    {
        actions[source] = std::move(action);
        if (callbacks.count(source))
            return;
        callbacks[source] = std::make_unique<Callback>(Callback{this, source});
        instance.functionDecoder.registerFunction(callbacks[source].get(), "ec_" + source, &Callback::handle, "{}",
                                                  "Client");
    }
    // The new stream's id as text, or the error.
    std::string stream(TarvoInstance& server, const std::string& source, const std::string& extra = "")
    {
        const CallOutcome found =
            call(instance, server.getInstId(), "event_getEventSource", "{\"name\":\"" + source + "\"}");
        const std::string key = "\"evSrcId\":";
        const size_t at = found.result.find(key);
        if (at == std::string::npos)
            return found.str();
        const uint64_t id = std::stoull(found.result.substr(at + key.size()));
        const CallOutcome o = call(instance, server.getInstId(), "eventStream_create",
                                   "{\"evSrcId\":" + std::to_string(id) +
                                       ",\"ecInstId\":" + std::to_string(instance.getInstId()) + extra + "}");
        return o.code == E_ok ? o.result : o.str();
    }
    CallOutcome operator()(TarvoInstance& server, const std::string& method, const std::string& params = "{}")
    {
        return call(instance, server.getInstId(), method, params);
    }

    TarvoInstance instance;
    std::map<std::string, std::function<void()>> actions;
    std::map<std::string, std::unique_ptr<Callback>> callbacks;
    std::vector<std::string> events;
};

void Callback::handle(TarvoReceivedRequest& request)
{
    TarvoU64JsonReader& r = tarvo_seek_argument(request, N::make("fields"));
    const TarvoU64JsonReader extent = r.getValueExtent();
    client->events.push_back(source + " " + jsonText(extent.pos, extent.end));
    if (client->actions[source])
        client->actions[source]();
    client->instance.functionDecoder.sendResponse(request, request.nullResponse());
}

// Instance 1, whose simulationTime_stop runs a hook before it answers.
struct StoppingEngine {
    explicit StoppingEngine(TarvoGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "simulationTime_stop", &StoppingEngine::stop, "{}",
                                                  "StoppingEngine");
    }
    void stop(TarvoReceivedRequest& request)
    {
        if (onStop)
            onStop();
        instance.functionDecoder.sendResponse(request, request.nullResponse());
    }
    TarvoInstance instance;
    std::function<void()> onStop;
};

struct SemihostingFixture : ::testing::Test {
    SemihostingFixture() : sh(getSemihostingService(h.server->getBuilder())), a(h.gi, "client.a"), b(h.gi, "client.b")
    {}
    CallOutcome provide(Client& c, uint64_t fd, const std::string& data, const std::string& extra = "")
    {
        return c(*h.server, "semihosting_provideInputData",
                 "{\"fDes\":" + std::to_string(fd) + ",\"data\":" + bytesJson(data) + extra + "}");
    }

    Harness h;
    TarvoInstanceSemihosting& sh;
    Client a;
    Client b;
};

} // namespace

TEST_F(SemihostingFixture, ReadsInLineAndRawModeWithoutListeners)
{
    EXPECT_EQ(&getSemihostingService(h.server->getBuilder()), &sh);
    EXPECT_EQ(text(sh.readData(0, 0, 0)), ""); // nobody to ask: no wait
    ASSERT_EQ(provide(a, 0, "ab\ncd").str(), "ok null");
    EXPECT_EQ(text(sh.readData(0, 0, 0)), "ab\n");
    EXPECT_EQ(text(sh.readData(0, 1, TarvoInstanceSemihosting::kRaw)), "c");
    EXPECT_EQ(text(sh.readData(0, 0, TarvoInstanceSemihosting::kRaw)), "d");
    // size cuts the given data.
    ASSERT_EQ(provide(a, 3, "xyz", ",\"size\":2").str(), "ok null");
    EXPECT_EQ(text(sh.readData(3, 0, TarvoInstanceSemihosting::kRaw)), "xy");
    EXPECT_TRUE(a.events.empty());
}

TEST_F(SemihostingFixture, InputBounds)
{
    for (uint64_t fd = 0; fd < TarvoInstanceSemihosting::kMaxDescriptors; ++fd)
        ASSERT_EQ(provide(a, fd, "i").code, E_ok) << fd;
    EXPECT_EQ(provide(a, 99, "i").str(), "E_unknown_file_descriptor Too many input file descriptors");
    EXPECT_EQ(provide(a, 1, std::string(TarvoInstanceSemihosting::kMaxQueuedBytes, 'm')).str(),
              "E_data_size_error Too much input queued for the file descriptor");
    EXPECT_EQ(text(sh.readData(1, 0, TarvoInstanceSemihosting::kRaw)), "i");
    EXPECT_EQ(provide(a, 1, "").code, E_ok); // empty input is no queued byte
}

TEST_F(SemihostingFixture, RequestsAndWhatEndsAWait)
{
    a.on("TARVO_SEMIHOSTING_INPUT_REQUEST", [&] { provide(a, 0, "typed\nmore"); });
    a.on("TARVO_SEMIHOSTING_INPUT_UNBLOCKED");
    ASSERT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_INPUT_REQUEST"), "0");
    ASSERT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_INPUT_UNBLOCKED"), "1");

    // Input given during the request's callback ends the wait at once.
    EXPECT_EQ(text(sh.readData(0, 64, 0)), "typed\n");
    EXPECT_EQ(a.events,
              (std::vector<std::string>{R"(TARVO_SEMIHOSTING_INPUT_REQUEST {"FDES":0,"SIZEHINT":64})",
                                        R"(TARVO_SEMIHOSTING_INPUT_UNBLOCKED {"FDES":0})"}));
    // Queued bytes: neither request nor unblocked event.
    a.events.clear();
    EXPECT_EQ(text(sh.readData(0, 0, TarvoInstanceSemihosting::kRaw)), "more");
    EXPECT_TRUE(a.events.empty());

    // Non-blocking on an empty queue: the request, the unblocked event, nothing read.
    a.actions["TARVO_SEMIHOSTING_INPUT_REQUEST"] = {};
    EXPECT_EQ(text(sh.readData(0, 8, TarvoInstanceSemihosting::kNonBlocking | TarvoInstanceSemihosting::kRaw)), "");
    EXPECT_EQ(a.events,
              (std::vector<std::string>{
                  R"(TARVO_SEMIHOSTING_INPUT_REQUEST {"FDES":0,"NONBLOCK":true,"RAW":true,"SIZEHINT":8})",
                  R"(TARVO_SEMIHOSTING_INPUT_UNBLOCKED {"FDES":0})"}));

    // Empty input given before ends the next blocking read right after its request.
    ASSERT_EQ(provide(a, 0, "").code, E_ok);
    EXPECT_EQ(text(sh.readData(0, 0, 0)), "");

    // A blocking read waits for input from another thread, for unblock, for
    // the requesting stream going away: each ends it.
    const auto later = [](std::function<void()> f) {
        return std::thread([f] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            f();
        });
    };
    std::thread t = later([&] { provide(b, 0, "late"); });
    EXPECT_EQ(text(sh.readData(0, 0, TarvoInstanceSemihosting::kRaw)), "late");
    t.join();
    t = later([&] { sh.unblock(); });
    EXPECT_EQ(text(sh.readData(0, 0, 0)), "");
    t.join();
    t = later([&] { a(*h.server, "eventStream_destroy", R"({"esId":0})"); });
    EXPECT_EQ(text(sh.readData(0, 0, 0)), "");
    t.join();
    EXPECT_EQ(sh.streamCount(TarvoInstanceSemihosting::kInputRequest), 0u);
}

// Input and its end that one poll of a blocking read brings: the read takes
// the bytes and the end is used up with them, so the next blocking read
// waits (for unblock here) instead of ending at once.
TEST_F(SemihostingFixture, TheEndOfInputTakenWithBytesInOnePollIsUsedUp)
{
    // The poll runs what the thread's queue holds: here the client's input
    // and then its end, once.
    struct Poll : TarvoConnectionInterface {
        TarvoConnectionInterface* real = nullptr;
        std::function<void()> once;
        TarvoErrorCode processAsyncMessages(bool wait) override
        {
            if (once)
                std::exchange(once, {})();
            return real->processAsyncMessages(wait);
        }
        TarvoInterface* getTarvoInterface() override { return real->getTarvoInterface(); }
    } poll;
    poll.real = h.server->connectionInterface;
    a.on("TARVO_SEMIHOSTING_INPUT_REQUEST");
    ASSERT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_INPUT_REQUEST"), "0");
    h.server->connectionInterface = &poll;
    poll.once = [&] {
        provide(b, 0, "both");
        provide(b, 0, "");
    };
    EXPECT_EQ(text(sh.readData(0, 0, TarvoInstanceSemihosting::kRaw)), "both");
    std::atomic<bool> unblocked{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        unblocked = true;
        sh.unblock();
    });
    EXPECT_EQ(text(sh.readData(0, 0, 0)), "");
    EXPECT_TRUE(unblocked.load());
    t.join();
    h.server->connectionInterface = poll.real;
}

TEST_F(SemihostingFixture, OutputFormsAndTheOptionWords)
{
    const uint8_t hello[] = {'h', 'i', '!'};
    EXPECT_FALSE(sh.writeData(1, hello, 3));
    a.on("TARVO_SEMIHOSTING_OUTPUT");
    ASSERT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT").substr(0, 1), "0");
    EXPECT_TRUE(sh.writeData(1, hello, 0));
    EXPECT_TRUE(a.events.empty());
    EXPECT_TRUE(sh.writeData(2, hello, 3));
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events[0], "TARVO_SEMIHOSTING_OUTPUT {\"DATA\":" + bytesJson("hi!") + R"(,"SIZE":3,"FDES":2})");

    struct Case {
        const char* option;
        const char* outcome; // "words", "bytes" or an error
    };
    const Case cases[] = {
        {R"("no")", "words"},    {R"("yes")", "bytes"}, {"0", "words"},  {"1.5", "bytes"},
        {R"("maybe")", "words"}, {"false", "words"},    {"[]", "words"}, {"[1]", "bytes"},
    };
    for (const Case& c : cases) {
        b.events.clear();
        b.on("TARVO_SEMIHOSTING_OUTPUT");
        const std::string id = b.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT",
                                        std::string(R"(,"options":{"useByteArray":)") + c.option + "}");
        ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << c.option << " " << id;
        sh.writeData(1, hello, 3);
        ASSERT_EQ(b.events.size(), 1u) << c.option;
        const bool words = b.events[0].find("\"DATA\":[") != std::string::npos;
        EXPECT_EQ(words ? "words" : "bytes", std::string(c.outcome)) << c.option << " " << b.events[0];
        b(*h.server, "eventStream_destroy", "{\"esId\":" + id + "}");
    }
    EXPECT_EQ(b.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT", R"(,"options":{"useByteArrays":true})"),
              "E_unsupported_option_name Error setting options for event 'TARVO_SEMIHOSTING_OUTPUT': Unknown option "
              "'useByteArrays'");
}

TEST_F(SemihostingFixture, CallsAndExtensions)
{
    a.on("TARVO_SEMIHOSTING_CALL");
    ASSERT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_CALL").substr(0, 1), "0");
    auto r = sh.semihostingCall(5, 0x40);
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(a.events, (std::vector<std::string>{R"(TARVO_SEMIHOSTING_CALL {"OPERATION":5,"PARAMETER":64})"}));
    EXPECT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_CALL_EXTENSION", R"(,"syncEc":true)").substr(0, 9),
              "E_unknown"); // no such source before extensions are on

    sh.enableExtensions();
    sh.enableExtensions(); // once only
    EXPECT_EQ(sh.extensionState(), 1u);
    EXPECT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_CALL_EXTENSION").substr(0, 24), "E_error_enabling_event_s");
    EXPECT_EQ(a(*h.server, "semihosting_return", R"({"retval":1})").str(),
              "E_invalid_context Unprompted semihosting_return() call.");

    std::vector<std::string> answers;
    a.on("TARVO_SEMIHOSTING_CALL_EXTENSION", [&] {
        // Only the offered client may answer. A bad retval is answered with
        // the argument's error and ends the call as returned with value 0.
        answers.push_back(b(*h.server, "semihosting_notImplemented").str());
        answers.push_back(a(*h.server, "semihosting_return", R"({"retval":"x"})").str().substr(0, 24));
        answers.push_back(a(*h.server, "semihosting_notImplemented").str());
    });
    b.on("TARVO_SEMIHOSTING_CALL_EXTENSION",
         [&] { answers.push_back(b(*h.server, "semihosting_return", R"({"retval":7})").str()); });
    const std::string first = a.stream(*h.server, "TARVO_SEMIHOSTING_CALL_EXTENSION", R"(,"syncEc":true)");
    const std::string second = b.stream(*h.server, "TARVO_SEMIHOSTING_CALL_EXTENSION", R"(,"syncEc":true)");
    ASSERT_EQ(first.find_first_not_of("0123456789"), std::string::npos) << first;
    ASSERT_EQ(second.find_first_not_of("0123456789"), std::string::npos) << second;
    r = sh.semihostingCall(1, 2);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(answers,
              (std::vector<std::string>{"E_invalid_context Unprompted semihosting_notImplemented() call.",
                                        "E_argument_type_mismatch",
                                        "E_invalid_context Unprompted semihosting_notImplemented() call."}));
    EXPECT_EQ(sh.extensionState(), 1u);

    // The first declines, the second returns 7.
    answers.clear();
    a.actions["TARVO_SEMIHOSTING_CALL_EXTENSION"] = [&] {
        answers.push_back(a(*h.server, "semihosting_notImplemented").str());
    };
    r = sh.semihostingCall(1, 2);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 7u);
    EXPECT_EQ(answers, (std::vector<std::string>{"ok null", "ok null"}));
    EXPECT_EQ(sh.extensionState(), 1u);

    // Both decline: not handled.
    b.actions["TARVO_SEMIHOSTING_CALL_EXTENSION"] = [&] { b(*h.server, "semihosting_notImplemented"); };
    r = sh.semihostingCall(1, 2);
    EXPECT_FALSE(r.handled);

    // A client that answers after its callback returned still ends the call.
    a.actions["TARVO_SEMIHOSTING_CALL_EXTENSION"] = [&] {};
    b.actions["TARVO_SEMIHOSTING_CALL_EXTENSION"] = [&] {};
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        a(*h.server, "semihosting_return", R"({"retval":9})");
    });
    r = sh.semihostingCall(3, 4);
    late.join();
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 9u);

    // During a call a stream is not destroyed by request; a stream deleted
    // (its client gone) counts as not implementing the call.
    b(*h.server, "eventStream_destroy", "{\"esId\":" + second + "}");
    std::string refused;
    std::thread gone([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        refused = a(*h.server, "eventStream_destroy", "{\"esId\":" + first + "}").str();
        h.server->eventService->destroyEventStream(std::stoull(first));
    });
    r = sh.semihostingCall(3, 4);
    gone.join();
    EXPECT_EQ(refused.substr(0, 30), "E_error_disabling_event_stream");
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(sh.streamCount(TarvoInstanceSemihosting::kCallExtension), 0u);
}

// A synchronous callback that waits for a lock another thread holds while it
// creates a stream (as the engine runs a client's eventStream_create under
// its own lock) must not find the service's stream lock taken: else neither
// goes on. The waits are bounded, so the fault shows as a failure.
TEST_F(SemihostingFixture, ASynchronousCallbackDoesNotHoldTheStreamLock)
{
    std::mutex engineLock;
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    bool held = false;
    bool callbackGotTheLock = false;
    std::string created;
    b.on("TARVO_SEMIHOSTING_INPUT_REQUEST");
    std::thread other([&] {
        {
            std::unique_lock<std::mutex> l(m);
            if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return go; }))
                return;
        }
        std::lock_guard<std::mutex> engine(engineLock);
        {
            std::lock_guard<std::mutex> l(m);
            held = true;
        }
        cv.notify_all();
        created = b.stream(*h.server, "TARVO_SEMIHOSTING_INPUT_REQUEST");
    });
    a.on("TARVO_SEMIHOSTING_OUTPUT", [&] {
        std::unique_lock<std::mutex> l(m);
        go = true;
        cv.notify_all();
        if (!cv.wait_for(l, std::chrono::seconds(10), [&] { return held; }))
            return;
        l.unlock();
        // Polled: the thread sanitizer does not follow timed locks.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!callbackGotTheLock && std::chrono::steady_clock::now() < end) {
            if (engineLock.try_lock()) {
                callbackGotTheLock = true;
                engineLock.unlock();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    ASSERT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT", R"(,"syncEc":true)"), "0");
    const uint8_t hi[] = {'h', 'i'};
    EXPECT_TRUE(sh.writeData(1, hi, 2));
    other.join();
    EXPECT_TRUE(callbackGotTheLock);
    EXPECT_EQ(created, "1");
    EXPECT_EQ(sh.streamCount(TarvoInstanceSemihosting::kInputRequest), 1u);
}

// Streams deleted while an event is out for delivery, from the callback
// itself: the one delivering and one not yet reached. Neither is touched
// again (the address sanitizer sees to that), the one not reached gets no
// event, and an offered extension stream deleted so counts as declining.
TEST_F(SemihostingFixture, StreamsDeletedDuringADeliveryAreLeftAlone)
{
    TarvoInstanceEvent& events = *h.server->eventService;
    std::string own, other;
    a.on("TARVO_SEMIHOSTING_OUTPUT", [&] {
        events.destroyEventStream(std::stoull(own));
        events.destroyEventStream(std::stoull(other));
    });
    b.on("TARVO_SEMIHOSTING_OUTPUT");
    own = a.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT", R"(,"syncEc":true)");
    other = b.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT", R"(,"syncEc":true)");
    ASSERT_EQ(own + " " + other, "0 1");
    const uint8_t hi[] = {'h', 'i'};
    EXPECT_TRUE(sh.writeData(1, hi, 2));
    EXPECT_EQ(a.events.size(), 1u);
    EXPECT_TRUE(b.events.empty());
    EXPECT_EQ(sh.streamCount(TarvoInstanceSemihosting::kOutput), 0u);
    EXPECT_FALSE(sh.writeData(1, hi, 2));

    sh.enableExtensions();
    std::string offered;
    a.on("TARVO_SEMIHOSTING_CALL_EXTENSION", [&] { events.destroyEventStream(std::stoull(offered)); });
    b.on("TARVO_SEMIHOSTING_CALL_EXTENSION", [&] { b(*h.server, "semihosting_return", R"({"retval":5})"); });
    offered = a.stream(*h.server, "TARVO_SEMIHOSTING_CALL_EXTENSION", R"(,"syncEc":true)");
    ASSERT_EQ(
        b.stream(*h.server, "TARVO_SEMIHOSTING_CALL_EXTENSION", R"(,"syncEc":true)").find_first_not_of("0123456789"),
        std::string::npos);
    const auto r = sh.semihostingCall(2, 3);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 5u);
    EXPECT_EQ(sh.streamCount(TarvoInstanceSemihosting::kCallExtension), 1u);
    EXPECT_EQ(sh.extensionState(), 1u);
}

// A counter overflow that stops the simulation waits for instance 1. A
// handler run meanwhile that creates a stream under the engine's lock must
// not find the stream lock taken; the stop still comes before the event.
TEST_F(SemihostingFixture, AnOverflowStopIsWaitedForWithoutTheStreamLock)
{
    StoppingEngine engine(h.gi);
    ASSERT_EQ(engine.instance.getInstId(), 1u);
    std::string created;
    locktest::LockOrderProbe probe([&] { created = b.stream(*h.server, "TARVO_SEMIHOSTING_INPUT_REQUEST"); });
    std::vector<std::string> order;
    bool stopGotThrough = false;
    engine.onStop = [&] {
        order.push_back("stop");
        stopGotThrough = probe.probe();
    };
    b.on("TARVO_SEMIHOSTING_INPUT_REQUEST");
    a.on("TARVO_SEMIHOSTING_OUTPUT", [&] { order.push_back("event"); });
    ASSERT_EQ(a.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT",
                       R"(,"syncEc":true,"counter":true,"startVal":18446744073709551615,)"
                       R"("counterMode":{"overflowStopSim":true,"overflowTrace":true})"),
              "0");
    const uint8_t hi[] = {'h', 'i'};
    EXPECT_TRUE(sh.writeData(1, hi, 2));
    probe.join();
    EXPECT_TRUE(stopGotThrough);
    EXPECT_EQ(created, "1");
    EXPECT_EQ(order, (std::vector<std::string>{"stop", "event"}));
    // Counted on from 0: the next events neither stop nor go out.
    EXPECT_TRUE(sh.writeData(1, hi, 2));
    EXPECT_EQ(order.size(), 2u);

    // A refused stop keeps its text on the instance and drops the event.
    engine.onStop = [] { throw TarvoErrorExceptionString(E_simulation_running, "not now", {}); };
    ASSERT_EQ(b.stream(*h.server, "TARVO_SEMIHOSTING_OUTPUT",
                       R"(,"counter":true,"startVal":18446744073709551615,)"
                       R"("counterMode":{"overflowStopSim":true,"overflowTrace":true})"),
              "2");
    b.on("TARVO_SEMIHOSTING_OUTPUT");
    EXPECT_TRUE(sh.writeData(1, hi, 2));
    EXPECT_TRUE(b.events.empty());
    EXPECT_NE(h.server->callContext.lastErrorText.find("not now"), std::string::npos);
}

// semihosting_return sent as a notification by the offered client is taken:
// its caller is the instance its id word names.
TEST_F(SemihostingFixture, ReturnSentAsANotificationIsTaken)
{
    sh.enableExtensions();
    a.on("TARVO_SEMIHOSTING_CALL_EXTENSION", [&] {
        TarvoRequest note;
        note.beginRequest("semihosting_return", h.server->getInstId());
        note.params().member(N::make("retval"), uint64_t{11});
        finishRequest(note.open);
        note.message.begin[1] = a.instance.getInstId() << 32;
        h.gi.tarvoHandleMessage(note.message.begin);
    });
    const std::string stream = a.stream(*h.server, "TARVO_SEMIHOSTING_CALL_EXTENSION", R"(,"syncEc":true)");
    ASSERT_EQ(stream.find_first_not_of("0123456789"), std::string::npos) << stream;
    const auto r = sh.semihostingCall(1, 2);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.value, 11u);
    EXPECT_EQ(sh.extensionState(), 1u);
}
