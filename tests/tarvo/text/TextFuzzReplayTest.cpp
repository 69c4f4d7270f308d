// Feeds mutated JSON texts and words through the fuzz targets built in this
// tree, so they run under the build's sanitizers on every test run.
#include "TextTestSupport.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace {

const char* const kSeeds[] = {
    "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"m\",\"params\":{\"instId\":3,\"a\":[1,2,3]}}",
    "{\"jsonrpc\":\"2.0\",\"id\":{\"__TarvoU64H\":1,\"__Tarvo64L\":2},\"error\":{\"code\":-5,\"message\":\"x\","
    "\"data\":{}}}",
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"__u8a\":[14627691589699371011,6513249]}}",
    "{description:'x',args:{ a:{type:'NumberU64', optional:true},},}",
    "[1.5e300,-0,0x1p4,010,\"\\ud83d\\ude00\\u00e9\",null,true,false,[[]],{}]",
    "{\"__TarvoS64H\":4294967295,\"__Tarvo64L\":4294967295}",
};

// Runs the target over the inputs; a finding fails the test.
void replay(const std::string& name, const std::vector<std::string>& inputs)
{
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget(name, inputs);
    if (!r.ran)
        FAIL() << "fuzz target " << name << " is not built (ninja fuzz_targets)";
    EXPECT_EQ(r.status, 0) << r.log;
}

std::string mutate(std::string s, std::mt19937_64& rng)
{
    static const char kBytes[] = "{}[],:\"'\\u0x-+.eE \t\n";
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t at = rng() % s.size();
        switch (rng() % 4) {
        case 0:
            s[at] = kBytes[rng() % (sizeof kBytes - 1)];
            break;
        case 1:
            s.erase(at, 1 + rng() % 8);
            break;
        case 2:
            s.insert(at, s.substr(rng() % s.size(), rng() % 16));
            break;
        default:
            s[at] = static_cast<char>(rng());
            break;
        }
    }
    return s;
}

TEST(TextFuzz, MutatedTextsRunCleanThroughTheTargets)
{
    std::mt19937_64 rng(5);
    std::vector<std::string> texts;
    std::vector<std::string> words;
    for (int i = 0; i < 1500; ++i) {
        const std::string text = mutate(kSeeds[rng() % std::size(kSeeds)], rng);
        texts.push_back(text);
        // Words of what still parses, with some words flipped or cut off.
        tarvo::r0main::TarvoU64JsonWriter w;
        try {
            tarvo_json_parse(text, w);
        } catch (const tarvo::r0main::TarvoErrorException&) {
        }
        std::vector<uint64_t> v(w.begin, w.end);
        if (!v.empty()) {
            const uint64_t families[] = {0xB000000000000000ull, 0xA000000000000000ull, 0xE020000000000000ull,
                                         0xE220000000000000ull, 0xCC00000000000000ull, 0x8000000000000000ull,
                                         0xCB00000000000000ull, 0x9000000000000000ull, 0xA300000000000000ull};
            for (unsigned f = rng() % 3; f > 0; --f)
                v[rng() % v.size()] = families[rng() % std::size(families)] | (rng() >> (8 + rng() % 56));
            v.resize(v.size() - rng() % std::min<size_t>(v.size(), 3));
        }
        words.emplace_back(reinterpret_cast<const char*>(v.data()), v.size() * 8);
    }
    replay("fuzz_tarvo_json", texts);
    replay("fuzz_tarvo_json_render", words);
}

} // namespace
