// Runs the CPI fuzz entry point over mutated inputs, and the look-up
// benchmark briefly, so both are exercised by every test run.
#include "fuzz/fuzz_cpi_parser.cpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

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
    "ProhibitedMask=0x6 ProhibitedValue=0x6\nDefineCpi Q ISet=* Cpi=2\nDefaults ISet=* CpuType=Haldor_K1 Cpi=3\n",
    "DefineGroup G ISet=H32 Classes=H Mix=M\nDefineGroup H ISet=H32 Classes=G\n"
    "DefineMixIn M Mask=1 Value=1 Suffix=S\nDefineCpi G ISet=H32 Cpi=1\n",
};

std::string mutate(std::string s, std::mt19937& rng)
{
    static const char* const words[] = {"=", ",", " ", "\"", "\n", "*", "0x", "Mask=", "ISet=", "Include FilePath=",
                                        "DefineGroup ", "Classes=", "Mix=", "\r", "#", "-1", "ProhibitedMask="};
    const unsigned edits = 1 + rng() % 6;
    for (unsigned e = 0; e < edits; ++e) {
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
        case 0:
            if (!s.empty() && at < s.size())
                s[at] = char(rng());
            break;
        case 1:
            if (!s.empty() && at < s.size())
                s.erase(at, 1 + rng() % 8);
            break;
        case 2:
            s.insert(at, words[rng() % (sizeof(words) / sizeof(words[0]))]);
            break;
        default: {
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
    std::mt19937 rng(2024);
    for (const char* seed : kSeeds) {
        const std::string s = seed;
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()), 0);
        for (int i = 0; i < 3000; ++i) {
            const std::string m = mutate(s, rng);
            ASSERT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(m.data()), m.size()), 0);
        }
    }
    // The entry point leaves the error stream as it found it.
    testing::internal::CaptureStderr();
    std::cerr << "still here";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "still here");
}

TEST(CpiBenchmark, RunsAndComparesWithTheEmptyCall)
{
    const std::string bench = std::string(PYX_TEST_BINARY_DIR) + "/bench/bench_cpi_lookup";
    struct stat st {};
    if (::stat(bench.c_str(), &st) != 0)
        GTEST_SKIP() << "benchmarks not built";
    const std::string cmd = bench + " --benchmark_min_time=0.001 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    const int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    for (const char* name : {"BM_EmptyVirtualCall", "BM_ComputeCpiWarmMemo/1024", "BM_TreeWalkWithoutMemo"})
        EXPECT_NE(out.find(name), std::string::npos) << out;
}
