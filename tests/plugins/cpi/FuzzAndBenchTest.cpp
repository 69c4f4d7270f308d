// Runs the CPI fuzz entry point over mutated inputs, and the look-up
// benchmark briefly, so both are exercised by every test run.
#include "fuzz/fuzz_cpi_parser.cpp"

#include "support/BenchmarkCsv.h"
#include "support/FuzzReplay.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace {

// Each seed is a run of adjacent string literals ended by a comma, so a lost comma would silently
// join two seeds into one. The second seed repeats prohibited pairs on one line and uses * as
// instruction set. In the third, groups G and H name each other, and G uses mix-in M before its
// definition.
const char* const kSeeds[] = {
    "#Example CPI file\n"
    "DefineCpuType ExampleCore ISets=H32, Quib\n"
    "MapCpu top.cluster0.cpu0 ToCpuType=ExampleCore\n"
    "Defaults ISet=H32 Cpi=1.0\n"
    "Defaults ISet=Quib Cpi=1.2 CpuType=ExampleCore\n"
    "DefineClass Load Mask=0xF0 Value=0x10 ISet=H32\n"
    "DefineClass Store Mask=0xF0 Value=0x20 ISet=H32 ProhibitedMask=0xF ProhibitedValue=0x5\n"
    "DefineMixIn Wide Mask=0x100 Value=0x100 Suffix=W\n"
    "DefineGroup Memory ISet=H32 Classes=Load, Store Mix=Wide\n"
    "DefineCpi Memory ISet=H32 Cpi=3\n"
    "DefineCpi Memory_W ISet=H32 Cpi=4 CpuType=ExampleCore\n",
    "DefineClass Q Mask=0xF8000000 Value=0xF0000000 ISet=Quib ProhibitedMask=0x3 ProhibitedValue=0x1 "
    "ProhibitedMask=0x6 ProhibitedValue=0x6\nDefineCpi Q ISet=* Cpi=2\nDefaults ISet=* CpuType=Alder_1 Cpi=3\n",
    "DefineGroup G ISet=H32 Classes=H Mix=M\nDefineGroup H ISet=H32 Classes=G\n"
    "DefineMixIn M Mask=1 Value=1 Suffix=S\nDefineCpi G ISet=H32 Cpi=1\n",
};

// Works on its own copy of the seed and draws every choice from rng, so the result depends only on
// the text and the generator's state.
std::string mutate(std::string s, std::mt19937& rng)
{
    // Inserted whole, because random single bytes would rarely spell a keyword or a separator in a
    // useful place.
    static const char* const words[] = {"=",
                                        ",",
                                        " ",
                                        "\"",
                                        "\n",
                                        "*",
                                        "0x",
                                        "Mask=",
                                        "ISet=",
                                        "Include FilePath=",
                                        "DefineGroup ",
                                        "Classes=",
                                        "Mix=",
                                        "\r",
                                        "#",
                                        "-1",
                                        "ProhibitedMask="};
    const unsigned edits = 1 + rng() % 6;
    for (unsigned e = 0; e < edits; ++e) {
        // A position equal to the size is a valid place to insert but holds no character to
        // overwrite, hence the tests in the first two cases.
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
        case 0:
            if (!s.empty() && at < s.size())
                s[at] = char(rng());
            break;
        case 1:
            // Asks for one to eight characters; erase stops at the end of the string if fewer
            // remain.
            if (!s.empty() && at < s.size())
                s.erase(at, 1 + rng() % 8);
            break;
        case 2:
            s.insert(at, words[rng() % (sizeof(words) / sizeof(words[0]))]);
            break;
        default: {
            // The empty test avoids a modulo by zero. Up to 39 characters are copied, fewer near
            // the end, so this edit may insert nothing.
            const size_t from = s.empty() ? 0 : rng() % s.size();
            s.insert(at, s.substr(from, rng() % 40));
            break;
        }
        }
    }
    return s;
}

} // namespace

TEST(CpiFuzzTarget, MutatedInputsRunClean)
{
    // The fixed seed gives the same sequence on every run. One generator serves all seeds, so a
    // change to mutate or to an earlier seed alters the inputs that follow.
    std::mt19937 rng(2024);
    std::vector<std::string> inputs;
    for (const char* seed : kSeeds) {
        const std::string s = seed;
        inputs.push_back(s);
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0);
        for (int i = 0; i < 3000; ++i) {
            // Starts from the seed each time, not from the previous mutant, so a mutant is at most
            // six edits away from its seed.
            const std::string m = mutate(s, rng);
            // With the seeds themselves this keeps 3 * (1 + 80) = 243 inputs.
            if (i < 80)
                inputs.push_back(m);
            ASSERT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(m.data()), m.size()), 0);
        }
    }
    pyxtest::keepFuzzSeeds("fuzz_cpi_parser", inputs);
    // The entry point leaves the error stream as it found it.
    testing::internal::CaptureStderr();
    // Text would be missing here if the entry point had left std::cerr redirected or in a failed
    // state.
    std::cerr << "still here";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here");
}

// The benchmark checks that memo and walk agree before it times them; the
// times mean something only in an optimised build.
TEST(CpiBenchmark, RunsAndReportsTimesBesideTheEmptyCall)
{
    const std::filesystem::path bench = std::filesystem::path(PYX_TEST_BINARY_DIR) / "bench" / "bench_cpi_lookup";
    // A missing benchmark program fails the test instead of skipping it, and FAIL returns at once.
    if (!std::filesystem::exists(bench))
        FAIL() << bench << " is not built (ninja bench_cpi_lookup)";
    // The error stream is dropped so that the output handed to the CSV reader holds only what the
    // benchmark prints on standard output.
    const pyxtest::CommandResult r = pyxtest::runCommand(
        pyxtest::shellQuote(bench.string()) + " --benchmark_min_time=0.01 --benchmark_format=csv 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = pyxtest::readBenchmarkCsv(r.output);
    // Uses EXPECT because the fatal ASSERT macros need a function that returns void. The end test
    // comes first so that a missing row is not dereferenced.
    auto ns = [&](const char* name) {
        const auto row = rows.find(name);
        EXPECT_TRUE(row != rows.end() && row->second.at("time_unit") == "ns") << name << "\n" << r.output;
        return pyxtest::benchmarkNumber(rows, name, "cpu_time");
    };
    const double empty = ns("BM_EmptyVirtualCall");
    const double warm = ns("BM_ComputeCpiWarmMemo/1024");
    const double walk = ns("BM_TreeWalkWithoutMemo");
    // Only positive times are required; the three are not compared with each other, so a slow or
    // busy machine does not fail the test.
    ASSERT_GT(empty, 0) << r.output;
    ASSERT_GT(warm, 0) << r.output;
    ASSERT_GT(walk, 0) << r.output;
    std::printf("per look-up: empty virtual call %.2f ns, warm memo %.2f ns, tree walk %.2f ns\n", empty, warm, walk);
}
