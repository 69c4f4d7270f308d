// Registration ids and names, routing errors and the registry functions.
#include "InProcessTestSupport.h"
#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tarvotest;

namespace {

constexpr N kInstName = N::make("instName");
constexpr N kInstId = N::make("instId");
constexpr N kAInstId = N::make("aInstId");

// Registers name in process. With flags 0 a refused registration is not raised, and destroying the
// returned object unregisters the instance and frees its id.
std::unique_ptr<TarvoInstance> client(TarvoGlobalInstance& gi, const std::string& name, uint64_t flags = 0)
{
    return std::make_unique<TarvoInstance>(&gi, name, flags);
}

// Records every message handed to it, as a channel would.
struct Recorder : TarvoInterface {
    // Copies the message by the length in the low 48 bits of its first word, so a test can look at
    // it after the sender's buffer is gone.
    void tarvoHandleMessage(const uint64_t* m) override { messages.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull)); }
    std::vector<std::vector<uint64_t>> messages;
};

} // namespace

// Id 0 belongs to the global instance and 1 is kept for framework.SimulationEngine, even when that
// one registers late. Other names get ids from 2 up, and freed ids are used again, last freed
// first.
TEST(TarvoGlobalInstance, IdsFollowTheRegistryRules)
{
    TarvoGlobalInstance gi;
    EXPECT_EQ(gi.getInstanceName(0), "framework.GlobalInstance");
    auto a = client(gi, "client.a");
    EXPECT_EQ(a->getInstId(), 2u);
    EXPECT_TRUE(a->registered);
    auto engine = client(gi, "framework.SimulationEngine");
    EXPECT_EQ(engine->getInstId(), 1u);
    std::vector<std::unique_ptr<TarvoInstance>> more;
    // Takes the ids 3 to 6 in order, so more[i] holds id i + 3.
    for (int i = 3; i <= 6; ++i)
        more.push_back(client(gi, "client.n" + std::to_string(i)));
    EXPECT_EQ(more[2]->getInstId(), 5u);
    // Freeing 5 and then 3 leaves 3 on top of the free ids, so the next client gets 3 although 5
    // was free earlier.
    more[2].reset(); // 5
    more[0].reset(); // 3
    EXPECT_EQ(client(gi, "client.x")->getInstId(), 3u);
    // The one above went away again: 3 is free once more, on top of 5.
    auto y = client(gi, "client.y");
    auto z = client(gi, "client.z");
    EXPECT_EQ(y->getInstId(), 3u);
    EXPECT_EQ(z->getInstId(), 5u);
    engine.reset();
    EXPECT_EQ(client(gi, "framework.SimulationEngine")->getInstId(), 1u);
    // The engine made in the line above was a temporary and is gone already; the name of a free id
    // is an empty text, not an error.
    EXPECT_EQ(gi.getInstanceName(1), "");
}

TEST(TarvoGlobalInstance, UniquifyAndDuplicates)
{
    TarvoGlobalInstance gi;
    // The first holder keeps the plain name; later ones get the first free suffix, counted from
    // _1.
    auto first = client(gi, "component.cpu", TarvoInstance::UNIQUIFY);
    auto second = client(gi, "component.cpu", TarvoInstance::UNIQUIFY);
    auto third = client(gi, "component.cpu", TarvoInstance::UNIQUIFY);
    EXPECT_EQ(first->getInstName(), "component.cpu");
    EXPECT_EQ(second->getInstName(), "component.cpu_1");
    EXPECT_EQ(third->getInstName(), "component.cpu_2");
    // The property follows the name that was really given, while the logger below keeps the name
    // that was asked for.
    EXPECT_EQ(second->properties["instName"].toString(), "component.cpu_1");
    EXPECT_EQ(second->logger.name, "component.cpu");
    second.reset();
    // _1 was freed and _2 is still taken: the search starts at the lowest suffix again, so the gap
    // is filled and _3 is not used.
    EXPECT_EQ(client(gi, "component.cpu", TarvoInstance::UNIQUIFY)->getInstName(), "component.cpu_1");

    // Taken before the refused attempt, to show that it leaves no entry behind in the registry.
    const auto before = gi.getInstanceIds();
    TarvoInstance dup(&gi, "", 0);
    EXPECT_EQ(dup.registerInstance("component.cpu", 0), E_instance_already_registered);
    EXPECT_FALSE(dup.registered);
    // A refused registration has to undo its own steps: the channel id is back at all ones and the
    // request id base at the value for no instance, so the object can try again, as it does below.
    EXPECT_EQ(dup.channelId, ~uint64_t{0});
    EXPECT_EQ(dup.callContext.requestIdBase.load(), kNoInstanceIdBase);
    EXPECT_EQ(gi.getInstanceIds(), before);
    try {
        // The same refusal with the flag set is raised instead of returned, with the same code and
        // a text that names the instance.
        dup.registerInstance("component.cpu", TarvoInstance::THROW_ON_ERROR);
        FAIL() << "duplicate accepted";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_instance_already_registered);
        EXPECT_EQ(e.getMessage(), "Failed to register instance 'component.cpu'.");
    }
}

TEST(TarvoGlobalInstance, NoConnectionMeansNotConnected)
{
    // Without a global instance there is no interface to register over. The constructor does not
    // raise, as the flags are 0.
    TarvoInstance lonely(nullptr, "client.lonely", 0);
    // These two properties are there before any registration; "instName" and "instId" are not
    // among them yet.
    EXPECT_EQ(lonely.properties.size(), 2u);
    EXPECT_EQ(lonely.properties.count("pid"), 1u);
    EXPECT_EQ(lonely.properties.count("tarvoU64JsonVersion"), 1u);
    EXPECT_EQ(lonely.registerInstance("client.lonely", 0), E_not_connected);
    try {
        lonely.registerInstance("client.lonely", TarvoInstance::THROW_ON_ERROR);
        FAIL() << "no exception";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.getMessage(), "Failed to register instance 'client.lonely' (no connection interface).");
    }
    // Unregistering an instance that was not registered has a code of its own, different from the
    // missing connection above.
    EXPECT_EQ(lonely.unregisterInstance(), E_internal_error);
}

// An event or answer still on its way to a client that left finds its id
// free (not handed out again): it is dropped without an error line, as a
// client that goes is no error; an id nobody ever had is still reported.
TEST(TarvoGlobalInstance, AMessageForAnInstanceThatLeftIsNoError)
{
    TarvoGlobalInstance gi;
    auto a = client(gi, "client.a");
    auto b = client(gi, "client.b");
    // Read before the reset, as the object that knows the id is destroyed there.
    const uint64_t left = a->getInstId();
    a.reset();
    // Builds a notification of six words with request id 0 and the receiver in word 2, so the two
    // messages below differ in the receiver alone.
    auto noteTo = [](uint64_t target) {
        return std::vector<uint64_t>{0xE120000000000006ull, 0, target, 0x2000000000000000ull, 0xB000000000000002ull,
                                     0};
    };
    // Both streams are captured and joined, so the check does not depend on which of them the log
    // line goes to.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    gi.tarvoHandleMessage(noteTo(left).data());
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("unknown instance id"), std::string::npos) << out;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Two clients cannot have brought the ids anywhere near 99, so this receiver cannot be one
    // that left.
    gi.tarvoHandleMessage(noteTo(99).data());
    out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("unknown instance id 99"), std::string::npos) << out;
}

TEST(TarvoGlobalInstance, RoutingErrors)
{
    TarvoGlobalInstance gi;
    auto a = client(gi, "client.a");
    TarvoCallRequest r;
    // Only the ids 0 and 2 are in use here, so 7 is a free slot. A request has a sender waiting,
    // so the error comes back as its answer.
    r.beginRequest("instance_ping", 7);
    EXPECT_FALSE(a->nonThrowingCallHandle.call(r));
    EXPECT_EQ(r.errorCode, E_unknown_instance_id);
    EXPECT_EQ(r.errorMessage,
              "unknown instance id in tarvoHandleMessage(), instance id not registered in instance registry");
    // A notification and a response to a free slot are only logged.
    const uint64_t note[6] = {0xE120000000000006ull, 0, 7, 0x2000000000000000ull | 0, 0xB000000000000002ull, 0};
    EXPECT_NO_THROW(gi.tarvoHandleMessage(note));
    const uint64_t response[5] = {0xE220000000000005ull, 7ull << 32, 7, 0, 0};
    EXPECT_NO_THROW(gi.tarvoHandleMessage(response));
    // The top byte marks neither a request, a notification nor a response, so there is no header
    // to answer by and the error is raised to whoever handed the words over.
    const uint64_t untagged[3] = {0x2000000000000000ull, 0, 0};
    try {
        gi.tarvoHandleMessage(untagged);
        FAIL() << "untagged message routed";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_u64json_encoding_error);
    }
    // A request from an unregistered requester to a free slot: the answer is dropped.
    const uint64_t orphan[6] = {0xE020000000000006ull, 9ull << 32, 7, 0x2000000000000000ull, 0xB000000000000002ull, 0};
    EXPECT_NO_THROW(gi.tarvoHandleMessage(orphan));
}

TEST(TarvoGlobalInstance, LookupFunctions)
{
    // The three names are chosen for the prefix search below: client.a.b lies under client.a,
    // while client.ab only begins with the same letters.
    TarvoGlobalInstance gi;
    auto a = client(gi, "client.a");
    auto b = client(gi, "client.a.b");
    auto c = client(gi, "client.ab");
    {
        TarvoCallRequest r;
        r.beginRequest("instanceRegistry_getInstanceInfoByName", 0);
        r.params().member(kInstName, std::string("client.a.b"));
        ASSERT_TRUE(a->throwingCallHandle.call(r));
        bool found = false;
        EXPECT_EQ(resultMember(r, kInstId, found), b->getInstId());
    }
    {
        TarvoCallRequest r;
        r.beginRequest("instanceRegistry_getInstanceInfoByName", 0);
        r.params().member(kInstName, std::string("client.none"));
        EXPECT_FALSE(a->nonThrowingCallHandle.call(r));
        EXPECT_EQ(r.errorCode, E_unknown_instance_name);
        EXPECT_EQ(r.errorMessage, "instance with this name is not registered in the instance registry");
    }
    {
        TarvoCallRequest r;
        r.beginRequest("instanceRegistry_getInstanceInfoByInstId", 0);
        r.params().member(kAInstId, c->getInstId());
        ASSERT_TRUE(a->throwingCallHandle.call(r));
        EXPECT_EQ(resultString(r, kInstName), "client.ab");
    }
    {
        TarvoCallRequest r;
        r.beginRequest("instanceRegistry_getInstanceInfoByInstId", 0);
        // Id 1 is kept for the simulation engine, and none is registered here, so the lookup has
        // to report it as unknown.
        r.params().member(kAInstId, uint64_t{1});
        EXPECT_FALSE(a->nonThrowingCallHandle.call(r));
        EXPECT_EQ(r.errorCode, E_unknown_instance_id);
        EXPECT_EQ(r.errorMessage, "instance with this id is not registered in the instance registry");
    }
    {
        TarvoCallRequest r;
        r.beginRequest("instanceRegistry_getList", 0);
        r.params().member(N::make("prefix"), std::string("client.a"));
        ASSERT_TRUE(a->throwingCallHandle.call(r));
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        TarvoU64JsonReader::ArrayReader list;
        reader.openArray(list);
        std::vector<InstanceInfo> infos;
        // Each decode moves the reader past one element, so the loop ends when the position
        // reaches the end of the array.
        while (reader.pos < list.arrayEnd) {
            InstanceInfo info;
            tarvo_decode_instance_info(reader, info);
            infos.push_back(info);
        }
        // A prefix matches whole parts of a name between dots: "client.a" finds itself and
        // client.a.b, but not client.ab.
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[0].instName, "client.a");
        EXPECT_EQ(infos[1].instName, "client.a.b");
        EXPECT_EQ(infos[0].connectionInfo, "local");
    }
    {
        TarvoCallRequest r;
        r.beginRequest("instanceRegistry_unregisterInstance", 0);
        r.params().member(kAInstId, uint64_t{40});
        EXPECT_FALSE(a->nonThrowingCallHandle.call(r));
        EXPECT_EQ(r.errorCode, E_unknown_instance_id);
    }
}

TEST(TarvoGlobalInstance, LogMessageNeedsAKnownLevelAndAHandler)
{
    TarvoGlobalInstance gi;
    auto a = client(gi, "client.a");
    // Makes the call and returns code and text together; the result of call() can be dropped, as a
    // failure is kept in the request.
    auto log = [&](const std::string& level) {
        TarvoCallRequest r;
        r.beginRequest("logger_logMessage", 0);
        {
            auto p = r.params();
            p.member(N::make("message"), std::string("hello"));
            p.member(N::make("severityLevel"), level);
        }
        a->nonThrowingCallHandle.call(r);
        return std::make_pair(r.errorCode, r.errorMessage);
    };
    // Levels are compared with their case. The level is checked before the handler is looked for:
    // no handler is set yet, and still this error differs from the one for "INFO" below.
    EXPECT_EQ(log("info").first, E_unsupported_argument_value);
    EXPECT_EQ(log("info").second,
              "Unsupported severity level value. Must be one of \"DEBUG\", \"INFO\", "
              "\"WARNING\", \"ERROR\", \"FATAL_ERROR\".");
    EXPECT_EQ(log("INFO"), std::make_pair(E_internal_error, std::string("Failed to log message")));
    std::vector<std::string> seen;
    // The code the handler returns becomes the error code of the caller's request, so a log sink
    // can fail the call.
    gi.setLogHandler([&](const std::string& m, const std::string& s) {
        seen.push_back(s + ":" + m);
        return s == "ERROR" ? E_io_error : E_ok;
    });
    EXPECT_EQ(log("WARNING").first, E_ok);
    EXPECT_EQ(log("ERROR").first, E_io_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"WARNING:hello", "ERROR:hello"}));
}

TEST(TarvoGlobalInstance, SetLogLevel)
{
    struct Case {
        std::vector<uint32_t> calls;
        uint32_t expected;
    };
    // Flags add up over the calls, as 2 and then 4 give 6, but 1 does not stay next to 2,
    // whichever comes first. The 0x10000 bit in a value is not kept in the flags: 0x10001 leaves
    // 1.
    const Case cases[] = {{{0x10001}, 1}, {{1, 2}, 2}, {{2, 1}, 2}, {{2, 4}, 6}};
    for (const Case& c : cases) {
        TarvoGlobalInstance gi;
        // Each case starts and ends with 0x10000, so its result follows from its own calls and not
        // from those of the case before.
        gi.setLogLevel(0x10000);
        for (uint32_t v : c.calls)
            gi.setLogLevel(v);
        EXPECT_EQ(gi.logFlags.load(), c.expected);
        // The logger holds its own copy of the flags, which has to change together with logFlags.
        EXPECT_EQ(gi.logger.flags, c.expected);
        gi.setLogLevel(0x10000);
    }
}

TEST(TarvoGlobalInstance, DestroyingAnInstanceUnregistersIt)
{
    TarvoGlobalInstance gi;
    auto observer = client(gi, "client.observer");
    auto doomed = client(gi, "client.doomed");
    const uint64_t id = doomed->getInstId();
    // Asks through the observer, as the doomed instance cannot make a call once it is destroyed.
    auto lookup = [&] {
        TarvoCallRequest r;
        r.beginRequest("instanceRegistry_getInstanceInfoByInstId", 0);
        r.params().member(kAInstId, id);
        observer->nonThrowingCallHandle.call(r);
        return r.errorCode;
    };
    EXPECT_EQ(lookup(), E_ok);
    doomed.reset();
    EXPECT_EQ(lookup(), E_unknown_instance_id);
    // Its channel went too: only the global instance's and the observer's remain.
    EXPECT_EQ(gi.getInstanceIds(), (std::vector<uint64_t>{0, observer->getInstId()}));
}

TEST(TarvoGlobalInstance, UnregisteringAChannelUnregistersItsInstances)
{
    TarvoGlobalInstance gi;
    Recorder sink;
    const uint64_t channel = gi.registerChannel(&sink, "test");
    std::string name = "client.one";
    uint64_t one = 0;
    {
        // The registration is entered here directly and not through a message, so the test takes
        // the registry lock around it, and gives it up before the channel is unregistered.
        std::lock_guard<std::recursive_mutex> lock(gi.registryMutex);
        one = gi.registerInstanceAndGenerateEvent(name, channel, false, &sink);
    }
    EXPECT_EQ(gi.getInstanceName(one), "client.one");
    // No unregistration is sent for the instance; removing its channel has to take it out of the
    // registry.
    gi.unregisterChannel(channel);
    EXPECT_EQ(gi.getInstanceName(one), "");
    EXPECT_THROW(gi.unregisterChannel(channel), TarvoErrorException);
}

namespace {

// An instance with per-instance execution control.
struct Switchable {
    // Both functions are bound to this object, so every Switchable answers for its own flag.
    explicit Switchable(TarvoGlobalInstance& gi, const std::string& name)
        : instance(&gi, name, TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "perInstanceExecution_setState", &Switchable::set, "{}", "S");
        instance.functionDecoder.registerFunction(this, "perInstanceExecution_getState", &Switchable::get, "{}", "S");
    }
    void set(TarvoReceivedRequest& request)
    {
        tarvo_seek_argument(request, N::make("enable")).readBool(enabled);
        // The flag is set before the empty answer goes out, so a caller that has its answer can
        // rely on the new state.
        instance.functionDecoder.sendResponse(request, request.nullResponse());
    }
    void get(TarvoReceivedRequest& request)
    {
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto result = w.beginObject();
            result.member(N::make("enable"), enabled);
        }
        request.finishResponse();
        instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    TarvoInstance instance;
    // Starts out enabled, so an instance that a call leaves out shows up as still enabled.
    bool enabled = true;
};

std::vector<uint64_t> readIds(ObjectReader& object, const N& name)
{
    std::vector<uint64_t> ids;
    tarvo_read_member(object, name, ids);
    return ids;
}

} // namespace

TEST(TarvoGlobalInstance, ExecutionStateOfAllInstances)
{
    TarvoGlobalInstance gi;
    Switchable one(gi, "component.one");
    Switchable two(gi, "component.two");
    // Has neither of the two execution functions, so it must appear in neither set of the answer,
    // and it serves as the caller.
    auto plain = client(gi, "client.plain");
    TarvoCallRequest set;
    set.beginRequest("perInstanceExecution_setStateAll", 0);
    {
        auto p = set.params();
        p.member(N::make("enable"), false);
        // The array is written past the object helper: first the name, then the value, then
        // countMember(). Without that last step the object's member count would be one short and
        // would not cover "instanceSet".
        p.writer->putMemberName(N::make("instanceSet"));
        const uint64_t ids[1] = {one.instance.getInstId()};
        p.writer->putU64Array(ids, 1);
        p.countMember();
    }
    ASSERT_TRUE(plain->throwingCallHandle.call(set));
    // Only the instance named in instanceSet is switched; two keeps its starting state.
    EXPECT_FALSE(one.enabled);
    EXPECT_TRUE(two.enabled);
    TarvoCallRequest get;
    get.beginRequest("perInstanceExecution_getStateAll", 0);
    ASSERT_TRUE(plain->throwingCallHandle.call(get));
    TarvoU64JsonReader reader(get.resultBegin, get.resultEnd);
    ObjectReader object;
    reader.openObject(object);
    EXPECT_EQ(readIds(object, N::make("enabledSet")), (std::vector<uint64_t>{two.instance.getInstId()}));
    EXPECT_EQ(readIds(object, N::make("disabledSet")), (std::vector<uint64_t>{one.instance.getInstId()}));

    TarvoCallRequest bad;
    bad.beginRequest("perInstanceExecution_setStateAll", 0);
    {
        auto p = bad.params();
        p.member(N::make("enable"), true);
        p.writer->putMemberName(N::make("instanceSet"));
        // No instance has id 99; the request is refused with an error instead of skipping the id.
        const uint64_t ids[1] = {99};
        p.writer->putU64Array(ids, 1);
        p.countMember();
    }
    EXPECT_FALSE(plain->nonThrowingCallHandle.call(bad));
    EXPECT_EQ(bad.errorCode, E_unknown_instance_id);
    EXPECT_EQ(bad.errorMessage, "Found an unknown instance id in instanceSet");
    // Still off from the first call: the refused request, which asked for true, changed nothing.
    EXPECT_FALSE(one.enabled);
}

TEST(TarvoGlobalInstance, ListWithProperties)
{
    TarvoGlobalInstance gi;
    auto a = client(gi, "client.a");
    // Set on the object after it was registered; the list below must still show it, so properties
    // are collected when asked for and not frozen at registration.
    a->properties["colour"] = TarvoValue::makeString("blue");
    TarvoCallRequest r;
    r.beginRequest("instanceRegistry_getList", 0);
    {
        auto p = r.params();
        p.member(N::make("prefix"), std::string("client"));
        p.member(N::make("getProperties"), true);
    }
    ASSERT_TRUE(a->throwingCallHandle.call(r));
    TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
    TarvoU64JsonReader::ArrayReader list;
    reader.openArray(list);
    InstanceInfo info;
    tarvo_decode_instance_info(reader, info);
    EXPECT_EQ(info.instName, "client.a");
    EXPECT_EQ(info.properties["colour"].toString(), "blue");
    EXPECT_EQ(info.properties["instId"].toU64(), a->getInstId());
}

namespace {
// A registrar is a plain function with nothing but the global instance as its argument, so its
// calls have to be collected in a variable outside the test.
std::vector<TarvoGlobalInstance*> registrarCalls;
void recordRegistrar(TarvoGlobalInstance& gi) { registrarCalls.push_back(&gi); }
} // namespace

TEST(TarvoGlobalInstance, RegistrarsRunOnceForEachGlobalInstance)
{
    // Nothing here takes the registrar out again, so global instances made later in the same
    // process can call it too; it touches nothing but the vector above.
    addGlobalFunctionRegistrar(&recordRegistrar);
    addGlobalFunctionRegistrar(&recordRegistrar); // added once however often it is given
    // A null registrar must be ignored; if it were kept, the next global instance would call
    // through it.
    addGlobalFunctionRegistrar(nullptr);
    // Empties the list so that the count below covers the two instances of this test alone.
    registrarCalls.clear();
    {
        TarvoGlobalInstance first;
        TarvoGlobalInstance second;
        ASSERT_EQ(registrarCalls.size(), 2u);
        EXPECT_EQ(registrarCalls[0], &first);
        EXPECT_EQ(registrarCalls[1], &second);
    }
    // The recorded addresses belong to global instances that are destroyed by now.
    registrarCalls.clear();
}

namespace {

// The hook in the test captures nothing, so it finds the test's vector through this pointer; it is
// valid only while that test runs.
std::vector<std::string>* handOverOrder = nullptr;
// An upper half of a request id has 32 bits and cannot equal 64 set bits, so this starting value
// matches no caller.
uint64_t handOverCaller = ~uint64_t{0};

} // namespace

// Unregistering sends the "removed" events before its own response.
TEST(TarvoGlobalInstance, UnregistrationEventsGoBeforeTheResponse)
{
    TarvoGlobalInstance gi;
    TarvoInstance leaving(&gi, "client.leaving", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance watcher(&gi, "client.watcher", TarvoInstance::THROW_ON_ERROR);
    std::vector<std::string> order;
    // The watcher notes the event in the same vector as the hook, so the vector shows which of the
    // two came first.
    watcher.addRegistryChangedCallback(
        [&](uint64_t, const TarvoInstance::EventFields& fields, uint64_t, uint64_t, bool, std::string&) {
            order.push_back(fields.at("EVENT").toString());
            return E_ok;
        });
    handOverOrder = &order;
    handOverCaller = leaving.getInstId();
    // Called as a response is handed over. The upper half of the request id is the caller's
    // instance id; comparing it keeps responses to other instances out of the order.
    TarvoPendingRequestSet::handOverTestHook = [](const TarvoCallRequest* r) {
        if ((r->requestId >> 32) == handOverCaller)
            handOverOrder->push_back("response");
    };
    EXPECT_EQ(leaving.unregisterInstance(), E_ok);
    // The hook goes before the pointer it uses, so it cannot run with a null pointer.
    TarvoPendingRequestSet::handOverTestHook = nullptr;
    handOverOrder = nullptr;
    EXPECT_EQ(order, (std::vector<std::string>{"removed", "response"}));
}

namespace {

// The words of a registration over channel, as a request with id or (id 0) a notification.
std::vector<uint64_t> registrationWords(const std::string& name, uint64_t channel, uint64_t id)
{
    TarvoRequest r;
    r.beginRequest("instanceRegistry_registerInstance", 0);
    {
        auto p = r.params();
        p.member(kInstName, name);
        p.member(N::make("channelId"), channel);
    }
    // Id 0 stands for a notification, so the kind of message follows from the id, and it has to be
    // set before finishRequest() completes the header.
    r.open.isNotification = id == 0;
    finishRequest(r.open);
    // The id is written straight into word 1 of the finished message, as no call context is
    // involved that would give it one.
    r.message.begin[1] = id;
    // Copied, as the request and its buffer end with this function.
    return std::vector<uint64_t>(r.message.begin, r.message.end);
}

std::string errorText(const std::vector<uint64_t>& response)
{
    std::string text;
    // The four header words are skipped; in an error answer the value after them is the message
    // text.
    TarvoU64JsonReader reader(response.data() + 4, response.data() + response.size());
    reader.readString(text);
    return text;
}

} // namespace

// A registration sent as a notification is served and answered, with request
// id 0, on the channel it names; so is its refusal.
TEST(TarvoGlobalInstance, RegistrationSentAsANotificationIsAnsweredWithIdZero)
{
    TarvoGlobalInstance gi;
    Recorder sink;
    const uint64_t channel = gi.registerChannel(&sink, "test");
    const std::vector<uint64_t> note = registrationWords("client.note", channel, 0);
    ASSERT_EQ(note[0] >> 56, 0xE1u);
    gi.tarvoHandleMessage(note.data());
    // A notification normally gets no answer. This one does, over the channel named in its
    // parameters, since the sender has no other way to learn its instance id.
    ASSERT_EQ(sink.messages.size(), 1u);
    const std::vector<uint64_t>& answer = sink.messages[0];
    ASSERT_GE(answer.size(), 5u);
    EXPECT_EQ(answer[0] >> 56, 0xE2u);
    // Id, destination and error code are all 0: the id is that of the notification, and the
    // newcomer is not addressed by its new instance id yet.
    EXPECT_EQ(answer[1], 0u);
    EXPECT_EQ(answer[2], 0u);
    EXPECT_EQ(answer[3], 0u);
    const uint64_t id = gi.findInstanceId("client.note");
    ASSERT_NE(id, ~uint64_t{0});
    InstanceInfo info;
    TarvoU64JsonReader reader(answer.data() + 4, answer.data() + answer.size());
    tarvo_decode_instance_info(reader, info);
    EXPECT_EQ(info.instId, id);
    EXPECT_EQ(info.instName, "client.note");

    // The same words again: the name is taken now, and the refusal takes the same way back, again
    // with id 0.
    gi.tarvoHandleMessage(note.data());
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[1][1], 0u);
    EXPECT_EQ(static_cast<TarvoErrorCode>(sink.messages[1][3]), E_instance_already_registered);
    EXPECT_EQ(errorText(sink.messages[1]), "instance \"client.note\" already registered and uniquify=false");
}

namespace {

struct BadInfo {
    // Not called in the test; it is there only so that a function with a faulty description can be
    // registered.
    void serve(TarvoReceivedRequest&) {}
};

} // namespace

// The global functions are entered with the class-name text of the global
// instance, which names the log channel of a FunctionInfo that does not
// parse; such a function is registered all the same.
TEST(TarvoGlobalInstance, GlobalFunctionsAreRegisteredWithTheClassNameText)
{
    TarvoGlobalInstance gi;
    for (const char* name :
         {"instanceRegistry_registerInstance", "instanceRegistry_unregisterInstance", "instanceRegistry_getList",
          "instanceRegistry_getInstanceInfoByInstId", "instanceRegistry_getInstanceInfoByName",
          "perInstanceExecution_setStateAll", "perInstanceExecution_getStateAll", "plugin_load", "logger_logMessage"})
        EXPECT_EQ(gi.instance.functionDecoder.functionMap.count(name), 1u) << name;
    // The constant is this literal text, not the name of a type. It is also the start of the log
    // line checked below, so changing it changes the output.
    EXPECT_STREQ(TarvoGlobalInstance::kGlobalFunctionClassName, "std::remove_pointer<decltype(this)>::type");
    BadInfo object;
    ::testing::internal::CaptureStdout();
    // The object itself is readable, but the word after it makes the whole text invalid as a
    // description.
    gi.registerGlobalFunction(&object, "test_badInfo", &BadInfo::serve, "{description:'x'} trailing");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // rfind() with start position 0 gives 0 only when the output begins with this text; what the
    // parser adds after it is left open.
    EXPECT_EQ(out.rfind("std::remove_pointer<decltype(this)>::type:Error:Error while parsing FunctionInfo JSON for "
                        "function 'test_badInfo':\n",
                        0),
              0u)
        << out;
    // The faulty description costs a log line, but the function can still be called.
    EXPECT_EQ(gi.instance.functionDecoder.functionMap.count("test_badInfo"), 1u);
}

namespace {

// A plug-in party whose channel refuses the first answer it is handed.
struct RefusingParty {
    // The record carries this object's address to the static handler, so the party must not be
    // moved once its channel is registered.
    RefusingParty(TarvoGlobalInstance& gi) : context(gi.createPluginContext("test.refusing"))
    {
        TarvoCChannelRecord record{nullptr, &RefusingParty::handle, this};
        EXPECT_EQ(context->functions.registerChannel(context, &record, &channel), E_ok);
    }
    static int32_t handle(void* self, const uint64_t* m)
    {
        auto* party = static_cast<RefusingParty*>(self);
        // Stored before the decision to refuse, so answers holds the refused message as well.
        party->answers.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull));
        // The comma expression clears the flag and then yields E_io_error, so exactly one answer
        // is refused and the next one gets through.
        return party->refuseNext ? (party->refuseNext = false, E_io_error) : 0;
    }
    TarvoPluginRecord* context;
    uint64_t channel = 0;
    bool refuseNext = false;
    std::vector<std::vector<uint64_t>> answers;
};

} // namespace

// Handing over the answer of an unregistration fails: the failure is
// answered to the same party as a failed unregistration.
TEST(TarvoGlobalInstance, AnAnswerThatCannotBeHandedOverFailsTheUnregistration)
{
    TarvoGlobalInstance gi;
    RefusingParty party(gi);
    const std::vector<uint64_t> reg = registrationWords("component.refusing", party.channel, 1);
    ASSERT_EQ(party.context->functions.handleMessage(party.context, reg.data()), E_ok);
    const uint64_t me = gi.findInstanceId("component.refusing");
    ASSERT_NE(me, ~uint64_t{0});
    TarvoRequest r;
    r.beginRequest("instanceRegistry_unregisterInstance", 0);
    r.params().member(kAInstId, me);
    r.open.isNotification = false;
    finishRequest(r.open);
    // The party's instance id in the upper half brings the answer back to the party itself; the
    // lower half, 2, tells it from the registration with id 1.
    r.message.begin[1] = (me << 32) | 2;
    // Drops the answer to the registration, so the indexes below count from the unregistration.
    party.answers.clear();
    party.refuseNext = true;
    // The refusal does not come back as the return code: the request was taken, and its failure
    // travels as a second answer with the same request id.
    EXPECT_EQ(party.context->functions.handleMessage(party.context, r.message.begin), E_ok);
    ASSERT_EQ(party.answers.size(), 2u);
    EXPECT_EQ(party.answers[0][3], 0u); // the void answer, refused
    EXPECT_EQ(party.answers[1][1], (me << 32) | 2);
    EXPECT_EQ(static_cast<TarvoErrorCode>(party.answers[1][3]), E_io_error);
    EXPECT_EQ(errorText(party.answers[1]), "failed to unregister instance");
    // The instance is gone although the party was told of a failure; the removal is not taken back
    // when its answer cannot be delivered.
    EXPECT_EQ(gi.getInstanceName(me), "");
}

// deleteTcpServer ends the server that tcpServer_start made; without one it
// does nothing.
TEST(TarvoGlobalInstance, DeleteTcpServerEndsTheServerOfTcpServerStart)
{
    TarvoGlobalInstance gi;
    auto caller = client(gi, "client.starter", TarvoInstance::THROW_ON_ERROR);
    const auto call = [&](const char* method) {
        TarvoCallRequest r;
        r.beginRequest(method, 0);
        // Only the start needs an argument. It takes a loopback port that is free at that moment,
        // so the test does not depend on a fixed one.
        if (std::string(method) == "tcpServer_start")
            r.params().member(N::make("connectionSpec"),
                              "tcpserver,port=" + std::to_string(pyxtest::freeLoopbackPort()));
        // With false a failure stays in the request instead of being raised, so the code can be
        // returned and compared.
        caller->callContext.callFunction(r, false, 30);
        return r.errorCode;
    };
    gi.deleteTcpServer();
    ASSERT_EQ(call("tcpServer_start"), E_ok);
    EXPECT_EQ(call("tcpServer_getPort"), E_ok);
    gi.deleteTcpServer();
    // The functions stay registered without a server: the caller learns that none is running, not
    // that the function is unknown.
    EXPECT_EQ(call("tcpServer_getPort"), E_server_not_running);
    EXPECT_EQ(call("tcpServer_stop"), E_server_not_running);
    // The server is gone already, so a second call must be as harmless as the first one before any
    // start.
    gi.deleteTcpServer();
}

namespace {

// Answers perInstanceExecution_getState with "enable" and one more member.
struct ChattyState {
    // The last argument picks the type of the extra member: true adds the Boolean "paused", false
    // adds the number "mode". "enable" is true in both cases.
    ChattyState(TarvoGlobalInstance& gi, const std::string& name, bool booleanExtra)
        : instance(&gi, name, TarvoInstance::THROW_ON_ERROR), extraIsBoolean(booleanExtra)
    {
        instance.functionDecoder.registerFunction(this, "perInstanceExecution_getState", &ChattyState::get, "{}",
                                                  "ChattyState");
    }
    void get(TarvoReceivedRequest& request)
    {
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto result = w.beginObject();
            result.member(N::make("enable"), true);
            if (extraIsBoolean)
                result.member(N::make("paused"), false);
            else
                result.member(N::make("mode"), uint64_t{5});
        }
        request.finishResponse();
        instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    TarvoInstance instance;
    bool extraIsBoolean;
};

} // namespace

// Every member of a getState answer is read as a Boolean: an answer with a
// member of another type leaves its instance out of both sets.
TEST(TarvoGlobalInstance, StateAnswersAreReadAsBooleans)
{
    TarvoGlobalInstance gi;
    ChattyState booleans(gi, "component.booleans", true);
    ChattyState number(gi, "component.number", false);
    auto plain = client(gi, "client.plain");
    TarvoCallRequest get;
    get.beginRequest("perInstanceExecution_getStateAll", 0);
    ASSERT_TRUE(plain->throwingCallHandle.call(get));
    TarvoU64JsonReader reader(get.resultBegin, get.resultEnd);
    ObjectReader object;
    reader.openObject(object);
    // "paused" is false, yet its instance counts as enabled, so an extra Boolean does not change
    // the outcome. component.number also said it was enabled but is missing, because "mode" is 5
    // and not a Boolean.
    EXPECT_EQ(readIds(object, N::make("enabledSet")), (std::vector<uint64_t>{booleans.instance.getInstId()}));
    const std::vector<uint64_t> disabled = readIds(object, N::make("disabledSet"));
    // Counts the one id instead of comparing the whole set, so the check says just that a state
    // that cannot be read is not taken for disabled.
    EXPECT_EQ(std::count(disabled.begin(), disabled.end(), number.instance.getInstId()), 0);
}
