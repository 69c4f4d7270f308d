// Small text services shared by the library: numbers to text, integers with
// size suffixes, case and trimming, C-style escaping and quoting, joining and
// splitting, and the text block of the validation-platform banner.
// None keeps state or takes a lock.
#pragma once

#include "foundation/text/BoolWord.h"
#include "foundation/text/StringHelpers.h"
#include "interfaces/Export.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace vq {

// One value formatted with printf rules. When width is not INT_MAX it is
// passed before the value (for a "*" width or precision). The text may be
// of any length.
PYX_EXPORT std::string string_printf(int value, const char* format, int width = INT_MAX);
PYX_EXPORT std::string string_printf(unsigned value, const char* format, int width = INT_MAX);
PYX_EXPORT std::string string_printf(int64_t value, const char* format, int width = INT_MAX);
PYX_EXPORT std::string string_printf(uint64_t value, const char* format, int width = INT_MAX);
PYX_EXPORT std::string string_printf(double value, const char* format, int width = INT_MAX);

// Reads an integer after optional white space and sign. Base 0 picks 16 for
// "0x", 2 for "0b", 8 for a leading "0", else 10; bases 16 and 2 skip their
// prefix. In base 10 one of k, m, g, t, p (either case) multiplies by 2^10
// .. 2^50. *end (may be null) gets the first byte not used. A value above
// 2^64-1 (suffix included) gives 0 with *end == s.
PYX_EXPORT int64_t parse_integer(const char* s, const char** end, int base);

// Copies with every byte passed through tolower/toupper (C locale).
PYX_EXPORT std::string to_lower(const std::string& s);
PYX_EXPORT std::string to_upper(const std::string& s);
// Removes isspace bytes at both ends, in place.
PYX_EXPORT void trim_whitespace(std::string& s);

// C escape of one byte, given the byte that follows it (0 at the end).
// guard also escapes '@' and a '?' before another '?'.
PYX_EXPORT std::string escape_char(char c, char next, bool guard);
PYX_EXPORT std::string escape_string(const std::string& s, bool guard);
// quote + escape + quote.
PYX_EXPORT std::string quote_char(char c, char quote);
PYX_EXPORT std::string quote_string(const std::string& s, char quote);
// Reads C escapes back; unknown escapes give the escaped byte.
PYX_EXPORT std::string unescape_string(const std::string& s);
// Drops one pair of equal outer quotes (", ' or `); nothing is unescaped.
PYX_EXPORT std::string unquote(const std::string& s);
// "s" with backslashes doubled and double quotes escaped.
PYX_EXPORT std::string double_quote(const std::string& s);
PYX_EXPORT std::string quote_if_not_identifier(const std::string& s);

// Forms on NUL-terminated texts; a null pointer counts as the empty text,
// except that a null s is never an identifier.
PYX_EXPORT bool is_identifier(const char* s);
PYX_EXPORT bool starts_with(const char* s, const char* prefix);
PYX_EXPORT bool ends_with(const char* s, const char* suffix);
PYX_EXPORT std::string common_prefix(const std::string& a, const std::string& b);
PYX_EXPORT std::string common_suffix(const std::string& a, const std::string& b);

PYX_EXPORT std::string join_strings(const std::vector<std::string>& items, const std::string& separator,
                                    bool quoteNonIdentifiers);
// Cuts s at separator outside of '...' or "..." runs (a backslash inside a
// run hides the next byte). Fields keep their quotes unless unquoteFields.
PYX_EXPORT std::vector<std::string> split_quoted(const std::string& s, char separator, bool trim, bool unquoteFields);

// Banner pieces. A date of "default" stands for the build date.
PYX_EXPORT std::string format_text_block(const std::string& title, const std::string& version, bool withPlatform,
                                         const std::string& date);
PYX_EXPORT std::string format_title_line(const std::string& title, const std::string& version, bool withPlatform,
                                         const std::string& date);
// The two notice lines, without a final line feed.
PYX_EXPORT std::string format_notice_lines();
PYX_EXPORT std::string build_year();
// "Jan  4 2024" style date of this build.
std::string build_date();
// "11.24.13"
std::string framework_version();

} // namespace vq
