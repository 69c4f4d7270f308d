// Streams through the event functions, seen on a message-capturing connection:
// ids, enabling, destroying, counters, overflow modes, trace ranges, record layout.
#include "EventTestSupport.h"

#include <gtest/gtest.h>

using namespace eventtest;

namespace {

// Drives event streams from creation to destruction and checks what reaches the client. The
// fixture registers one source with an emitter; a test creates streams with requests, emits
// events, and takes the captured calls, which empties the record for the next step. Where a stream
// sends a request, a hook on the connection answers it while emit is still running, and some tests
// destroy the stream from inside that hook. Ids start at 0 in each new fixture, so tests that loop
// over counter or stop cases build one per case.
constexpr N kValue = N::make("VALUE");
constexpr N kName = N::make("NAME");

// An event world with the source SRC. The three field types matter to the range tests: a number
// can be filtered on, a text and a list cannot. The emitter is a member of the derived struct, so
// it is destroyed before the service in the base, and the streams are detached from it first.
struct SourceWorld : EventWorld {
    SourceWorld()
    {
        EventSourceEntry& e = service.addEventSource("SRC", emitter);
        e.addField("VALUE", "uint", 8, "A number.");
        e.addField("NAME", "string", 0, "A text.");
        e.addField("LIST", "uint[]", 8, "Numbers.");
        sourceId = e.evSrcId;
    }
    // Sends one event at time 100. LIST is left out, and the default kAll stands for an event
    // without a program counter.
    void emit(uint64_t value, uint64_t pc = kAll)
    {
        emitter.beginEvent(100, pc);
        emitter.addField(kValue, value);
        emitter.addField(kName, std::string("n"));
        emitter.emitEvent();
    }
    // Ranges are flat triples of low, high and mask. The array's scope has to end before
    // countMember, since the member is counted once its value is complete.
    Answer setRanges(uint64_t esId, const std::string& aspect, const std::vector<uint64_t>& ranges)
    {
        return call("eventStream_setTraceRanges", [&](auto& p) {
            p.member(N::make("esId"), esId);
            p.member(N::make("aspect"), aspect);
            p.writer->putMemberName(N::make("ranges"));
            {
                auto a = p.writer->beginArray();
                for (uint64_t v : ranges) {
                    p.writer->putU64(v);
                    a.element();
                }
            }
            p.countMember();
        });
    }
    TarvoEventEmitter emitter;
    uint64_t sourceId = 0;
};

uint64_t valueOf(const Call& c) { return objectOf(c.params.at("fields")).at("VALUE").toU64(); }

} // namespace

TEST(TarvoEventStream, IdsAreReusedAndMinEsIdJumpsAhead)
{
    SourceWorld w;
    EXPECT_EQ(w.create(w.sourceId), 0u);
    EXPECT_EQ(w.create(w.sourceId), 1u);
    EXPECT_EQ(w.create(w.sourceId), 2u);
    EXPECT_EQ(w.onStream("eventStream_destroy", 1).code, 0);
    // Id 1 was freed, so it is taken before a new id 3 is made.
    EXPECT_EQ(w.create(w.sourceId), 1u);
    // Jumping to 10 leaves 3 to 9 free, and the next plain creation takes 3 from them.
    EXPECT_EQ(w.create(w.sourceId, [](auto& p) { p.member(N::make("minEsId"), uint64_t{10}); }), 10u);
    EXPECT_EQ(w.create(w.sourceId), 3u);
    const Answer far = w.call("eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), w.sourceId);
        p.member(N::make("ecInstId"), uint64_t{7});
        p.member(N::make("minEsId"), uint64_t{1} << 40);
    });
    EXPECT_EQ(far.code, E_unsupported_argument_value);
    // Eleven slots cover ids 0 to 10. The refused 2^40 must not have grown the table, which has a
    // slot for each skipped id.
    EXPECT_EQ(w.service.streams.size(), 11u);
}

TEST(TarvoEventStream, AllocateEsIdKeepsTheSkippedIds)
{
    TarvoInstanceEvent service;
    EXPECT_EQ(service.allocateEsId(5), 5u);
    EXPECT_EQ(service.freeEsIds, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(service.allocateEsId(0), 0u);
    TarvoInstanceEvent other;
    other.streams.resize(8);
    other.freeEsIds = {7, 3};
    // The first listed id that is at least the minimum wins, not the smallest one: with 7 and 3
    // free and a minimum of 2, 7 comes first.
    EXPECT_EQ(other.allocateEsId(2), 7u);
    EXPECT_EQ(other.allocateEsId(0), 3u);
}

TEST(TarvoEventStream, CreateDisabledThenEnableAndDestroy)
{
    SourceWorld w;
    // A disabled stream exists and holds its id, but it gets no events until it is enabled.
    const uint64_t id = w.create(w.sourceId, [](auto& p) { p.member(N::make("disable"), true); });
    ASSERT_EQ(id, 0u);
    EXPECT_FALSE(w.service.getEventStream(id)->enabled);
    w.emit(1);
    EXPECT_TRUE(w.takeCalls().empty());
    EXPECT_EQ(w.onStream("eventStream_enable", id).code, 0);
    EXPECT_EQ(w.onStream("eventStream_enable", id).code, 0);
    // The repeated enable succeeded without a second entry, so one event still gives one call.
    EXPECT_EQ(w.emitter.enabledStreams.size(), 1u);
    w.emit(1);
    EXPECT_EQ(w.takeCalls().size(), 1u);
    EXPECT_EQ(w.onStream("eventStream_disable", id).code, 0);
    EXPECT_EQ(w.onStream("eventStream_disable", id).code, 0);
    w.emit(1);
    EXPECT_TRUE(w.takeCalls().empty());
    EXPECT_EQ(w.onStream("eventStream_destroy", id).code, 0);
    const Answer again = w.onStream("eventStream_destroy", id);
    EXPECT_EQ(again.code, E_unknown_event_stream_id);
    EXPECT_EQ(again.message, "Unknown event stream id");
    // The id is listed once: a second entry from the failed destroy would let two streams get the
    // same id.
    EXPECT_EQ(w.service.freeEsIds, (std::vector<uint64_t>{0}));
}

TEST(TarvoEventStream, CreationErrorsAnswerTheirCodesAndTakeNoId)
{
    SourceWorld w;
    // Registered without an emitter, PLAIN gets id 1 and keeps the default creator, which makes no
    // stream. GONE gets id 2 and stays unknown after its deletion.
    w.service.addEventSource("PLAIN");
    w.service.addEventSource("GONE");
    w.service.deleteEventSource("GONE");
    // One refused creation: more writes the extra members and may be empty, and an empty message
    // means that the text is not compared.
    struct Case {
        const char* name;
        uint64_t evSrcId;
        EventWorld::Fill more;
        int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {"deleted source", 2, {}, E_unknown_event_source_id, "Unknown event source id"},
        {"no such source", 99, {}, E_unknown_event_source_id, "Unknown event source id"},
        {"default creator", 1, {}, E_not_implemented, "Failed to create the event stream (event source PLAIN)"},
        // minEsId is read after the creator has made the stream.
        {"creator first, then minEsId", 1, [](auto& p) { p.member(N::make("minEsId"), "x"); }, E_not_implemented,
         "Failed to create the event stream (event source PLAIN)"},
        {"minEsId not a number", 0, [](auto& p) { p.member(N::make("minEsId"), "x"); }, E_argument_type_mismatch, ""},
        {"bad ecFunc", 0, [](auto& p) { p.member(N::make("ecFunc"), "cb_x"); }, E_unsupported_argument_value,
         "ecFunc must always start with 'ec_' (event source name=SRC, ecFunc=cb_x)"},
        {"options unsupported", 0,
         [](auto& p) {
             p.writer->putMemberName(N::make("options"));
             p.writer->putValueMap({{"speed", TarvoValue::makeU64(1)}});
             p.countMember();
         },
         E_not_supported_for_event_source, "Error setting options for event 'SRC': "},
        {"unknown field", 0,
         [](auto& p) {
             p.writer->putMemberName(N::make("fields"));
             auto a = p.writer->beginArray();
             // A known name precedes the unknown one, so the checks below also cover a field list
             // that is partly valid.
             p.writer->putString("VALUE");
             a.element();
             p.writer->putString("X");
             a.element();
             a.end();
             p.countMember();
         },
         E_unknown_event_field, "Failed to enable event stream for event 'SRC'"},
        {"fields not strings", 0, [](auto& p) { p.member(N::make("fields"), uint64_t{3}); }, E_argument_type_mismatch,
         ""},
        {"no ecInstId", 0, [](auto&) {}, E_missing_mandatory_argument, "Missing mandatory argument."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a;
        // This case is picked by its name because the other branch writes ecInstId for the rest.
        if (std::string(c.name) == "no ecInstId")
            a = w.call("eventStream_create", [&](auto& p) { p.member(N::make("evSrcId"), c.evSrcId); });
        else
            a = w.call("eventStream_create", [&](auto& p) {
                p.member(N::make("evSrcId"), c.evSrcId);
                p.member(N::make("ecInstId"), uint64_t{7});
                if (c.more)
                    c.more(p);
            });
        EXPECT_EQ(a.code, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(a.message, c.message);
        }
        // A failure after the stream object was made, as with a bad minEsId, must not leave a
        // pointer in the emitter's set.
        EXPECT_TRUE(w.emitter.enabledStreams.empty());
    }
    // Failed creations left their ids free.
    EXPECT_EQ(w.create(w.sourceId), 0u);
    EXPECT_EQ(w.create(w.sourceId,
                       [](auto& p) {
                           p.writer->putMemberName(N::make("options"));
                           // An empty options object is accepted, although this source refuses the
                           // option speed above.
                           p.writer->putValueMap({});
                           p.countMember();
                       }),
              1u);
}

TEST(TarvoEventStream, DefaultCallbackAndRecordLayout)
{
    SourceWorld w;
    // No ecFunc is given, so the callback name becomes ec_ plus the source name, ec_SRC.
    const uint64_t async = w.create(w.sourceId);
    const uint64_t sync = w.create(w.sourceId, [](auto& p) {
        p.member(N::make("syncEc"), true);
        p.member(N::make("ecFunc"), "ec_mine");
    });
    // The synchronous callback is a request that needs an answer, which this hook gives while emit
    // is running.
    w.connection.onRequest = [&](const uint64_t* m) { w.connection.answerNull(m); };
    w.emit(42);
    const std::vector<Call> calls = w.takeCalls();
    ASSERT_EQ(calls.size(), 2u);
    for (const Call& c : calls) {
        const bool isSync = c.method == "ec_mine";
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.isRequest, isSync);
        EXPECT_EQ(c.target, 7u);
        if (isSync) {
            // The recorded order is that of the members in the message; syncEc appears just in the
            // synchronous call.
            EXPECT_EQ(c.memberOrder,
                      (std::vector<std::string>{"instId", "syncEc", "time", "fields", "esId", "sInstId"}));
        } else {
            EXPECT_EQ(c.method, "ec_SRC");
            EXPECT_EQ(c.memberOrder, (std::vector<std::string>{"instId", "time", "fields", "esId", "sInstId"}));
        }
        EXPECT_EQ(c.params.at("instId").toU64(), 7u);
        EXPECT_EQ(c.params.at("time").toU64(), 100u);
        EXPECT_EQ(c.params.at("esId").toU64(), isSync ? sync : async);
        EXPECT_EQ(c.params.at("sInstId").toU64(), 5u);
        const TarvoValueMap fields = objectOf(c.params.at("fields"));
        EXPECT_EQ(fields.at("VALUE").toU64(), 42u);
        EXPECT_EQ(fields.at("NAME").toString(), "n");
    }
}

TEST(TarvoEventStream, CountersAndOverflowModes)
{
    // The counter is raised before the mode decides on delivery, so the event that brings it from
    // the top to 0 is the overflow.
    struct Case {
        const char* name;
        uint64_t startVal;
        EventCounterMode mode;
        int events;
        std::vector<uint64_t> delivered; // values of the delivered events
        uint64_t counterAfter;
        bool enabledAfter;
    };
    // Two events bring the counter to 2^64 - 1 and the third wraps it to 0.
    const uint64_t m3 = ~uint64_t{0} - 2; // 2^64 - 3
    EventCounterMode none;
    // Delivers the overflow and goes back to the start value: events 3 and 6 are delivered, and
    // event 7 leaves the counter at m3 + 1.
    EventCounterMode traceReload;
    traceReload.overflowTrace = true;
    traceReload.overflowReload = true;
    // The mirror image: events 1, 2 and 4 are delivered, while event 3 wraps the counter to 0
    // silently and event 4 takes it to 1.
    EventCounterMode nonOverflow;
    nonOverflow.nonOverflowTrace = true;
    // The overflow event itself still goes out, then the stream is off, so events 4 and 5 are not
    // counted and the counter stays 0.
    EventCounterMode disableTrace;
    disableTrace.overflowDisableTrace = true;
    disableTrace.overflowTrace = true;
    const Case cases[] = {
        {"counting only", 0, none, 5, {}, 5, true},
        {"every third", m3, traceReload, 7, {3, 6}, m3 + 1, true},
        {"all but the overflow", m3, nonOverflow, 4, {1, 2, 4}, 1, true},
        {"overflow disables", m3, disableTrace, 5, {3}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per case keeps earlier counters and streams out and makes the id 0.
        SourceWorld w;
        const uint64_t id = w.create(w.sourceId, [&](auto& p) {
            p.member(N::make("counter"), true);
            p.member(N::make("startVal"), c.startVal);
            p.writer->putMemberName(N::make("counterMode"));
            writeEventCounterMode(*p.writer, c.mode);
            p.countMember();
        });
        ASSERT_EQ(id, 0u);
        for (int i = 1; i <= c.events; ++i)
            w.emit(static_cast<uint64_t>(i));
        std::vector<uint64_t> delivered;
        for (const Call& call : w.takeCalls())
            delivered.push_back(valueOf(call));
        EXPECT_EQ(delivered, c.delivered);
        const Answer counter = w.onStream("eventStream_getCounter", id);
        ASSERT_EQ(counter.code, 0);
        EXPECT_EQ(counter.result.toU64(), c.counterAfter);
        EXPECT_EQ(w.service.getEventStream(id)->enabled, c.enabledAfter);
    }
}

TEST(TarvoEventStream, CounterFalseIgnoresStartValAndIsNotACounter)
{
    SourceWorld w;
    // Without counter set to true, startVal alone does not make a counter, and events are
    // delivered directly.
    const uint64_t id = w.create(w.sourceId, [](auto& p) { p.member(N::make("startVal"), uint64_t{9}); });
    const Answer a = w.onStream("eventStream_getCounter", id);
    EXPECT_EQ(a.code, E_not_a_counter);
    EXPECT_EQ(a.message, "Not a counter (event source SRC)");
    w.emit(1);
    EXPECT_EQ(w.takeCalls().size(), 1u);
}

TEST(TarvoEventStream, TraceRangesFilterBeforeCounting)
{
    SourceWorld w;
    const uint64_t pcStream = w.create(w.sourceId, [](auto& p) {
        p.member(N::make("counter"), true);
        p.writer->putMemberName(N::make("counterMode"));
        EventCounterMode mode;
        // With this mode a counted event that does not overflow is delivered, so the deliveries
        // show what passed the filter.
        mode.nonOverflowTrace = true;
        writeEventCounterMode(*p.writer, mode);
        p.countMember();
    });
    ASSERT_EQ(w.setRanges(pcStream, ":pc", {0x1000, 0x1fff, kAll}).code, 0);
    w.emit(1, 0x1800);
    w.emit(2, 0x2000);
    w.emit(3, kAll); // no program counter: not filtered
    std::vector<uint64_t> delivered;
    for (const Call& c : w.takeCalls())
        delivered.push_back(valueOf(c));
    EXPECT_EQ(delivered, (std::vector<uint64_t>{1, 3}));
    // Events 1 and 3 were counted; the filtered event 2 was not, or this would be 3.
    EXPECT_EQ(w.onStream("eventStream_getCounter", pcStream).result.toU64(), 2u);

    // The value is masked before it is compared: 0x140 & 0xc0 is 0x40 and passes, 0x7f gives 0x40
    // too, while 0x80 stays 0x80 and is dropped.
    ASSERT_EQ(w.setRanges(pcStream, "VALUE", {0x40, 0x40, 0xc0}).code, 0);
    for (uint64_t v : {0x40u, 0x7fu, 0x80u, 0x140u, 0x00u})
        w.emit(v);
    delivered.clear();
    for (const Call& c : w.takeCalls())
        delivered.push_back(valueOf(c));
    EXPECT_EQ(delivered, (std::vector<uint64_t>{0x40, 0x7f, 0x140}));

    // Four numbers do not form whole triples of low, high and mask.
    const Answer four = w.setRanges(pcStream, ":pc", {1, 2, 3, 4});
    EXPECT_EQ(four.code, E_not_supported_for_event_source);
    EXPECT_EQ(four.message, "Failed to set ranges for the given aspect (event source SRC)");
    EXPECT_EQ(w.setRanges(pcStream, "LIST", {1, 2, 3}).code, E_not_supported_for_event_source);
    EXPECT_EQ(w.setRanges(pcStream, "NAME", {1, 2, 3}).code, E_not_supported_for_event_source);
    // An empty list removes the filter. The 0x99 sent next gives 0x80 under the mask 0xc0, which
    // the VALUE range above would have dropped.
    EXPECT_EQ(w.setRanges(pcStream, "VALUE", {}).code, 0);
    EXPECT_TRUE(w.service.getEventStream(pcStream)->aspect.empty());
    w.emit(0x99);
    EXPECT_EQ(w.takeCalls().size(), 1u);
}

TEST(TarvoEventStream, DestroyedDuringItsOwnSynchronousDelivery)
{
    SourceWorld w;
    const uint64_t id = w.create(w.sourceId, [](auto& p) { p.member(N::make("syncEc"), true); });
    const uint64_t other = w.create(w.sourceId);
    // Fetched before the destroy, since the lookup returns null afterwards. The object may be read
    // inside the callback because the running delivery still keeps it alive.
    EventStream* inFlight = w.service.getEventStream(id);
    bool sawDestroyed = false;
    w.connection.onRequest = [&](const uint64_t* m) {
        // The client destroys the stream from inside its synchronous callback.
        const Answer a = w.onStream("eventStream_destroy", id);
        EXPECT_EQ(a.code, 0);
        sawDestroyed = w.service.getEventStream(id) == nullptr;
        // The destroy unlinks the id at once but just marks the object, as the running delivery is
        // still using it.
        EXPECT_TRUE(inFlight->deletePending);
        EXPECT_TRUE(inFlight->cancelMark.load());
        w.connection.answerNull(m);
    };
    w.emit(1);
    EXPECT_TRUE(sawDestroyed);
    // These are the callback already sent and the other stream's event: destroying one stream
    // during an event must not cut off the other.
    EXPECT_EQ(w.takeCalls().size(), 2u);
    w.emit(2);
    const std::vector<Call> after = w.takeCalls();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].params.at("esId").toU64(), other);
    EXPECT_EQ(w.create(w.sourceId), id);
}

TEST(TarvoEventStream, DestroyedWhileItsOverflowStopIsWaitedFor)
{
    const uint64_t m1 = ~uint64_t{0}; // the first counted event overflows
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "synchronous" : "asynchronous");
        SourceWorld w;
        EventCounterMode mode;
        mode.overflowStopSim = true;
        mode.overflowTrace = true;
        // Reloading would make the second event overflow as well, so a stop count that stays 1
        // shows that the destroyed stream no longer counts.
        mode.overflowReload = true;
        const uint64_t id = w.create(w.sourceId, [&](auto& p) {
            p.member(N::make("syncEc"), synchronous);
            p.member(N::make("counter"), true);
            p.member(N::make("startVal"), m1);
            p.writer->putMemberName(N::make("counterMode"));
            writeEventCounterMode(*p.writer, mode);
            p.countMember();
        });
        const uint64_t other = w.create(w.sourceId);
        int stops = 0;
        w.connection.onRequest = [&](const uint64_t* m) {
            // The hook gets a bare pointer, so the message length is worked out from the value
            // itself.
            const Call c = decodeCall({m, m + TarvoU64JsonReader::valueSize(m)});
            if (c.method == "simulationTime_stop") {
                ++stops;
                EXPECT_EQ(c.target, 1u);
                // A handler run while the stop is waited for destroys the stream.
                EXPECT_EQ(w.onStream("eventStream_destroy", id).code, 0);
                EXPECT_EQ(w.service.getEventStream(id), nullptr);
            }
            // The stop is answered after the destroy, so the wait ends with the stream already
            // gone.
            w.connection.answerNull(m);
        };
        w.emit(1);
        EXPECT_EQ(stops, 1);
        // The destroyed stream sends nothing more; the other one goes on.
        std::vector<Call> calls = w.takeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].params.at("esId").toU64(), other);
        w.emit(2);
        calls = w.takeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].params.at("esId").toU64(), other);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(w.create(w.sourceId), id);
    }
}

TEST(TarvoEventStream, ErrorAnswersOfASynchronousCallbackStayWithTheInstance)
{
    SourceWorld w;
    // The stream is synchronous, so the client's error comes back while emit is running.
    w.create(w.sourceId, [](auto& p) { p.member(N::make("syncEc"), true); });
    w.connection.onRequest = [&](const uint64_t* m) {
        w.connection.answerError(m, E_unknown_event_field, "no thanks");
    };
    // An error from the client must not reach the code that emits; its text is kept in the
    // instance's call context.
    EXPECT_NO_THROW(w.emit(1));
    EXPECT_NE(w.instance.callContext.lastErrorText.find("no thanks"), std::string::npos);
}

TEST(TarvoEventStream, OtherStreamFunctionsUseTheBaseBehaviour)
{
    SourceWorld w;
    const uint64_t id = w.create(w.sourceId);
    const std::pair<const char*, std::string> cases[] = {
        {"eventStream_getState", "Failed to get the current state (event source SRC)"},
        {"eventStream_flush", "Failed to flush event stream (event source SRC)"},
    };
    // Both calls find the stream and then fail in its base implementation, so the message names
    // the source.
    for (const auto& [method, message] : cases) {
        const Answer a = w.onStream(method, id);
        EXPECT_EQ(a.code, E_not_supported_for_event_source) << method;
        EXPECT_EQ(a.message, message);
    }
    const Answer options = w.call("eventStream_setOptions", [&](auto& p) {
        p.member(N::make("esId"), id);
        p.writer->putMemberName(N::make("options"));
        p.writer->putValueMap({{"x", TarvoValue::makeBool(true)}});
        p.countMember();
    });
    EXPECT_EQ(options.code, E_not_supported_for_event_source);
    EXPECT_EQ(options.message, "Error setting options (event source SRC)");
    const Answer action = w.call("eventStream_action", [&](auto& p) {
        p.member(N::make("esId"), id);
        p.writer->putMemberName(N::make("action"));
        writeBreakpointAction(*p.writer, BreakpointAction{"stop", 0});
        p.countMember();
    });
    EXPECT_EQ(action.code, E_not_supported_for_event_source);
    EXPECT_EQ(action.message, "Error executing action (event source SRC)");
    // Needs no esId; the stream left over from the refused calls goes with it.
    EXPECT_EQ(w.call("eventStream_destroyAll").code, 0);
    EXPECT_EQ(w.service.getEventStream(id), nullptr);
}
