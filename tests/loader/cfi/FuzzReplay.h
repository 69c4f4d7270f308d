// Replays seeds and deterministic mutations of them through a fuzz target
// built in this tree (with the same sanitizers); a finding fails the test.
#pragma once

#include "../dwarf/DwarfTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fuzz_replay {

inline std::vector<std::string> Mutations(const std::vector<std::string>& seeds, unsigned count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        const unsigned edits = 1 + rng() % 6;
        for (unsigned e = 0; e < edits && !s.empty(); ++e) {
            const size_t pos = rng() % s.size();
            switch (rng() % 5) {
            case 0: s[pos] = static_cast<char>(rng()); break;                 // any byte
            case 1: s[pos] = static_cast<char>(s[pos] ^ (1u << (rng() % 8))); break; // one bit
            case 2: s.resize(pos); break;                                       // cut
            case 3: s.insert(pos, std::string(1 + rng() % 8, static_cast<char>(rng() % 2 ? 0xff : 0))); break;
            default: s.insert(pos, s.substr(rng() % s.size(), 1 + rng() % 24)); break; // repeat a slice
            }
        }
        out.push_back(s);
    }
    return out;
}

// Runs target over the seeds and count mutations of them.
inline void Replay(const std::string& name, const std::vector<std::string>& seeds, unsigned count = 300)
{
    const std::string target = std::string(PYX_TEST_BINARY_DIR) + "/fuzz/" + name;
    if (!std::filesystem::exists(target))
        GTEST_SKIP() << "the fuzz targets are not built";
    const std::string dir = dwarf_test::ScratchDir("replay_" + name);
    std::vector<std::string> inputs = seeds;
    for (const std::string& m : Mutations(seeds, count, 24))
        inputs.push_back(m);
    std::string files;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string file = dir + "/in" + std::to_string(i);
        dwarf_test::WriteFile(file, inputs[i]);
        files += " '" + file + "'";
    }
    int status = 0;
    const std::string out = dwarf_test::Shell("'" + target + "'" + files + " 2>&1 >/dev/null", &status);
    EXPECT_EQ(status, 0) << out.substr(0, 4000);
    EXPECT_EQ(out.find("ERROR: "), std::string::npos) << out.substr(0, 4000);
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out.substr(0, 4000);
}

} // namespace fuzz_replay
