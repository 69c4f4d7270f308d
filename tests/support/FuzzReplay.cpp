// Replays a fuzz target of this build over seeds and deterministic mutations of them.
#include "support/FuzzReplay.h"

#include "support/RunCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <unistd.h>

namespace pyxtest {

// Turns seed inputs into a repeatable run of a fuzz program. mutateInputs derives variants, and
// runFuzzTarget writes the inputs to a scratch directory, keeps the first of them through
// keepFuzzSeeds and runs the binary over them in batches. fuzzTargetPath decides first whether
// there is a program to run: its empty result becomes ran = false before anything is written to
// disk.
std::string fuzzTargetPath(const std::string& name)
{
    const std::string path = std::string(PYX_TEST_BINARY_DIR) + "/fuzz/" + name;
    return std::filesystem::exists(path) ? path : std::string();
}

std::vector<std::string> mutateInputs(const std::vector<std::string>& seeds, unsigned count, unsigned seed)
{
    // Seeded by the caller, so the same arguments give the same mutations again in the same build.
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    if (seeds.empty())
        return out;
    for (unsigned i = 0; i < count; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        const unsigned edits = 1 + rng() % 6;
        // Emptiness is tested before each edit: a cut at position 0 empties the string, and the
        // modulo operations below would then divide by zero.
        for (unsigned e = 0; e < edits && !s.empty(); ++e) {
            // headers sit near the start and the end: aim there more often
            const unsigned where = rng() % 4;
            // A quarter of the edits aim at the first 128 bytes and a quarter at the last 512,
            // which for 1000 bytes means positions 488 to 999.
            const size_t pos = where == 0 ? rng() % std::min<size_t>(s.size(), 128)
                : where == 1              ? s.size() - 1 - rng() % std::min<size_t>(s.size(), 512)
                                          : rng() % s.size();
            switch (rng() % 6) {
            case 0:
                s[pos] = static_cast<char>(rng());
                break;
            case 1:
                s[pos] = static_cast<char>(s[pos] ^ (1u << (rng() % 8)));
                break;
            case 2:
                s.resize(pos);
                break;
            case 3:
                s.insert(pos, std::string(1 + rng() % 8, static_cast<char>(rng() % 2 ? 0xff : 0)));
                break;
            case 4:
                s.insert(pos, s.substr(rng() % s.size(), 1 + rng() % 24));
                break;
            default:
                for (size_t k = pos; k < pos + 4 && k < s.size(); ++k)
                    s[k] = '\xff';
                break;
            }
        }
        out.push_back(s);
    }
    return out;
}

namespace {
constexpr size_t kSeedsKept = 256;
}

void keepFuzzSeeds(const std::string& name, const std::vector<std::string>& inputs)
{
    const std::string seeds = std::string(PYX_TEST_BINARY_DIR) + "/fuzz/seeds/" + name;
    std::filesystem::create_directories(seeds);
    // Inputs past the limit are dropped, so callers put the ones worth keeping first.
    for (size_t i = 0; i < inputs.size() && i < kSeedsKept; ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "/%016zx", std::hash<std::string>()(inputs[i]));
        std::ofstream(seeds + file, std::ios::binary) << inputs[i];
    }
}

ReplayResult runFuzzTarget(const std::string& name, const std::vector<std::string>& inputs)
{
    const std::string target = fuzzTargetPath(name);
    if (target.empty())
        return {false, 0, {}};
    const std::string dir = std::string(PYX_TEST_BINARY_DIR) + "/fuzz_replay/" + name + "-" + std::to_string(getpid());
    // Process ids get reused, so leftovers of an earlier run are cleared first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < inputs.size(); ++i)
        std::ofstream(dir + "/in" + std::to_string(i), std::ios::binary) << inputs[i];
    // The seeds come first.
    keepFuzzSeeds(name, inputs);
    // Short relative names, in batches: one shell argument has a length limit.
    ReplayResult result{true, 0, {}};
    // 2500 inputs make three runs, the last with in2000 to in2499. A non-zero status ends the
    // loop, so result.status keeps the failing one.
    for (size_t first = 0; first < inputs.size() && result.status == 0; first += 1000) {
        std::string args;
        for (size_t i = first; i < inputs.size() && i < first + 1000; ++i)
            args += " in" + std::to_string(i);
        const CommandResult r =
            runCommand("cd " + shellQuote(dir) + " && " + shellQuote(target) + args + " 2>&1 >/dev/null");
        result.status = r.status;
        result.log += r.output;
    }
    std::filesystem::remove_all(dir);
    return result;
}

} // namespace pyxtest
