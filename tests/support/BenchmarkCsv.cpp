// Reading Google Benchmark CSV output into rows a test can compare.
#include "support/BenchmarkCsv.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace pyxtest {

namespace {

// Cells of one CSV line; a quoted cell may hold commas and doubled quotes.
std::vector<std::string> cellsOf(const std::string& line)
{
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else if (c != '\r') {
            cells.back() += c;
        }
    }
    return cells;
}

} // namespace

std::map<std::string, BenchmarkRow> readBenchmarkCsv(const std::string& output)
{
    std::map<std::string, BenchmarkRow> rows;
    std::vector<std::string> header;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells = cellsOf(line);
        if (header.empty()) {
            if (cells.size() > 1 && cells[0] == "name")
                header = std::move(cells);
            continue;
        }
        if (cells.size() != header.size())
            continue;
        BenchmarkRow& row = rows[cells[0]];
        for (size_t i = 1; i < cells.size(); ++i)
            row[header[i]] = cells[i];
    }
    return rows;
}

double benchmarkNumber(const std::map<std::string, BenchmarkRow>& rows, const std::string& name,
                       const std::string& column)
{
    const auto row = rows.find(name);
    if (row == rows.end())
        return 0;
    const auto cell = row->second.find(column);
    return cell == row->second.end() ? 0 : std::strtod(cell->second.c_str(), nullptr);
}

} // namespace pyxtest
