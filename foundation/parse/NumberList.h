// Lists of unsigned numbers and ranges as users type them ("1-10, 15, 22-23"),
// index sets built from them, and the compact printer that writes a set back
// highest first ("23-22, 15, 10-1").
#pragma once

#include "foundation/parse/TokenScanner.h"
#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vq::parse {

struct RangeItem {
    uint64_t first = 0;
    bool isRange = false;
    uint64_t last = 0; // 0 unless isRange
};

// State of the incremental bit-vector printer. The caller sets os, index to
// the number of bits, runStart to noRun and separator to "", then feeds the
// bits from the highest index down to 0. Indexes must stay below noRun.
struct NumberListPrinter {
    static constexpr uint32_t noRun = 0x80000000u;
    std::ostream* os = nullptr;
    uint32_t index = 0; // bits not yet visited
    uint32_t runStart = noRun; // where the open run of set bits began
    const char* separator = ""; // "" until the first item, then ", "
};

// The parsers read s[begin, end) (end == npos: to the end of s) and return end
// when the whole range was read, else the position where reading stopped.
// Numbers read before a stop stay in out; nothing is written or thrown.

// Plain numbers separated by ",".
PYX_EXPORT size_t parseNumberList(const std::string& s, std::vector<uint64_t>& out, size_t begin, size_t end);
// Numbers and low "-" high ranges separated by ","; a number n gives (n, n).
PYX_EXPORT size_t parseRanges(const std::string& s, std::vector<std::pair<uint64_t, uint64_t>>& out, size_t begin,
                              size_t end);
// parseRanges with a chosen range separator.
PYX_EXPORT size_t parseRangeItems(const std::string& s, char separator, std::vector<RangeItem>& out, size_t begin,
                                  size_t end);
// Sets the bits of the listed ranges in out. Errors go to err with the text
// echoed; then the result is false and out is empty. Above maximum a range is
// refused (rejectAboveMaximum) or cut to maximum.
PYX_EXPORT bool parseNumberSet(std::vector<bool>& out, std::ostream& err, const std::string& what, const std::string& s,
                               uint32_t maximum, bool rejectAboveMaximum, size_t begin, size_t end);

// Writes the set bits of mask, highest first: "63, 7-4, 0".
PYX_EXPORT std::ostream& printBitRanges(std::ostream& os, uint64_t mask);
// One step of printing a bit vector (see NumberListPrinter).
PYX_EXPORT void printNumberList(NumberListPrinter& state, bool bit);

} // namespace vq::parse
