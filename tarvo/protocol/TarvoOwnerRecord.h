// TarvoOwnerRecord: what the requests of each caller are making while they
// wait for another peer's answer.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvo::r0main {

// A request that is about to wait for another peer enters what it is making
// here first, under the instances it is made for (its caller, the receiver of
// its callbacks). A departure marks the makings of the instance that left as
// gone before anything else of it is removed. After its wait the request
// settles its making: while the record is locked it either puts its object
// in place (a departure that comes later removes it with the rest) or learns
// that the making is gone, undoes what the peer made for it and answers
// E_not_connected. So no request keeps what it makes only in a local pointer
// across a wait, and nothing it makes outlives a caller that left meanwhile.
class PYX_EXPORT TarvoOwnerRecord {
public:
    class Making {
    public:
        // True once an instance it is made for has left.
        bool gone() const { return isGone; }

    private:
        friend class TarvoOwnerRecord;
        std::vector<uint64_t> owners;
        bool isGone = false;
    };
    using Ticket = std::shared_ptr<Making>;

    TarvoOwnerRecord() = default;
    TarvoOwnerRecord(const TarvoOwnerRecord&) = delete;
    TarvoOwnerRecord& operator=(const TarvoOwnerRecord&) = delete;

    // Enters a making for owners (duplicates and kNone entries are harmless).
    Ticket enter(std::vector<uint64_t> owners);
    // Marks every making of instId as gone. Called by the departure first,
    // with settle() held while it removes the rest, so that no request puts
    // a making in place in between.
    void depart(uint64_t instId, const std::unique_lock<std::mutex>& settled);
    // Takes the making out of the record: the request that made it is done.
    void leave(const Ticket& ticket);
    // Held while a request settles its making, and by depart().
    std::unique_lock<std::mutex> settle() { return std::unique_lock<std::mutex>(mutex); }
    // For tests: how many makings are waiting.
    size_t waiting() const;

private:
    mutable std::mutex mutex;
    std::vector<Ticket> makings;
};

// Enters on construction and leaves on destruction, whatever way the
// request ends.
class PYX_EXPORT TarvoOwnerRecordEntry {
public:
    TarvoOwnerRecordEntry(TarvoOwnerRecord& owners, std::vector<uint64_t> instIds)
        : record(owners), ticket(owners.enter(std::move(instIds)))
    {
    }
    ~TarvoOwnerRecordEntry() { record.leave(ticket); }
    TarvoOwnerRecordEntry(const TarvoOwnerRecordEntry&) = delete;
    TarvoOwnerRecordEntry& operator=(const TarvoOwnerRecordEntry&) = delete;
    // Read while the record is locked (settle()).
    bool gone() const { return ticket->gone(); }

private:
    TarvoOwnerRecord& record;
    TarvoOwnerRecord::Ticket ticket;
};

} // namespace tarvo::r0main
