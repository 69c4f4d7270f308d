// Channel ids, channel kinds and the C functions' argument checks.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

using namespace tarvotest;
using tarvo::impl::TarvoChannelRegistry;

namespace {

// Gives the channel entries a receiver to point at; the id tests add and remove entries without
// sending anything through them.
struct NullInterface : TarvoInterface {
    void tarvoHandleMessage(const uint64_t*) override {}
};

// Reports failure by its return value, as a C handler cannot raise; it reads neither argument, so
// a null context will do.
int32_t answerUnknownInstance(void*, const uint64_t*) { return E_unknown_instance_id; }

} // namespace

TEST(TarvoChannelRegistry, IdsAreReusedLastFreedFirst)
{
    TarvoChannelRegistry registry;
    NullInterface sink;
    auto make = [&] { return std::make_shared<TarvoChannelRegistry::TarvoInterfaceChannel>(&sink, "?"); };
    EXPECT_EQ(registry.add(make()), 0u);
    EXPECT_EQ(registry.add(make()), 1u);
    EXPECT_EQ(registry.add(make()), 2u);
    registry.remove(0);
    EXPECT_EQ(registry.add(make()), 0u);
    // The free ids form a stack: freeing 1 and then 2 leaves 2 on top, so the next two channels
    // get 2 and then 1.
    registry.remove(1);
    registry.remove(2);
    EXPECT_EQ(registry.add(make()), 2u);
    EXPECT_EQ(registry.add(make()), 1u);
    registry.remove(1);
    try {
        // Id 1 was valid a moment ago, but its slot is empty now; removing it again is an error
        // and must not put the id on the free stack twice.
        registry.remove(1);
        FAIL() << "second removal accepted";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_index_out_of_range);
    }
    try {
        registry.find(99);
        FAIL() << "unknown channel found";
    } catch (const TarvoInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Invalid channelId");
    }
}

TEST(TarvoChannelRegistry, CChannelRaisesTheHandlerCode)
{
    TarvoChannelRegistry::TarvoCChannel channel(&answerUnknownInstance, nullptr, "plugin:x", nullptr);
    // The entry is its own interface, so a message passes through it and the handler's return code
    // can be turned into an exception.
    EXPECT_EQ(channel.getInterface(), static_cast<TarvoInterface*>(&channel));
    const uint64_t words[3] = {0xE120000000000003ull, 0, 5};
    try {
        channel.tarvoHandleMessage(words);
        FAIL() << "handler code not raised";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_unknown_instance_id);
    }
}

TEST(TarvoChannelRegistry, CFunctionsCheckTheirArguments)
{
    TarvoGlobalInstance gi;
    TarvoCChannelRecord record{nullptr, &answerUnknownInstance, nullptr};
    uint64_t id = 0;
    EXPECT_EQ(tarvo_c_registerChannel(nullptr, &record, &id), E_invalid_context);
    // With both pointers null the record is reported, so it is checked before the context.
    EXPECT_EQ(tarvo_c_registerChannel(nullptr, nullptr, &id), E_unsupported_argument_value);
    TarvoCChannelRecord noHandler{nullptr, nullptr, nullptr};
    TarvoPluginRecord* context = gi.createPluginContext("ctx");
    EXPECT_EQ(tarvo_c_registerChannel(context, &noHandler, &id), E_unsupported_argument_value);
    int bogus = 0;
    // A pointer that is not null but did not come from createPluginContext() is refused with a
    // code as well.
    EXPECT_EQ(tarvo_c_registerChannel(&bogus, &record, &id), E_invalid_context);
    ASSERT_EQ(tarvo_c_registerChannel(context, &record, &id), E_ok);
    EXPECT_EQ(id, 1u); // channel 0 is the global instance's own
    // The length of three is right, but the top byte marks no kind of message.
    const uint64_t untagged[3] = {0x0000000000000003ull, 0, 0};
    EXPECT_EQ(tarvo_c_handleMessage(context, untagged), E_malformatted_request);
    EXPECT_EQ(tarvo_c_handleMessage(nullptr, untagged), E_invalid_context);
    // This thread has no message queue; the code is the same for both values of the second
    // argument.
    EXPECT_EQ(tarvo_c_processAsyncMessages(context, 1), E_current_thread_does_not_have_a_message_queue);
    EXPECT_EQ(tarvo_c_processAsyncMessages(context, 0), E_current_thread_does_not_have_a_message_queue);
    EXPECT_EQ(tarvo_c_processAsyncMessages(nullptr, 0), E_invalid_context);
    EXPECT_EQ(tarvo_c_unregisterChannel(context, 0), E_index_out_of_range); // not its channel
    EXPECT_EQ(tarvo_c_unregisterChannel(context, id), E_ok);
    EXPECT_EQ(tarvo_c_unregisterChannel(context, id), E_index_out_of_range);
    EXPECT_EQ(tarvo_c_unregisterChannel(nullptr, id), E_invalid_context);
}

// A channel removed with its id held is marked removed at once; the id goes
// back to the free ones only when it is released.
TEST(TarvoChannelRegistry, HeldIdsAreReusedOnlyOnceReleased)
{
    TarvoChannelRegistry registry;
    NullInterface sink;
    auto make = [&] { return std::make_shared<TarvoChannelRegistry::TarvoInterfaceChannel>(&sink, "?"); };
    EXPECT_EQ(registry.add(make()), 0u);
    EXPECT_EQ(registry.add(make()), 1u);
    // With true the id stays held after the removal, and the returned entry lets the removed mark
    // be seen.
    const auto entry = registry.remove(0, true);
    EXPECT_TRUE(entry->removed.load());
    EXPECT_TRUE(registry.isHeld(0));
    EXPECT_EQ(registry.tryFind(0), nullptr);
    // Id 0 is removed but still held, so the new channel gets the unused id 2.
    EXPECT_EQ(registry.add(make()), 2u);
    registry.release(0);
    EXPECT_FALSE(registry.isHeld(0));
    // A second release has to do nothing. If it freed 0 again, the two adds below would both get 0
    // instead of 0 and 3.
    registry.release(0);
    EXPECT_EQ(registry.add(make()), 0u);
    EXPECT_EQ(registry.add(make()), 3u);
    EXPECT_NO_THROW(registry.remove(0, true));
    EXPECT_THROW(registry.remove(0, true), TarvoErrorException) << "removed twice";
}
