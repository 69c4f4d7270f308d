// Replays a fuzz target of this build over seeds and binary mutations of
// them; the target must exit cleanly (the sanitizers make any finding fatal).
#pragma once

#include "loader/core/LoaderTestSupport.h"

#include <random>
#include <sys/stat.h>

namespace elftest {

inline std::vector<std::string> mutateBinary(const std::vector<std::string>& seeds, unsigned count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        unsigned edits = 1 + rng() % 6;
        for (unsigned e = 0; e < edits && !s.empty(); ++e) {
            // Headers sit near the start and the end: aim there more often.
            size_t pos = rng() % 3 == 0 ? rng() % std::min<size_t>(s.size(), 128)
                                        : rng() % 3 == 0 ? s.size() - 1 - rng() % std::min<size_t>(s.size(), 512)
                                                         : rng() % s.size();
            switch (rng() % 5) {
            case 0:
                s[pos] = static_cast<char>(rng());
                break;
            case 1:
                for (size_t k = pos; k < pos + 4 && k < s.size(); ++k)
                    s[k] = '\xff';
                break;
            case 2:
                for (size_t k = pos; k < pos + 8 && k < s.size(); ++k)
                    s[k] = '\0';
                break;
            case 3:
                s.resize(pos);
                break;
            default:
                s[pos] = static_cast<char>(s[pos] ^ (1 << (rng() % 8)));
                break;
            }
        }
        out.push_back(s);
    }
    return out;
}

inline void replayFuzzTarget(const std::string& name, const std::vector<std::string>& seeds, unsigned mutations)
{
    using namespace loadertest;
    const std::string binary = std::string(PYX_TEST_BINARY_DIR) + "/fuzz/" + name;
    struct stat st {};
    if (::stat(binary.c_str(), &st) != 0)
        GTEST_SKIP() << "fuzz targets not built (" << binary << ")";
    ScratchDir dir;
    std::vector<std::string> inputs = seeds;
    for (const std::string& m : mutateBinary(seeds, mutations, 7))
        inputs.push_back(m);
    std::string args;
    for (size_t i = 0; i < inputs.size(); ++i)
        args += " '" + dir.write(name + "_" + std::to_string(i), inputs[i]) + "'";
    EXPECT_EQ(shell("'" + binary + "'" + args + " >/dev/null 2>" + dir.file("stderr.txt")), 0)
        << readFile(dir.file("stderr.txt"));
}

} // namespace elftest
