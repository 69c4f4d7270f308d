// Feeds mutated U64JSON through the fuzz target built in this tree, so the
// target runs under the sanitizers of the build on every test run.
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

using namespace tarvo::r0main;

namespace {

// Builds one well-formed document with the members instId, a, b (a nested object) and d (a byte
// array), for the caller to damage.
std::vector<uint64_t> sample(std::mt19937_64& rng)
{
    TarvoU64JsonWriter w;
    auto o = w.beginObject();
    o.member(U64JsonMemberName::make("instId"), uint64_t{rng() % 100});
    o.member(U64JsonMemberName::make("a"), "text with more than seven");
    // A member with a composite value is written by hand: the name, the value, then countMember().
    // The inner scope closes the nested object before the outer one counts it.
    w.putString("b");
    {
        auto inner = w.beginObject();
        inner.member(U64JsonMemberName::make("c"), true);
    }
    o.countMember();
    w.putString("d");
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Lengths 0 to 9 cover an empty array, a partly filled word, exactly one word and one byte
    // more.
    w.putByteArray(bytes, rng() % 10);
    o.countMember();
    // Ended explicitly, since the words are copied out while o is still in scope.
    o.end();
    return std::vector<uint64_t>(w.begin, w.end);
}

TEST(U64JsonFuzz, MutatedInputsRunCleanThroughTheTarget)
{
    const std::filesystem::path target = std::filesystem::path(PYX_TEST_BINARY_DIR) / "fuzz" / "fuzz_u64json";
    if (!std::filesystem::exists(target))
        GTEST_SKIP() << "fuzz targets not built";
    const std::filesystem::path dir = std::filesystem::path(PYX_TEST_BINARY_DIR) / "u64json_fuzz_inputs";
    // Inputs and the log of an earlier run are removed first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The fixed seed lets the same build produce the same inputs on each run, so a failure can be
    // repeated.
    std::mt19937_64 rng(7);
    const char* paths[] = {"", "a", "b.c", "b.x.y", "d", "..", "instId.z"};
    std::string args;
    for (int i = 0; i < 1500; ++i) {
        std::vector<uint64_t> words = sample(rng);
        // Flip words to the interesting first-word families and cut the end.
        const int flips = static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            const uint64_t families[] = {0xB000000000000000ull, 0xA000000000000000ull, 0xC900000000000000ull,
                                         0x9000000000000000ull, 0xE020000000000000ull, 0xCC00000000000000ull,
                                         0x8000000000000000ull, 0xCB00000000000000ull, 0};
            // The shift is 8 to 63, so the random part has at least its top eight bits clear and
            // the family's top byte survives the OR.
            words[rng() % words.size()] = families[rng() % 9] | (rng() >> (8 + rng() % 56));
        }
        words.resize(words.size() - rng() % 3);
        const std::string path = paths[rng() % 7];
        const auto file = dir / ("in" + std::to_string(i));
        std::ofstream out(file, std::ios::binary);
        // Layout of an input: one byte with the path's length, the path, then the words in host
        // byte order. "b.c" gives the byte 3, three characters and the document.
        out.put(static_cast<char>(path.size()));
        out << path;
        out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 8));
        out.close();
        args += " " + file.string();
    }
    const int status = std::system((target.string() + args + " > " + (dir / "log").string() + " 2>&1").c_str());
    std::ifstream log(dir / "log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The status is the shell's: a target killed by a signal normally shows as a non-zero exit
    // code, which the next check catches.
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}

} // namespace
