// A delivery proxy that queues what the global instance hands it, as the
// engine does for threads other than its own, until the test serves the
// queue; a queued message holds its channel entry, as the engine's does.
#pragma once

#include "tarvo/inprocess/TarvoChannelRegistry.h"
#include "tarvo/protocol/TarvoConnectionInterface.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace pyxtest {

class TarvoQueueingProxy : public tarvo::r0main::TarvoProxyInterface {
public:
    void deliverMessage(tarvo::r0main::TarvoInterface* receiver, uint64_t, const uint64_t* message) override
    {
        // Responses only wake their waiter: the engine hands them over at once.
        if ((message[0] >> 56) == 0xE2) {
            receiver->tarvoHandleMessage(message);
            return;
        }
        Queued q;
        q.receiver = receiver;
        q.words.assign(message, message + (message[0] & 0x0000FFFFFFFFFFFFull));
        if (auto entry = tarvo::impl::currentDeliveryEntry(); entry && entry->getInterface() == receiver)
            q.hold = std::move(entry);
        queue.push_back(std::move(q));
    }
    tarvo::r0main::TarvoErrorCode processAsyncMessages(bool) override
    {
        serve();
        return tarvo::r0main::E_ok;
    }
    // Delivers what is queued, including what the deliveries queue; the
    // number of messages delivered.
    size_t serve()
    {
        size_t n = 0;
        while (!queue.empty()) {
            Queued q = std::move(queue.front());
            queue.pop_front();
            q.receiver->tarvoHandleMessage(q.words.data());
            ++n;
        }
        return n;
    }
    size_t size() const { return queue.size(); }

private:
    struct Queued {
        tarvo::r0main::TarvoInterface* receiver = nullptr;
        std::vector<uint64_t> words;
        std::shared_ptr<void> hold;
    };
    std::deque<Queued> queue;
};

} // namespace pyxtest
