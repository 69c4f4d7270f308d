// Reads what a Google Benchmark program prints with --benchmark_format=csv.
#pragma once

#include <map>
#include <string>

namespace pyxtest {

// Column name (from the header line) to cell text, for one benchmark.
using BenchmarkRow = std::map<std::string, std::string>;

// The rows by benchmark name (without the quotes); lines before the header
// and rows of another width are left out.
std::map<std::string, BenchmarkRow> readBenchmarkCsv(const std::string& output);

// The column as a number, 0 when the benchmark or the column is missing.
double benchmarkNumber(const std::map<std::string, BenchmarkRow>& rows, const std::string& name,
                       const std::string& column);

} // namespace pyxtest
