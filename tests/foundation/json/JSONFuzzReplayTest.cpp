// Runs the reader's fuzz target over generated inputs, so CI exercises it
// under the sanitizers of this build even without libFuzzer.
#include "support/FuzzReplay.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kSeeds = {
    R"({"a":[1,2.5,-3,"x\u00e9\n"],"b":{"c":null,"d":true,"e":false}})",
    "[0x1F, -0, 1e400, -1e-400, 18446744073709551616, 0.30000000000000004]",
    R"({"component" : "c", "version" : [11, 24, 13], "preconditions" : {}})",
    "{}x",
    "ntrue",
    "[1,]",
    "\"\\u0100\"",
    "0x",
    "00",
    "01",
    "[[[[[[[[]]]]]]]]",
    "\"\\u00",
    "-",
    "1.",
    "1e+",
    std::string(600, '['),
    std::string(300, '{') + "\"k\":",
    "\"a\tb\"",
    "\"\xC3\xA9\"",
};

TEST(JSONFuzzReplay, ReaderTargetRunsClean)
{
    // the seeds, then each mutated at random: flipped, inserted, deleted and cut bytes
    std::mt19937 rng(4242);
    std::vector<std::string> inputs = kSeeds;
    const std::string alphabet = "{}[]\",:0123456789-+.eExXabfnrtu\\ \t\n\x01\x7F\xFF";
    for (int round = 0; round < 400; ++round) {
        std::string s = kSeeds[rng() % kSeeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0 && !s.empty(); --edits) {
            const size_t at = rng() % s.size();
            switch (rng() % 4) {
            case 0:
                s[at] = alphabet[rng() % alphabet.size()];
                break;
            case 1:
                s.insert(at, 1, alphabet[rng() % alphabet.size()]);
                break;
            case 2:
                s.erase(at, 1);
                break;
            default:
                s.resize(at);
                break;
            }
        }
        inputs.push_back(s);
    }
    // the target's first byte picks the block size and the trailing-text mode
    for (std::string& in : inputs)
        in.insert(in.begin(), static_cast<char>(rng() & 0x8F));
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget("fuzz_json_reader", inputs);
    if (!r.ran)
        FAIL() << "fuzz target fuzz_json_reader is not built (ninja fuzz_targets)";
    EXPECT_EQ(r.status, 0) << r.log;
}

} // namespace
