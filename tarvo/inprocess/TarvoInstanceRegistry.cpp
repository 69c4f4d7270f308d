// The instance table, the in-flight table and the attachments.
#include "tarvo/inprocess/TarvoInstanceRegistry.h"

#include <algorithm>

namespace tarvo::r0main {

uint64_t TarvoInstanceRegistry::add(const TarvoInstanceRecord& record, uint64_t fixedId)
{
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t id = fixedId;
    if (id != kNone) {
        if (table.size() <= id)
            table.resize(id + 1);
    } else if (!freeIds.empty()) {
        id = freeIds.back();
        freeIds.pop_back();
    } else {
        id = table.size();
        table.emplace_back();
    }
    table[id] = record;
    nameIndex[record.instName] = id;
    return id;
}

void TarvoInstanceRegistry::reserveSlots(uint64_t count)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (table.size() < count)
        table.resize(count);
}

std::string TarvoInstanceRegistry::remove(uint64_t instId)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (instId >= table.size())
        return {};
    TarvoInstanceRecord& record = table[instId];
    std::string name = std::move(record.instName);
    if (record.channelId != kNone) {
        nameIndex.erase(name);
        if (instId > 1) {
            if (holds.count(instId)) {
                waiting.insert(instId);
                waitingCount = waiting.size();
            } else {
                freeIds.push_back(instId);
            }
        }
    }
    record = TarvoInstanceRecord{};
    return name;
}

void TarvoInstanceRegistry::hold(uint64_t instId)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++holds[instId];
}

void TarvoInstanceRegistry::unhold(uint64_t instId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = holds.find(instId);
    if (it != holds.end() && --it->second == 0)
        holds.erase(it);
}

bool TarvoInstanceRegistry::releaseIfUnheld(uint64_t instId)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (holds.count(instId) || !waiting.erase(instId))
        return false;
    waitingCount = waiting.size();
    freeIds.push_back(instId);
    return true;
}

bool TarvoInstanceRegistry::isWaiting(uint64_t instId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.count(instId) != 0;
}

bool TarvoInstanceRegistry::hasLeft(uint64_t instId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting.count(instId) != 0 || std::find(freeIds.begin(), freeIds.end(), instId) != freeIds.end();
}

bool TarvoInstanceRegistry::read(uint64_t instId, TarvoInstanceRecord& out) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (instId >= table.size() || table[instId].channelId == kNone)
        return false;
    out = table[instId];
    return true;
}

std::string TarvoInstanceRegistry::name(uint64_t instId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (instId >= table.size() || table[instId].channelId == kNone)
        return {};
    return table[instId].instName;
}

uint64_t TarvoInstanceRegistry::idOf(const std::string& instName) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = nameIndex.find(instName);
    return it == nameIndex.end() ? kNone : it->second;
}

std::vector<uint64_t> TarvoInstanceRegistry::ids() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < table.size(); ++i)
        if (table[i].channelId != kNone)
            out.push_back(i);
    return out;
}

std::vector<std::pair<uint64_t, TarvoInstanceRecord>>
TarvoInstanceRegistry::select(const std::function<bool(const TarvoInstanceRecord&)>& keep) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::pair<uint64_t, TarvoInstanceRecord>> out;
    for (uint64_t i = 0; i < table.size(); ++i)
        if (table[i].channelId != kNone && keep(table[i]))
            out.emplace_back(i, table[i]);
    return out;
}

void TarvoInFlightTable::note(uint64_t requestId, uint64_t channelId)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.emplace(requestId, channelId);
}

bool TarvoInFlightTable::hasCaller(uint64_t callerInstId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.lower_bound(callerInstId << 32);
    return it != entries.end() && (it->first >> 32) == callerInstId;
}

bool TarvoInFlightTable::takeAny(uint64_t requestId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto range = entries.equal_range(requestId);
    if (range.first == range.second)
        return false;
    // A proxied call is in flight on the proxy's channel and the target's;
    // one answer settles both.
    if ((requestId >> 32) != 0)
        entries.erase(range.first, range.second);
    else
        entries.erase(range.first);
    return true;
}

std::vector<uint64_t> TarvoInFlightTable::channelsOf(uint64_t requestId) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint64_t> channels;
    const auto range = entries.equal_range(requestId);
    for (auto it = range.first; it != range.second; ++it)
        channels.push_back(it->second);
    return channels;
}

bool TarvoInFlightTable::takeOn(uint64_t requestId, uint64_t channelId)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto range = entries.equal_range(requestId);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == channelId) {
            entries.erase(it);
            return true;
        }
    return false;
}

std::vector<uint64_t> TarvoInFlightTable::takeAllOn(uint64_t channelId)
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint64_t> ids;
    for (auto it = entries.begin(); it != entries.end();) {
        if (channelId == kAllChannels || it->second == channelId) {
            ids.push_back(it->first);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

size_t TarvoInFlightTable::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

void TarvoAttachments::set(const std::string& name, std::shared_ptr<void> object)
{
    std::shared_ptr<void> previous;
    std::lock_guard<std::mutex> lock(mutex);
    previous.swap(objects[name]);
    objects[name] = std::move(object);
}

void* TarvoAttachments::find(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = objects.find(name);
    return it == objects.end() ? nullptr : it->second.get();
}

void TarvoAttachments::clear()
{
    std::map<std::string, std::shared_ptr<void>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(objects);
    }
    taken.clear();
}

} // namespace tarvo::r0main
