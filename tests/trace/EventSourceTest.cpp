// Trace sources: firing, the text writer, counters, activity, and the sink
// modes of the bypass consumer.
#include "TraceTestSupport.h"

#include "trace/EventSource.h"
#include "trace/TraceBypass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tracetest;
using vq::EventSource;
using vq::EventSourceBase;
using YRB::v1::EventClass;
using YRB::v1::EventRecord;

// Connects listeners, counters and sinks to trace sources, fires events and checks what arrives. A
// record starts with the two-byte class id, followed by the fields that the class mask selects,
// packed in field order; the capture callback copies the records so tests can read them by offset.
// Sinks form a second path beside the classes and get the values one by one. Whether a source uses
// the bypass sink is decided at its first event from state shared by all sources, so the fixture
// resets that state around the tests.
struct Captured {
    std::vector<std::vector<uint8_t>> records;
};

void capture(void* u, const EventClass* c, const EventRecord* r)
{
    const auto* p = reinterpret_cast<const uint8_t*>(r);
    // The bytes are copied during the call, so the checks do not depend on how long the record
    // itself stays valid.
    static_cast<Captured*>(u)->records.emplace_back(p, p + c->getRecordSize());
}

uint16_t u16(const std::vector<uint8_t>& r, size_t off)
{
    uint16_t v;
    // Copied with memcpy because fields are packed and may start at an odd offset, such as 5 in
    // the fixed-width test.
    std::memcpy(&v, r.data() + off, 2);
    return v;
}

// Runs each test with the bypass undecided and KV_TRACE_BYPASS unset.
class EventSourceTest : public testing::Test {
protected:
    void SetUp() override { vq::resetTraceBypassState(); }
    void TearDown() override
    {
        // Runs after the test body, when a printer local to that body is already gone; clearing
        // the pointer keeps later sources from reaching it.
        vq::resetTraceBypassState();
        vq::setTraceBypassPrinter(nullptr);
    }
    ScopedEnv m_bypass{"KV_TRACE_BYPASS", nullptr};
};

TEST_F(EventSourceTest, TextFieldIsCutToItsReservedSizeWithANul)
{
    // The length counts the closing NUL: "a long text" keeps 7 characters plus the NUL in 8
    // reserved bytes, and "abc" has length 4. A null text is stored like an empty one, with length
    // 1. The expected strings are built with explicit sizes to keep their NUL.
    struct Case {
        const char* text;
        uint16_t length;
        std::string data;
    } cases[] = {
        {"a long text", 8, std::string("a long \0", 8)},
        {"", 1, std::string("\0", 1)},
        {"1234567", 8, std::string("1234567\0", 8)},
        {"abc", 4, std::string("abc\0", 4)},
        {nullptr, 1, std::string("\0", 1)},
    };
    EventSource<const char*> s("msg", "");
    s.addField("TEXT", "", YRB::v1::TYPE_STRING, 0, 8);
    Captured cap;
    s.createEventClass(1)->registerCallback(capture, &cap);
    for (const Case& c : cases) {
        cap.records.clear();
        s.fire(c.text);
        ASSERT_EQ(cap.records.size(), 1u);
        const auto& r = cap.records[0];
        // Size is 2 for the id, 2 for the length and the 8 reserved bytes, however short the text
        // is.
        ASSERT_EQ(r.size(), 12u);
        EXPECT_EQ(u16(r, 2), c.length) << (c.text ? c.text : "(null)");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + 4), c.length), c.data);
    }
}

TEST_F(EventSourceTest, TextIntoAFieldThatReservesNothingIsStoredEmpty)
{
    EventSource<const char*> s("msg", "");
    s.addField("TEXT", "", YRB::v1::TYPE_STRING, 0, 0);
    Captured cap;
    s.createEventClass(1)->registerCallback(capture, &cap);
    s.fire("anything");
    ASSERT_EQ(cap.records.size(), 1u);
    // With nothing reserved there is no room even for the NUL, so the record is just the id and a
    // length of 0.
    EXPECT_EQ(cap.records[0].size(), 4u);
    EXPECT_EQ(u16(cap.records[0], 2), 0u);
}

TEST_F(EventSourceTest, EveryClassGetsItsOwnRecordWithItsId)
{
    EventSource<uint32_t, uint16_t> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_UINT, 4, 0);
    s.addField("B", "", YRB::v1::TYPE_UINT, 2, 0);
    Captured all, onlyB;
    // The mask has one bit per field in the order they were added: 3 selects A and B, 2 selects B
    // alone. B therefore lies at offset 6 in the first record and at offset 2 in the second.
    EventClass* c1 = s.createEventClass(3);
    EventClass* c2 = s.createEventClass(2);
    c1->registerCallback(capture, &all);
    c2->registerCallback(capture, &onlyB);
    s.fire(0x11223344u, 0x5566);
    ASSERT_EQ(all.records.size(), 1u);
    ASSERT_EQ(onlyB.records.size(), 1u);
    EXPECT_EQ(u16(all.records[0], 0), c1->getId());
    uint32_t a;
    std::memcpy(&a, all.records[0].data() + 2, 4);
    EXPECT_EQ(a, 0x11223344u);
    EXPECT_EQ(u16(all.records[0], 6), 0x5566);
    EXPECT_EQ(u16(onlyB.records[0], 0), c2->getId());
    EXPECT_EQ(u16(onlyB.records[0], 2), 0x5566);
}

TEST_F(EventSourceTest, QuietSourceDecidesTheBypassOnceAndTouchesNoBuffer)
{
    EventSource<> s("s", "");
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_UNDECIDED);
    s.fire();
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_NONE);
    // With nothing connected the source is inactive, and events fired then are not counted.
    EXPECT_EQ(s.getEventCount(), 0u);
    s.fire();
    EXPECT_EQ(s.getEventCount(), 0u);
}

TEST_F(EventSourceTest, CountersAndActivity)
{
    EventSource<> s("s", "");
    uint64_t c64 = 5;
    uint32_t c32 = 0;
    uint8_t observer = 9;
    s.addActivityObserver(nullptr);
    s.addActivityObserver(&observer);
    // The observer byte is written at once when added, replacing the 9 with the current state; the
    // null observer before it is ignored.
    EXPECT_EQ(observer, 0);
    EXPECT_EQ(s.removeCounter64(&c64), YRB::v1::E_not_found);
    EXPECT_EQ(s.addCounter64(nullptr), YRB::v1::E_refused);
    EXPECT_EQ(s.addCounter64(&c64), YRB::v1::E_ok);
    EXPECT_EQ(observer, 1);
    EXPECT_TRUE(s.getActivationFlag()->value);
    EXPECT_EQ(s.addCounter32(&c32), YRB::v1::E_ok);
    s.fire();
    s.fire();
    // Counters are added to and not reset on attaching: 5 plus two events is 7.
    EXPECT_EQ(c64, 7u);
    EXPECT_EQ(c32, 2u);
    EXPECT_EQ(s.getEventCount(), 2u);
    EXPECT_EQ(s.removeCounter32(&c32), YRB::v1::E_ok);
    EXPECT_EQ(s.removeCounter64(&c64), YRB::v1::E_ok);
    // The activity goes back to 0 with the last counter removed; the observer is updated without
    // firing.
    EXPECT_EQ(observer, 0);
    EXPECT_FALSE(s.isActive());
}

TEST_F(EventSourceTest, DisconnectAllLeavesTheFlagUntilTheNextUpdate)
{
    EventSource<> s("s", "");
    Captured cap;
    uint64_t c64 = 0;
    EventClass* c = s.createEventClass(0);
    c->registerCallback(capture, &cap);
    s.addCounter64(&c64);
    s.disconnectAll();
    // disconnectAll drops the listeners and counters but leaves the active flag as it was, so code
    // that relies on the flag has to call updateState first.
    EXPECT_TRUE(s.isActive());
    s.fire();
    EXPECT_TRUE(cap.records.empty());
    EXPECT_EQ(c64, 0u);
    s.updateState();
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(c->unregisterCallback(capture, &cap), YRB::v1::E_not_found);
}

class HookSource : public EventSource<> {
public:
    HookSource() : EventSource<>("hooks", "") {}
    std::vector<std::string> log;
    void activeChanged(bool a) override { log.push_back(a ? "active" : "inactive"); }
    void connectionsChanged(bool counters, bool callbacks) override
    {
        log.push_back(std::string("changed ") + (counters ? "C" : "-") + (callbacks ? "B" : "-"));
    }
};

TEST_F(EventSourceTest, HooksSeeEveryStateUpdate)
{
    HookSource s;
    Captured cap;
    uint32_t c = 0;
    s.createEventClass(0)->registerCallback(capture, &cap);
    s.addCounter32(&c);
    s.removeCounter32(&c);
    uint32_t never = 0;
    EXPECT_EQ(s.removeCounter32(&never), YRB::v1::E_not_found); // no state update
    // The flags tell which kind of connection was touched, not which kinds exist: the callback is
    // still registered during both counter calls, yet B is not shown, and removing the counter
    // still shows C. The active hook runs once because activity changes once.
    EXPECT_EQ(s.log, (std::vector<std::string>{"changed -B", "active", "changed C-", "changed C-"}));
}

TEST_F(EventSourceTest, ActiveSourceWithASinkFiresTheClassesThenTheSink)
{
    RecordingConsumer sink;
    EventSource<uint32_t> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_UINT, 4, 0);
    Captured cap;
    s.createEventClass(1)->registerCallback(capture, &cap);
    s.setSink(&sink, 9, true);
    s.fire(3);
    EXPECT_EQ(cap.records.size(), 1u);
    // The sink gets its binding, the field index and the value, then an end call for the event.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"uint(9,0,3)", "end(9)"}));
    EXPECT_EQ(s.getEventCount(), 1u);
    // A muted sink (deliver 0) gets nothing; the classes still fire.
    sink.calls.clear();
    // Muting the same sink still ends the old binding, hence the disconnect for 9.
    s.setSink(&sink, 9, false);
    s.fire(4);
    EXPECT_EQ(cap.records.size(), 2u);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"disconnect(s,9)"}));
}

TEST_F(EventSourceTest, SinkReceivesTheValuesOfEveryEvent)
{
    RecordingConsumer sink;
    EventSource<uint32_t, const char*, bool, int16_t> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_UINT, 4, 0);
    s.addField("T", "", YRB::v1::TYPE_STRING, 0, 8);
    s.addField("F", "", YRB::v1::TYPE_BOOL, 1, 0);
    // no fourth field: that argument is not delivered
    sink.addSource(&s);
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_PENDING);
    // The pending sink is connected by the first event, which is then delivered to it as well, so
    // no event is lost.
    s.fire(5, "x", true, -1);
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_DELIVER);
    EXPECT_EQ(s.getSinkBinding(), 7u);
    // A sink alone does not make a source active; delivery depends on the sink mode, not on the
    // activity flag.
    EXPECT_FALSE(s.isActive());
    // The binding 0 held while pending is released after the connect and before the first value
    // arrives under binding 7.
    EXPECT_EQ(sink.calls,
              (std::vector<std::string>{"connect(s)", "disconnect(s,0)", "uint(7,0,5)", "string(7,1,x)", "bool(7,2,Y)",
                                        "end(7)"}));
    sink.calls.clear();
    s.setSink(nullptr, 0, false);
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"disconnect(s,7)"}));
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_NONE);
    sink.calls.clear();
    s.fire(1, "y", false, 0);
    EXPECT_TRUE(sink.calls.empty());
}

TEST_F(EventSourceTest, PendingSinkWaitsForANameOrAField)
{
    RecordingConsumer sink;
    EventSource<> s("", "");
    sink.addSource(&s);
    // Without a name and without fields the source stays pending, and this event is dropped, not
    // kept for later delivery.
    s.fire();
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_PENDING);
    s.setName("named");
    s.fire();
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"connect(named)", "disconnect(named,0)", "end(7)"}));
}

TEST_F(EventSourceTest, ConnectedSinkIsToldWhenTheSourceGoes)
{
    RecordingConsumer sink;
    {
        // The sink is declared outside the block so that it outlives the source, whose destruction
        // calls it.
        EventSource<> s("gone", "");
        s.setSink(&sink, 3, true);
    }
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"disconnect(gone,3)"}));
}

TEST_F(EventSourceTest, BypassSwitchConnectsTheInstalledPrinterAtTheFirstEvent)
{
    struct Case {
        const char* value;
        uint32_t mode;
    } cases[] = {{nullptr, EventSourceBase::SINK_NONE},
                 {"0", EventSourceBase::SINK_NONE},
                 {"junk", EventSourceBase::SINK_NONE},
                 {"1", EventSourceBase::SINK_DELIVER},
                 {"0x2", EventSourceBase::SINK_DELIVER}};
    RecordingConsumer printer;
    vq::setTraceBypassPrinter(&printer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv env("KV_TRACE_BYPASS", c.value);
        // The decision is remembered once taken, so without this reset the later cases would reuse
        // the answer of the first one.
        vq::resetTraceBypassState();
        // A new source per case is needed too, since a source settles its mode at its first event.
        EventSource<> s("s", "");
        s.fire();
        EXPECT_EQ(s.getSinkMode(), c.mode);
    }
    // On, but no printer installed yet: muted.
    ScopedEnv env("KV_TRACE_BYPASS", "1");
    vq::resetTraceBypassState();
    vq::setTraceBypassPrinter(nullptr);
    EventSource<> s("s", "");
    s.fire();
    EXPECT_EQ(s.getSinkMode(), EventSourceBase::SINK_NONE);
}

TEST_F(EventSourceTest, FixedWidthsTakeTheLowBytesAndBytesAreCut)
{
    EventSource<int64_t, uint64_t, vq::TraceBytes, vq::TraceBytes> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_INT, 2, 0);
    s.addField("B", "", YRB::v1::TYPE_UINT, 1, 0);
    s.addField("C", "", YRB::v1::TYPE_UINT, 0, 3);
    s.addField("D", "", YRB::v1::TYPE_UINT, 2, 0);
    Captured cap;
    s.createEventClass(0xf)->registerCallback(capture, &cap);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    s.fire(-2, 0x1234, vq::TraceBytes{bytes, 5}, vq::TraceBytes{bytes, 1});
    ASSERT_EQ(cap.records.size(), 1u);
    const auto& r = cap.records[0];
    // The parts are the id, A in 2 bytes, B in 1, C as a 2-byte length with 3 reserved bytes, and
    // D in 2 fixed bytes, 12 in total.
    ASSERT_EQ(r.size(), 2u + 2 + 1 + 5 + 2);
    // The low two bytes of -2 are FE FF, read back as 0xfffe on a little-endian machine; 0x1234 in
    // one byte leaves 0x34.
    EXPECT_EQ(u16(r, 2), 0xfffe);
    EXPECT_EQ(r[4], 0x34);
    EXPECT_EQ(u16(r, 5), 3u);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 7, r.begin() + 10), (std::vector<uint8_t>{1, 2, 3}));
    // D was given one byte for a width of two, and the second byte is zero.
    EXPECT_EQ(u16(r, 10), 0x0001);
}

// Integer fields of every fixed width under several masks, with one listener
// (one record, one call) and with two: each record holds the id and the low
// bytes of each selected argument, packed in field order.
TEST_F(EventSourceTest, IntegerRecordsForEveryWidthAndMask)
{
    const uint16_t sizes[] = {8, 8, 4, 2, 1};
    const uint64_t args[] = {0x1122334455667788u, 0x99aabbccddeeff00u, 0x0102030405060708u, 0xa1a2a3a4a5a6a7a8u,
                             0xf1f2f3f4f5f6f7f8u};
    // Mask 0 leaves a record of just the id. 0x7f has bits beyond the five fields, and they add
    // nothing, so it gives the same fields as 0x1f.
    for (uint32_t mask : {0x1fu, 0x1u, 0x3u, 0x2u, 0x6u, 0x1cu, 0x10u, 0x0u, 0x7fu}) {
        for (bool second : {false, true}) {
            EventSource<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t> s("s", "");
            for (uint16_t size : sizes)
                s.addField("F", "", YRB::v1::TYPE_UINT, size, 0);
            Captured cap, other;
            EventClass* c = s.createEventClass(mask);
            c->registerCallback(capture, &cap);
            // The second class takes a mask different from the first: 2 when the first is 1,
            // otherwise 1.
            if (second)
                s.createEventClass(mask == 1 ? 2 : 1)->registerCallback(capture, &other);
            for (int n = 0; n < 2; ++n)
                s.fire(args[0] + n, args[1], args[2], args[3], args[4]);
            std::vector<uint8_t> want(2);
            const uint16_t id = c->getId();
            std::memcpy(want.data(), &id, 2);
            for (unsigned i = 0; i < 5; ++i) {
                if (mask & (1u << i)) {
                    // The second record is the one compared, and its first argument was raised by
                    // 1, so a record left over from the first event would fail.
                    const uint64_t v = args[i] + (i == 0 ? 1 : 0);
                    const auto* b = reinterpret_cast<const uint8_t*>(&v);
                    // Taking the first bytes in memory gives the low bytes on a little-endian
                    // machine: four bytes of 0x0102030405060708 are 08 07 06 05.
                    want.insert(want.end(), b, b + sizes[i]);
                }
            }
            ASSERT_EQ(cap.records.size(), 2u) << mask;
            EXPECT_EQ(cap.records[1], want) << "mask " << mask << (second ? " with a second class" : "");
            EXPECT_EQ(other.records.size(), second ? 2u : 0u);
        }
    }
}

// Carries the state for a listener that changes connections from inside its own call: what to
// change, on which source, and what came of it.
struct Reentry {
    EventSourceBase* source = nullptr;
    EventClass* later = nullptr;
    Captured laterCap;
    uint64_t counter = 0;
    int calls = 0;
    enum { RegisterLater, UnregisterSelf, AddCounter } what = RegisterLater;
};

void reenter(void* u, const EventClass* c, const EventRecord*)
{
    auto* r = static_cast<Reentry*>(u);
    // Calls are counted each time, but the change is made in the first one alone; otherwise the
    // second event would connect again.
    if (r->calls++ != 0)
        return;
    switch (r->what) {
    case Reentry::RegisterLater:
        r->later->registerCallback(capture, &r->laterCap);
        break;
    case Reentry::UnregisterSelf:
        // The callback receives its class as const, while unregistering changes it.
        const_cast<EventClass*>(c)->unregisterCallback(reenter, u);
        break;
    case Reentry::AddCounter:
        r->source->addCounter64(&r->counter);
        break;
    }
}

// A lone listener that changes the connections during its call: what it
// connects sees the rest of the event as the general rules say.
TEST_F(EventSourceTest, LoneListenerThatChangesTheConnections)
{
    for (auto what : {Reentry::RegisterLater, Reentry::UnregisterSelf, Reentry::AddCounter}) {
        EventSource<uint64_t, uint64_t> s("s", "");
        s.addField("A", "", YRB::v1::TYPE_UINT, 8, 0);
        s.addField("B", "", YRB::v1::TYPE_UINT, 8, 0);
        Reentry r;
        r.what = what;
        r.source = &s;
        s.createEventClass(3)->registerCallback(reenter, &r);
        // The second class exists from the start but has no listener, so no record of it is wanted
        // until the first call registers one.
        r.later = s.createEventClass(2);
        s.fire(5, 6);
        s.fire(7, 8);
        switch (what) {
        case Reentry::RegisterLater: // the later class is filled in the same event
            EXPECT_EQ(r.calls, 2);
            ASSERT_EQ(r.laterCap.records.size(), 2u);
            // Two id bytes and the 8 bytes of B. The value 6 belongs to the first event, which
            // proves that the record was built in the event already under way.
            EXPECT_EQ(r.laterCap.records[0].size(), 10u);
            uint64_t b;
            std::memcpy(&b, r.laterCap.records[0].data() + 2, 8);
            EXPECT_EQ(b, 6u);
            break;
        case Reentry::UnregisterSelf:
            EXPECT_EQ(r.calls, 1);
            EXPECT_FALSE(s.isActive());
            break;
        case Reentry::AddCounter: // counted from the next event on
            EXPECT_EQ(r.calls, 2);
            // Two events were fired and one counted: the event during which the counter was added
            // is left out.
            EXPECT_EQ(r.counter, 1u);
            break;
        }
    }
}

TEST_F(EventSourceTest, DisconnectAllSilencesALoneListenerAtOnce)
{
    EventSource<uint64_t> s("s", "");
    s.addField("A", "", YRB::v1::TYPE_UINT, 8, 0);
    Captured cap;
    s.createEventClass(1)->registerCallback(capture, &cap);
    s.fire(1);
    // The active flag may still be set here, so the silence has to come from the dropped listener
    // and not from the flag.
    s.disconnectAll();
    s.fire(2);
    EXPECT_EQ(cap.records.size(), 1u);
}

} // namespace
