// The built-in instance functions: properties, ping, reverse pings and the
// native interface pointer.
#include "InProcessTestSupport.h"

#include "foundation/os/ProcessExit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <typeinfo>
#include <unistd.h>
#include <vector>

using namespace tarvotest;

namespace {

constexpr N kPayload = N::make("payload");
constexpr N kRecursive = N::make("recursive");
constexpr N kNCalls = N::make("nCalls");
constexpr N kSeqNr = N::make("seqNr");
constexpr N kNumCallsOk = N::make("numCallsOk");

// Stands in front of an instance's own instance_ping2 and notes the seqNr of
// every reverse call it receives.
struct Ping2Recorder {
    void handle(TarvoReceivedRequest& request)
    {
        uint64_t seq = ~uint64_t{0};
        tarvo_read_optional_argument(request, kSeqNr, seq);
        seqNrs.push_back(seq);
        instance->impl_instance_ping2(request);
    }
    void install(TarvoInstance& i)
    {
        instance = &i;
        auto& map = i.functionDecoder.functionMap;
        map.erase("instance_ping2");
        i.functionDecoder.registerFunction(this, "instance_ping2", &Ping2Recorder::handle, "{}", "Ping2Recorder");
    }
    TarvoInstance* instance = nullptr;
    std::vector<uint64_t> seqNrs;
};

} // namespace

TEST(TarvoInstance, PropertiesAndPing)
{
    TarvoGlobalInstance gi;
    TarvoInstance a(&gi, "client.a", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance b(&gi, "client.b", TarvoInstance::THROW_ON_ERROR);
    b.properties["extra"] = TarvoValue::makeString("yes");
    {
        TarvoCallRequest r;
        r.beginRequest("instance_getProperties", b.getInstId());
        ASSERT_TRUE(a.throwingCallHandle.call(r));
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        std::map<std::string, TarvoValue> props;
        reader.readObjectIntoMap(props);
        EXPECT_EQ(props["instName"].toString(), "client.b");
        EXPECT_EQ(props["instId"].toU64(), b.getInstId());
        EXPECT_EQ(props["pid"].toU64(), static_cast<uint64_t>(getpid()));
        EXPECT_EQ(props["tarvoU64JsonVersion"].toS64(), 1);
        EXPECT_EQ(props["extra"].toString(), "yes");
    }
    {
        TarvoCallRequest r;
        r.beginRequest("instance_ping", b.getInstId());
        ASSERT_TRUE(a.throwingCallHandle.call(r));
        EXPECT_EQ(*r.resultBegin, 0xCD00000000000000ull);
    }
    {
        TarvoCallRequest r;
        r.beginRequest("instance_ping", b.getInstId());
        r.params().member(kPayload, uint64_t{42});
        ASSERT_TRUE(a.throwingCallHandle.call(r));
        EXPECT_EQ(resultU64(r), 42u);
    }
}

TEST(TarvoInstance, ReversePings)
{
    TarvoGlobalInstance gi;
    TarvoInstance a(&gi, "client.a", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance b(&gi, "client.b", TarvoInstance::THROW_ON_ERROR);
    Ping2Recorder recorder;
    recorder.install(a);
    struct Case {
        bool hasRecursive;
        uint64_t recursive;
        bool hasNCalls;
        uint64_t nCalls;
        std::vector<uint64_t> expectedSeqNrs;
        bool expectNumCallsOk;
        uint64_t numCallsOk;
    };
    const Case cases[] = {
        {true, 1, true, 3, {0, 1, 2}, true, 3},
        {true, 1, true, 0, {}, true, 0},
        {true, 0, false, 0, {}, false, 0},
        {true, 3, true, 2, {0, 0, 1}, true, 4},
    };
    for (const Case& c : cases) {
        recorder.seqNrs.clear();
        TarvoCallRequest r;
        r.beginRequest("instance_ping2", b.getInstId());
        {
            auto p = r.params();
            p.member(kPayload, std::string("pay"));
            if (c.hasRecursive)
                p.member(kRecursive, c.recursive);
            if (c.hasNCalls)
                p.member(kNCalls, c.nCalls);
            p.member(kSeqNr, uint64_t{0});
        }
        ASSERT_TRUE(a.throwingCallHandle.call(r));
        bool found = false;
        EXPECT_EQ(resultMember(r, kSeqNr, found), 0u);
        EXPECT_TRUE(found);
        EXPECT_EQ(resultMember(r, kRecursive, found), c.recursive);
        const uint64_t ok = resultMember(r, kNumCallsOk, found);
        EXPECT_EQ(found, c.expectNumCallsOk);
        if (found) {
            EXPECT_EQ(ok, c.numCallsOk);
        }
        EXPECT_EQ(resultString(r, kPayload), "pay");
        EXPECT_EQ(recorder.seqNrs, c.expectedSeqNrs);
    }
    TarvoCallRequest plain;
    plain.beginRequest("instance_ping2", b.getInstId());
    ASSERT_TRUE(a.throwingCallHandle.call(plain));
    EXPECT_EQ(plain.resultBegin[0], 0xB000000000000002ull); // empty object
    // A Null payload is a payload: it comes back.
    TarvoCallRequest nullPayload;
    nullPayload.beginRequest("instance_ping2", b.getInstId());
    {
        auto p = nullPayload.params();
        p.writer->putMemberName(kPayload);
        p.writer->putValue(TarvoValue());
        p.countMember();
    }
    ASSERT_TRUE(a.throwingCallHandle.call(nullPayload));
    ASSERT_EQ(nullPayload.resultEnd - nullPayload.resultBegin, 4);
    EXPECT_EQ(nullPayload.resultBegin[1], 1u);
    EXPECT_EQ(nullPayload.resultBegin[3] >> 56, 0xCDu); // Null
}

TEST(TarvoInstance, ReversePingsBeyondTheCapsFail)
{
    TarvoGlobalInstance gi;
    TarvoInstance a(&gi, "client.a", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance b(&gi, "client.b", TarvoInstance::THROW_ON_ERROR);
    struct Case {
        uint64_t recursive;
        uint64_t nCalls;
        const char* message;
    };
    const Case cases[] = {{TarvoInstance::kMaxPingRecursion + 1, 1, "recursive must not exceed 16"},
                          {1, TarvoInstance::kMaxPingCalls + 1, "nCalls must not exceed 10000"}};
    for (const Case& c : cases) {
        TarvoCallRequest r;
        r.beginRequest("instance_ping2", b.getInstId());
        {
            auto p = r.params();
            p.member(kRecursive, c.recursive);
            p.member(kNCalls, c.nCalls);
        }
        EXPECT_FALSE(a.nonThrowingCallHandle.call(r));
        EXPECT_EQ(r.errorCode, E_unsupported_argument_value);
        EXPECT_EQ(r.errorMessage, c.message);
    }
    // Ordinary nesting stays inside the caps.
    TarvoCallRequest deep;
    deep.beginRequest("instance_ping2", b.getInstId());
    deep.params().member(kRecursive, uint64_t{10});
    ASSERT_TRUE(a.throwingCallHandle.call(deep));
    bool found = false;
    EXPECT_EQ(resultMember(deep, kNumCallsOk, found), 10u);
    TarvoCallRequest many;
    many.beginRequest("instance_ping2", b.getInstId());
    {
        auto p = many.params();
        p.member(kRecursive, uint64_t{1});
        p.member(kNCalls, uint64_t{1000});
    }
    ASSERT_TRUE(a.throwingCallHandle.call(many));
    EXPECT_EQ(resultMember(many, kNumCallsOk, found), 1000u);
}

TEST(TarvoInstance, CppInterfacePointer)
{
    TarvoGlobalInstance gi;
    TarvoInstance a(&gi, "client.a", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance b(&gi, "client.b", TarvoInstance::THROW_ON_ERROR);
    TarvoCallRequest r;
    r.beginRequest("instance_getCppInterfaceTarvoInstance", b.getInstId());
    ASSERT_TRUE(a.throwingCallHandle.call(r));
    bool found = false;
    EXPECT_EQ(resultMember(r, N::make("pointer"), found), reinterpret_cast<uint64_t>(&b));
    EXPECT_EQ(resultMember(r, N::make("sizeof"), found), sizeof(TarvoInstance));
    EXPECT_EQ(resultMember(r, N::make("pid"), found), static_cast<uint64_t>(getpid()));
    EXPECT_EQ(resultString(r, N::make("typeidName")), typeid(TarvoInstance).name());
    // The same handler under a class that has no entry.
    b.functionDecoder.registerFunction(&b, "instance_getCppInterfaceOther",
                                       &TarvoInstance::impl_instance_getCppInterface, "{}", "TarvoInstance");
    TarvoCallRequest other;
    other.beginRequest("instance_getCppInterfaceOther", b.getInstId());
    EXPECT_FALSE(a.nonThrowingCallHandle.call(other));
    EXPECT_EQ(other.errorCode, E_function_not_supported_by_instance);
    EXPECT_EQ(other.errorMessage, "instance does not support this function");
}

TEST(TarvoInstance, InstanceLookups)
{
    TarvoGlobalInstance gi;
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance cpu(&gi, "component.cpu0", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance cpu1(&gi, "component.cpu1", TarvoInstance::THROW_ON_ERROR);
    EXPECT_EQ(me.lookupInstanceName(cpu.getInstId()), ""); // nothing fetched yet
    EXPECT_EQ(me.getInstanceName(0), "framework.GlobalInstance");
    EXPECT_EQ(me.getInstanceName(cpu.getInstId()), "component.cpu0");
    EXPECT_EQ(me.lookupInstanceName(cpu.getInstId()), "component.cpu0");
    EXPECT_EQ(me.getInstanceName(77), "instance.77");
    try {
        me.getInstanceInfo(uint64_t{77});
        FAIL() << "unknown id found";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_unknown_instance_id);
        EXPECT_EQ(e.getMessage(), "Unknown instance id");
    }
    EXPECT_EQ(me.getInstanceId("component.cpu1"), cpu1.getInstId());
    for (const auto& [pattern, text] :
         {std::make_pair(std::string("component.none"),
                         std::string("No instance matched the pattern 'component.none'")),
          std::make_pair(std::string("component.cpu0, component.cpu1"),
                         std::string("More than one instance matched the pattern 'component.cpu0, component.cpu1'"))}) {
        try {
            me.getInstanceInfo(pattern);
            FAIL() << pattern;
        } catch (const TarvoErrorException& e) {
            EXPECT_EQ(e.errorCode, E_unknown_instance_name);
            EXPECT_EQ(e.getMessage(), text);
        }
    }
    EXPECT_TRUE(me.getInstanceMetaCache(12345).resources.empty());
    // Later registrations show only after the caches are cleared.
    TarvoInstance late(&gi, "component.late", TarvoInstance::THROW_ON_ERROR);
    EXPECT_EQ(me.getInstanceName(late.getInstId()), "instance." + std::to_string(late.getInstId()));
    me.clearInstanceCaches();
    EXPECT_EQ(me.getInstanceName(late.getInstId()), "component.late");
}

namespace {

int exitCalls = 0;
[[noreturn]] void refuseExit(int, vq::ExitKind kind)
{
    ++exitCalls;
    throw kind;
}

struct WatchedServices : TarvoInstanceServiceContainer {
    explicit WatchedServices(bool& flag) : gone(flag) {}
    ~WatchedServices() override { gone = true; }
    bool& gone;
};

} // namespace

// An instance whose channel was removed under it (its connection went
// first) is destroyed like any other: its services go, and the process is
// not ended.
TEST(TarvoInstance, DestroyingAnInstanceWhoseChannelWentEndsNothing)
{
    TarvoGlobalInstance gi;
    const vq::ExitHook previous = vq::set_exit_hook(&refuseExit);
    exitCalls = 0;
    bool gone = false;
    auto orphan = std::make_unique<TarvoInstance>(&gi, "client.orphan", 0);
    ASSERT_TRUE(orphan->registered);
    // Its calls are not answered once its id is gone: they end at this time-out.
    orphan->callContext.defaultTimeoutSeconds = 0.2;
    orphan->serviceContainer = std::make_unique<WatchedServices>(gone);
    gi.unregisterChannel(orphan->channelId);
    EXPECT_EQ(gi.findInstanceId("client.orphan"), ~uint64_t{0});
    ::testing::internal::CaptureStdout();
    orphan.reset();
    ::testing::internal::GetCapturedStdout();
    vq::set_exit_hook(previous);
    EXPECT_EQ(exitCalls, 0);
    EXPECT_TRUE(gone);
    EXPECT_EQ(gi.getInstanceIds(), (std::vector<uint64_t>{0}));
}
