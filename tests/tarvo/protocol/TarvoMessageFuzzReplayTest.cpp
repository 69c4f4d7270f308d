// Feeds mutated requests and responses through the message fuzz target built
// in this tree, so message handling runs under the build's sanitizers.
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoEventRecords.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

using namespace tarvo::r0main;
using N = U64JsonMemberName;

namespace {

// Returns the words of one finished message. The params hold a random choice of the array members
// s, e and functions, plus the strings prefix and name in every message, so the arguments need not
// fit the method.
std::vector<uint64_t> sample(std::mt19937_64& rng)
{
    static const char* const kMethods[] = {"records", "instance_getFunctionInfo", "instance_checkFunctionSupport",
                                           "instance_unregisterProxyFunction", "unknown"};
    TarvoRequest r;
    r.beginRequest(std::string(kMethods[rng() % 5]), rng() % 4);
    {
        auto p = r.params();
        TarvoU64JsonWriter& w = r.message;
        if (rng() % 2) {
            w.putMemberName(N::make("s"));
            auto a = w.beginArray();
            EventStreamInfo s;
            s.sInstId = rng() % 3;
            s.hasFields = true;
            s.fields = {"A", "B"};
            writeEventStreamInfo(w, s);
            a.element();
            a.end();
            // The array went straight to w and not through p.member, so p has to be told of it;
            // without this call the member count of the params object would be one too low.
            p.countMember();
        }
        if (rng() % 2) {
            w.putMemberName(N::make("e"));
            auto a = w.beginArray();
            writeEventData(w, EventData{{{"f", TarvoValue::makeU64(rng())}}, true, rng(), 0});
            a.element();
            a.end();
            p.countMember();
        }
        if (rng() % 2) {
            w.putMemberName(N::make("functions"));
            auto a = w.beginArray();
            {
                auto o = w.beginObject();
                o.member(N::make("name"), std::string("records"));
            }
            a.element();
            a.end();
            p.countMember();
        }
        p.member(N::make("prefix"), std::string("inst"));
        p.member(N::make("name"), std::string("records"));
    }
    // Two draws in three turn the notification into a request with a random id. finishRequest
    // works from r.open, so the flag has to change before that call.
    if (rng() % 3) {
        r.message.begin[1] = rng();
        r.open.isNotification = false;
    }
    finishRequest(r.open);
    return std::vector<uint64_t>(r.message.begin, r.message.end);
}

TEST(TarvoMessageFuzz, MutatedMessagesRunCleanThroughTheTarget)
{
    std::mt19937_64 rng(12);
    std::vector<std::string> inputs;
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint64_t> words = sample(rng);
        const int flips = static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            const uint64_t families[] = {0xB000000000000000ull, 0xA000000000000000ull, 0xC900000000000000ull,
                                         0x9000000000000000ull, 0xE220000000000000ull, 0xCC00000000000000ull,
                                         0x8000000000000000ull, 0xE120000000000000ull, 0,
                                         0x2000000000000000ull};
            // The shift is 8 to 63, so the random part stays below 2^56 and the top byte of the
            // family survives while the bits below it become noise.
            words[rng() % words.size()] = families[rng() % 10] | (rng() >> (8 + rng() % 56));
        }
        // Up to two words are cut off the end. Unless a flip hit the first word, it still states
        // the old length, so the message claims more than it holds.
        words.resize(words.size() - rng() % 3);
        inputs.emplace_back(reinterpret_cast<const char*>(words.data()), words.size() * 8);
    }
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget("fuzz_tarvo_message", inputs);
    // A target that was not built counts as a failure, not a skip, and FAIL returns before the
    // status is looked at.
    if (!r.ran)
        FAIL() << "fuzz target fuzz_tarvo_message is not built (ninja fuzz_targets)";
    const std::string& text = r.log;
    // For a log of up to 4000 characters the start is 0; the plain subtraction would wrap around
    // there.
    EXPECT_EQ(r.status, 0) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
}

} // namespace
