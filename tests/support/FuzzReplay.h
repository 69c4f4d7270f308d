// Runs a fuzz target of this build (so under the build's sanitizers) over
// seeds and deterministic mutations of them; any finding fails the test.
#pragma once

#include <string>
#include <vector>

namespace pyxtest {

// The target's path, or empty when this build has no fuzz targets.
std::string fuzzTargetPath(const std::string& name);

// Byte, bit, cut, insert and repeat edits; hot lists positions (from the
// start, and from the end when negative) that are edited more often.
std::vector<std::string> mutateInputs(const std::vector<std::string>& seeds, unsigned count, unsigned seed);

struct ReplayResult {
    bool ran; // false when the target is not built
    int status; // the target's exit status
    std::string log; // what it wrote to standard error
};

// Keeps the first inputs as the target's seed corpus for the fuzz runs
// (<test build>/fuzz/seeds/<name>/), named by content so reruns add nothing.
// For suites that run a target with a runner of their own.
void keepFuzzSeeds(const std::string& name, const std::vector<std::string>& inputs);

// Writes the inputs to a fresh directory and runs the target once over all of
// them; the first inputs are kept as seeds (keepFuzzSeeds).
ReplayResult runFuzzTarget(const std::string& name, const std::vector<std::string>& inputs);

} // namespace pyxtest

// Seeds plus count mutations through the target; skips when it is not built.
#define PYX_REPLAY_FUZZ_TARGET(name, seeds, count)                                                                     \
    do {                                                                                                               \
        std::vector<std::string> replayInputs_ = (seeds);                                                              \
        for (const std::string& m_ : pyxtest::mutateInputs((seeds), (count), 24))                                      \
            replayInputs_.push_back(m_);                                                                               \
        const pyxtest::ReplayResult r_ = pyxtest::runFuzzTarget((name), replayInputs_);                                \
        if (!r_.ran)                                                                                                   \
            FAIL() << "fuzz target " << (name) << " is not built (ninja fuzz_targets)";                                \
        EXPECT_EQ(r_.status, 0) << r_.log.substr(0, 4000);                                                             \
        EXPECT_EQ(r_.log.find("ERROR: "), std::string::npos) << r_.log.substr(0, 4000);                                \
        EXPECT_EQ(r_.log.find("runtime error"), std::string::npos) << r_.log.substr(0, 4000);                          \
    } while (0)
