// The units of the global instance: instance ids and names, requests in
// flight, attachments.
#include "tarvo/inprocess/TarvoInstanceRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tarvo::r0main;

namespace {

constexpr uint64_t kNone = TarvoInstanceRegistry::kNone;

TarvoInstanceRecord record(const std::string& name, uint64_t channel, const std::string& connection = "local")
{
    TarvoInstanceRecord r;
    r.instName = name;
    r.channelId = channel;
    r.connectionInfo = connection;
    return r;
}

} // namespace

TEST(TarvoInstanceRegistry, IdsNamesAndReuse)
{
    TarvoInstanceRegistry registry;
    EXPECT_EQ(registry.add(record("framework", 0)), 0u);
    registry.reserveSlots(2);
    EXPECT_EQ(registry.add(record("client.a", 3)), 2u);
    EXPECT_EQ(registry.add(record("client.b", 4)), 3u);
    // Slot 1 is kept for its fixed owner.
    EXPECT_EQ(registry.ids(), (std::vector<uint64_t>{0, 2, 3}));
    EXPECT_EQ(registry.add(record("engine", 5), 1), 1u);
    EXPECT_EQ(registry.idOf("client.b"), 3u);
    EXPECT_EQ(registry.idOf("client.none"), kNone);

    EXPECT_EQ(registry.remove(2), "client.a");
    EXPECT_FALSE(registry.hasName("client.a"));
    EXPECT_EQ(registry.name(2), "");
    TarvoInstanceRecord out;
    EXPECT_FALSE(registry.read(2, out));
    EXPECT_FALSE(registry.read(99, out));
    // A freed id above 1 is handed out again; 1 is not.
    EXPECT_EQ(registry.add(record("client.c", 6)), 2u);
    EXPECT_EQ(registry.remove(1), "engine");
    EXPECT_EQ(registry.add(record("client.d", 7)), 4u);
    // Removing a free or unknown slot changes nothing.
    EXPECT_EQ(registry.remove(1), "");
    EXPECT_EQ(registry.remove(99), "");
    EXPECT_EQ(registry.ids(), (std::vector<uint64_t>{0, 2, 3, 4}));

    ASSERT_TRUE(registry.read(3, out));
    EXPECT_EQ(out.instName, "client.b");
    EXPECT_EQ(out.channelId, 4u);
    const auto onFour = registry.select([](const TarvoInstanceRecord& r) { return r.channelId == 4; });
    ASSERT_EQ(onFour.size(), 1u);
    EXPECT_EQ(onFour[0].first, 3u);
}

TEST(TarvoInFlightTable, TakingByIdChannelAndAll)
{
    TarvoInFlightTable table;
    const uint64_t proxied = (uint64_t{5} << 32) | 1;
    const uint64_t anonymous = 7; // no caller instance id: may be shared
    table.note(proxied, 10);
    table.note(proxied, 11);
    table.note(anonymous, 10);
    table.note(anonymous, 12);
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table.channelsOf(proxied), (std::vector<uint64_t>{10, 11}));

    // One answer settles a proxied call on both channels; a shared id goes once.
    EXPECT_TRUE(table.takeAny(proxied));
    EXPECT_FALSE(table.takeAny(proxied));
    EXPECT_TRUE(table.takeAny(anonymous));
    EXPECT_EQ(table.size(), 1u);

    EXPECT_FALSE(table.takeOn(anonymous, 10));
    EXPECT_TRUE(table.takeOn(anonymous, 12));
    EXPECT_EQ(table.size(), 0u);

    table.note(1, 20);
    table.note(2, 21);
    table.note(3, 20);
    EXPECT_EQ(table.takeAllOn(20), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(table.takeAllOn(TarvoInFlightTable::kAllChannels), (std::vector<uint64_t>{2}));
    EXPECT_EQ(table.size(), 0u);
}

TEST(TarvoAttachments, ReplaceFindAndClear)
{
    TarvoAttachments attachments;
    auto first = std::make_shared<int>(1);
    std::weak_ptr<int> watch = first;
    attachments.set("server", first);
    first.reset();
    EXPECT_EQ(*static_cast<int*>(attachments.find("server")), 1);
    EXPECT_EQ(attachments.find("client"), nullptr);
    // Replacing drops the earlier object.
    attachments.set("server", std::make_shared<int>(2));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(*static_cast<int*>(attachments.find("server")), 2);
    attachments.clear();
    EXPECT_EQ(attachments.find("server"), nullptr);
}

// A held id waits after its removal and is handed out again, the most
// recently freed first, only once its last hold is gone and it is released.
TEST(TarvoInstanceRegistry, HeldIdsWaitForTheirRelease)
{
    TarvoInstanceRegistry registry;
    registry.add(record("framework", 0));
    registry.reserveSlots(2);
    EXPECT_EQ(registry.add(record("client.a", 3)), 2u);
    EXPECT_EQ(registry.add(record("client.b", 4)), 3u);
    registry.hold(2);
    registry.hold(2);
    EXPECT_EQ(registry.remove(2), "client.a");
    EXPECT_TRUE(registry.isWaiting(2));
    EXPECT_TRUE(registry.anyWaiting());
    EXPECT_FALSE(registry.releaseIfUnheld(2));
    EXPECT_EQ(registry.add(record("client.c", 5)), 4u);
    registry.unhold(2);
    EXPECT_FALSE(registry.releaseIfUnheld(2));
    registry.unhold(2);
    EXPECT_EQ(registry.remove(3), "client.b"); // not held: free at once
    // Both have left: a late message for either is for nobody, not an error.
    EXPECT_TRUE(registry.hasLeft(2));
    EXPECT_TRUE(registry.hasLeft(3));
    EXPECT_FALSE(registry.hasLeft(4));
    EXPECT_FALSE(registry.hasLeft(99));
    EXPECT_TRUE(registry.releaseIfUnheld(2));
    EXPECT_FALSE(registry.releaseIfUnheld(2));
    EXPECT_FALSE(registry.anyWaiting());
    EXPECT_EQ(registry.add(record("client.d", 6)), 2u);
    EXPECT_EQ(registry.add(record("client.e", 7)), 3u);
    EXPECT_FALSE(registry.hasLeft(2));
    EXPECT_FALSE(registry.hasLeft(3));
    // A hold on an id that is not removed changes nothing.
    registry.hold(4);
    registry.unhold(4);
    EXPECT_FALSE(registry.isWaiting(4));
}

TEST(TarvoInFlightTable, CallersWithRequestsInFlight)
{
    TarvoInFlightTable table;
    table.note((uint64_t{5} << 32) | 1, 10);
    table.note((uint64_t{6} << 32) | 9, 11);
    EXPECT_TRUE(table.hasCaller(5));
    EXPECT_TRUE(table.hasCaller(6));
    EXPECT_FALSE(table.hasCaller(4));
    EXPECT_FALSE(table.hasCaller(7));
    EXPECT_TRUE(table.takeAny((uint64_t{5} << 32) | 1));
    EXPECT_FALSE(table.hasCaller(5));
    EXPECT_TRUE(table.hasCaller(6));
}
