// Channel ids are indexes; freed ids are reused, the last freed first, once
// the global instance lets go of them.
#include "tarvo/inprocess/TarvoChannelRegistry.h"

#include "tarvo/core/TarvoErrorException.h"

#include <algorithm>

namespace tarvo::impl {

using tarvo::r0main::TarvoErrorException;
using tarvo::r0main::TarvoInternalError;

void TarvoChannelRegistry::TarvoCChannel::tarvoHandleMessage(const uint64_t* message)
{
    const int32_t code = handler(context, message);
    if (code != 0)
        throw TarvoErrorException(static_cast<tarvo::r0main::TarvoErrorCode>(code));
}

void TarvoChannelRegistry::TarvoInterfaceChannel::tarvoHandleMessage(const uint64_t* message)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!attached)
            return;
        inside.push_back(self);
    }
    struct Leave {
        TarvoInterfaceChannel& c;
        std::thread::id self;
        ~Leave()
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            c.inside.erase(std::find(c.inside.rbegin(), c.inside.rend(), self).base() - 1);
            if (!c.attached)
                c.left.notify_all();
        }
    } leave{*this, self};
    target->tarvoHandleMessage(message);
}

void TarvoChannelRegistry::TarvoInterfaceChannel::detach()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex);
    attached = false;
    left.wait(lock,
              [&] { return std::all_of(inside.begin(), inside.end(), [&](std::thread::id t) { return t == self; }); });
}

uint64_t TarvoChannelRegistry::add(std::shared_ptr<ChannelEntry> entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!freeIds.empty()) {
        const uint64_t id = freeIds.back();
        freeIds.pop_back();
        channels[id] = std::move(entry);
        return id;
    }
    channels.push_back(std::move(entry));
    return channels.size() - 1;
}

std::shared_ptr<TarvoChannelRegistry::ChannelEntry> TarvoChannelRegistry::remove(uint64_t channelId, bool holdId)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (channelId >= channels.size() || !channels[channelId])
        throw TarvoErrorException(tarvo::r0main::E_index_out_of_range);
    std::shared_ptr<ChannelEntry> entry = std::move(channels[channelId]);
    channels[channelId] = nullptr;
    entry->removed = true;
    (holdId ? heldIds : freeIds).push_back(channelId);
    return entry;
}

void TarvoChannelRegistry::release(uint64_t channelId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = std::find(heldIds.begin(), heldIds.end(), channelId);
    if (it == heldIds.end())
        return;
    heldIds.erase(it);
    freeIds.push_back(channelId);
}

bool TarvoChannelRegistry::isHeld(uint64_t channelId)
{
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(heldIds.begin(), heldIds.end(), channelId) != heldIds.end();
}

std::shared_ptr<TarvoChannelRegistry::ChannelEntry> TarvoChannelRegistry::tryFind(uint64_t channelId)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (channelId >= channels.size())
        return nullptr;
    return channels[channelId];
}

std::shared_ptr<TarvoChannelRegistry::ChannelEntry> TarvoChannelRegistry::find(uint64_t channelId)
{
    std::shared_ptr<ChannelEntry> entry = tryFind(channelId);
    if (!entry)
        throw TarvoInternalError("Invalid channelId");
    return entry;
}

std::vector<uint64_t> TarvoChannelRegistry::idsOfOwner(const void* ownerContext)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < channels.size(); ++i)
        if (channels[i] && channels[i]->owner == ownerContext)
            ids.push_back(i);
    return ids;
}

void TarvoChannelRegistry::clear()
{
    std::vector<std::shared_ptr<ChannelEntry>> old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        old.swap(channels);
        freeIds.clear();
        heldIds.clear();
    }
    for (const auto& entry : old)
        if (entry)
            entry->removed = true;
}

namespace {
thread_local std::shared_ptr<TarvoChannelRegistry::ChannelEntry> deliveryEntry;
} // namespace

std::shared_ptr<TarvoChannelRegistry::ChannelEntry> currentDeliveryEntry() { return deliveryEntry; }

TarvoDeliveryEntryScope::TarvoDeliveryEntryScope(std::shared_ptr<TarvoChannelRegistry::ChannelEntry> entry)
    : previous(std::move(deliveryEntry))
{
    deliveryEntry = std::move(entry);
}

TarvoDeliveryEntryScope::~TarvoDeliveryEntryScope() { deliveryEntry = std::move(previous); }

} // namespace tarvo::impl
