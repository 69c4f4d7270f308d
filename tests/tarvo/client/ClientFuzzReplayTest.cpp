// Feeds event selections and peer messages, with mutations, through the fuzz
// targets of this tree, so they run under the build's sanitizers. The peers
// of the client's connections pass the checks of the TCP sink.
#include "tarvo/protocol/TarvoRequest.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvo::r0main;

namespace {

std::string bytesOf(const TarvoRequest& r, uint64_t id)
{
    std::vector<uint64_t> words(r.message.begin, r.message.end);
    words[1] = id;
    words[0] = (words[0] & 0x00FFFFFFFFFFFFFFull) | 0xE000000000000000ull;
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 8);
}

} // namespace

TEST(ClientFuzz, EventSpecsRunCleanThroughTheTarget)
{
    const std::vector<std::string> seeds = {
        "help",
        "*.INST(PC+DISASS)",
        "*:~*SEMIHOSTING*",
        "*.INST(~DISASS+eventStream_create_startVal='0x10')",
        "INST(+bufferSize=1048576+mode='x'):CORE_STORES(P?)",
        "*.INST(PC",
        "*.INST([!P]*+eventStream_create_counter=1)",
    };
    PYX_REPLAY_FUZZ_TARGET("fuzz_event_selection", seeds, 400);
}

TEST(ClientFuzz, PeerMessagesRunCleanThroughTheTarget)
{
    std::vector<std::string> seeds;
    {
        TarvoRequest r;
        r.beginRequest("instanceRegistry_registerInstance", 0);
        auto p = r.params();
        p.member(U64JsonMemberName::make("instName"), std::string("client.fuzzpeer"));
        p.member(U64JsonMemberName::make("channelId"), uint64_t{42});
        p.member(U64JsonMemberName::make("__sendIntegersAsObjects"), true);
        p.end();
        finishRequest(r.open);
        seeds.push_back(bytesOf(r, 1));
    }
    {
        TarvoRequest r;
        r.beginRequest("instance_ping", 0);
        finishRequest(r.open);
        seeds.push_back(bytesOf(r, (uint64_t{2} << 32) | 5));
    }
    {
        TarvoRequest r;
        r.beginRequest("instanceRegistry_unregisterInstance", 0);
        r.params().member(U64JsonMemberName::make("aInstId"), uint64_t{1});
        finishRequest(r.open);
        seeds.push_back(bytesOf(r, (uint64_t{2} << 32) | 6));
    }
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_tcp_sink", seeds, 400);
}
