// Runs the U64JSON benchmark briefly: it checks its decoded values before
// timing, and its memcpy reference runs in the same process. The bandwidth
// ratios are printed; they are meaningful only in an optimised build.
#include "support/BenchmarkCsv.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

TEST(U64JsonBench, RunsAndReportsItsShareOfMemcpy)
{
    const std::filesystem::path bench = std::filesystem::path(PYX_TEST_BINARY_DIR) / "bench" / "bench_u64json";
    if (!std::filesystem::exists(bench))
        FAIL() << bench << " is not built (ninja bench_u64json)";
    const pyxtest::CommandResult r = pyxtest::runCommand(
        pyxtest::shellQuote(bench.string()) + " --benchmark_min_time=0.05 --benchmark_format=csv 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto rows = pyxtest::readBenchmarkCsv(r.output);
    auto rate = [&](const char* name) { return pyxtest::benchmarkNumber(rows, name, "bytes_per_second"); };
    const double memcpyRate = rate("BM_MemcpyOfTheSameWords");
    ASSERT_GT(memcpyRate, 0) << r.output;
    ASSERT_GT(rate("BM_U64JsonEncode"), 0) << r.output;
    ASSERT_GT(rate("BM_U64JsonDecode"), 0) << r.output;
    ASSERT_GT(rate("BM_U64JsonDecodeInOrder"), 0) << r.output;
    std::printf("of memcpy's bandwidth: encode %.1f%%, decode by lookup %.1f%%, decode in order %.1f%%\n",
                100 * rate("BM_U64JsonEncode") / memcpyRate, 100 * rate("BM_U64JsonDecode") / memcpyRate,
                100 * rate("BM_U64JsonDecodeInOrder") / memcpyRate);
}

} // namespace
