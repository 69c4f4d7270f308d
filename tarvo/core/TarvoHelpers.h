// Small helpers shared by the Tarvo core and transport: number formatting,
// string tests and conversions, glob matching, JSON string quoting, the
// environment, thread names, Base64, SHA-1 found at run time, shared objects.
#pragma once

#include "interfaces/Export.h"

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// printf format with one 64-bit integer conversion; the text is cut at 79 characters.
PYX_EXPORT std::string tarvo_format_number(const char* format, uint64_t value);
// Hexadecimal, optionally "0x" in front, right-aligned in width characters.
PYX_EXPORT std::string tarvo_format_uint(uint64_t value, int width, bool prefix, bool lowercase);
// value scaled to a unit prefix (y .. Y), as "%*.*f %.1s".
PYX_EXPORT std::string tarvo_format_prefixed(uint32_t decimals, bool base1024, bool integerWithoutPrefix, double value);

PYX_EXPORT bool tarvo_string_startsWith(const std::string& s, const std::string& prefix);
PYX_EXPORT bool tarvo_string_startsWithNoCase(const std::string& s, const std::string& prefix);
PYX_EXPORT bool tarvo_string_contains(const std::string& s, const std::string& part);
PYX_EXPORT bool tarvo_string_equalsNoCase(const std::string& a, const std::string& b);
// Strips space, tab, newline, carriage return and vertical tab (not form feed).
PYX_EXPORT std::string tarvo_string_trim(const std::string& s);
PYX_EXPORT std::string tarvo_string_toLower(std::string s);
// true/t/yes/y/enable(d), false/f/no/n/disable(d), or a number; error set otherwise.
PYX_EXPORT bool tarvo_string_toBool(const std::string& s, bool& error);
// A number (base 0) with an optional k/M/G/T/P/E suffix; error set (result 0)
// on trailing text or when the value does not fit 64 bits.
PYX_EXPORT uint64_t tarvo_string_toSize(const std::string& s, bool& error);
PYX_EXPORT std::string tarvo_string_toIdentifier(const std::string& s);
PYX_EXPORT void tarvo_string_replaceAll(std::string& s, const std::string& from, const std::string& to);
PYX_EXPORT bool tarvo_string_isFloatLiteral(const std::string& s);
// name equals prefix or lies below it in a dotted hierarchy; an empty prefix matches all.
PYX_EXPORT bool tarvo_isSameOrChildName(const std::string& name, const std::string& prefix);
// Whole-text glob match with *, ?, [...] classes ([!...] negated) and backslash
// escapes; time proportional to pattern length times text length.
PYX_EXPORT bool tarvo_globMatch(const char* pattern, const char* text);
PYX_EXPORT bool tarvo_string_globMatch(const std::string& pattern, const std::string& text);
// Splits text at separator; with limit >= 1 at most limit parts are cut and
// the rest is the last part. An empty text gives no parts.
PYX_EXPORT void tarvo_string_split(std::vector<std::string>& out, const std::string& text, char separator,
                                   int32_t limit, bool trim, bool skipEmpty);
PYX_EXPORT std::string stringvprintf(const char* format, va_list args);
PYX_EXPORT bool tarvo_string_isValidUtf8(const std::string& s);

namespace tarvo::r0main {
// Writes length bytes as the inside of a JSON string (between quotes when
// quote): valid UTF-8 passes through; quote, backslash and control characters
// are escaped, and so is each byte that is not part of valid UTF-8 (\u00XX).
PYX_EXPORT std::ostream& writeJsonString(std::ostream& os, const char* chars, uint64_t length, bool quote);
} // namespace tarvo::r0main

// The JSON string form of s as writeJsonString writes it.
PYX_EXPORT std::string jsonQuote(const std::string& s, bool quote);

// The variable as a number (strtoull, base 0), or def when it is not set.
PYX_EXPORT uint64_t tarvo_getenvU64(const char* name, uint64_t def);
PYX_EXPORT int64_t tarvo_getpid();
// Names the calling thread with at most the first 15 characters of name.
PYX_EXPORT void tarvo_setThreadName(const std::string& name);

// RFC 4648 Base64 with '=' padding, no line breaks.
PYX_EXPORT std::string tarvo_base64Encode(const std::string& data);
// Resolves OpenSSL's SHA1 at run time (once per process, thread-safe); false
// when no library offers it, in which case a later call tries again.
PYX_EXPORT bool tarvo_loadSha1();
// The 20-byte digest, or empty when SHA-1 is not available.
PYX_EXPORT std::string tarvo_sha1(const std::string& data);

// One loaded shared object; destroying the holder unloads it, so an owner
// that never calls tarvo_dso_close does not leak the library.
struct PYX_EXPORT DsoHandle {
    DsoHandle() = default;
    DsoHandle(const DsoHandle&) = delete;
    DsoHandle& operator=(const DsoHandle&) = delete;
    ~DsoHandle();

    void* handle = nullptr;
};
// dlopen(RTLD_NOW); on failure out is null and TarvoErrorExceptionString
// E_error_loading_dso "Failed to open DSO \"<filename>\"" is thrown.
PYX_EXPORT void tarvo_dso_open(std::unique_ptr<DsoHandle>& out, const std::string& filename);
// The symbol's address, or null when the object has no such symbol.
PYX_EXPORT void* tarvo_dso_findSymbol(const std::unique_ptr<DsoHandle>& holder, const std::string& name);
// Unloads the object and frees the holder.
PYX_EXPORT void tarvo_dso_close(std::unique_ptr<DsoHandle>& holder);
