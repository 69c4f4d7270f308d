// Small string utilities shared by the whole library: bit counts, trimming,
// replacing, splitting, C-literal quoting, identifier checks, prefixed output.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vq {

PYX_EXPORT unsigned popcount8(uint8_t v);
PYX_EXPORT unsigned popcount16(uint16_t v);
PYX_EXPORT unsigned popcount32(uint32_t v);
PYX_EXPORT unsigned popcount64(uint64_t v);

// Blanks are space, tab and line feed; carriage return is not a blank.
PYX_EXPORT void trim(std::string& s);
// Drops spaces and tabs before each line feed and at the very end.
PYX_EXPORT void trim_line_ends(std::string& s);
// Shortens a to the longest prefix it shares with b.
PYX_EXPORT void keep_common_prefix(std::string& a, const std::string& b);

PYX_EXPORT bool starts_with(const std::string& s, const std::string& prefix);
PYX_EXPORT bool ends_with(const std::string& s, const std::string& suffix);
// [A-Za-z_][A-Za-z0-9_]*
PYX_EXPORT bool is_identifier(const std::string& s);

// Cuts s at every byte found in delimiters; clears out first unless append.
PYX_EXPORT void split(const std::string& s, const std::string& delimiters, bool skipEmpty,
                      std::vector<std::string>& out, bool append = false);
// Maps every non-identifier byte to '_', prefixing '_' before a leading digit.
PYX_EXPORT std::string to_identifier(const std::string& s);
// s as a double-quoted C literal; with splitLines each line feed closes the
// literal, breaks the line and opens a new one.
PYX_EXPORT std::string escape_c_string(const std::string& s, bool splitLines = false);

// Writes prefix + text with prefix after every line feed, then one line feed.
PYX_EXPORT void print_prefixed(std::ostream& os, const std::string& text, const std::string& prefix, bool trimTrailing);
// "0x" and exactly 16 lower-case digits; the stream's format state is kept.
PYX_EXPORT std::ostream& print_hex64(std::ostream& os, uint64_t value);

namespace parse {
// Checks that [begin, end) is identifier ("::" identifier)*. Returns (ok, position
// where the scan stopped); end == npos means the whole string.
PYX_EXPORT std::pair<bool, size_t> scanScopedName(const std::string& s, size_t begin, size_t end);
// Checks that [begin, end) is a scoped name, "." and a member identifier.
PYX_EXPORT std::pair<bool, size_t> matchToken(const std::string& s, size_t begin, size_t end);
} // namespace parse

} // namespace vq

// Replaces every occurrence of from (left to right, never rescanning inserted
// text) and returns the count. An empty from replaces nothing.
PYX_EXPORT unsigned replaceAll(std::string& s, const std::string& from, const std::string& to);
