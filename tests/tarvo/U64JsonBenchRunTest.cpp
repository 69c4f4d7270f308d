// Runs the U64JSON benchmark briefly: it checks its decoded values before
// timing, and its memcpy reference runs in the same process. The bandwidth
// ratios are printed; they are meaningful only in an optimised build.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

// Runs the benchmark program as a child process, collects the bandwidth of each row of its CSV
// output by name, and requires a positive rate for the four benchmarks it compares. No ratio is
// checked against a limit.
TEST(U64JsonBench, RunsAndComparesWithMemcpy)
{
    const std::filesystem::path bench = std::filesystem::path(PYX_TEST_BINARY_DIR) / "bench" / "bench_u64json";
    if (!std::filesystem::exists(bench))
        FAIL() << bench << " is not built (ninja bench_u64json)";
    const std::string cmd = bench.string() + " --benchmark_min_time=0.05 --benchmark_format=csv 2>/dev/null";
    const pyxtest::CommandResult r = pyxtest::runCommand(cmd);
    const std::string& output = r.output;
    ASSERT_EQ(r.status, 0) << output;
    // name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
    std::map<std::string, double> bandwidth;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 is a prefix test, which skips the CSV header and other lines.
        // Names are quoted in the output, so the quotes are part of the map's keys.
        if (line.rfind("\"BM_", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::stringstream cellStream(line);
        std::string cell;
        while (std::getline(cellStream, cell, ','))
            cells.push_back(cell);
        // Cell 5 is bytes_per_second, so a row needs at least six cells.
        ASSERT_GE(cells.size(), 6u) << line;
        bandwidth[cells[0]] = std::stod(cells[5]);
    }
    // operator[] gives 0 for a name that is absent, so the checks below also catch a benchmark
    // that did not run, and the first one keeps the divisions valid. With memcpy at 20e9 and
    // encode at 5e9, 25.0% is printed.
    const double memcpyRate = bandwidth["\"BM_MemcpyOfTheSameWords\""];
    ASSERT_GT(memcpyRate, 0) << output;
    ASSERT_GT(bandwidth["\"BM_U64JsonEncode\""], 0) << output;
    ASSERT_GT(bandwidth["\"BM_U64JsonDecode\""], 0) << output;
    ASSERT_GT(bandwidth["\"BM_U64JsonDecodeInOrder\""], 0) << output;
    std::printf("of memcpy's bandwidth: encode %.1f%%, decode by lookup %.1f%%, decode in order %.1f%%\n",
                100 * bandwidth["\"BM_U64JsonEncode\""] / memcpyRate,
                100 * bandwidth["\"BM_U64JsonDecode\""] / memcpyRate,
                100 * bandwidth["\"BM_U64JsonDecodeInOrder\""] / memcpyRate);
}

} // namespace
