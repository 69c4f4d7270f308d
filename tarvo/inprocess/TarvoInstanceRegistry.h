// The units a global instance is made of: the instance table with its name
// index, the table of requests in flight, and the objects that layers above
// attach to it. Each guards its own state with one mutex that it never holds
// while calling out.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/inprocess/TarvoChannelRegistry.h"
#include "tarvo/protocol/TarvoInterface.h"
#include "tarvo/protocol/TarvoKeptTexts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarvo::r0main {

// One used slot of the instance table.
struct PYX_EXPORT TarvoInstanceRecord {
    std::string instName;
    uint64_t channelId = ~uint64_t{0};
    TarvoInterface* interface = nullptr;
    std::string connectionInfo;
    // The entry the instance registered over. Messages for the instance go
    // through it, not through whatever channel has its id now: once it is
    // removed, the instance has left, though its unregistration may still
    // wait in a queue.
    std::weak_ptr<tarvo::impl::TarvoChannelRegistry::ChannelEntry> channel;
    // A client's name, in the bound of all clients' texts while the
    // instance is registered (copies of the record share it).
    std::shared_ptr<const TarvoKeptText> keptName;
};

// Instance ids, their records and the index by name. Ids of removed
// instances above 1 are used again; 0 and 1 are the global instance and the
// engine.
class PYX_EXPORT TarvoInstanceRegistry {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};

    // Stores record under fixedId, or under a free or new id when fixedId is kNone.
    uint64_t add(const TarvoInstanceRecord& record, uint64_t fixedId = kNone);
    // Makes ids below count exist (as free slots that are not handed out).
    void reserveSlots(uint64_t count);
    // The record's name; the slot becomes free. The id of a held slot waits
    // (is not handed out) until releaseIfUnheld() lets it go.
    std::string remove(uint64_t instId);
    // Holds keep an id from being handed out to a new instance while
    // something meant for its former holder may still come.
    void hold(uint64_t instId);
    void unhold(uint64_t instId);
    // Hands a waiting id out again (the most recently freed) once it has no
    // hold; false when it is not waiting or still held.
    bool releaseIfUnheld(uint64_t instId);
    // A free slot whose id is not handed out yet.
    bool isWaiting(uint64_t instId) const;
    // The id of an instance that left and is not handed out again: waiting,
    // or free to be handed out. A late message for it is no error.
    bool hasLeft(uint64_t instId) const;
    bool anyWaiting() const { return waitingCount.load() != 0; }

    // False for a free or unknown id.
    bool read(uint64_t instId, TarvoInstanceRecord& out) const;
    // Empty for a free or unknown id.
    std::string name(uint64_t instId) const;
    // kNone when no instance has the name.
    uint64_t idOf(const std::string& name) const;
    bool hasName(const std::string& name) const { return idOf(name) != kNone; }
    // Ids of the used slots, ascending.
    std::vector<uint64_t> ids() const;
    // Used slots, ascending, for which keep(record) holds.
    std::vector<std::pair<uint64_t, TarvoInstanceRecord>>
    select(const std::function<bool(const TarvoInstanceRecord&)>& keep) const;

private:
    mutable std::mutex mutex;
    std::vector<TarvoInstanceRecord> table;
    std::vector<uint64_t> freeIds;
    std::map<std::string, uint64_t> nameIndex;
    // Ids with holds, and the number of holds of each.
    std::map<uint64_t, uint64_t> holds;
    // Free slots whose ids are not on the free stack yet.
    std::set<uint64_t> waiting;
    std::atomic<size_t> waitingCount{0};
};

// Requests routed to a channel and not answered yet, by request id; one id
// may be in flight on more than one channel (a proxied call).
class PYX_EXPORT TarvoInFlightTable {
public:
    static constexpr uint64_t kAllChannels = ~uint64_t{0};

    void note(uint64_t requestId, uint64_t channelId);
    // Takes the id's entries (only one when the id carries no caller instance
    // id, as such ids may be shared); false when none was in flight.
    bool takeAny(uint64_t requestId);
    // True while a request of that caller instance id is in flight.
    bool hasCaller(uint64_t callerInstId) const;
    // The channels the id is in flight on.
    std::vector<uint64_t> channelsOf(uint64_t requestId) const;
    // Takes one entry of the id on that channel; false when there is none.
    bool takeOn(uint64_t requestId, uint64_t channelId);
    // Takes and returns the ids in flight on the channel (all for kAllChannels).
    std::vector<uint64_t> takeAllOn(uint64_t channelId);
    size_t size() const;

private:
    mutable std::mutex mutex;
    std::multimap<uint64_t, uint64_t> entries;
};

// Objects of the layers above (the TCP server, the service client) by name.
class PYX_EXPORT TarvoAttachments {
public:
    void set(const std::string& name, std::shared_ptr<void> object);
    // The object, or null; it lives until clear().
    void* find(const std::string& name) const;
    // Destroys every object, outside the lock (their destructors may call back).
    void clear();

private:
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<void>> objects;
};

} // namespace tarvo::r0main
