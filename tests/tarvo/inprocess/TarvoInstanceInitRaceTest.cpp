// An instance asked for its functions by another thread while it is being
// constructed, with direct delivery: the request never sees it half set up.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace tarvotest;

// Another thread asks the instance for its functions as soon as its name is
// registered, round after round. Every answer lists the event callbacks that
// the set-up enters after the registration, and nothing reads the function
// map while it is written (a TSan run reports that).
TEST(TarvoInstanceInitRace, ARequestDuringTheSetUpIsServedOnceTheInstanceIsComplete)
{
    TarvoGlobalInstance gi;
    TarvoInstance asker(&gi, "client.asker", TarvoInstance::THROW_ON_ERROR);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> incomplete{0};
    std::thread peer([&] {
        while (!stop.load()) {
            const uint64_t id = gi.findInstanceId("component.new");
            if (id == ~uint64_t{0}) {
                std::this_thread::yield();
                continue;
            }
            TarvoCallRequest r;
            r.beginRequest("instance_getFunctionInfo", id);
            if (!asker.nonThrowingCallHandle.call(r))
                continue;
            TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
            ObjectReader object;
            reader.openObject(object);
            bool callbacks = false;
            std::string name;
            while (reader.pos < object.objectEnd) {
                reader.readString(name, true);
                reader.skipValue();
                callbacks = callbacks || name == "ec_TarvoInstance_TARVO_INSTANCE_REGISTRY_CHANGED";
            }
            ++answered;
            if (!callbacks)
                ++incomplete;
        }
    });
    for (int round = 0; round < 300; ++round)
        TarvoInstance fresh(&gi, "component.new", TarvoInstance::THROW_ON_ERROR);
    stop = true;
    peer.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(incomplete.load(), 0) << "of " << answered.load() << " answers";
}
