// Bit specifications: assignments between bit ranges of named fields written
// on one line ("ctrl[7:4] = status[3:0], a[3] = b"). Expressions stay text
// (with their value when they are plain numbers) for the caller to resolve.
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

// One expression, kept as its position in the input.
struct Expr {
    bool present = false;
    size_t start = 0;
    size_t length = 0;
    uint64_t value = 0; // meaningful only when isNumber
    bool isNumber = false;
};

// field, field[msb] or field[msb:lsb].
struct FieldRef {
    Expr field;
    Expr msb;
    Expr lsb;
};

struct BitSpec {
    FieldRef lhs;
    FieldRef rhs;
};

// Raw result of scanning one field reference.
struct FieldSpec {
    bool complete = false; // a bit range was closed by its "]"
    bool openBracket = false; // a "[" without its "]"
    bool hasField = false;
    bool hasMsb = false;
    bool hasLsb = false;
    size_t fieldStart = 0, fieldLength = 0;
    size_t msbStart = 0, msbLength = 0;
    size_t lsbStart = 0, lsbLength = 0;
    bool msbIsNumber = false, lsbIsNumber = false;
    uint64_t msbValue = 0, lsbValue = 0;
    size_t rest = 0; // first non-blank byte after the reference, or the end argument
};

// All take the whole input and the range [begin, end); end == npos means the
// end of s. Errors are written to err once, with the input echoed and a caret,
// and give (false, caret position), or (false, end) for a caret at the end.

// The scan of one field reference, without messages.
PYX_EXPORT FieldSpec scanFieldSpec(const std::string& s, size_t begin, size_t end);
// A present expression over s[start, start + length) with its number test.
PYX_EXPORT Expr makeExpr(const std::string& s, size_t start, size_t length);
PYX_EXPORT std::pair<bool, size_t> parseFieldRef(std::ostream& err, const std::string& s, FieldRef& ref, size_t begin,
                                                 size_t end);
PYX_EXPORT std::pair<bool, size_t> parseBitSpec(std::ostream& err, const std::string& s, BitSpec& spec, size_t begin,
                                                size_t end);
// Appends each specification read; earlier ones stay in out after an error.
// Stops with (true, position) at the first byte that is not a ",".
PYX_EXPORT std::pair<bool, size_t> parseBitSpecList(std::ostream& err, const std::string& s, std::vector<BitSpec>& out,
                                                    size_t begin, size_t end);

PYX_EXPORT void printExpr(std::ostream& os, const Expr& expr, const std::string& s);
PYX_EXPORT void printFieldRef(std::ostream& os, const FieldRef& ref, const std::string& s);
PYX_EXPORT void printBitSpec(std::ostream& os, const BitSpec& spec, const std::string& s);
PYX_EXPORT void printBitSpecList(std::ostream& os, const std::vector<BitSpec>& specs, const std::string& s);
// Debug print of a scan result.
PYX_EXPORT void printFieldSpec(std::ostream& os, const FieldSpec& spec, const std::string& s);

} // namespace vq::parse
