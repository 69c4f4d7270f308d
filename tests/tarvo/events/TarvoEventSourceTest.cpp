// Event sources of one service and the emitter's field counts.
#include "EventTestSupport.h"

#include <gtest/gtest.h>

using namespace eventtest;

namespace {

// Checks how a service registers, renames, hides and deletes event sources, and what that does to
// the streams made from them. Tests register a source with or without an emitter, create streams
// through requests, and then read the service's tables, the emitter's set of enabled streams and
// its per-field counts directly. Source and stream ids start at 0 in each new service, which the
// literal ids in the tests rely on. The helpers turn a raised internal error into its text and a
// listing into its names.
std::string internalErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TarvoInternalError& e) {
        return e.getMessage();
    }
    return "(nothing raised)";
}

std::vector<std::string> namesOf(const TarvoValue& list)
{
    std::vector<std::string> names;
    for (const TarvoValue& v : arrayOf(list))
        names.push_back(objectOf(v).at("name").toString());
    return names;
}

} // namespace

TEST(TarvoEventSource, MisuseRaisesWithTheNamedTexts)
{
    TarvoInstanceEvent service;
    service.addEventSource("A");
    EventSourceEntry dup;
    dup.name = "A";
    EXPECT_EQ(internalErrorOf([&] { service.addEventSourceEntry(dup); }), "Duplicate event source added (A)");
    EXPECT_EQ(internalErrorOf([&] { service.enhanceEventSource("X"); }), "enhanceEventSource(X): Unknown event source");
    EXPECT_EQ(internalErrorOf([&] { service.deleteEventSource("X"); }), "deleteEventSource(X): Unknown event source");
    EXPECT_EQ(internalErrorOf([&] { service.renameEventSource("X", "Y"); }),
              "renameEventSource(X, Y): Unknown event source");
    // The refused duplicate added no second entry, and the failed calls left the table with its
    // one source.
    EXPECT_EQ(service.sources.size(), 1u);
}

TEST(TarvoEventSource, DeleteAndRenameKeepIdsMeaningful)
{
    EventWorld w;
    TarvoEventEmitter a;
    TarvoEventEmitter b;
    // Ids follow the order of registration: A gets 0 and B gets 1, which is why C gets 2 further
    // down.
    const uint64_t idA = w.service.addEventSource("A", a).evSrcId;
    const uint64_t idB = w.service.addEventSource("B", b).evSrcId;
    const uint64_t sA = w.create(idA);
    const uint64_t sB = w.create(idB);
    EXPECT_EQ(sA, 0u);
    EXPECT_EQ(sB, 1u);
    // Onto itself: nothing happens.
    w.service.renameEventSource("A", "A");
    EXPECT_TRUE(w.service.hasEventSource("A"));
    EXPECT_NE(w.service.getEventStream(sA), nullptr);
    // Onto a live name: that source and its streams go, A keeps its id and stream.
    w.service.renameEventSource("A", "B");
    EXPECT_EQ(w.service.getEventSourceEntry(idB), nullptr);
    EXPECT_EQ(w.service.getEventStream(sB), nullptr);
    EXPECT_NE(w.service.getEventStream(sA), nullptr);
    EXPECT_EQ(w.service.sourceIdsByName.at("B"), idA);
    EXPECT_FALSE(w.service.hasEventSource("A"));
    // The emitter holds plain pointers to its enabled streams, so a removed stream has to leave
    // this set too.
    EXPECT_TRUE(b.enabledStreams.empty());
    // A deleted id is never given out again.
    w.service.deleteEventSource("B");
    EXPECT_EQ(w.service.getEventSourceEntry(idA), nullptr);
    EXPECT_EQ(w.service.getEventStream(sA), nullptr);
    EXPECT_EQ(w.service.addEventSource("C").evSrcId, 2u);
    // Stream ids, unlike source ids, are kept for reuse, in the order they were freed: 1 when the
    // rename displaced B, 0 when the source was deleted.
    EXPECT_EQ(w.service.freeEsIds, (std::vector<uint64_t>{1, 0}));
}

TEST(TarvoEventSource, ListingLeavesHiddenSourcesOut)
{
    EventWorld w;
    w.service.addEventSource("SHOWN").description = "seen";
    // The second argument hides the source from the listing; looking it up by name still works, as
    // the call below shows.
    w.service.addEventSource("SECRET", true);
    w.service.addEventSource("GONE");
    w.service.deleteEventSource("GONE");
    const Answer all = w.call("event_getEventSources");
    ASSERT_EQ(all.code, 0);
    EXPECT_EQ(namesOf(all.result), (std::vector<std::string>{"SHOWN"}));
    const Answer one = w.call("event_getEventSource", [](auto& p) { p.member(N::make("name"), "SECRET"); });
    ASSERT_EQ(one.code, 0);
    const TarvoValueMap info = objectOf(one.result);
    EXPECT_EQ(info.at("name").toString(), "SECRET");
    EXPECT_EQ(info.at("evSrcId").toU64(), 1u);
    // A description that was not set is left out of the answer instead of being sent empty.
    EXPECT_EQ(info.count("description"), 0u);
    const Answer missing = w.call("event_getEventSource", [](auto& p) { p.member(N::make("name"), "GONE"); });
    EXPECT_EQ(missing.code, E_unknown_event_source);
    EXPECT_EQ(missing.message, "event_getEventSource(GONE): Unknown event source");
}

TEST(TarvoEventSource, EmitterCountsTheRequestedFields)
{
    EventWorld w;
    TarvoEventEmitter emitter;
    EventSourceEntry& e = w.service.addEventSource("ABC", emitter);
    e.addField("A", "uint", 8, "");
    e.addField("B", "uint", 8, "");
    e.addField("C", "uint", 8, "");
    const auto counts = [&] {
        return std::vector<uint32_t>{emitter.fieldEnableCount("A"), emitter.fieldEnableCount("B"),
                                     emitter.fieldEnableCount("C")};
    };
    // Returns a filler that writes the fields argument. It captures the names by copy because it
    // runs after this call has returned.
    const auto withFields = [](std::vector<std::string> names) {
        return [names](TarvoU64JsonWriter::ObjectWriter& p) {
            p.writer->putMemberName(N::make("fields"));
            auto a = p.writer->beginArray();
            for (const std::string& n : names) {
                p.writer->putString(n);
                a.element();
            }
            // The array must be closed before the member is counted, and here no inner scope does
            // that.
            a.end();
            p.countMember();
        };
    };
    const uint64_t first = w.create(0, withFields({"B"}));
    EXPECT_EQ(counts(), (std::vector<uint32_t>{0, 1, 0}));
    // No fields argument: all the source's fields.
    const uint64_t second = w.create(0);
    // B is wanted by both streams and so counts 2; A and C come from the second stream alone.
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 2, 1}));
    EXPECT_EQ(w.onStream("eventStream_disable", first).code, 0);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 1}));
    // Repeating a disable is accepted and must not lower B a second time, which would leave 0
    // while the second stream still needs it.
    EXPECT_EQ(w.onStream("eventStream_disable", first).code, 0);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(w.onStream("eventStream_enable", second).code, 0);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 1}));
    // An unknown field: refused, nothing counted.
    const Answer bad = w.call("eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), uint64_t{0});
        p.member(N::make("ecInstId"), uint64_t{7});
        // A is a known field, so this shows that one bad name keeps the good one from being
        // counted too.
        withFields({"A", "X"})(p);
    });
    EXPECT_EQ(bad.code, E_unknown_event_field);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(emitter.enabledStreams.size(), 1u);
    // A stream that cannot join the set (already in it, marked disabled) keeps the counts.
    EventStream* s = w.service.getEventStream(first);
    s->enabled = false;
    emitter.enabledStreams.insert(static_cast<TarvoEventStream*>(s));
    EXPECT_EQ(s->enable(), E_error_enabling_event_stream);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, 1}));
    emitter.enabledStreams.erase(static_cast<TarvoEventStream*>(s));
    // Marked enabled but not in the set.
    s->enabled = true;
    EXPECT_EQ(s->disable(), E_error_disabling_event_stream);
    // Flag and set agree again before the emitter, which is declared after the world and so
    // destroyed before it, goes away.
    s->enabled = false;
}

TEST(TarvoEventSource, EmptyEmitterDoesNothingAndAspectFieldsAreTaken)
{
    EventWorld w;
    TarvoEventEmitter emitter;
    EventSourceEntry& e = w.service.addEventSource("REG", emitter);
    e.addField("INST_ID", "uint", 8, "");
    // Without an enabled stream the whole begin, add and emit sequence is accepted and sends
    // nothing.
    emitter.beginEvent(1, kAll);
    emitter.addField(N::make("INST_ID"), uint64_t{3});
    emitter.emitEvent();
    EXPECT_TRUE(w.takeCalls().empty());
    const uint64_t id = w.create(0);
    EventStream* s = w.service.getEventStream(id);
    s->aspect = "INST_ID";
    emitter.beginEvent(1, kAll);
    // A text is not taken as the aspect's value even though it reads as a number; the integer that
    // follows is.
    emitter.addField(N::make("INST_ID"), std::string("7"));
    EXPECT_FALSE(s->aspectValueKnown);
    emitter.addField(N::make("INST_ID"), uint64_t{3});
    EXPECT_TRUE(s->aspectValueKnown);
    EXPECT_EQ(s->aspectValue, 3u);
    emitter.emitEvent();
    EXPECT_EQ(w.takeCalls().size(), 1u);
}

TEST(TarvoEventSource, StreamsOutliveTheirEmitterDetached)
{
    EventWorld w;
    auto emitter = std::make_unique<TarvoEventEmitter>();
    w.service.addEventSource("E", *emitter);
    const uint64_t id = w.create(0);
    // Destroying the emitter first disables its stream but leaves the object with the service, so
    // the pointer below stays valid and the id can still be destroyed.
    emitter.reset();
    EventStream* s = w.service.getEventStream(id);
    EXPECT_FALSE(s->enabled);
    EXPECT_EQ(s->enable(), E_error_enabling_event_stream);
    EXPECT_EQ(w.onStream("eventStream_destroy", id).code, 0);
}

TEST(TarvoEventSource, RemovedCallbackInstancesLoseTheirStreams)
{
    EventWorld w;
    TarvoEventEmitter emitter;
    w.service.addEventSource("E", emitter);
    // The third argument is the callback instance, which is what a removal is matched against.
    const uint64_t of7 = w.create(0, {}, 7);
    const uint64_t of8 = w.create(0, {}, 8);
    std::string message;
    TarvoValueMap added{{"EVENT", TarvoValue::makeString("added")}, {"INST_ID", TarvoValue::makeU64(7)}};
    EXPECT_EQ(w.service.onInstanceRegistryChanged(0, added, 0, 0, false, message), E_ok);
    EXPECT_NE(w.service.getEventStream(of7), nullptr);
    // Here the id comes as hexadecimal text instead of a number, and it still has to match
    // instance 7.
    TarvoValueMap removed{{"EVENT", TarvoValue::makeString("removed")}, {"INST_ID", TarvoValue::makeString("0x7")}};
    EXPECT_EQ(w.service.onInstanceRegistryChanged(0, removed, 0, 0, false, message), E_ok);
    EXPECT_EQ(w.service.getEventStream(of7), nullptr);
    EXPECT_NE(w.service.getEventStream(of8), nullptr);
}

TEST(TarvoEventSource, EventCallbacksAreDeclaredWithTheEventArguments)
{
    EventWorld w;
    // Parse errors of function descriptions are looked for on standard output, so the call runs
    // under capture.
    testing::internal::CaptureStdout();
    const Answer a = w.call("instance_getFunctionInfo", [](auto& p) { p.member(N::make("prefix"), "ec_"); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Error while parsing FunctionInfo"), std::string::npos) << out;
    ASSERT_EQ(a.code, 0);
    const TarvoValueMap infos = objectOf(a.result);
    for (const char* name :
         {"ec_eventBuffer", "ec_TarvoInstance_TARVO_SHUTDOWN_LEAVE", "ec_TarvoInstance_TARVO_SIMULATION_TIME_EVENT",
          "ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(infos.count(name), 1u);
        const TarvoValueMap info = objectOf(infos.at(name));
        const TarvoValueMap args = objectOf(info.at("args"));
        std::vector<std::string> names;
        for (const auto& [arg, value] : args)
            names.push_back(arg);
        // The names come out in the map's sorted order, not in the order used in a message.
        EXPECT_EQ(names, (std::vector<std::string>{"esId", "fields", "instId", "sInstId", "syncEc", "time"}));
        // An asynchronous callback carries no syncEc, so the argument has to be declared optional.
        EXPECT_TRUE(objectOf(args.at("syncEc")).at("optional").toBool());
        EXPECT_EQ(objectOf(info.at("retval")).at("type").toString(), "Null");
    }
    EXPECT_EQ(objectOf(infos.at("ec_eventBuffer")).at("description").toString(), "Event buffer ingress port.");
}
