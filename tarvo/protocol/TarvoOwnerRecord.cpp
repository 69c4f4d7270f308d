// What the requests of each caller are making while they wait.
#include "tarvo/protocol/TarvoOwnerRecord.h"

#include <algorithm>

namespace tarvo::r0main {

// Tracks what waiting requests are making, with each making shared between the list and the
// request's ticket. A request enters before it waits, reads gone() under settle() afterwards and
// leaves at the end; depart() flags entries without removing them.
TarvoOwnerRecord::Ticket TarvoOwnerRecord::enter(std::vector<uint64_t> owners)
{
    auto making = std::make_shared<Making>();
    making->owners = std::move(owners);
    std::lock_guard<std::mutex> lk(mutex);
    makings.push_back(making);
    return making;
}

// The caller already holds the mutex through settled, so it must not be locked again here.
void TarvoOwnerRecord::depart(uint64_t instId, const std::unique_lock<std::mutex>& settled)
{
    (void)settled;
    for (const Ticket& making : makings)
        if (std::find(making->owners.begin(), making->owners.end(), instId) != making->owners.end())
            making->isGone = true;
}

void TarvoOwnerRecord::leave(const Ticket& ticket)
{
    std::lock_guard<std::mutex> lk(mutex);
    makings.erase(std::remove(makings.begin(), makings.end(), ticket), makings.end());
}

size_t TarvoOwnerRecord::waiting() const
{
    std::lock_guard<std::mutex> lk(mutex);
    return makings.size();
}

} // namespace tarvo::r0main
