// The global instance's event sources seen by in-process clients, the
// instance's global-event streams, teardown, request drain and sync steps.
#include "InProcessEventWorld.h"
#include "LockOrderProbe.h"

#include "support/TarvoSimulationTimeStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace eventtest;

namespace {

// Checks what a global instance's event sources deliver by running it and its clients in one
// process. Each test subscribes through a callback or an eventStream_create request, then
// registers, unregisters or destroys instances, logs a message or steps, and reads what was
// recorded. Watcher gathers registry changes through a callback, Client records the calls it was
// told to accept with on(), and StandInEngine counts and answers stop requests. Results are read
// right after the statement that triggers them, so the tests depend on delivery being finished by
// then.
struct Change {
    std::string event;
    uint64_t id;
    std::string name;
};

// The Client base registers the instance before the callback is added, so a new watcher does not
// record its own registration.
struct Watcher : Client {
    Watcher(TarvoGlobalInstance& gi, const std::string& name) : Client(gi, name)
    {
        instance.addInstanceRegistryCallback(
            [this](uint64_t, const TarvoValueMap& f, uint64_t, uint64_t, bool, std::string&) {
                // In the concurrent test, changes come from registrations made on several threads,
                // so the list is locked on both sides.
                std::lock_guard<std::mutex> lock(mutex);
                changes.push_back({f.at("EVENT").toString(), f.at("INST_ID").toU64(), f.at("INST_NAME").toString()});
                return E_ok;
            });
    }
    std::vector<Change> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Leaves an empty list behind, so a second take() returns just what arrived since the
        // first. The result is built before the guard unlocks.
        return std::exchange(changes, {});
    }
    std::mutex mutex;
    std::vector<Change> changes;
};

// Counts the streams whose events go to the given instance. Slots in the stream table can be null,
// which is why the pointer is tested before ecInstId is read; the boolean result adds 0 or 1.
size_t streamsFor(TarvoGlobalInstance& gi, uint64_t ecInstId)
{
    size_t n = 0;
    for (const auto& s : gi.eventService.streams)
        n += s && s->ecInstId == ecInstId;
    return n;
}

// Instance 1 that counts its stop requests.
struct StandInEngine : Client {
    // Both tests construct this before any other client, directly after the global instance,
    // because the stop is addressed to instance 1.
    explicit StandInEngine(TarvoGlobalInstance& gi) : Client(gi, "framework.SimulationEngine")
    {
        instance.functionDecoder.registerFunction(this, "simulationTime_stop", &StandInEngine::stop, "{}", "StandIn");
    }
    void stop(TarvoReceivedRequest& r)
    {
        ++stops;
        // The hook runs before the response is sent, so whoever waits for the stop is still
        // waiting while it executes. The lock test depends on this order.
        if (onStop)
            onStop();
        instance.functionDecoder.sendResponse(r, r.nullResponse());
    }
    int stops = 0;
    std::function<void()> onStop;
};

} // namespace

TEST(TarvoGlobalEvents, ClientsSeeAddedAndRemovedWithAndWithoutUniquify)
{
    TarvoGlobalInstance gi;
    Watcher watcher(gi, "client.watcher");
    EXPECT_TRUE(watcher.take().empty());
    uint64_t plainId = 0;
    uint64_t uniqueId = 0;
    {
        TarvoInstance plain(&gi, "component.x", 0);
        // The name is already in use by the instance above, so UNIQUIFY appends a suffix and
        // registration succeeds as component.x_1.
        TarvoInstance unique(&gi, "component.x", TarvoInstance::UNIQUIFY);
        plainId = plain.getInstId();
        uniqueId = unique.getInstId();
        EXPECT_EQ(unique.getInstName(), "component.x_1");
        const std::vector<Change> added = watcher.take();
        ASSERT_EQ(added.size(), 2u);
        EXPECT_EQ(added[0].event, "added");
        EXPECT_EQ(added[0].id, plainId);
        EXPECT_EQ(added[0].name, "component.x");
        EXPECT_EQ(added[1].event, "added");
        EXPECT_EQ(added[1].id, uniqueId);
        EXPECT_EQ(added[1].name, "component.x_1");
    }
    // Locals are destroyed in reverse order of declaration, so the unique instance leaves first
    // and its entry comes before the plain one.
    const std::vector<Change> removed = watcher.take();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].event, "removed");
    EXPECT_EQ(removed[0].id, uniqueId);
    EXPECT_EQ(removed[0].name, "component.x_1");
    EXPECT_EQ(removed[1].id, plainId);
    EXPECT_EQ(removed[1].name, "component.x");
}

TEST(TarvoGlobalEvents, TheRemovedInstanceHearsNothingOfItsOwnRemoval)
{
    TarvoGlobalInstance gi;
    Watcher watcher(gi, "client.watcher");
    Watcher leaving(gi, "client.leaving");
    // Drops the "added" entry caused by the second watcher, so that only the removal can show up
    // below.
    watcher.take();
    leaving.take();
    const uint64_t leavingId = leaving.id();
    // Without this check the final count of zero would also hold if no stream had ever existed.
    ASSERT_GT(streamsFor(gi, leavingId), 0u);
    // Unregistering explicitly, instead of destroying the object, keeps its list readable
    // afterwards.
    EXPECT_EQ(leaving.instance.unregisterInstance(), E_ok);
    EXPECT_TRUE(leaving.take().empty());
    const std::vector<Change> seen = watcher.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, "removed");
    EXPECT_EQ(seen[0].id, leavingId);
    // Its streams on the global instance went with it.
    EXPECT_EQ(streamsFor(gi, leavingId), 0u);
}

TEST(TarvoGlobalEvents, DestroyingAnInstanceDestroysItsSubscriptions)
{
    TarvoGlobalInstance gi;
    uint64_t id = 0;
    {
        Watcher watcher(gi, "client.watcher");
        id = watcher.id();
        // kAll stands for "no stream". The simulation time stream is not made at construction,
        // while the shutdown and registry streams are, which gives the two counted below.
        EXPECT_EQ(watcher.instance.simulationTimeStreamId, kAll);
        EXPECT_NE(watcher.instance.shutdownLeaveStreamId, kAll);
        EXPECT_NE(watcher.instance.registryChangedStreamId, kAll);
        EXPECT_EQ(streamsFor(gi, id), 2u);
    }
    // The id was copied out of the block because the watcher no longer exists here.
    EXPECT_EQ(streamsFor(gi, id), 0u);
}

TEST(TarvoGlobalEvents, ShutdownLeaveMarksInstancesUnregistered)
{
    // Both objects are on the heap so that the global instance can be destroyed while its client
    // still lives, the reverse of the usual order.
    auto gi = std::make_unique<TarvoGlobalInstance>();
    auto client = std::make_unique<Client>(*gi, "client.late");
    client->on("ec_enter");
    // Subscribes to the enter event by request and to the leave event by callback below, so both
    // phases of the shutdown are observed separately.
    client->call(0, "eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), sourceIdOf(*client, 0, "TARVO_SHUTDOWN_ENTER"));
        p.member(N::make("ecInstId"), client->id());
        p.member(N::make("ecFunc"), "ec_enter");
    });
    int hook = 0;
    client->instance.setShutdownLeaveCallback(
        [&](uint64_t, const TarvoValueMap&, uint64_t, uint64_t, bool, std::string&) {
            ++hook;
            return E_ok;
        });
    EXPECT_TRUE(client->instance.registered);
    // The destructor emits both shutdown events. The leave event is what clears the client's
    // registered flag.
    gi.reset();
    ASSERT_EQ(client->calls.size(), 1u);
    EXPECT_EQ(client->calls[0].method, "ec_enter");
    EXPECT_TRUE(objectOf(client->calls[0].params.at("fields")).empty());
    EXPECT_EQ(hook, 1);
    EXPECT_FALSE(client->instance.registered);
    // Sends nothing to the global instance that is gone.
    client.reset();
}

TEST(TarvoGlobalEvents, OverflowStopSimStopsInstanceOne)
{
    TarvoGlobalInstance gi;
    StandInEngine engine(gi);
    Client client(gi, "client.counter");
    client.on("ec_count");
    const uint64_t source = sourceIdOf(client, 0, "TARVO_INSTANCE_REGISTRY_CHANGED");
    client.call(0, "eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), source);
        p.member(N::make("ecInstId"), client.id());
        p.member(N::make("ecFunc"), "ec_count");
        p.member(N::make("counter"), true);
        // The start value is 2^64 - 3. Adding component.one gives 2^64 - 2, removing it gives 2^64
        // - 1, and adding component.two wraps to 0, which is the overflow. The final removal
        // counts to 1 and does nothing more.
        p.member(N::make("startVal"), ~uint64_t{0} - 2);
        // The mode is a nested object written straight to the writer, bypassing member(), so
        // countMember() must be called to keep the member count right.
        p.writer->putMemberName(N::make("counterMode"));
        EventCounterMode mode;
        mode.overflowStopSim = true;
        mode.overflowTrace = true;
        writeEventCounterMode(*p.writer, mode);
        p.countMember();
    });
    {
        TarvoInstance first(&gi, "component.one", 0);
    }
    // Two events have been counted and the counter is at its maximum, but it has not wrapped yet.
    EXPECT_EQ(engine.stops, 0);
    {
        TarvoInstance second(&gi, "component.two", 0);
    }
    EXPECT_EQ(engine.stops, 1);
    // Counted: one added and one removed per instance; the overflow (the third) is delivered.
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(objectOf(client.calls[0].params.at("fields")).at("INST_NAME").toString(), "component.two");
}

// The stop of an overflowing counter waits for instance 1. A handler run
// meanwhile that creates a stream under the engine's lock must not find the
// registry lock taken; the stop still comes before the event.
TEST(TarvoGlobalEvents, AnOverflowStopIsWaitedForWithoutTheRegistryLock)
{
    TarvoGlobalInstance gi;
    StandInEngine engine(gi);
    Client client(gi, "client.counter");
    Client other(gi, "client.other");
    client.on("ec_count");
    const uint64_t source = sourceIdOf(client, 0, "TARVO_INSTANCE_REGISTRY_CHANGED");
    client.call(0, "eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), source);
        p.member(N::make("ecInstId"), client.id());
        p.member(N::make("ecFunc"), "ec_count");
        p.member(N::make("counter"), true);
        // Starting at the top value makes the very first counted event overflow, so adding
        // component.one is enough to cause the stop.
        p.member(N::make("startVal"), kAll);
        p.writer->putMemberName(N::make("counterMode"));
        EventCounterMode mode;
        mode.overflowStopSim = true;
        mode.overflowTrace = true;
        writeEventCounterMode(*p.writer, mode);
        p.countMember();
    });
    // Looked up beforehand, so that the probe's action consists of the stream creation alone.
    const uint64_t logSource = sourceIdOf(other, 0, "TARVO_LOG_MESSAGE");
    // Starts at a value other than success, so a creation that never ran cannot pass for one that
    // worked.
    int32_t created = -1;
    locktest::LockOrderProbe probe([&] {
        created = other.callCode(0, "eventStream_create", [&](auto& p) {
            p.member(N::make("evSrcId"), logSource);
            p.member(N::make("ecInstId"), other.id());
        });
    });
    bool stopGotThrough = false;
    // An impossible count that remains if the hook never runs; a hook that runs before delivery
    // replaces it with 0.
    size_t callsAtStop = 99;
    engine.onStop = [&] {
        callsAtStop = client.calls.size();
        stopGotThrough = probe.probe();
    };
    {
        TarvoInstance first(&gi, "component.one", 0);
        // The probe has to be finished before its result is read and before component.one is
        // removed.
        probe.join();
    }
    EXPECT_TRUE(stopGotThrough);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(engine.stops, 1);
    // No call had been recorded when the stop was handled, which shows that the stop preceded the
    // event.
    EXPECT_EQ(callsAtStop, 0u);
    ASSERT_EQ(client.calls.size(), 1u);
    const TarvoValueMap fields = objectOf(client.calls[0].params.at("fields"));
    EXPECT_EQ(fields.at("EVENT").toString(), "added");
    EXPECT_EQ(fields.at("INST_NAME").toString(), "component.one");
}

TEST(TarvoGlobalEvents, LogMessagesReachTheirStreams)
{
    TarvoGlobalInstance gi;
    Client client(gi, "client.log");
    client.on("ec_log");
    const uint64_t source = sourceIdOf(client, 0, "TARVO_LOG_MESSAGE");
    client.call(0, "eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), source);
        p.member(N::make("ecInstId"), client.id());
        p.member(N::make("ecFunc"), "ec_log");
        p.member(N::make("syncEc"), true);
    });
    // The severity is not a known level on purpose: it must arrive as the same text, neither
    // rejected nor replaced.
    gi.logMessage("disk full", "NOT_A_LEVEL");
    ASSERT_EQ(client.calls.size(), 1u);
    // With syncEc set, the event arrives as a request that needs an answer, not as a one-way
    // message.
    EXPECT_TRUE(client.calls[0].isRequest);
    const TarvoValueMap fields = objectOf(client.calls[0].params.at("fields"));
    EXPECT_EQ(fields.at("MESSAGE").toString(), "disk full");
    EXPECT_EQ(fields.at("SEVERITY_LEVEL").toString(), "NOT_A_LEVEL");
    EXPECT_EQ(client.calls[0].params.at("sInstId").toU64(), 0u);
    const TarvoValue list = client.call(0, "event_getEventSources");
    std::vector<std::string> names;
    for (const TarvoValue& v : arrayOf(list))
        names.push_back(objectOf(v).at("name").toString());
    // The comparison covers the order of the list as well as its content.
    EXPECT_EQ(names,
              (std::vector<std::string>{"TARVO_INSTANCE_REGISTRY_CHANGED", "TARVO_SHUTDOWN_ENTER",
                                        "TARVO_SHUTDOWN_LEAVE", "TARVO_LOG_MESSAGE"}));
}

TEST(TarvoGlobalEvents, UnregisteringInsideACallbackAnswersItOnce)
{
    TarvoGlobalInstance gi;
    Client caller(gi, "client.caller");
    Client target(gi, "client.target");
    bool unregistered = false;
    // Put directly into the callback list, because the request below plays the event and no real
    // registry change is needed.
    target.instance.registryChangedCallbacks.push_back(
        [&](uint64_t, const TarvoValueMap&, uint64_t, uint64_t, bool, std::string&) {
            unregistered = target.instance.unregisterInstance() == E_ok;
            return E_unknown_instance_id; // not sent: the request was answered during the unregistration
        });
    // A second answer to the same request would be reported on standard output, so the output is
    // captured and searched.
    testing::internal::CaptureStdout();
    const int32_t code = caller.callCode(target.id(), "ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED", [](auto& p) {
        p.member(N::make("esId"), uint64_t{0});
        p.writer->putMemberName(N::make("fields"));
        p.writer->putValueMap({});
        p.countMember();
        p.member(N::make("time"), uint64_t{0});
        p.member(N::make("sInstId"), uint64_t{0});
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(unregistered);
    // The caller sees the success sent during the unregistration, not the error the callback
    // returned later.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.find("no such request is waiting"), std::string::npos) << out;
    // The unregistered target must not keep a reference to the request that was already answered.
    EXPECT_EQ(target.instance.currentRequest(), nullptr);
}

TEST(TarvoGlobalEvents, ASyncStepIsAnsweredByTheFirstStoppedEvent)
{
    TarvoGlobalInstance gi;
    Source stepper(gi, "component.stepper");
    Client debugger(gi, "client.debugger");
    const TarvoValue created = debugger.call(stepper.id(), "eventBuffer_create", [&](auto& p) {
        p.writer->putMemberName(N::make("eventStreamInfos"));
        {
            auto a = p.writer->beginArray();
            EventStreamInfo info;
            // The stepper buffers its own TICK events, so the source instance and the owner of the
            // buffer are the same.
            info.sInstId = stepper.id();
            info.evSrcName = "TICK";
            writeEventStreamInfo(*p.writer, info);
            a.element();
        }
        p.countMember();
    });
    const uint64_t buffer = objectOf(created).at("evBufId").toU64();
    // An id that names no buffer is refused; the next line shows that the real one is accepted.
    EXPECT_FALSE(stepper.instance.setSyncStepEventBuffer(buffer + 1));
    ASSERT_TRUE(stepper.instance.setSyncStepEventBuffer(buffer));
    struct Step {
        Source* s;
        void run(TarvoReceivedRequest& r)
        {
            // The handler sends no response itself. It stores the request id, and a later stopped
            // event answers the request with the buffer's content.
            s->instance.setSyncStepRequest(r.requestId());
            s->tick(7);
            s->tick(8);
            TarvoValueMap fields{{"RUNNING", TarvoValue::makeBool(true)}};
            std::string message;
            s->instance.onSimulationTimeEvent(0, fields, 0, 1, false, message);
            EXPECT_NE(s->instance.syncStepRequestId, kAll); // a running event leaves it pending
            fields["RUNNING"] = TarvoValue::makeBool(false);
            s->instance.onSimulationTimeEvent(0, fields, 0, 1, false, message);
            EXPECT_EQ(s->instance.syncStepRequestId, kAll);
            // No step is pending any more, so this second stopped event must not answer again; the
            // captured output would show it.
            s->instance.onSimulationTimeEvent(0, fields, 0, 1, false, message);
        }
    } step{&stepper};
    // The decoder is given a pointer to the local step object, which therefore has to outlive the
    // call below.
    stepper.instance.functionDecoder.registerFunction(&step, "step_syncStep", &Step::run, "{}", "Step");
    testing::internal::CaptureStdout();
    const TarvoValue answer = debugger.call(stepper.id(), "step_syncStep");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("no such request is waiting"), std::string::npos) << out;
    const std::vector<TarvoValue> events = arrayOf(objectOf(answer).at("events"));
    ASSERT_EQ(events.size(), 2u);
    // The buffer held the ticks 7 and 8 in that order, so index 1 carries 8. Its esInfoId is 0
    // because the buffer was created with a single stream info.
    EXPECT_EQ(objectOf(objectOf(events[1]).at("fields")).at("VALUE").toU64(), 8u);
    EXPECT_EQ(objectOf(events[1]).at("esInfoId").toU64(), 0u);
    // The buffer was emptied; destroying it forgets it as the step buffer.
    EXPECT_EQ(stepper.service.getEventBuffer(buffer)->eventCount, 0u);
    debugger.call(stepper.id(), "eventBuffer_destroy", [&](auto& p) { p.member(N::make("evBufId"), buffer); });
    EXPECT_EQ(stepper.instance.syncStepEventBufferId, kAll);
}

TEST(TarvoGlobalEvents, ConcurrentRegistrationsReachEveryWatcher)
{
    TarvoGlobalInstance gi;
    Watcher watcher(gi, "client.watcher");
    watcher.take();
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&gi, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each pass registers and immediately unregisters one instance, so every pass
                // yields one "added" and one "removed", 4 * 10 = 40 of each.
                TarvoInstance one(&gi, "component.t" + std::to_string(t), TarvoInstance::UNIQUIFY);
            }
        });
    // The counts are final only once all threads have ended, so joining comes before take().
    for (std::thread& t : threads)
        t.join();
    size_t added = 0;
    size_t removed = 0;
    for (const Change& c : watcher.take())
        (c.event == "added" ? added : removed)++;
    EXPECT_EQ(added, static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(removed, static_cast<size_t>(kThreads * kEach));
}

TEST(TarvoGlobalEvents, EventCallbacksAndFunctionsCanBeWithdrawn)
{
    TarvoGlobalInstance gi;
    Client client(gi, "client.withdraw");
    auto& map = client.instance.functionDecoder.functionMap;
    EXPECT_EQ(client.instance.unregisterEventCallback("ec_nothing"), 0u);
    // An ordinary function is not an event callback: the result is 0 and the function stays in the
    // map. Only unregisterFunction below takes it out.
    EXPECT_EQ(client.instance.unregisterEventCallback("instance_ping"), 0u);
    EXPECT_EQ(map.count("instance_ping"), 1u);
    EXPECT_EQ(client.instance.unregisterEventCallback("ec_TarvoInstance_TARVO_SIMULATION_TIME_EVENT"), 1u);
    EXPECT_EQ(map.count("ec_TarvoInstance_TARVO_SIMULATION_TIME_EVENT"), 0u);
    EXPECT_EQ(client.instance.eventCallbacks.count("ec_TarvoInstance_TARVO_SIMULATION_TIME_EVENT"), 0u);
    client.instance.unregisterFunction("instance_ping");
    EXPECT_EQ(map.count("instance_ping"), 0u);
    EXPECT_EQ(client.instance.unregisterInstance(), E_ok);
    // The first call already ended the registration, so repeating it is reported as an error.
    EXPECT_EQ(client.instance.unregisterInstance(), E_internal_error);
}

TEST(TarvoGlobalEvents, StopOnAStoppedSimulationSendsNothing)
{
    TarvoGlobalInstance gi;
    pyxtest::TarvoSimulationTimeStandIn engine(gi);
    Client client(gi, "client.stopper");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.instance.stopSimulation(5.0));
    // The limit is well below the 5 seconds passed in, so a call that waited for its whole
    // time-out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The call made the simulation time stream on demand, even though no stop was sent.
    EXPECT_NE(client.instance.simulationTimeStreamId, kAll);
    EXPECT_EQ(engine.stops, 0);
}

TEST(TarvoGlobalEvents, GlobalInstanceProperties)
{
    TarvoGlobalInstance gi;
    Client client(gi, "client.props");
    const TarvoValueMap p = objectOf(client.call(0, "instance_getProperties"));
    EXPECT_EQ(p.at("instName").toString(), "framework.GlobalInstance");
    EXPECT_EQ(p.at("instId").toU64(), 0u);
    EXPECT_EQ(p.at("version").toString(), "11.24.1");
    EXPECT_EQ(p.at("componentName").toString(), "TarvoGlobalInstance");
    // The four sources and their fields, as a client reads them.
    const TarvoValueMap reg = objectOf(client.call(
        0, "event_getEventSource", [](auto& q) { q.member(N::make("name"), "TARVO_INSTANCE_REGISTRY_CHANGED"); }));
    std::vector<std::string> fields;
    for (const TarvoValue& f : arrayOf(reg.at("fields"))) {
        const TarvoValueMap m = objectOf(f);
        // Each field is flattened to name:type:size, so one vector comparison checks all three
        // properties and the field order.
        fields.push_back(m.at("name").toString() + ":" + m.at("type").toString() + ":" +
                         std::to_string(m.at("size").toU64()));
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"EVENT:string:0", "INST_ID:uint:8", "INST_NAME:string:1"}));
}
