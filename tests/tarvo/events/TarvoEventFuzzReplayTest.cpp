// Feeds mutated event-service requests through the event fuzz target built in
// this tree, so the handlers run under the build's sanitizers.
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoEventRecords.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <random>

using namespace tarvo::r0main;
using N = U64JsonMemberName;

namespace {

// Builds pseudo-random event-service requests as raw bytes and replays them through a fuzz target.
// The sampler picks one method name and then writes the same members for whichever it picked, so a
// handler also meets arguments that belong to other methods. The test collects its seeds from one
// generator before the replay starts.
std::string sample(std::mt19937_64& rng)
{
    static const char* const kMethods[] = {
        "eventStream_create",     "eventStream_destroy",    "eventStream_enable",
        "eventStream_disable",    "eventStream_getCounter", "eventStream_setTraceRanges",
        "eventBuffer_create",     "eventBuffer_flush",      "eventBuffer_destroy",
        "ec_eventBuffer",         "event_getEventSources",  "event_getEventSource",
        "eventStream_setOptions", "eventStream_action",     "event_unregisterProxyEventSource"};
    TarvoRequest r;
    r.beginRequest(std::string(kMethods[rng() % 15]), 5);
    {
        auto p = r.params();
        TarvoU64JsonWriter& w = r.message;
        p.member(N::make("evSrcId"), rng() % 2);
        p.member(N::make("ecInstId"), rng() % 8);
        p.member(N::make("esId"), rng() % 4);
        p.member(N::make("evBufId"), rng() % 2);
        p.member(N::make("sInstId"), uint64_t{5});
        p.member(N::make("counter"), rng() % 2 == 0);
        // Stays within three steps of the top, so a counting stream wraps on its first, second or
        // third event: 2^64 - 2 reaches 0 on the second.
        p.member(N::make("startVal"), ~uint64_t{0} - rng() % 3);
        p.member(N::make("minEsId"), rng() % 8);
        p.member(N::make("aspect"), std::string(rng() % 2 ? ":pc" : "VALUE"));
        p.member(N::make("name"), std::string("SRC"));
        p.member(N::make("mode"), std::string(rng() % 2 ? "send" : "drop"));
        w.putMemberName(N::make("ranges"));
        {
            auto a = w.beginArray();
            // The bound is drawn anew on each pass, so the list holds at most six numbers and need
            // not be a multiple of three, the length that ranges require.
            for (uint64_t i = 0; i < rng() % 7; ++i) {
                w.putU64(rng());
                a.element();
            }
        }
        p.countMember();
        w.putMemberName(N::make("fields"));
        w.putValueMap({{"VALUE", TarvoValue::makeU64(rng())}});
        p.countMember();
        w.putMemberName(N::make("eventStreamInfos"));
        {
            auto a = w.beginArray();
            if (rng() % 2) {
                EventStreamInfo s;
                s.sInstId = 5;
                writeEventStreamInfo(w, s);
                a.element();
            }
        }
        p.countMember();
    }
    // About two samples in three get a new second word and are marked as no notification; this has
    // to come before finishRequest, which takes r.open.
    if (rng() % 3) {
        r.message.begin[1] = (uint64_t{9} << 32) | rng() % 1000;
        r.open.isNotification = false;
    }
    finishRequest(r.open);
    return std::string(reinterpret_cast<const char*>(r.message.begin), r.message.size() * 8);
}

TEST(TarvoEventFuzz, MutatedRequestsRunCleanThroughTheTarget)
{
    // The constant seed makes the 300 requests the same on each run, so a failure can be repeated.
    std::mt19937_64 rng(19);
    std::vector<std::string> seeds;
    for (int i = 0; i < 300; ++i)
        seeds.push_back(sample(rng));
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_event_service", seeds, 1500);
}

} // namespace
