// The channels through which the global instance hands messages to the
// parties outside it: in-process interfaces and plug-in handlers.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/tarvo/TarvoCChannel.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoKeptTexts.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::impl {

using tarvo::r0main::TarvoInterface;

using tarvo::r0main::TarvoCHandler;

class PYX_EXPORT TarvoChannelRegistry {
public:
    class PYX_EXPORT ChannelEntry {
    public:
        // owner: the plug-in context that registered it, null when in-process.
        ChannelEntry(std::string info, const void* ownerContext) : connectionInfo(std::move(info)), owner(ownerContext)
        {}
        ChannelEntry(const ChannelEntry&) = delete;
        ChannelEntry& operator=(const ChannelEntry&) = delete;
        virtual TarvoInterface* getInterface() = 0;
        virtual ~ChannelEntry() = default;

        std::string connectionInfo;
        const void* owner;
        // Set once the entry is taken out of the registry: a holder of the
        // entry (an instance record, a queued message) then delivers nothing
        // through it, whichever channel gets its id next.
        std::atomic<bool> removed{false};
        // What the party of this channel keeps of texts (for a peer's or a
        // plug-in's channel).
        const std::shared_ptr<tarvo::r0main::TarvoTextAccount> texts =
            std::make_shared<tarvo::r0main::TarvoTextAccount>();
    };

    // An in-process receiver (an instance's decoder), which its owner frees
    // once the channel is unregistered. Senders reach it through the entry,
    // which counts them in: with the receiver's own address handed out, a
    // delivery still in progress on another thread when the owner freed it
    // would run on freed memory.
    class PYX_EXPORT TarvoInterfaceChannel : public ChannelEntry, public TarvoInterface {
    public:
        TarvoInterfaceChannel(TarvoInterface* i, std::string info) : ChannelEntry(std::move(info), nullptr), target(i)
        {}
        // The entry itself.
        TarvoInterface* getInterface() override { return this; }
        // To target while attached; dropped afterwards (the requests in flight
        // on the channel were answered when it was removed).
        void tarvoHandleMessage(const uint64_t* message) override;
        // Once it returns nothing reaches target any more: waits until the
        // deliveries of other threads have left, not for those of the calling
        // thread (an instance may leave from inside its own handler).
        void detach();

        // Never changes: lookups compare it; messages go through the entry.
        TarvoInterface* const target;

    private:
        std::mutex mutex;
        std::condition_variable left;
        bool attached = true;
        // One entry per delivery in progress.
        std::vector<std::thread::id> inside;
    };

    class PYX_EXPORT TarvoCChannel : public ChannelEntry, public TarvoInterface {
    public:
        TarvoCChannel(TarvoCHandler h, void* ctx, std::string info, const void* ownerContext)
            : ChannelEntry(std::move(info), ownerContext), handler(h), context(ctx)
        {}
        TarvoInterface* getInterface() override { return this; }
        // A nonzero handler result is raised with that code.
        void tarvoHandleMessage(const uint64_t* message) override;

        TarvoCHandler handler;
        void* context;
    };

    // The most recently freed id first, else a new one.
    uint64_t add(std::shared_ptr<ChannelEntry> entry);
    // TarvoErrorException E_index_out_of_range for a free or unknown id. With
    // holdId the id is not handed out again before release().
    std::shared_ptr<ChannelEntry> remove(uint64_t channelId, bool holdId = false);
    // Makes a held id free (the most recently freed); nothing for another id.
    void release(uint64_t channelId);
    // True for a removed id that is held.
    bool isHeld(uint64_t channelId);
    // TarvoInternalError "Invalid channelId" for a free or unknown id. The
    // entry stays alive while the caller holds it.
    std::shared_ptr<ChannelEntry> find(uint64_t channelId);
    std::shared_ptr<ChannelEntry> tryFind(uint64_t channelId);
    std::vector<uint64_t> idsOfOwner(const void* ownerContext);
    void clear();

private:
    // A leaf lock: held only while the table itself is read or changed.
    std::mutex mutex;
    std::vector<std::shared_ptr<ChannelEntry>> channels;
    std::vector<uint64_t> freeIds;
    std::vector<uint64_t> heldIds;
};

// The entry whose interface a proxy is handed a message for on this thread,
// or null. A proxy that queues the message holds it: a channel closed
// meanwhile stays an object that refuses what still comes.
PYX_EXPORT std::shared_ptr<TarvoChannelRegistry::ChannelEntry> currentDeliveryEntry();

// Makes entry the current one for the deliveries within its lifetime.
class PYX_EXPORT TarvoDeliveryEntryScope {
public:
    explicit TarvoDeliveryEntryScope(std::shared_ptr<TarvoChannelRegistry::ChannelEntry> entry);
    ~TarvoDeliveryEntryScope();
    TarvoDeliveryEntryScope(const TarvoDeliveryEntryScope&) = delete;
    TarvoDeliveryEntryScope& operator=(const TarvoDeliveryEntryScope&) = delete;

private:
    std::shared_ptr<TarvoChannelRegistry::ChannelEntry> previous;
};

} // namespace tarvo::impl
