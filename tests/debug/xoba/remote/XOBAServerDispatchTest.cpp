// The dispatcher, the server's callback fan-out, the connection server's
// replies and the registry's settings, in process, on recorded channels.
#include "debug/xoba/remote/IPCLog.h"
#include "debug/xoba/remote/PortmapDb.h"
#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBAConnServer.h"
#include "debug/xoba/remote/XOBAIPCRemoteConnection.h"
#include "debug/xoba/remote/XOBAServer.h"
#include "support/RemoteXobaToyTarget.h"
#include "support/XobaTestChannels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <cstring>
#include <string>
#include <vector>

using namespace mdlapi;

namespace {

using Words = std::vector<uint32_t>;

// The frames it was sent, also as words.
class RecordingChannel : public pyxtest::RecordedChannel {
public:
    Words words(size_t i) const
    {
        Words w(frames.at(i).size() / 4);
        std::memcpy(w.data(), frames.at(i).data(), w.size() * 4);
        return w;
    }
};

class Responses : public IResponseReceiver {
public:
    bool sendResponse(const IPCResponse& r) override { return r.channel->sendData(r.size, r.data); }
};

// Sends callbacks straight onto the channel; nothing is answered.
class DirectSender : public ICallSender {
public:
    void abort() override {}
    void sendCall(OutgoingMessage& m, IChannel* c, uint32_t& size, const uint8_t*& data) override
    {
        c->send(m.size, m.data);
        size = 0;
        data = nullptr;
    }
    bool send(OutgoingMessage& m, IChannel* c) override { return c->send(m.size, m.data); }
    void receiveResponse(uint32_t, const uint8_t*, IChannel*) override {}
    void channelClosed(IChannel*) override {}
};

struct Fixture : testing::Test {
    Responses responses;
    DirectSender sender;
    pyxtest::ToyTarget target{"toycore"};
    XOBAServer server{&responses, &sender};
    RecordingChannel ch;

    void SetUp() override { server.setTarget(&target, nullptr); }
    void TearDown() override
    {
        server.releaseCallbacks();
        target.joinModel();
    }
    void call(const std::vector<uint8_t>& payload)
    {
        server.handleRequest(IPCRequest{static_cast<uint32_t>(payload.size()), payload.data(), &ch});
    }
    void call(const Words& w)
    {
        std::vector<uint8_t> b(w.size() * 4);
        std::memcpy(b.data(), w.data(), b.size());
        call(b);
    }
    Words last() { return ch.words(ch.frames.size() - 1); }
    static std::vector<uint8_t> bypass(const std::string& text, uint32_t maxResponse)
    {
        std::vector<uint8_t> b(8);
        const uint32_t head[2] = {0, 6};
        std::memcpy(b.data(), head, 8);
        const uint32_t n = static_cast<uint32_t>(text.size() + 1);
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        b.insert(b.end(), reinterpret_cast<const uint8_t*>(&maxResponse),
                 reinterpret_cast<const uint8_t*>(&maxResponse) + 4);
        return b;
    }
};

using XOBAServerDispatch = Fixture;

TEST_F(XOBAServerDispatch, UnknownAndUnservedIdsAnswerStatusTwo)
{
    for (uint32_t id : {38u, 97u, 101u, 130u, 150u, 160u, 162u, 166u, 169u, 172u, 0xFFFFFFFFu}) {
        call(Words{0, id});
        EXPECT_EQ(last(), (Words{0, id, 2})) << id;
    }
    // Accepted but not served: status 4, without the target.
    call(Words{0, 108, 1, 2, 3, 4});
    EXPECT_EQ(last(), (Words{0, 108, 4}));
    call(Words{0, 106, 0, 5});
    EXPECT_EQ(last(), (Words{0, 106, 0, 4}));
}

// The ids of the table's last group answer UnknownCommand at once; every
// other id below 172 reaches a handler, whatever its arguments.
TEST_F(XOBAServerDispatch, EachIdBelowTheLimitIsServedUnlessItsGroupIsUnserved)
{
    auto unserved = [](uint32_t id) {
        return (id >= 38 && id <= 97) || id == 101 || (id >= 130 && id <= 137) || id == 150 || id == 151 || id == 160 ||
            id == 162 || (id >= 166 && id <= 169);
    };
    for (uint32_t id = 0; id < 172; ++id) {
        const size_t before = ch.frames.size();
        call(Words{0, id});
        const bool unknown = ch.frames.size() == before + 1 && last() == Words{0, id, 2};
        EXPECT_EQ(unknown, unserved(id)) << id;
    }
}

// What the call pool reads of a call: a stop (XOBAExecStop, or
// XOBAExecSetMode to Stop) or the end, of at most 64 bytes, in either form;
// a continue, a step or XOBAExecSetMode to Run.
TEST_F(XOBAServerDispatch, StopsAndEndsAreToldFromOtherCalls)
{
    using Control = XOBAServer::Control;
    const struct {
        Words call;
        uint32_t version;
        Control kind;
    } cases[] = {
        {{0, 18}, 0, Control::Stop},
        {{3, 7, 0, 18}, 0x70001, Control::Stop},
        {{0, 13, XOBA_EXECMODE_Stop}, 0, Control::Stop},
        {{0, 13, XOBA_EXECMODE_Run}, 0, Control::Resume},
        {{0, 13, 2}, 0, Control::None},
        {{0, 13}, 0, Control::None},
        {{0, 161, 1}, 0, Control::End},
        {{0, 17}, 0, Control::Resume},
        {{0, 15, 1, 0}, 0, Control::Resume},
        {{0, 31, 1}, 0, Control::None},
        {Words(17, 0), 0, Control::None},
    };
    for (const auto& c : cases) {
        Words w = c.call;
        if (w.size() == 17)
            w[1] = 18; // a stop of 68 bytes
        ch.version = c.version;
        std::vector<uint8_t> b(w.size() * 4);
        std::memcpy(b.data(), w.data(), b.size());
        EXPECT_EQ(XOBAServer::controlKind(IPCRequest{static_cast<uint32_t>(b.size()), b.data(), &ch}), c.kind)
            << testing::PrintToString(w);
    }
}

// A stop answered ahead of its debugger's waiting calls runs once more, to
// nobody, after a resume it overtook: a call so marked has its effect and
// sends nothing.
TEST_F(XOBAServerDispatch, ACallRunForItsEffectAloneSendsNothing)
{
    const std::vector<uint8_t> b = bypass("TVDI_VERSION 7.0", 0);
    IPCRequest r{static_cast<uint32_t>(b.size()), b.data(), &ch};
    r.unanswered = true;
    server.handleRequest(r);
    EXPECT_EQ(ch.version, 0x70000u);
    EXPECT_EQ(ch.frameCount(), 0u);
    call(b);
    EXPECT_EQ(ch.frameCount(), 1u);
}

TEST_F(XOBAServerDispatch, SequenceWrapperOnlyAboveSevenZero)
{
    ch.version = 0x70001;
    call(Words{3, 9, 0, 172});
    EXPECT_EQ(last(), (Words{3, 9, 0, 172, 2}));
    // At 0x70000 a first word of 3 is a kind; the next word is the call id.
    ch.version = 0x70000;
    call(Words{3, 172});
    EXPECT_EQ(last(), (Words{0, 172, 2}));
}

// The error text goes whole: its length, then the text and its zero (the
// bounded text of that length would end one character early).
TEST_F(XOBAServerDispatch, ErrorTextGoesWhole)
{
    call(Words{0, 3, 64});
    const std::string text = pyxtest::ToyTarget::kErrorText;
    std::vector<uint8_t> want = {0, 0, 0, 0, 3, 0, 0, 0, static_cast<uint8_t>(text.size()), 0, 0, 0};
    want.insert(want.end(), text.begin(), text.end());
    want.insert(want.end(), {0, 0, 0, 0, 0});
    EXPECT_EQ(ch.frames.back(), want);
    // A buffer shorter than the text: what the target put in it, cut.
    call(Words{0, 3, 5});
    want = {0, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 'n', 'o', ' ', 's', 0, 0, 0, 0, 0};
    EXPECT_EQ(ch.frames.back(), want);
}

TEST_F(XOBAServerDispatch, VersionNegotiationIsPerChannel)
{
    call(bypass("TVDI_VERSION 7.1", 0));
    EXPECT_EQ(last(), (Words{0, 6, 0}));
    EXPECT_EQ(ch.version, 0x70001u);
    RecordingChannel other;
    const auto b = bypass("TVDI_VERSION 6", 0);
    server.handleRequest(IPCRequest{static_cast<uint32_t>(b.size()), b.data(), &other});
    EXPECT_EQ(other.version, 0x60000u);
    EXPECT_EQ(ch.version, 0x70001u);
    // The version is major x 0x10000 + minor, whatever the minor.
    const struct {
        const char* text;
        uint32_t version;
    } forms[] = {{"TVDI_VERSION 7", 0x70000u}, {"TVDI_VERSION 7.65537", 0x80001u}, {"TVDI_VERSION 2.0", 0x20000u}};
    for (const auto& f : forms) {
        RecordingChannel fresh;
        const auto m = bypass(f.text, 0);
        server.handleRequest(IPCRequest{static_cast<uint32_t>(m.size()), m.data(), &fresh});
        EXPECT_EQ(fresh.version, f.version) << f.text;
    }
}

// "AcceptsAppliInput" names a taker of console input, before or after its
// debugger registered a callback object; the reply is the zeroed response.
TEST_F(XOBAServerDispatch, AcceptsAppliInputNamesTheConsoleTaker)
{
    ch.version = 0x70000;
    std::string name;
    call(bypass("AcceptsAppliInput:viewer", 4));
    EXPECT_EQ(last(), (Words{0, 6, 0, 0}));
    EXPECT_FALSE(server.inputTaker(&ch, name)); // no object yet
    std::vector<uint8_t> add = {0, 0, 0, 0, 4, 0, 0, 0};
    add.resize(add.size() + 16, 1);
    call(add);
    ASSERT_TRUE(server.inputTaker(&ch, name));
    EXPECT_EQ(name, "viewer");
    call(bypass("AcceptsAppliInput", 0));
    EXPECT_EQ(last(), (Words{0, 6, 0}));
    ASSERT_TRUE(server.inputTaker(&ch, name));
    EXPECT_EQ(name, "Debugger");
    // Before 6.0 the command is not cut at its length: the same rule applies.
    RecordingChannel old;
    old.version = 0x20000;
    const auto b = bypass("AcceptsAppliInput:x", 0);
    server.handleRequest(IPCRequest{static_cast<uint32_t>(b.size()), b.data(), &old});
    EXPECT_EQ(old.words(0), (Words{0, 6, 0}));
    call(Words{0, 5});
    EXPECT_FALSE(server.inputTaker(&ch, name));
}

TEST_F(XOBAServerDispatch, StatusFirstForRegisterGroups)
{
    call(Words{0, 27, 0, 4});
    const Words w = last();
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[2], 1u); // actual
    EXPECT_EQ(w[3], 0u); // status before the record
}

TEST_F(XOBAServerDispatch, OldPeersGetTheShortForms)
{
    // Instruction type below 0x70000: only kind and id.
    call(Words{0, 159, 0, 0x40});
    EXPECT_EQ(last(), (Words{0, 159}));
    // A factory handle of 0 is unknown.
    call(Words{0, 170, 0, 0, 4});
    EXPECT_EQ(last(), (Words{0, 170, 1, 0}));
}

TEST_F(XOBAServerDispatch, OversizedRequestsAreRefused)
{
    // Memory write claiming more bytes than arrived.
    call(Words{0, 24, 0, 0, 0x100, 1000, 4, 1, 2});
    EXPECT_EQ(last(), (Words{0, 24, 3}));
    // Register read with a count far beyond the request's bytes.
    call(Words{0, 31, 0x40000000});
    EXPECT_EQ(last(), (Words{0, 31, 3}));
    // An error text longer than a frame can carry.
    call(Words{0, 3, 0xFFFFFFF0u});
    EXPECT_EQ(last(), (Words{0, 3, 9}));
    // A call cut inside its arguments.
    call(Words{0, 10, 1});
    EXPECT_EQ(last(), (Words{0, 10, 3}));
    // Before 6.0 parameter values take no bytes: an instantiation without an
    // end record is read once, not forever.
    ch.version = 0x30000;
    call(Words{0, 171, 1, 0, 2, 0, 3, 0, 0x01010101});
    EXPECT_EQ(last(), (Words{0, 171, 0, 0}));
    call(Words{0, 103, 0xFFFFFFFFu});
    EXPECT_EQ(last(), (Words{0, 103, 0x401})); // u8 1, then status 4 (unsupported)
}

// Little-endian bytes of a request, word by word and byte by byte.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    Bytes& u8(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
};

TEST_F(XOBAServerDispatch, CacheLinesGoBothWays)
{
    ch.version = 0x70000;
    const uint32_t cache = pyxtest::ToyTarget::kCacheSpace;
    Bytes write;
    write.u32(0).u32(100).u32(cache).u64(8).u32(2);
    for (uint8_t i = 0; i < 16; ++i)
        write.u8(static_cast<uint8_t>(0xA0 + i));
    write.u8(0x11).u8(1).u8(1).u8(0x22).u8(0).u8(1).u32(0);
    call(write.b);
    EXPECT_EQ(last(), (Words{0, 100, 2, XOBA_STATUS_OK}));

    call(Bytes().u32(0).u32(99).u32(cache).u64(0).u32(3).u32(0).b);
    Bytes expect;
    expect.u32(0).u32(99).u32(3);
    for (int i = 0; i < 8; ++i)
        expect.u8(0);
    for (uint8_t i = 0; i < 16; ++i)
        expect.u8(static_cast<uint8_t>(0xA0 + i));
    expect.u8(0).u8(0).u8(0).u8(0x11).u8(1).u8(1).u8(0x22).u8(0).u8(1).u32(XOBA_STATUS_OK);
    EXPECT_EQ(ch.frames.back(), expect.b);

    // Past the cache's end: the lines done and the target's status.
    call(Bytes().u32(0).u32(99).u32(cache).u64(24).u32(2).u32(0).b);
    EXPECT_EQ(ch.frames.back().size(), 12u + 11u + 4u);

    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        Words reply;
    };
    const Case cases[] = {
        {"no cache in the space", Bytes().u32(0).u32(99).u32(0).u64(0).u32(1).u32(0).b,
         Words{0, 99, 0, XOBA_STATUS_GeneralError}},
        {"no cache to write", Bytes().u32(0).u32(100).u32(5).u64(0).u32(0).u32(0).b,
         Words{0, 100, 0, XOBA_STATUS_GeneralError}},
        {"more lines than a frame holds", Bytes().u32(0).u32(99).u32(cache).u64(0).u32(0x10000000).u32(0).b,
         Words{0, 99, 0, XOBA_STATUS_BufferSize}},
        {"lines that did not arrive", Bytes().u32(0).u32(100).u32(cache).u64(0).u32(1000).u32(0).u32(0).b,
         Words{0, 100, 0, XOBA_STATUS_IllegalArgument}},
        {"cut before the count", Bytes().u32(0).u32(99).u32(cache).b, Words{0, 99, 0, XOBA_STATUS_IllegalArgument}},
    };
    for (const Case& c : cases) {
        call(c.request);
        EXPECT_EQ(last(), c.reply) << c.what;
    }
}

TEST_F(XOBAServerDispatch, CallbacksFollowEachChannelsVersionAndEnables)
{
    ch.version = 0x60000;
    std::vector<uint8_t> add = {0, 0, 0, 0, 4, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        add.push_back(i == XOBA_CB_ModeChange ? 1 : 0);
    call(add);
    EXPECT_EQ(last(), (Words{0, 4, 0}));
    // Registering again makes a second object: each callback comes twice.
    call(add);
    EXPECT_EQ(server.callbackCount(), 2u);
    ch.frames.clear();
    server.reset(1); // not enabled
    server.refresh(3); // a 6.0 peer gets modeChange(0, 0)
    server.modeChange(2, 7);
    ASSERT_EQ(ch.frames.size(), 4u);
    EXPECT_EQ(ch.words(0), (Words{1, 5, 0, 0}));
    EXPECT_EQ(ch.words(1), (Words{1, 5, 0, 0}));
    EXPECT_EQ(ch.words(2), (Words{1, 5, 2, 7}));
    EXPECT_EQ(ch.words(3), (Words{1, 5, 2, 7}));
    // The removal takes both.
    call(Words{0, 5});
    EXPECT_EQ(server.callbackCount(), 0u);
}

// A debugger that registers in a loop gets as many objects as the bound
// allows; the next registration is refused, and a removal takes them all.
TEST_F(XOBAServerDispatch, RegistrationsPerChannelAreBounded)
{
    std::vector<uint8_t> add = {0, 0, 0, 0, 4, 0, 0, 0};
    add.resize(add.size() + 16, 0);
    for (size_t i = 0; i < XOBA_CALLBACK_OBJECTS_PER_CHANNEL; ++i) {
        call(add);
        EXPECT_EQ(last(), (Words{0, 4, 0})) << i;
    }
    call(add);
    EXPECT_EQ(last(), (Words{0, 4, XOBA_STATUS_InsufficientResources}));
    EXPECT_EQ(server.callbackCount(), XOBA_CALLBACK_OBJECTS_PER_CHANNEL);
    // Another channel has its own.
    RecordingChannel other;
    server.handleRequest(IPCRequest{static_cast<uint32_t>(add.size()), add.data(), &other});
    EXPECT_EQ(other.words(0), (Words{0, 4, 0}));
    call(Words{0, 5});
    EXPECT_EQ(server.callbackCount(), 1u);
    server.connectionClosed(&other);
}

TEST_F(XOBAServerDispatch, OutputAndCloseWithoutDebuggers)
{
    EXPECT_EQ(server.appliClose(1), 0xFFFFFFFFu);
    char text[] = "hello";
    uint32_t actual = 0;
    testing::internal::CaptureStdout();
    server.appliOutput(1, 5, &actual, text);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello");
    EXPECT_EQ(actual, 5u);
}

TEST_F(XOBAServerDispatch, ShutdownAndReleaseSendNothing)
{
    ch.frames.clear();
    call(Words{0, 161, 1});
    call(Words{0, 165, 0, 0, 0});
    EXPECT_TRUE(ch.frames.empty());
    DefaultXBIRegistry::destroyInstance();
}

// Answers every waiting callback with (2, id, the channel's answer word).
class AnsweringSender : public ICallSender {
public:
    void abort() override {}
    void sendCall(OutgoingMessage& m, IChannel* c, uint32_t& size, const uint8_t*& data) override
    {
        c->send(m.size, m.data);
        uint32_t id = 0;
        std::memcpy(&id, static_cast<const uint8_t*>(m.data) + 4, 4);
        const uint32_t words[3] = {2, id, answers.at(c)};
        answer.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 12);
        size = 12;
        data = answer.data();
    }
    bool send(OutgoingMessage& m, IChannel* c) override { return c->send(m.size, m.data); }
    void receiveResponse(uint32_t, const uint8_t*, IChannel*) override {}
    void channelClosed(IChannel*) override {}
    std::map<IChannel*, uint32_t> answers;
    std::vector<uint8_t> answer;
};

std::vector<uint8_t> addCallback(std::initializer_list<uint32_t> enabled)
{
    std::vector<uint8_t> add = {0, 0, 0, 0, 4, 0, 0, 0};
    for (uint32_t i = 0; i < 16; ++i)
        add.push_back(std::find(enabled.begin(), enabled.end(), i) != enabled.end() ? 1 : 0);
    return add;
}

// A debugger whose callback object does not take a call has no say in its
// result, even when it registered last.
TEST(XOBAServerFanOut, ResultsComeFromTheObjectsThatTookTheCall)
{
    Responses responses;
    AnsweringSender sender;
    pyxtest::ToyTarget target{"toycore"};
    XOBAServer server{&responses, &sender};
    server.setTarget(&target, nullptr);
    RecordingChannel taker, other;
    taker.version = other.version = 0x70000;
    sender.answers = {{&taker, 42}, {&other, 7}};
    auto call = [&](RecordingChannel& ch, const std::vector<uint8_t>& b) {
        server.handleRequest(IPCRequest{static_cast<uint32_t>(b.size()), b.data(), &ch});
    };
    call(taker, addCallback({XOBA_CB_AppliOpen, XOBA_CB_AppliClose, XOBA_CB_Bypass, XOBA_CB_LookupSymbol}));
    call(other, addCallback({XOBA_CB_ModeChange}));
    EXPECT_EQ(server.appliClose(3), 42u);
    EXPECT_EQ(server.appliOpen("f.txt", "r"), 42u);
    char response[8] = {};
    EXPECT_EQ(server.bypass(1, "x", sizeof response, response), 42u);
    EXPECT_EQ(server.lookupSymbol(1, "x", sizeof response, response), 42u);
    // The object that took them got them; the other saw nothing.
    EXPECT_EQ(taker.frames.size(), 5u); // the answer to its registration and four callbacks
    EXPECT_EQ(other.frames.size(), 1u);
    server.releaseCallbacks();
}

// The profiling callbacks reach debuggers of 7.0 and later; the server offers
// its profiling callbacks and its interface registry by name.
TEST_F(XOBAServerDispatch, ProfilingCallbacksReachNewDebuggers)
{
    EXPECT_NE(server.ObtainInterface("mdlapi.XOBAProfilingCallbacks2", 0, nullptr), nullptr);
    EXPECT_EQ(server.ObtainInterface("mdlapi.XOBAProfilingCallbacks2", 0, nullptr),
              static_cast<XOBAProfilingCallbacks*>(&server));
    EXPECT_NE(server.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    EXPECT_NE(server.ObtainInterface("mdlapi.CAInterface", 0, nullptr), nullptr);
    EXPECT_EQ(server.ObtainInterface("mdlapi.XOBAProfilingCallbacks2", 1, nullptr), nullptr);
    // The toy core of this fixture has no profiling.
    EXPECT_EQ(server.profilingTarget(), nullptr);

    RecordingChannel old;
    old.version = 0x60000;
    ch.version = 0x70000;
    call(addCallback({}));
    const auto add = addCallback({});
    server.handleRequest(IPCRequest{static_cast<uint32_t>(add.size()), add.data(), &old});
    ch.frames.clear();
    old.frames.clear();
    server.profileResourceAccess("bus", 3);
    XOBAProfileRegisterHazard_t hazard{};
    hazard.producerRegister = 5;
    server.profileRegisterHazard(&hazard);
    EXPECT_TRUE(old.frames.empty());
    ASSERT_EQ(ch.frames.size(), 2u);
    EXPECT_EQ(ch.words(0), (Words{1, 150, 4, 0x00737562, 3})); // "bus" and its NUL
    ASSERT_EQ(ch.frames[1].size(), 8u + sizeof hazard);
    EXPECT_EQ(ch.words(1)[1], 151u);
    EXPECT_EQ(ch.words(1)[2], 5u);
}

// A target with profiling gets the calls, with the server's own profiling
// callbacks for the registration.
TEST(XOBAServerProfiling, CallsReachTheTargetsProfiling)
{
    Responses responses;
    DirectSender sender;
    pyxtest::ToyTarget target{"toycore", true};
    XOBAServer server{&responses, &sender};
    server.setTarget(&target, nullptr);
    EXPECT_EQ(server.profilingTarget(), &target.profiling);
    RecordingChannel ch;
    ch.version = 0x60000;
    auto call = [&](const Words& w) {
        server.handleRequest(
            IPCRequest{static_cast<uint32_t>(w.size() * 4), reinterpret_cast<const uint8_t*>(w.data()), &ch});
        return ch.words(ch.frames.size() - 1);
    };
    // Below 7.0 the instruction count goes alone.
    EXPECT_EQ(call({0, 125}), (Words{0, 125, 3}));
    EXPECT_EQ(call({0, 36, 1, 8}), (Words{0, 36, 0, 2, 2001, 0, 2002, 0, 0}));
    EXPECT_EQ(call({0, 148}), (Words{0, 148, 0}));
    EXPECT_EQ(call({0, 149}), (Words{0, 149, 0}));
    EXPECT_EQ(call({0, 149}), (Words{0, 149, 3}));
    // Records the request claims but did not carry.
    EXPECT_EQ(call({0, 119, 0, 1000}), (Words{0, 119, 3}));
    EXPECT_EQ(call({0, 124, 0x40, 0, 1000}), (Words{0, 124, 3}));
    server.releaseCallbacks();
}

// A profiling target that claims more results than it was asked for: the
// replies carry no more than the request asked.
class OverclaimingProfiling : public pyxtest::ToyProfiling {
public:
    XOBAReturn_t XOBAProfileGetExecution(uint32_t* info, uint32_t, uint32_t desired, uint32_t* actual,
                                         uint64_t*) override
    {
        *info = 0;
        *actual = desired + 9;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileGetRegAccesses(uint32_t, uint32_t count, XOBAProfileRegAccess_t*, uint32_t* actual) override
    {
        *actual = count + 9;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileGetAddrExecutionFrequency(uint64_t, uint32_t count, uint64_t*, uint32_t* actual) override
    {
        *actual = count + 9;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAProfileGetInstructionExecutionFrequency(uint32_t count, XOBAProfileInstructionResult_t*,
                                                             uint32_t* actual) override
    {
        *actual = count + 9;
        return XOBA_STATUS_OK;
    }
};

class OverclaimingTarget : public pyxtest::ToyTarget {
public:
    OverclaimingTarget() : ToyTarget("toycore") {}
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        if (ifName != nullptr && std::strcmp(ifName, XOBAProfiling::IFNAME()) == 0 && minRev == 0)
            return &over;
        return ToyTarget::ObtainInterface(ifName, minRev, actualRev);
    }
    OverclaimingProfiling over;
};

TEST(XOBAServerProfiling, RepliesHoldNoMoreThanWasAsked)
{
    Responses responses;
    DirectSender sender;
    OverclaimingTarget target;
    XOBAServer server{&responses, &sender};
    server.setTarget(&target, nullptr);
    RecordingChannel ch;
    ch.version = 0x70000;
    auto call = [&](const Words& w) {
        server.handleRequest(
            IPCRequest{static_cast<uint32_t>(w.size() * 4), reinterpret_cast<const uint8_t*>(w.data()), &ch});
        return ch.words(ch.frames.size() - 1);
    };
    EXPECT_EQ(call({0, 35, 0, 1}), (Words{0, 35, 0, 1, 0, 0, 0}));
    EXPECT_EQ(call({0, 119, 0, 1, 3, 0, 0, 0, 0}), (Words{0, 119, 1, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(call({0, 123, 0x40, 0, 1}), (Words{0, 123, 1, 0, 0, 0}));
    EXPECT_EQ(call({0, 127, 1, 2}), (Words{0, 127, 1, 0, 0, 0}));
    server.releaseCallbacks();
}

// Without a profiling interface: status 4 and the reply's own empty form,
// the arguments read; below 7.0 the instruction count has no status.
TEST_F(XOBAServerDispatch, ProfilingWithoutAProfilingTarget)
{
    ch.version = 0x60000;
    EXPECT_EQ((call(Words{0, 125}), last()), (Words{0, 125, 0}));
    ch.version = 0x70000;
    struct Case {
        Words request;
        Words reply;
    };
    const Case cases[] = {
        {{0, 32, 1, 1, 1, 2, 3, 4, 0, 5, 0}, {0, 32, 4}},
        {{0, 33, 1}, {0, 33, 4}},
        {{0, 34, 1, 2, 3}, {0, 34, 4}},
        {{0, 35, 0, 8}, {0, 35, 0, 0, 4}},
        {{0, 36, 0, 8}, {0, 36, 0, 0, 4}},
        {{0, 37, 0, 8}, {0, 37, 0, 4}},
        {{0, 119, 0, 1, 2, 0, 0, 0, 0}, {0, 119, 0, 4}},
        {{0, 120, 0, 1, 2, 0, 0, 0, 0}, {0, 120, 0, 4}},
        {{0, 121, 0, 0, 0x40, 0, 3}, {0, 121, 0, 4}},
        {{0, 122, 0, 0, 0x40, 0, 0}, {0, 122, 0, 4}},
        {{0, 123, 0x40, 0, 3}, {0, 123, 0, 4}},
        {{0, 124, 0x40, 0, 1, 9, 0}, {0, 124, 0, 4}},
        {{0, 125}, {0, 125, 0, 4}},
        {{0, 126, 3}, {0, 126, 0, 4}},
        {{0, 127, 0}, {0, 127, 0, 4}},
        {{0, 128, 0}, {0, 128, 0, 4}},
        {{0, 146, 1, 0, 7}, {0, 146, 4}},
        {{0, 147, 1, 0}, {0, 147, 4}},
        {{0, 148}, {0, 148, 4}},
        {{0, 149}, {0, 149, 4}},
    };
    for (const Case& c : cases) {
        call(c.request);
        EXPECT_EQ(last(), c.reply) << c.request[1];
    }
}

TEST(XOBAConnServerReplies, LongNamesAreShortenedOnlyInTheShortForm)
{
    PortmapDb db;
    const std::string name = std::string(10, 'a') + std::string(10, 'b') + std::string(50, 'c');
    db.add(new PortmapInstance("toycore", name, "7001"));
    XOBAConnServer conn(&db);
    auto reply = [&](Words w) {
        std::vector<uint8_t> b(w.size() * 4);
        std::memcpy(b.data(), w.data(), b.size());
        auto r = conn.handleRequest(b.data(), b.size());
        return std::string(r.begin(), r.end());
    };
    const std::string shortened = std::string(10, 'a') + "..." + std::string(50, 'c');
    const std::string six = reply({0, 6, 1});
    EXPECT_NE(six.find(shortened + '\0'), std::string::npos);
    const std::string eight = reply({0, 6, 0});
    EXPECT_EQ(eight.substr(4, 4), std::string("\x08\0\0\0", 4));
    EXPECT_NE(eight.find(name + '\0'), std::string::npos);
    // Without a host record the type and id stand in for the names.
    EXPECT_NE(eight.find(std::string("toycore") + '\0'), std::string::npos);
    // No broker: the empty feature string.
    EXPECT_EQ(reply({0, 9}), std::string("\0\0\0\0\x09\0\0\0\x01\0\0\0\0", 13));
    DefaultXBIRegistry::destroyInstance();
}

TEST(XBIRegistrySettings, EnvironmentLookups)
{
    uint32_t v = 1;
    unsetenv("PYXT_NUMBER");
    EXPECT_FALSE(getEnvInt("PYXT", "NUMBER", v, 42));
    EXPECT_EQ(v, 42u);
    setenv("PYXT_NUMBER", "  17abc", 1);
    EXPECT_TRUE(getEnvInt("PYXT", "NUMBER", v, 42));
    EXPECT_EQ(v, 17u);
    setenv("PYXT_NUMBER", "none", 1);
    EXPECT_TRUE(getEnvInt("PYXT", "NUMBER", v, 42));
    EXPECT_EQ(v, 0u);
    unsetenv("PYXT_NUMBER");

    setenv("XBISERVER_DEBUG", "0x1", 1);
    testing::internal::CaptureStdout();
    DefaultXBIRegistry* r = DefaultXBIRegistry::getInstance();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XOBAServer: TCP-only-version p0\n");
    EXPECT_EQ(DefaultXBIRegistry::getInstance(), r);
    EXPECT_EQ(r->getTargetName("nobody"), "");
    EXPECT_EQ(r->getTarget("nobody"), nullptr);
    testing::internal::CaptureStdout();
    r->consoleOutput("x", reinterpret_cast<XOBAServer*>(r));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "XOBAServer: wrapper not found\n");
    DefaultXBIRegistry::destroyInstance();
    unsetenv("XBISERVER_DEBUG");
}

TEST(XOBAWrapperConsole, StreamOtherThanZeroAndCountZero)
{
    XOBAIPCRemoteConnection::XOBAWrapperHostInterface w(nullptr);
    char buf[4] = "zz";
    uint32_t actual = 9;
    w.consoleInput(1, 4, &actual, buf);
    EXPECT_EQ(actual, 0u);
    actual = 9;
    w.consoleInput(0, 0, &actual, buf);
    EXPECT_EQ(actual, 0u);
}

} // namespace

namespace {

TEST(ConnServerLifecycle, CommLogLevelsAndStopWithoutReceiver)
{
    struct Case {
        const char* value;
        int before;
        int after;
    };
    const Case cases[] = {{"3", 0, 3}, {"7", 1, 1}, {"none", 2, 0}};
    for (const Case& c : cases) {
        setIpcVerbosity(c.before);
        setenv("XOBA_COMM_LOG", c.value, 1);
        testing::internal::CaptureStdout();
        ConnServer::getInstance()->initialize("127.0.0.1", 0, 0, nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(ipcVerbosity(), c.after) << c.value;
        ConnServer::destroyInstance();
    }
    unsetenv("XOBA_COMM_LOG");
    setIpcVerbosity(2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ConnServer::getInstance()->stop());
    EXPECT_TRUE(ConnServer::getInstance()->stop());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ConnServer wasn't running"), std::string::npos) << out;
    setIpcVerbosity(0);
    ConnServer::destroyInstance();
}

TEST(XOBAConnServerReplies, BrokerFeaturesAndEmptyFactoryList)
{
    pyxtest::ToySimulation sim;
    DefaultXBIRegistry::getInstance()->setBroker(&sim);
    XOBAConnServer conn(nullptr);
    auto reply = [&](Words w) {
        std::vector<uint8_t> b(w.size() * 4);
        std::memcpy(b.data(), w.data(), b.size());
        auto r = conn.handleRequest(b.data(), b.size());
        return std::string(r.begin(), r.end());
    };
    EXPECT_EQ(reply({0, 9}), std::string("\0\0\0\0\x09\0\0\0\x18\0\0\0SUPPORTS_XOBA20_FACTORY\0", 36));
    EXPECT_EQ(reply({0, 11}), std::string("\0\0\0\0\x0b\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(reply({0, 5}), std::string("\0\0\0\0\x05\0\0\0\0\0\0\0", 12));
    DefaultXBIRegistry::destroyInstance();
}

} // namespace
