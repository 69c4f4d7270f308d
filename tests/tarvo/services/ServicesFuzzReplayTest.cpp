// Feeds seeds and mutations of resource and breakpoint requests through the
// services fuzz target of this build, under the build's sanitizers.
#include "tarvo/core/TarvoU64JsonWriter.h"
#include "tarvo/protocol/TarvoTextBridge.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tarvo::r0main;

TEST(ServicesFuzz, MutatedRequestsRunCleanThroughTheTarget)
{
    // (function index of the target, params as JSON text)
    const std::pair<char, const char*> requests[] = {
        {0, R"({"rscId":0,"group":"G"})"},
        {1, "{}"},
        {2, R"({"name":"R","group":"G"})"},
        {3, R"({"rscIds":[0,1,0,1]})"},
        {4, R"({"rscIds":[0,1],"data":[1,2],"strings":["x"]})"},
        {5,
         R"({"type":"data","address":1,"spaceId":0,"rwMode":"r","conditions":{"c":1},)"
         R"("action":{"action":"eventStream_enable","esId":0}})"},
        {5,
         R"({"type":"opcode","opcodeInfo":{"pattern":1,"mask":1,"instructionSet":"A"},)"
         R"("interceptionParams":{"interception":true,"callback":1,"userData":2}})"},
        {6, R"({"bptId":0})"},
        {7, R"({"bptId":0})"},
        {8, R"({"type":"data"})"},
    };
    std::vector<std::string> seeds;
    for (const auto& [method, params] : requests) {
        TarvoU64JsonWriter words;
        textbridge::parseJson(params, words);
        std::string seed(1, method);
        seed.append(reinterpret_cast<const char*>(words.begin), words.size() * 8);
        seeds.push_back(seed);
    }
    PYX_REPLAY_FUZZ_TARGET("fuzz_tarvo_services", seeds, 3000);
}
