// The simulation and simulation-time services on an engine stand-in
// (instance 1), called by in-process clients directly and through instance 0.
#include "ServicesTestSupport.h"

#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/services/TarvoInstanceBuilder.h"
#include "tarvo/services/TarvoInstanceSimulation.h"
#include "tarvo/services/TarvoInstanceSimulationTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace servicetest;

namespace {

// Records the params of every event callback it receives.
struct Recorder {
    // Registers the function under the name that subscribe() passes as ecFunc, so events reach
    // record().
    Recorder(TarvoGlobalInstance& gi, const std::string& name) : instance(&gi, name, TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "ec_record", &Recorder::record, "{}", "Recorder");
    }
    void record(TarvoReceivedRequest& r)
    {
        // The object starts two words before its first member, and jsonText needs the start of the
        // whole value.
        const uint64_t* p = r.header.params.firstMember - 2;
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(jsonText(p, r.header.params.objectEnd));
        // Only an event sent as a request is answered; one sent as a notification is just
        // recorded.
        if (!r.isNotification())
            instance.functionDecoder.sendResponse(r, r.nullResponse());
    }
    // Subscribes to source on target; the stream id.
    uint64_t subscribe(uint64_t target, const std::string& source)
    {
        // A stream is created by source id, so the name is first turned into an id by asking the
        // target.
        const CallOutcome info = call(instance, target, "event_getEventSource", "{\"name\":\"" + source + "\"}");
        const size_t at = info.result.find("\"evSrcId\":");
        EXPECT_NE(at, std::string::npos) << info.str();
        // The key with its quotes and colon is 10 characters long. In {"evSrcId":12,"x":0} the key
        // is at 1 and the comma at 13, so 13 - 1 - 10 = 2 characters are cut, giving 12.
        const std::string id = info.result.substr(at + 10, info.result.find_first_of(",}", at) - at - 10);
        const CallOutcome s = call(instance, target, "eventStream_create",
                                   "{\"evSrcId\":" + id + ",\"ecInstId\":" + std::to_string(instance.getInstId()) +
                                       ",\"ecFunc\":\"ec_record\"}");
        EXPECT_EQ(s.code, E_ok) << s.str();
        return 0;
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Hands over the events and leaves the list empty, so the next take() sees only later
        // ones.
        return std::exchange(events, {});
    }
    TarvoInstance instance;
    std::mutex mutex;
    std::vector<std::string> events;
};

struct Engine {
    // The two services register their functions on instance while they are constructed, so
    // instance has to stay declared before them.
    explicit Engine(TarvoGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", TarvoInstance::THROW_ON_ERROR), simulation(&instance, &gi),
          time(&instance)
    {
        TarvoInstanceEvent& events = instance.getBuilder().getEventService();
        // The event service has to be in place before the proxy sources are registered and before
        // a phase is notified; a service without it throws from notifySimPhase.
        simulation.setEventHandler(&events);
        simulation.registerSimPhaseProxyEventSources();
        time.setEventHandler(&events);
        time.registerSimulationTimeProxyEventSource();
        // No delegate is set for stopping time, instantiating or shutting down, and tests below
        // rely on the default answers to those calls.
        time.setGetTimeDelegate(this, &TarvoMemberStub<&Engine::getTime>::call);
        time.setRunDelegate(this, &TarvoMemberStub<&Engine::run>::call);
        simulation.setGetInstantiationParameterInfoDelegate(this, &TarvoMemberStub<&Engine::listParameters>::call);
        simulation.setSetInstantiationParameterValuesDelegate(this, &TarvoMemberStub<&Engine::setParameter>::call);
        simulation.setResetDelegate(this, &TarvoMemberStub<&Engine::resetSimulation>::call);
    }
    // The outputs are filled even when timeCode is an error, so a test can make the query fail
    // without changing the state. The counter shows whether the service asked at all.
    TarvoErrorCode getTime(uint64_t& t, uint64_t& hz, bool& r)
    {
        ++timeQueries;
        t = ticks;
        hz = 1000000;
        r = running;
        return timeCode;
    }
    TarvoErrorCode run()
    {
        running = true;
        return E_ok;
    }
    // Takes no prefix: the service receives the full list and filters it itself. The third name
    // begins with the same letters as the first but is not below it, which tells a match by name
    // part from a plain text match.
    TarvoErrorCode listParameters(std::vector<ResourceInfo>& list)
    {
        ++listings;
        for (const char* name : {"component.root.ram", "component.root.ram.bank0", "component.root.ramdevice"}) {
            ResourceInfo info;
            info.name = name;
            info.type = "uint";
            info.bitWidth = 32;
            list.push_back(info);
        }
        return E_ok;
    }
    // The name is recorded before it is judged, so a refused parameter also appears in applied.
    TarvoErrorCode setParameter(const InstantiationParameterValue& v)
    {
        applied.push_back(v.name);
        return v.name == "bad" ? E_unknown_parameter_name : E_ok;
    }
    // Records the argument before refusing, so resets counts the calls that reached the delegate,
    // whatever they answered.
    TarvoErrorCode resetSimulation(const SimulationResetContext& c)
    {
        resets.push_back(c.allowPartialReset);
        return running ? E_simulation_running : E_ok;
    }

    TarvoInstance instance;
    TarvoInstanceSimulation simulation;
    TarvoInstanceSimulationTime time;
    uint64_t ticks = 0;
    bool running = false;
    TarvoErrorCode timeCode = E_ok;
    int timeQueries = 0;
    int listings = 0;
    std::vector<std::string> applied;
    std::vector<bool> resets;
};

// The global instance is declared first, so it outlives the instances registered with it. The
// engine is registered before the client and so becomes instance 1, the id that a test below
// addresses directly. Calls go to instance 0, which shows that the engine's functions are
// reachable through the global instance.
struct World {
    TarvoGlobalInstance gi;
    Engine engine{gi};
    Recorder client{gi, "test.client"};
    CallOutcome operator()(const std::string& method, const std::string& params = "{}")
    {
        return call(client.instance, 0, method, params);
    }
};

} // namespace

// Two callers wait at once, and both must stay blocked through the earlier phases and be released
// by a single one.
TEST(SimulationService, WaitsAreHeldUntilInstantiatedAndAnsweredEachToItsCaller)
{
    World w;
    TarvoInstance second(&w.gi, "test.second", TarvoInstance::THROW_ON_ERROR);
    std::atomic<int> answered{0};
    CallOutcome first;
    CallOutcome other;
    // The call does not return until the wait is answered, so each caller needs a thread of its
    // own.
    std::thread a([&] {
        first = w("simulation_waitForInstantiation");
        ++answered;
    });
    // Polls for about two seconds at most, so a wait that is never queued shows up as a failed
    // count instead of an endless loop.
    const auto until = [&](size_t n) {
        for (int i = 0; i < 2000 && w.engine.simulation.pendingWaitCount() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Makes sure the first wait is held before the second is sent.
    until(1);
    std::thread b([&] {
        other = call(second, 0, "simulation_waitForInstantiation");
        ++answered;
    });
    until(2);
    ASSERT_EQ(w.engine.simulation.pendingWaitCount(), 2u);
    // Runs through the phases before the releasing one; none of them may answer a wait.
    for (uint32_t phase = 0; phase < TARVO_SIM_PHASE_INITIAL_RESET_LEAVE; ++phase)
        w.engine.simulation.notifySimPhase(phase, phase);
    // Gives an answer sent too early time to reach its thread, since the check for zero would
    // otherwise pass by mere speed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(answered.load(), 0);
    w.engine.simulation.notifySimPhase(100, TARVO_SIM_PHASE_INITIAL_RESET_LEAVE);
    a.join();
    b.join();
    EXPECT_EQ(first.str(), "ok null");
    EXPECT_EQ(other.str(), "ok null");
    EXPECT_EQ(w.engine.simulation.pendingWaitCount(), 0u);
    // Instantiated: answered at once.
    EXPECT_EQ(w("simulation_waitForInstantiation").str(), "ok null");
}

// Sent as a notification, the wait is held like a request (within the
// cap) and answered at instantiation with request id 0.
TEST(SimulationService, AWaitingNotificationIsQueuedAndAnsweredWithIdZero)
{
    struct Capture : TarvoInterface {
        // The low 48 bits of the first word are the message length in words, so the whole message
        // is copied for later checks.
        void tarvoHandleMessage(const uint64_t* m) override { sent.emplace_back(m, m + (m[0] & u64json::kLow48)); }
        std::vector<std::vector<uint64_t>> sent;
    } capture;
    World w;
    TarvoInstance& engine = w.engine.instance;
    // the engine instance's answers go to the capture for the test's span,
    // whatever ends it (its teardown waits for answers on the real ones)
    struct Redirect {
        TarvoInstance& engine;
        // These initialisers run before the constructor's body, so they save the real interfaces
        // before they are replaced.
        TarvoInterface* const decoderSend = engine.functionDecoder.sendInterface;
        TarvoInterface* const instanceSend = engine.callContext.sendInterface.load();
        Redirect(TarvoInstance& e, TarvoInterface* to) : engine(e)
        {
            engine.functionDecoder.setSendInterface(to);
            engine.callContext.sendInterface.store(to);
        }
        // redirect is declared after w and capture and is therefore destroyed first: the real
        // interfaces are back before the engine is torn down, and capture is still there until
        // then.
        ~Redirect()
        {
            engine.functionDecoder.setSendInterface(decoderSend);
            engine.callContext.sendInterface.store(instanceSend);
        }
    } redirect(engine, &capture);
    // Hands the message straight to the engine's decoder, past the global instance, so what is
    // tested is the service's own handling of a notification.
    const auto notify = [&] {
        TarvoCallRequest r;
        r.beginRequest("simulation_waitForInstantiation", 1);
        r.expectsResponse = false;
        r.open.isNotification = true;
        tarvo::impl::closeRequestMessage(r);
        engine.functionDecoder.tarvoHandleMessage(r.message.begin);
    };
    notify();
    // A notification has request id 0, and this is the id that gets queued; nothing is sent while
    // it waits.
    EXPECT_EQ(w.engine.simulation.pendingWaitIds, std::vector<uint64_t>{0});
    EXPECT_TRUE(capture.sent.empty());
    // the cap holds for notifications too
    w.engine.simulation.pendingWaitIds.assign(TarvoInstanceSimulation::kMaxPendingWaits, 0);
    notify();
    // With the queue full the notification is not added, so the count stays at the limit.
    EXPECT_EQ(w.engine.simulation.pendingWaitCount(), TarvoInstanceSimulation::kMaxPendingWaits);
    w.engine.simulation.pendingWaitIds.assign(1, 0);
    // Drops anything sent while the queue was full, so that the one message counted below is the
    // answer to the held wait.
    capture.sent.clear();
    w.engine.simulation.notifySimPhase(100, TARVO_SIM_PHASE_INITIAL_RESET_LEAVE);
    ASSERT_EQ(capture.sent.size(), 1u);
    EXPECT_EQ(capture.sent[0][0] >> 56, 0xE2u); // a response
    EXPECT_EQ(capture.sent[0][1], 0u); // request id 0
    EXPECT_EQ(capture.sent[0][2], 0u); // caller 0
    EXPECT_EQ(capture.sent[0][3], 0u); // success
    EXPECT_EQ(w.engine.simulation.pendingWaitCount(), 0u);
    // instantiated: a notification is answered at once, with id 0
    capture.sent.clear();
    notify();
    ASSERT_EQ(capture.sent.size(), 1u);
    EXPECT_EQ(capture.sent[0][1], 0u);
}

TEST(SimulationService, PendingWaitsAreCappedAndDroppedWithTheirCaller)
{
    World w;
    // Fills the queue by hand, since reaching the limit with real calls would need as many blocked
    // callers.
    w.engine.simulation.pendingWaitIds.assign(TarvoInstanceSimulation::kMaxPendingWaits, 0);
    const CallOutcome refused = w("simulation_waitForInstantiation");
    EXPECT_EQ(refused.code, E_operation_interrupted) << refused.str();
    // Removes the made-up entries, so that the count below shows only the wait of the leaving
    // instance.
    w.engine.simulation.pendingWaitIds.clear();

    auto leaving = std::make_unique<TarvoInstance>(&w.gi, "test.leaving", TarvoInstance::THROW_ON_ERROR);
    TarvoCallRequest r;
    r.beginRequest("simulation_waitForInstantiation", 0);
    // No phase releases this wait, so the caller gives up with an exception. The engine does not
    // learn of that and goes on holding the entry until the caller unregisters.
    EXPECT_THROW(leaving->callContext.callFunction(r, false, 0.05), TarvoErrorException);
    EXPECT_EQ(w.engine.simulation.pendingWaitCount(), 1u);
    leaving.reset();
    EXPECT_EQ(w.engine.simulation.pendingWaitCount(), 0u);
}

// Clients that leave at every point of a wait for instantiation: before
// they wait, while one or two waits are held (unregistering themselves, or
// their channel going first as a connection's does), and once waits are
// answered at once. Each newcomer gets the id of the first leaver, and no
// request stays in flight.
TEST(SimulationService, CallersThatLeaveDuringTheirWaitHoldNoIdAndNoRequestInFlight)
{
    World w;
    // The number at the start is the reference, so the checks below measure only what a leaver
    // leaves behind.
    const size_t inFlightBefore = w.gi.numInFlightRequests();
    uint64_t firstId = 0;
    uint64_t sequence = 0;
    // A peer's side of a connection: it keeps the instance id of its
    // registration answer.
    struct Peer : TarvoInterface {
        void tarvoHandleMessage(const uint64_t* m) override
        {
            // Picks out the successful response to request 1, the id under which the registration
            // is sent. The result begins at word 4, after the header, request id, caller and error
            // code.
            if ((m[0] >> 56) == 0xE2 && m[1] == 1 && m[3] == 0) {
                TarvoU64JsonReader reader(m + 4, m + (m[0] & u64json::kLow48));
                TarvoU64JsonReader::ObjectReader object;
                reader.openObject(object);
                tarvo_read_member(object, U64JsonMemberName::make("instId"), instId);
            }
        }
        uint64_t instId = 0;
    };
    // Sends a request from a chosen caller without waiting for its answer.
    const auto send = [&](const std::string& method, uint64_t id, const std::function<void(TarvoRequest&)>& params) {
        TarvoRequest r;
        r.beginRequest(method, 0);
        if (params)
            params(r);
        r.open.isNotification = false;
        finishRequest(r.open);
        // The id is written into the finished message, because beginRequest takes no id.
        r.message.begin[1] = id;
        w.gi.tarvoHandleMessage(r.message.begin);
    };
    const auto leaver = [&](int mode) {
        // Mode 2 is a peer whose connection goes; the others are in-process
        // instances that unregister themselves.
        Peer peer;
        uint64_t channel = 0;
        std::unique_ptr<TarvoInstance> leaving;
        if (mode == 2) {
            // The peer lives on this function's stack, so its channel must be unregistered before
            // the function returns.
            channel = w.gi.registerChannel(&peer, "socket:test.leaving");
            send("instanceRegistry_registerInstance", 1, [&](TarvoRequest& r) {
                auto p = r.params();
                p.member(U64JsonMemberName::make("instName"), std::string("test.leaving"));
                p.member(U64JsonMemberName::make("channelId"), channel);
            });
        } else {
            leaving = std::make_unique<TarvoInstance>(&w.gi, "test.leaving", TarvoInstance::THROW_ON_ERROR);
        }
        // The registration answer has already been handled here, since in process it arrives
        // before send() returns.
        const uint64_t me = leaving ? leaving->getInstId() : peer.instId;
        if (firstId == 0)
            firstId = me;
        // An id is free again once its owner has left, so each newcomer gets the same one. A
        // different id would mean that an earlier leaver is still registered.
        EXPECT_EQ(me, firstId) << "mode " << mode;
        // Sent without waiting for the answer, as a peer's request is.
        for (int n = 0; n < (mode == 3 ? 2 : mode == 0 ? 0 : 1); ++n)
            send("simulation_waitForInstantiation", (me << 32) | ++sequence, {});
        // The channel goes while its instance is still registered, so the registry has to remove
        // the instance and its waits by itself.
        if (mode == 2)
            w.gi.unregisterChannel(channel);
        leaving.reset();
        EXPECT_EQ(w.engine.simulation.pendingWaitCount(), 0u) << "mode " << mode;
        EXPECT_EQ(w.gi.numInFlightRequests(), inFlightBefore) << "mode " << mode;
    };
    // Ten rounds of each mode, mixed so that the different ways of leaving follow one another, all
    // before instantiation.
    for (int round = 0; round < 40; ++round)
        leaver(round % 4);
    for (uint32_t phase = 0; phase <= TARVO_SIM_PHASE_INITIAL_RESET_LEAVE; ++phase)
        w.engine.simulation.notifySimPhase(phase, phase);
    // After instantiation, modes 1, 2 and 3 take turns; mode 0 is left out because it sends no
    // wait.
    for (int round = 0; round < 8; ++round)
        leaver(1 + round % 3);
    TarvoInstance next(&w.gi, "test.next", TarvoInstance::THROW_ON_ERROR);
    EXPECT_EQ(next.getInstId(), firstId);
}

// Only two of the phases have a subscriber, so the others must be accepted without producing an
// event.
TEST(SimulationService, PhaseEventsArriveInOrderAndBadPhasesAreRefused)
{
    World w;
    w.client.subscribe(0, "TARVO_SIM_PHASE_INIT_ENTER");
    w.client.subscribe(0, "TARVO_SIM_PHASE_INIT_LEAVE");
    // The time is ten times the phase number, so the times 40 and 60 below identify phases 4 and
    // 6.
    for (uint32_t phase = 0; phase < TARVO_SIM_PHASE_NUM; ++phase)
        w.engine.simulation.notifySimPhase(phase * 10, phase);
    const std::vector<std::string> events = w.client.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("\"time\":40"), std::string::npos) << events[0];
    EXPECT_NE(events[1].find("\"time\":60"), std::string::npos) << events[1];
    try {
        // This value is one past the last valid phase.
        w.engine.simulation.notifySimPhase(0, TARVO_SIM_PHASE_NUM);
        ADD_FAILURE() << "phase 20 accepted";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.getMessage(), "Invalid simulation phase");
    }
    TarvoInstance bare(&w.gi, "test.bare", 0);
    TarvoInstanceSimulation unprepared(&bare);
    // Without an event handler the phase is refused, and the refusal must not mark the simulation
    // as instantiated.
    EXPECT_THROW(unprepared.notifySimPhase(0, TARVO_SIM_PHASE_INITIAL_RESET_LEAVE), TarvoErrorException);
    EXPECT_FALSE(unprepared.isInstantiated());
    // The name lookup answers an invalid phase with a text, where notifySimPhase throws.
    EXPECT_STREQ(tarvoSimPhaseName(21), "Invalid simulation phase");
}

TEST(SimulationService, AttachingTwiceOrToNullIsRefused)
{
    World w;
    // Returns the text of the error, or a text that matches no expected message when nothing is
    // thrown.
    const auto message = [](const auto& f) {
        try {
            f();
        } catch (const TarvoErrorException& e) {
            return e.getMessage();
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { w.engine.simulation.attachTo(&w.engine.instance); }),
              "TarvoInstanceSimulation object already attached to an Tarvo instance.");
    EXPECT_EQ(message([&] { w.engine.time.attachTo(&w.engine.instance); }),
              "SimulationTime add-on already attached to TarvoInstance");
    // Built without an instance, so the null argument is what is refused, not a second attachment.
    TarvoInstanceSimulation detached;
    EXPECT_EQ(message([&] { detached.attachTo(nullptr); }), "Cannot attach to a nullptr Tarvo instance");
    // A second service of the class on the same instance fails at its first function.
    EXPECT_EQ(message([&] { TarvoInstanceSimulation again(&w.engine.instance); }),
              "TarvoFunctionDecoder::registerFunction(simulation_getInstantiationParameterInfo): function is already "
              "registered");
    // The Engine constructor has already set a handler, and even the same one is refused a second
    // time.
    EXPECT_EQ(message([&] { w.engine.time.setEventHandler(&w.engine.instance.getBuilder().getEventService()); }),
              "SimulationTime event handler is already set");
}

TEST(SimulationService, CacheModesAndPrefixes)
{
    World w;
    const std::string all = w("simulation_getInstantiationParameterInfo").str();
    EXPECT_NE(all.find("component.root.ramdevice"), std::string::npos) << all;
    w("simulation_getInstantiationParameterInfo");
    EXPECT_EQ(w.engine.listings, 2); // mode 0: every listing asks
    w.engine.simulation.setParameterInfoCacheMode(1);
    // The prefix matches whole name parts: the component itself and its bank0 are listed, while
    // ramdevice is not. This call is also the one that fills the cache, with the full list, so the
    // unfiltered listing after it needs no new query.
    const std::string ram = w("simulation_getInstantiationParameterInfo", R"({"prefix":"component.root.ram"})").str();
    EXPECT_NE(ram.find("\"component.root.ram.bank0\""), std::string::npos) << ram;
    EXPECT_EQ(ram.find("ramdevice"), std::string::npos) << ram;
    w("simulation_getInstantiationParameterInfo");
    EXPECT_EQ(w.engine.listings, 3); // mode 1: asked once, then kept
    // A prefix that fits nothing is an empty list, not an error; a prefix that is not a string is
    // an error.
    EXPECT_EQ(w("simulation_getInstantiationParameterInfo", R"({"prefix":"nothing"})").str(), "ok []");
    EXPECT_EQ(w("simulation_getInstantiationParameterInfo", R"({"prefix":7})").code, E_argument_type_mismatch);
}

TEST(SimulationService, SettingValuesStopsAtTheFirstRefusedOne)
{
    World w;
    EXPECT_EQ(w("simulation_setInstantiationParameterValues", R"({"data":[]})").str(), "ok null");
    EXPECT_TRUE(w.engine.applied.empty());
    // The value of c is fine but comes after the refused one, so it must not reach the delegate.
    const CallOutcome o = w("simulation_setInstantiationParameterValues",
                            R"({"data":[{"name":"a","value":1},{"name":"bad","value":"x"},{"name":"c","value":2}]})");
    EXPECT_EQ(o.code, E_unknown_parameter_name) << o.str();
    EXPECT_NE(o.message.find("'bad'"), std::string::npos) << o.message;
    EXPECT_EQ(w.engine.applied, (std::vector<std::string>{"a", "bad"}));
    EXPECT_EQ(w("simulation_setInstantiationParameterValues").code, E_missing_mandatory_argument);
    // An element needs its value as well as its name.
    EXPECT_EQ(w("simulation_setInstantiationParameterValues", R"({"data":[{"name":"a"}]})").code,
              E_missing_mandatory_argument);
    // The elements before a malformed one are handed over.
    w.engine.applied.clear();
    // Elements are read and applied one at a time, so an error in the third does not undo the
    // first two.
    EXPECT_EQ(w("simulation_setInstantiationParameterValues",
                R"({"data":[{"name":"first","value":1},{"name":"second","value":2},{"name":"broken"}]})")
                  .code,
              E_missing_mandatory_argument);
    EXPECT_EQ(w.engine.applied, (std::vector<std::string>{"first", "second"}));
    EXPECT_STREQ(errorCodeName(E_unknown_parameter_name), "E_unknown_parameter_name");
}

TEST(SimulationService, InstantiatedSimulationServesResetInsteadOfInstantiate)
{
    World w;
    const CallOutcome none = w("simulation_instantiate");
    // Without an instantiation delegate the call itself succeeds, and the failure is told by the
    // result, with an empty error list.
    EXPECT_EQ(none.str(), "ok {\"success\":false,\"errors\":[]}");
    EXPECT_EQ(w("simulation_reset").code, E_function_not_supported_by_instance);
    // Swaps the offered functions: from here on instantiate is unsupported and reset is served.
    w.engine.simulation.setSimulationInstantiated();
    EXPECT_EQ(w("simulation_instantiate").code, E_function_not_supported_by_instance);
    EXPECT_EQ(w("simulation_reset").str(), "ok null");
    w.engine.running = true;
    const CallOutcome running = w("simulation_reset", R"({"allowPartialReset":true})");
    EXPECT_EQ(running.code, E_simulation_running);
    EXPECT_EQ(running.message, "Failed to reset simulation.");
    EXPECT_EQ(w("simulation_reset", R"({"allowPartialReset":"yes"})").code, E_argument_type_mismatch);
    // Two entries for three calls: a missing argument counts as false, the reset refused while
    // running did reach the delegate, and the one with a wrong argument type was turned away
    // before it.
    EXPECT_EQ(w.engine.resets, (std::vector<bool>{false, true}));
    // Instantiation can be declared only once.
    EXPECT_THROW(w.engine.simulation.setSimulationInstantiated(), TarvoErrorException);
    EXPECT_EQ(w("simulation_requestShutdown").code, E_not_implemented);
}

TEST(SimulationService, InstantiationErrorsListTheirMembersInOrder)
{
    InstantiationResult r;
    r.success = false;
    r.errors.push_back({"error", "E_bad", "Bad value.", "cpu.freq"});
    // The empty parameter name is left out of the JSON altogether. The members are written in
    // alphabetical order, not in the order of these initialisers.
    r.errors.push_back({"warning", "W_x", "Odd.", ""});
    TarvoU64JsonWriter w;
    writeInstantiationResult(w, r);
    EXPECT_EQ(jsonText(w.begin, w.end),
              R"({"success":false,"errors":[{"code":"E_bad","message":"Bad value.",)"
              R"("parameterName":"cpu.freq","severity":"error"},{"code":"W_x","message":)"
              R"("Odd.","severity":"warning"}]})");
}

TEST(SimulationService, LogLevelsMergeOrReplace)
{
    struct Case {
        uint32_t before, level, after;
    };
    // The low part merges by maximum and the higher flags by union: 0x9 with 0x42 keeps level 2
    // and flags 0x48, giving 0x4A, where a plain OR would give level 3. With 0x10000 the new value
    // replaces the old one, so 0x4B with 0x10001 becomes 1, and 0x10000 alone clears everything.
    const Case cases[] = {
        {0, 0, 0},         {0, 1, 1}, {2, 1, 2}, {1, 3, 3}, {0x8 | 1, 0x40 | 2, 0x48 | 2}, {0x48 | 3, 0x10000 | 1, 1},
        {0x10, 0x10000, 0}};
    for (const Case& c : cases) {
        TarvoInstanceSimulation s;
        // Uses the replacing form to set the starting value exactly, whatever a new object begins
        // with.
        s.setLogLevel(0x10000 | c.before);
        s.setLogLevel(c.level);
        // The 0x10000 bit is only an instruction and does not show up in the stored level.
        EXPECT_EQ(s.logLevel, c.after) << c.before << " " << c.level;
        EXPECT_EQ(s.log.flags, c.after);
    }
}

TEST(SimulationTimeService, EventsCarryTheStateAndStopReason)
{
    {
        // A separate global instance, so that no subscriber exists for this part.
        TarvoGlobalInstance gi;
        Engine alone(gi);
        alone.time.notifySimulationTimeEvent(1);
        EXPECT_EQ(alone.timeQueries, 0); // nobody listens: no query
    }
    World w;
    w.client.subscribe(0, "TARVO_SIMULATION_TIME_EVENT");
    w.engine.ticks = 500;
    w.engine.time.notifySimulationTimeEvent(1);
    w.engine.running = true;
    w.engine.time.notifySimulationTimeEvent(1);
    w.engine.time.notifySimulationTimeEvent(TARVO_TIME_REASON_STATE_CHANGED);
    w.engine.running = false;
    w.engine.time.notifySimulationTimeEvent(0);
    w.engine.time.notifySimulationTimeEvent(TARVO_TIME_REASON_STATE_CHANGED);
    // When the time query fails no event is sent, so this last notification adds nothing to the
    // list.
    w.engine.timeCode = E_internal_error;
    w.engine.time.notifySimulationTimeEvent(1);
    const std::vector<std::string> e = w.client.take();
    // Six notifications lead to four events, so some of them must produce none.
    ASSERT_EQ(e.size(), 4u);
    const auto has = [](const std::string& s, const char* part) { return s.find(part) != std::string::npos; };
    EXPECT_TRUE(has(e[0], R"("TICKS":500,"TICK_HZ":1000000,"RUNNING":false,"REASON":1)")) << e[0];
    // A reason was passed, but while time is running REASON is left out, so the object ends right
    // after RUNNING.
    EXPECT_TRUE(has(e[1], R"("RUNNING":true})")) << e[1];
    EXPECT_FALSE(has(e[2], "REASON")) << e[2];
    EXPECT_TRUE(has(e[3], R"("REASON":128)")) << e[3];
}

namespace {

// Keeps the request id, word 1, of every message it is given, which tells both how many answers
// were sent and to which requests.
struct CountingSink : TarvoInterface {
    std::vector<uint64_t> ids;
    void tarvoHandleMessage(const uint64_t* m) override { ids.push_back(m[1]); }
};

} // namespace

// Notifications are answered with request id 0, except the state-change notice.
TEST(SimulationTimeService, OnlyTheStateChangeNotificationGoesUnanswered)
{
    World w;
    TarvoInstance bare(&w.gi, "test.notified", 0);
    TarvoInstanceSimulationTime time(&bare);
    CountingSink sink;
    // Answers now go to the sink instead of the global instance, so they can be counted.
    bare.functionDecoder.setSendInterface(&sink);
    const auto notify = [&](const char* method) {
        TarvoRequest r;
        r.beginRequest(method, bare.getInstId());
        // A TarvoRequest finished as it stands is a notification with request id 0; making it a
        // request takes clearing isNotification, as the send helper of an earlier test does.
        finishRequest(r.open);
        bare.functionDecoder.tarvoHandleMessage(r.message.begin);
    };
    notify("simulationTime_notifyStateChanged");
    EXPECT_TRUE(sink.ids.empty());
    // Shows that the sink does receive answers, so its emptiness after the first notification
    // means something.
    notify("instance_ping");
    EXPECT_EQ(sink.ids, (std::vector<uint64_t>{0}));
    // The sink is destroyed before bare, so bare must not keep a pointer to it.
    bare.functionDecoder.setSendInterface(nullptr);
}

TEST(SimulationTimeService, FunctionsAnswerThroughTheGlobalInstance)
{
    World w;
    w.engine.ticks = 42;
    EXPECT_EQ(w("simulationTime_get").str(), R"(ok {"ticks":42,"tickHz":1000000,"running":false})");
    EXPECT_EQ(w("simulationTime_run").str(), "ok null");
    EXPECT_TRUE(w.engine.running);
    // The engine has no delegate for stopping, so the default answer is returned with the
    // service's own message.
    const CallOutcome stop = w("simulationTime_stop");
    EXPECT_EQ(stop.code, E_not_implemented);
    EXPECT_EQ(stop.message, "Failed to stop simulation time");
    // Called as a request, the state-change notice is answered like any other function; only the
    // notification goes unanswered.
    EXPECT_EQ(w("simulationTime_notifyStateChanged").str(), "ok null");
    TarvoInstance bare(&w.gi, "test.bare", 0);
    // A service with neither delegates nor an event handler: its functions answer
    // E_not_implemented, while sending an event from it throws.
    TarvoInstanceSimulationTime defaults(&bare);
    const CallOutcome get = call(w.client.instance, bare.getInstId(), "simulationTime_get");
    EXPECT_EQ(get.code, E_not_implemented);
    EXPECT_EQ(get.message, "Failed to get simulation time");
    EXPECT_THROW(defaults.notifySimulationTimeEvent(1), TarvoErrorException);
}
