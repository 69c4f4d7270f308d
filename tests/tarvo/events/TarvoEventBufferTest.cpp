// Event buffers in process: modes, flush, ids, strays, and the registry
// source collected into a buffer on the global instance.
#include "InProcessEventWorld.h"

#include <gtest/gtest.h>

using namespace eventtest;

namespace {

// The "eventStreamInfos" member of an eventBuffer_create request.
template <class Params>
void putStreamInfos(Params& p, const std::vector<EventStreamInfo>& infos)
{
    p.writer->putMemberName(N::make("eventStreamInfos"));
    {
        auto arr = p.writer->beginArray();
        for (const EventStreamInfo& info : infos) {
            writeEventStreamInfo(*p.writer, info);
            arr.element();
        }
    }
    p.countMember();
}

// A synchronous buffer on the first event source of the source instance,
// delivered to the reader's "ebc_sync".
void createSyncBuffer(Client& reader, uint64_t sourceId)
{
    EventStreamInfo info;
    info.sInstId = sourceId;
    info.evSrcId = 0;
    reader.call(sourceId, "eventBuffer_create", [&](auto& p) {
        putStreamInfos(p, {info});
        p.member(N::make("ebcFunc"), "ebc_sync");
        p.member(N::make("syncEbc"), true);
        p.member(N::make("bufferSize"), uint64_t{0});
    });
}

struct BufferWorld {
    BufferWorld() { client.on("ebc_default"); }

    // Creates a buffer on the source instance for its TICK source.
    Answer create(const std::string& mode, uint64_t bufferSize, bool withStream = true)
    {
        Answer a;
        try {
            std::vector<EventStreamInfo> infos;
            if (withStream) {
                infos.emplace_back();
                infos.back().sInstId = source.id();
                infos.back().evSrcName = "TICK";
            }
            const TarvoValue r = client.call(source.id(), "eventBuffer_create", [&](auto& p) {
                putStreamInfos(p, infos);
                p.member(N::make("mode"), mode);
                p.member(N::make("bufferSize"), bufferSize);
            });
            a.code = 0;
            a.result = r;
        } catch (const TarvoErrorException& e) {
            a.code = e.errorCode;
            a.message = e.getMessage();
        }
        return a;
    }
    void flush(uint64_t id)
    {
        client.call(source.id(), "eventBuffer_flush", [&](auto& p) { p.member(N::make("evBufId"), id); });
    }
    // (reason, event values) of each callback since the last take.
    std::vector<std::pair<std::string, std::vector<uint64_t>>> take()
    {
        std::vector<std::pair<std::string, std::vector<uint64_t>>> out;
        for (const Call& c : client.calls) {
            std::vector<uint64_t> values;
            for (const TarvoValue& e : arrayOf(c.params.at("events")))
                values.push_back(objectOf(objectOf(e).at("fields")).at("VALUE").toU64());
            out.emplace_back(c.params.at("reason").toString(), values);
        }
        client.calls.clear();
        return out;
    }

    TarvoGlobalInstance gi;
    Source source{gi, "component.ticker"};
    Client client{gi, "client.reader"};
};

using Batches = std::vector<std::pair<std::string, std::vector<uint64_t>>>;

} // namespace

TEST(TarvoEventBuffer, SizesRoundUpToWords)
{
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {1048576, 131072}};
    for (const auto& [bytes, words] : cases) {
        EventBuffer b(nullptr, "send", bytes, "ebc_default", 3, false, 0, 5);
        EXPECT_EQ(b.sizeWords, words) << bytes;
        EXPECT_EQ(b.words.size(), b.headerWords);
    }
}

TEST(TarvoEventBuffer, CreateAnswersWithTheFilledInStreams)
{
    BufferWorld w;
    const Answer a = w.create("send", 1024);
    ASSERT_EQ(a.code, 0) << a.message;
    const TarvoValueMap info = objectOf(a.result);
    EXPECT_EQ(info.at("evBufId").toU64(), 0u);
    const std::vector<TarvoValue> streams = arrayOf(info.at("eventStreamInfos"));
    ASSERT_EQ(streams.size(), 1u);
    const TarvoValueMap s = objectOf(streams[0]);
    EXPECT_EQ(s.at("sInstId").toU64(), w.source.id());
    EXPECT_EQ(s.at("evSrcId").toU64(), 0u);
    EXPECT_EQ(s.at("evSrcName").toString(), "TICK");
    const EventStream* stream = w.source.service.getEventStream(s.at("esId").toU64());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->ecFunc, "ec_eventBuffer");
    EXPECT_EQ(stream->ecInstId, w.source.id());
    const Answer empty = w.create("drop", 8, false);
    ASSERT_EQ(empty.code, 0);
    EXPECT_EQ(objectOf(empty.result).at("evBufId").toU64(), 1u);
    EXPECT_TRUE(arrayOf(objectOf(empty.result).at("eventStreamInfos")).empty());
}

TEST(TarvoEventBuffer, ModesDecideWhatAFullBufferDoes)
{
    struct Case {
        const char* mode;
        uint64_t size;
        Batches beforeFlush;
        std::vector<uint64_t> flushed;
    };
    // One stored event {fields:{VALUE:v}, time, esInfoId} takes 12 words, 96 bytes.
    const Case cases[] = {
        {"send", 0, {{"send", {1}}, {"send", {2}}, {"send", {3}}}, {}},
        {"send", 192, {{"send", {1, 2}}}, {3}},
        {"drop", 0, {}, {}},
        {"drop", 8, {}, {1}},
        {"drop", 192, {}, {1, 2}},
        {"overwrite", 0, {}, {3}},
        {"overwrite", 96, {}, {2, 3}},
        {"overwrite", 192, {}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.size));
        BufferWorld w;
        const Answer a = w.create(c.mode, c.size);
        ASSERT_EQ(a.code, 0) << a.message;
        for (uint64_t v = 1; v <= 3; ++v)
            w.source.tick(v);
        EXPECT_EQ(w.take(), c.beforeFlush);
        w.flush(0);
        EXPECT_EQ(w.take(), (Batches{{"flush", c.flushed}}));
    }
}

TEST(TarvoEventBuffer, OverwriteGrowsToTwiceItsSizeBeforeTrimming)
{
    BufferWorld w;
    ASSERT_EQ(w.create("overwrite", 192).code, 0); // two events
    EventBuffer* b = w.source.service.getEventBuffer(0);
    for (uint64_t v = 1; v <= 3; ++v)
        w.source.tick(v);
    EXPECT_EQ(b->eventCount, 3u);
    w.source.tick(4); // reaches 2 x size: trimmed to the shortest run longer than the size
    EXPECT_EQ(b->eventCount, 3u);
    w.source.tick(5);
    w.flush(0);
    EXPECT_EQ(w.take(), (Batches{{"flush", {3, 4, 5}}}));
    w.flush(0);
    EXPECT_EQ(w.take(), (Batches{{"flush", {}}}));
}

TEST(TarvoEventBuffer, IdsAreReusedAndBadRequestsAnswerClearly)
{
    BufferWorld w;
    const Answer bad = w.create("keep", 8);
    EXPECT_EQ(bad.code, E_unsupported_mode);
    EXPECT_EQ(bad.message, "Unknown event buffer mode");
    ASSERT_EQ(w.create("send", 8).code, 0);
    ASSERT_EQ(w.create("send", 8).code, 0);
    EXPECT_TRUE(w.source.service.hasEventBuffer(0));
    EXPECT_EQ(w.source.service.streams.size(), 2u);
    w.client.call(w.source.id(), "eventBuffer_destroy", [](auto& p) { p.member(N::make("evBufId"), uint64_t{0}); });
    EXPECT_FALSE(w.source.service.hasEventBuffer(0));
    EXPECT_EQ(w.source.service.getEventStream(0), nullptr);
    EXPECT_EQ(objectOf(w.create("drop", 8).result).at("evBufId").toU64(), 0u);
    std::string message;
    const struct {
        const char* method;
        const char* text;
    } unknown[] = {{"eventBuffer_flush", "Unknown event buffer id (in eventBuffer_flush())"},
                   {"eventBuffer_destroy", "Unknown event buffer id (in eventBuffer_destroy())"}};
    for (const auto& u : unknown) {
        EXPECT_EQ(w.client.callCode(
                      w.source.id(), u.method, [](auto& p) { p.member(N::make("evBufId"), uint64_t{9}); }, &message),
                  E_unknown_event_buffer_id);
        EXPECT_EQ(message, u.text);
    }
    // A stream element with neither id nor name: the buffer and its streams go again.
    const size_t streamsBefore = w.source.service.streams.size();
    EventStreamInfo good;
    good.sInstId = w.source.id();
    good.evSrcId = 0;
    EventStreamInfo none;
    none.sInstId = w.source.id();
    const int32_t code = w.client.callCode(
        w.source.id(), "eventBuffer_create",
        [&](auto& p) {
            putStreamInfos(p, {good, none});
        },
        &message);
    EXPECT_EQ(code, E_unknown_event_source_id);
    EXPECT_EQ(message, "Need either event source id or name");
    EXPECT_FALSE(w.source.service.hasEventBuffer(2));
    EXPECT_EQ(w.source.service.streams.size(), streamsBefore + 1);
    EXPECT_EQ(w.source.service.getEventStream(streamsBefore), nullptr);
    EXPECT_EQ(w.source.service.eventBuffers.freeIds(), (std::vector<uint64_t>{2}));
}

TEST(TarvoEventBuffer, StrayEventsOnlyWarnAndEventsWithoutFieldsKeepNone)
{
    BufferWorld w;
    ASSERT_EQ(w.create("drop", 1024).code, 0);
    testing::internal::CaptureStdout();
    const auto send = [&](uint64_t sInstId, uint64_t esId, bool withFields) {
        TarvoCallRequest r;
        r.beginRequest("ec_eventBuffer", w.source.id());
        {
            auto p = r.params();
            p.member(N::make("esId"), esId);
            if (withFields) {
                p.writer->putMemberName(N::make("fields"));
                p.writer->putValueMap({{"VALUE", TarvoValue::makeU64(5)}});
                p.countMember();
            }
            p.member(N::make("time"), uint64_t{77});
            p.member(N::make("sInstId"), sInstId);
        }
        r.expectsResponse = false;
        w.client.instance.callContext.callFunction(r, false);
    };
    send(40, 0, true);
    send(w.source.id(), 0, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Ignoring stray ec_eventBuffer(sInstId=40, esId=0) call from unknown source instance or "
                       "unknown event stream."),
              std::string::npos)
        << out;
    w.flush(0);
    ASSERT_EQ(w.client.calls.size(), 1u);
    const std::vector<TarvoValue> events = arrayOf(w.client.calls[0].params.at("events"));
    ASSERT_EQ(events.size(), 1u);
    const TarvoValueMap e = objectOf(events[0]);
    EXPECT_EQ(e.count("fields"), 0u);
    EXPECT_EQ(e.at("time").toU64(), 77u);
    EXPECT_EQ(e.at("esInfoId").toU64(), 0u);
    const Call& c = w.client.calls[0];
    EXPECT_EQ(c.memberOrder, (std::vector<std::string>{"instId", "sInstId", "evBufId", "reason", "events"}));
    EXPECT_EQ(c.params.at("sInstId").toU64(), w.source.id());
    EXPECT_FALSE(c.isRequest);
}

TEST(TarvoEventBuffer, EventsDuringASynchronousDeliveryWaitForTheNextOne)
{
    BufferWorld w;
    Client reader(w.gi, "client.syncreader");
    int calls = 0;
    struct Hook {
        BufferWorld* w;
        Client* reader;
        int* calls;
        std::vector<size_t> sizes;
        void run(TarvoReceivedRequest& r)
        {
            ++*calls;
            const uint64_t* m = r.header.idWord - 1;
            const Call c = decodeCall(std::vector<uint64_t>(m, m + TarvoU64JsonReader::valueSize(m)));
            sizes.push_back(arrayOf(c.params.at("events")).size());
            if (*calls == 1) {
                // New events and a destroy while the words are out.
                w->source.tick(10);
                w->source.tick(11);
                EXPECT_EQ(w->source.service.getEventBuffer(0)->arrivedCount, 2u);
                reader->call(w->source.id(), "eventBuffer_flush",
                             [](auto& p) { p.member(N::make("evBufId"), uint64_t{0}); });
            }
            reader->instance.functionDecoder.sendResponse(r, r.nullResponse());
        }
    } hook{&w, &reader, &calls, {}};
    reader.instance.functionDecoder.registerFunction(&hook, "ebc_sync", &Hook::run, "{}", "Hook");
    createSyncBuffer(reader, w.source.id());
    w.source.tick(1);
    // The send of event 1, then the flush asked for during it, carrying what arrived meanwhile.
    EXPECT_EQ(hook.sizes, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(w.source.service.getEventBuffer(0)->eventCount, 0u);
}

TEST(TarvoEventBuffer, DestroyDuringASynchronousDeliveryFreesAfterIt)
{
    BufferWorld w;
    Client reader(w.gi, "client.syncreader");
    struct Hook {
        BufferWorld* w;
        Client* reader;
        bool destroyedInside = false;
        void run(TarvoReceivedRequest& r)
        {
            reader->call(w->source.id(), "eventBuffer_destroy",
                         [](auto& p) { p.member(N::make("evBufId"), uint64_t{0}); });
            destroyedInside = !w->source.service.hasEventBuffer(0);
            w->source.tick(99); // finds no route any more
            reader->instance.functionDecoder.sendResponse(r, r.nullResponse());
        }
    } hook{&w, &reader};
    reader.instance.functionDecoder.registerFunction(&hook, "ebc_sync", &Hook::run, "{}", "Hook");
    createSyncBuffer(reader, w.source.id());
    w.source.tick(1);
    EXPECT_TRUE(hook.destroyedInside);
    EXPECT_FALSE(w.source.service.hasEventBuffer(0));
    EXPECT_FALSE(w.source.service.eventBuffers.hasRoutes());
}

TEST(TarvoEventBuffer, RegistryChangesCollectedOnTheGlobalInstance)
{
    TarvoGlobalInstance gi;
    Client client(gi, "client.buffered");
    client.on("ebc_default");
    EventStreamInfo info;
    info.sInstId = 0;
    info.evSrcName = "TARVO_INSTANCE_REGISTRY_CHANGED";
    const TarvoValue created = client.call(0, "eventBuffer_create", [&](auto& p) { putStreamInfos(p, {info}); });
    const uint64_t buffer = objectOf(created).at("evBufId").toU64();
    {
        TarvoInstance a(&gi, "component.a", 0);
    }
    client.call(0, "eventBuffer_flush", [&](auto& p) { p.member(N::make("evBufId"), buffer); });
    ASSERT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(client.calls[0].params.at("reason").toString(), "flush");
    std::vector<std::string> seen;
    for (const TarvoValue& e : arrayOf(client.calls[0].params.at("events"))) {
        const TarvoValueMap f = objectOf(objectOf(e).at("fields"));
        seen.push_back(f.at("EVENT").toString() + " " + f.at("INST_NAME").toString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"added component.a", "removed component.a"}));
    // The buffer goes when its callback instance goes.
    client.instance.unregisterInstance();
    EXPECT_FALSE(gi.eventService.hasEventBuffer(buffer));
}

namespace {

struct Received {
    std::vector<EventBufferCallbackData> batches;
    TarvoErrorCode answer = E_ok;
    bool throwing = false;
    static TarvoErrorCode take(void* self, const EventBufferCallbackData& data)
    {
        auto* r = static_cast<Received*>(self);
        if (r->throwing)
            throw std::runtime_error("bad batch");
        r->batches.push_back(data);
        return r->answer;
    }
};

} // namespace

// The instance's own event-buffer callbacks: the buffer's contents arrive as
// a record; a failing callback answers "Event buffer delegate error."; a
// throwing one prints its exception; unregistering removes the function.
TEST(TarvoEventBuffer, InstanceEventBufferCallbacksReceiveTheContents)
{
    TarvoGlobalInstance gi;
    Source source(gi, "component.ticker");
    TarvoInstance reader(&gi, "client.buffers", TarvoInstance::THROW_ON_ERROR);
    Received received;
    reader.registerEventBufferCallback("ebc_mine", &received, &Received::take);
    ASSERT_EQ(reader.functionDecoder.functionMap.count("ebc_mine"), 1u);
    EventStreamInfo info;
    info.sInstId = source.id();
    info.evSrcName = "TICK";
    TarvoCallRequest create;
    create.beginRequest("eventBuffer_create", source.id());
    {
        auto p = create.params();
        putStreamInfos(p, {info});
        p.member(N::make("ebcFunc"), "ebc_mine");
        p.member(N::make("syncEbc"), true);
    }
    ASSERT_TRUE(reader.callContext.callFunction(create, true));
    const uint64_t buffer = objectOf(TarvoValue(create.resultBegin, create.resultEnd)).at("evBufId").toU64();
    source.tick(7, 11);
    source.tick(8, 12);
    const auto flush = [&] {
        TarvoCallRequest r;
        r.beginRequest("eventBuffer_flush", source.id());
        r.params().member(N::make("evBufId"), buffer);
        reader.callContext.callFunction(r, false, 20);
        return r.errorCode;
    };
    EXPECT_EQ(flush(), E_ok);
    ASSERT_EQ(received.batches.size(), 1u);
    const EventBufferCallbackData& batch = received.batches[0];
    EXPECT_EQ(batch.instId, reader.getInstId());
    EXPECT_EQ(batch.evBufId, buffer);
    EXPECT_EQ(batch.reason, "flush");
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.events[0].fields.at("VALUE").toU64(), 7u);
    EXPECT_EQ(batch.events[1].time, 12u);
    EXPECT_EQ(reader.currentRequest(), nullptr);

    // The callback's failure reaches the buffer's owner as the delegate error.
    received.answer = E_unknown_event_field;
    source.tick(9);
    EXPECT_EQ(flush(), E_ok); // the flush itself succeeds; the delivery failed
    EXPECT_EQ(received.batches.size(), 2u);

    received.throwing = true;
    testing::internal::CaptureStdout();
    source.tick(10);
    (void)flush();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Exception caught in event buffer callback ebc_mine: bad batch\nCall was: ", 0), 0u) << out;
    EXPECT_EQ(reader.currentRequest(), nullptr);

    EXPECT_EQ(reader.unregisterEventBufferCallback("ebc_mine"), 1u);
    EXPECT_EQ(reader.functionDecoder.functionMap.count("ebc_mine"), 0u);
    EXPECT_EQ(reader.unregisterEventBufferCallback("ebc_mine"), 0u);
}

// Without instance 1 the simulation time cannot be read: all ones.
TEST(TarvoEventBuffer, CurrentSimulationTicksWithoutATimeService)
{
    TarvoGlobalInstance gi;
    TarvoInstance client(&gi, "client.clock", 0);
    EXPECT_EQ(client.currentSimulationTicks(), ~uint64_t{0});
}
