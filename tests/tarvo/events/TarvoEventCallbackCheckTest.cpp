// A party outside the process may name only instances of its own channel as
// the receiver of events or buffer contents.
#include "InProcessEventWorld.h"

#include <gtest/gtest.h>

using namespace eventtest;

namespace {

// Talks through a plug-in context; keeps the error code of each response.
struct CParty {
    CParty(TarvoGlobalInstance& gi, const std::string& name) : context(gi.createPluginContext(name))
    {
        TarvoCChannelRecord record{nullptr, &CParty::handle, this};
        EXPECT_EQ(context->functions.registerChannel(context, &record, &channel), E_ok);
    }
    static int32_t handle(void* self, const uint64_t* m)
    {
        auto* party = static_cast<CParty*>(self);
        if ((m[0] >> 56) != 0xE2)
            return 0;
        if (party->instId == kAll) {
            for (uint64_t i = 4; i + 1 < (m[0] & 0xFFFFFFFFFFFFull); ++i)
                if (m[i] == u64json::kInstIdName) {
                    party->instId = m[i + 1];
                    break;
                }
            return 0;
        }
        party->codes.push_back(static_cast<int32_t>(static_cast<uint32_t>(m[3])));
        return 0;
    }
    int32_t send(const std::string& method, uint64_t target, const EventWorld::Fill& fill, bool notify = false)
    {
        TarvoRequest r;
        r.beginRequest(method, target);
        {
            auto p = r.params();
            fill(p);
        }
        r.message.begin[1] = (instId == kAll ? 0 : instId << 32) | ++sequence;
        r.open.isNotification = notify;
        finishRequest(r.open);
        return context->functions.handleMessage(context, r.message.begin);
    }

    TarvoPluginRecord* context;
    uint64_t channel = 0;
    uint64_t instId = kAll;
    uint64_t sequence = 0;
    std::vector<int32_t> codes;
};

} // namespace

TEST(TarvoEventCallbackCheck, ForeignCallbackInstancesAreRefused)
{
    TarvoGlobalInstance gi;
    Client local(gi, "client.local");
    CParty party(gi, "plugin.party");
    ASSERT_EQ(party.send("instanceRegistry_registerInstance", 0,
                         [&](auto& p) {
                             p.member(N::make("instName"), "component.party");
                             p.member(N::make("channelId"), party.channel);
                         }),
              E_ok);
    ASSERT_NE(party.instId, kAll);
    const auto create = [&](uint64_t ecInstId) {
        party.send("eventStream_create", 0, [&](auto& p) {
            p.member(N::make("evSrcId"), uint64_t{3});
            p.member(N::make("ecInstId"), ecInstId);
        });
        return party.codes.back();
    };
    EXPECT_EQ(create(local.id()), E_unknown_callback_instance_id);
    EXPECT_EQ(create(party.instId), 0);
    party.send("eventBuffer_create", 0, [&](auto& p) {
        p.writer->putMemberName(N::make("eventStreamInfos"));
        p.writer->beginArray().end();
        p.countMember();
        p.member(N::make("ebcInstId"), local.id());
    });
    EXPECT_EQ(party.codes.back(), E_unknown_callback_instance_id);
    EXPECT_FALSE(gi.eventService.hasEventBuffer(0));
    // In-process callers are trusted.
    EXPECT_NO_THROW(local.call(0, "eventStream_create", [&](auto& p) {
        p.member(N::make("evSrcId"), uint64_t{3});
        p.member(N::make("ecInstId"), party.instId);
    }));
}

TEST(TarvoEventCallbackCheck, ForgedBufferEventsFromOutsideAreStray)
{
    TarvoGlobalInstance gi;
    Source local(gi, "component.local");
    CParty party(gi, "plugin.forger");
    party.send("instanceRegistry_registerInstance", 0, [&](auto& p) {
        p.member(N::make("instName"), "component.forger");
        p.member(N::make("channelId"), party.channel);
    });
    ASSERT_NE(party.instId, kAll);
    const TarvoValue created = local.call(0, "eventBuffer_create", [&](auto& p) {
        p.writer->putMemberName(N::make("eventStreamInfos"));
        {
            auto a = p.writer->beginArray();
            EventStreamInfo info;
            info.sInstId = local.id();
            info.evSrcName = "TICK";
            writeEventStreamInfo(*p.writer, info);
            a.element();
        }
        p.countMember();
    });
    const uint64_t esId = objectOf(arrayOf(objectOf(created).at("eventStreamInfos"))[0]).at("esId").toU64();
    local.tick(1);
    EventBuffer* buffer = gi.eventService.getEventBuffer(0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->eventCount, 1u);
    testing::internal::CaptureStdout();
    party.send("ec_eventBuffer", 0, [&](auto& p) {
        p.member(N::make("esId"), esId);
        p.writer->putMemberName(N::make("fields"));
        p.writer->putValueMap({{"VALUE", TarvoValue::makeU64(666)}});
        p.countMember();
        p.member(N::make("time"), uint64_t{1});
        p.member(N::make("sInstId"), local.id());
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Ignoring stray ec_eventBuffer"), std::string::npos) << out;
    EXPECT_EQ(party.codes.back(), 0); // answered, so the sender does not wait
    EXPECT_EQ(buffer->eventCount, 1u);

    // The same forgery as a notification: its caller is the one its id word
    // names (checked against the sender's channel), not a trusted nobody.
    testing::internal::CaptureStdout();
    EXPECT_EQ(party.send(
                  "ec_eventBuffer", 0,
                  [&](auto& p) {
                      p.member(N::make("esId"), esId);
                      p.writer->putMemberName(N::make("fields"));
                      p.writer->putValueMap({{"VALUE", TarvoValue::makeU64(667)}});
                      p.countMember();
                      p.member(N::make("time"), uint64_t{1});
                      p.member(N::make("sInstId"), local.id());
                  },
                  true),
              E_ok);
    const std::string notified = testing::internal::GetCapturedStdout();
    EXPECT_NE(notified.find("Ignoring stray ec_eventBuffer"), std::string::npos) << notified;
    EXPECT_EQ(buffer->eventCount, 1u);
    // A notification naming no instance of the sender is refused at the channel.
    party.instId = 0;
    EXPECT_NE(party.send(
                  "ec_eventBuffer", 0, [&](auto& p) { p.member(N::make("sInstId"), local.id()); }, true),
              E_ok);
    EXPECT_EQ(buffer->eventCount, 1u);
}
