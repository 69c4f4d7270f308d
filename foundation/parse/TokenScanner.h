// Lexical layer of the small one-line parsers: blank-delimited tokens,
// unsigned numbers in C notation and name=value pairs. Positions only, no
// copies, no state, nothing thrown for bad input.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

namespace vq::parse {

constexpr size_t npos = std::string::npos;

struct TokenSpan {
    size_t start = 0; // first byte of the token
    size_t length = 0; // 0 when the range holds no token
    size_t next = 0; // first byte of the following token, or the end argument
    bool blankFollows = false; // the token was ended by a blank
};

struct NumberScan {
    TokenSpan span;
    uint64_t value = 0; // meaningful only when ok
    bool ok = false;
    bool overflow = false;
};

struct NameValue {
    char stop = 0; // delimiter byte that ended the pair, 0 when none
    bool hasName = false;
    bool hasValue = false;
    size_t nameStart = 0;
    size_t nameLength = 0;
    size_t valueStart = 0;
    size_t valueLength = 0;
    size_t rest = 0; // first byte not consumed, the end argument, or npos
};

// Result of converting the leading unsigned number of s[begin, end).
struct NumberPrefix {
    size_t length = 0; // bytes converted; 0 when no digit was read
    uint64_t value = 0;
    bool overflow = false;
};

// Reads an unsigned number as strtoull with base 0 reads it (a sign, then
// "0x" hex, leading-"0" octal or decimal; "-1" is all ones) from the start of
// s[begin, end). The whole digit run is read, however long.
NumberPrefix convertNumberPrefix(const std::string& s, size_t begin, size_t end);

// Next token of s[begin, end), delimited by blanks (space, tab, line feed); end == npos means the whole string,
// positions beyond the string are limited to it.
PYX_EXPORT TokenSpan nextToken(const std::string& s, size_t begin, size_t end);
// The next token as an unsigned number; with allowPartial a token that only
// begins with a number is accepted and span.next points behind the number.
PYX_EXPORT NumberScan readNumberToken(const std::string& s, size_t begin, size_t end, bool allowPartial);
// readNumberToken with allowPartial: how range parsers read the bound after "-".
PYX_EXPORT NumberScan readNumberAt(const std::string& s, size_t begin, size_t end);
// The next token must be a number as a whole; value is set only when ok.
PYX_EXPORT void readWholeNumber(const std::string& s, size_t begin, size_t end, bool& ok, uint64_t& value);
// Splits "name = value" out of s[begin, end), stopping at the first byte of
// stopChars (null or empty: no delimiter).
PYX_EXPORT NameValue splitNameValue(const std::string& s, const char* stopChars, size_t begin, size_t end);
// Debug print of a splitNameValue result.
PYX_EXPORT void printNameValue(std::ostream& os, const NameValue& nv, const std::string& s);

} // namespace vq::parse
