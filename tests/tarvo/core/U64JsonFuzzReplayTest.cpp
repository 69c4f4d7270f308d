// Feeds mutated U64JSON through the fuzz target built in this tree, so the
// target runs under the sanitizers of the build on every test run.
#include "tarvo/core/TarvoU64JsonWriter.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

using namespace tarvo::r0main;

namespace {

// Returns a copy of the words of one valid object. The shape stays fixed while the value of
// "instId" and the length of "d" vary, so the mutations start from data that parses.
std::vector<uint64_t> sample(std::mt19937_64& rng)
{
    TarvoU64JsonWriter w;
    auto o = w.beginObject();
    o.member(U64JsonMemberName::make("instId"), uint64_t{rng() % 100});
    o.member(U64JsonMemberName::make("a"), "text with more than seven");
    w.putString("b");
    {
        // The block closes the inner object before o counts the member, so the nested words are
        // complete by then.
        auto inner = w.beginObject();
        inner.member(U64JsonMemberName::make("c"), true);
    }
    o.countMember();
    w.putString("d");
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    w.putByteArray(bytes, rng() % 10);
    o.countMember();
    // Closes the object by hand: the returned vector is built before the destructor of o runs, so
    // it would otherwise copy an unfinished object.
    o.end();
    return std::vector<uint64_t>(w.begin, w.end);
}

TEST(U64JsonFuzz, MutatedInputsRunCleanThroughTheTarget)
{
    std::mt19937_64 rng(7);
    const char* paths[] = {"", "a", "b.c", "b.x.y", "d", "..", "instId.z"};
    std::vector<std::string> inputs;
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint64_t> words = sample(rng);
        // Flip words to the interesting first-word families and cut the end.
        const int flips = static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            const uint64_t families[] = {0xB000000000000000ull, 0xA000000000000000ull, 0xC900000000000000ull,
                                         0x9000000000000000ull, 0xE020000000000000ull, 0xCC00000000000000ull,
                                         0x8000000000000000ull, 0xCB00000000000000ull, 0};
            // The shift is 8 to 63, so the noise stays below 2^56 and the top byte of the family
            // survives: 0xB0 stays 0xB0 while the length bits turn random.
            words[rng() % words.size()] = families[rng() % 9] | (rng() >> (8 + rng() % 56));
        }
        words.resize(words.size() - rng() % 3);
        const std::string path = paths[rng() % 7];
        // Layout of an input: one byte of path length, the path, then the words in host byte
        // order. "b.c" gives 3, 'b', '.', 'c' and the words.
        std::string input(1, static_cast<char>(path.size()));
        input += path;
        input.append(reinterpret_cast<const char*>(words.data()), words.size() * 8);
        inputs.push_back(input);
    }
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget("fuzz_u64json", inputs);
    if (!r.ran)
        FAIL() << "fuzz target fuzz_u64json is not built (ninja fuzz_targets)";
    EXPECT_EQ(r.status, 0) << r.log;
}

} // namespace
