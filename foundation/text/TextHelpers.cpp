// Text services shared by the library.
#include "foundation/text/TextHelpers.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The callers' formats are fixed texts of their own; the value types are
// theirs to match.
template <class T>
std::string formatValue(const char* format, int width, T value)
{
    char small[80];
    int n = width == INT_MAX ? std::snprintf(small, sizeof small, format, value)
                             : std::snprintf(small, sizeof small, format, width, value);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    n = width == INT_MAX ? std::snprintf(out.data(), out.size(), format, value)
                         : std::snprintf(out.data(), out.size(), format, width, value);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}
#pragma GCC diagnostic pop

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isXDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

constexpr const char* kBuildDate = "Jan  4 2024";
constexpr const char* kBuildYear = "2024";
constexpr const char* kVersion = "11.24.13";

} // namespace

namespace vq {

std::string string_printf(int value, const char* format, int width) { return formatValue(format, width, value); }
std::string string_printf(unsigned value, const char* format, int width) { return formatValue(format, width, value); }
std::string string_printf(int64_t value, const char* format, int width) { return formatValue(format, width, value); }
std::string string_printf(uint64_t value, const char* format, int width) { return formatValue(format, width, value); }
std::string string_printf(double value, const char* format, int width) { return formatValue(format, width, value); }

int64_t parse_integer(const char* s, const char** end, int base)
{
    const char* p = s;
    while (*p && isSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    auto hasPrefix = [&p](char lower) { return p[0] == '0' && (p[1] == lower || p[1] == lower - 32); };
    if (base == 0) {
        if (hasPrefix('x')) {
            base = 16;
            p += 2;
        } else if (hasPrefix('b')) {
            base = 2;
            p += 2;
        } else if (*p == '0') {
            base = 8;
        } else {
            base = 10;
        }
    } else if (base == 16 && hasPrefix('x')) {
        p += 2;
    } else if (base == 2 && hasPrefix('b')) {
        p += 2;
    }
    uint64_t value = 0;
    bool anyDigit = false;
    for (;; ++p) {
        const int d = digitValue(*p);
        if (d >= base)
            break;
        const auto b = static_cast<uint64_t>(base);
        // An overflowing number is refused (no digits read, end at the start)
        // instead of wrapping: a wrapped value would set another size or
        // count than the one written, silently.
        if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / b) {
            if (end)
                *end = s;
            return 0;
        }
        value = value * b + static_cast<uint64_t>(d);
        anyDigit = true;
    }
    if (base == 10 && anyDigit) {
        unsigned shift = 0;
        switch (std::tolower(static_cast<unsigned char>(*p))) {
        case 'k':
            shift = 10;
            break;
        case 'm':
            shift = 20;
            break;
        case 'g':
            shift = 30;
            break;
        case 't':
            shift = 40;
            break;
        case 'p':
            shift = 50;
            break;
        default:
            break;
        }
        if (shift) {
            if (value > (UINT64_MAX >> shift)) {
                if (end)
                    *end = s;
                return 0;
            }
            value <<= shift;
            ++p;
        }
    }
    if (end)
        *end = p;
    if (negative)
        value = 0 - value;
    return static_cast<int64_t>(value);
}

std::string to_lower(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string to_upper(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void trim_whitespace(std::string& s)
{
    size_t b = 0;
    while (b < s.size() && isSpace(s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && isSpace(s[e - 1]))
        --e;
    s.erase(e);
    s.erase(0, b);
}

std::string escape_char(char c, char next, bool guard)
{
    const auto u = static_cast<unsigned char>(c);
    switch (u) {
    case 7:
        return "\\a";
    case 8:
        return "\\b";
    case 9:
        return "\\t";
    case 10:
        return "\\n";
    case 11:
        return "\\v";
    case 13:
        return "\\r";
    default:
        break;
    }
    const bool numeric = !std::isprint(u) || (guard && (c == '@' || (c == '?' && next == '?')));
    if (numeric) {
        char buf[8];
        // Octal when a hex digit follows, so that the escape cannot swallow it.
        if (isXDigit(next))
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(u));
        else
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(u));
        return buf;
    }
    if (c == '\'')
        return "\\'";
    if (c == '\\')
        return "\\\\";
    if (c == '"')
        return "\\042";
    return std::string(1, c);
}

std::string escape_string(const std::string& s, bool guard)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        out += escape_char(s[i], i + 1 < s.size() ? s[i + 1] : '\0', guard);
    return out;
}

std::string quote_char(char c, char quote)
{
    std::string out(1, quote);
    out += escape_char(c, '\0', false);
    out.push_back(quote);
    return out;
}

std::string quote_string(const std::string& s, char quote)
{
    std::string out(1, quote);
    out += escape_string(s, false);
    out.push_back(quote);
    return out;
}

std::string unescape_string(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        if (s[i] != '\\') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 1 == n)
            break; // a lone final backslash is dropped
        const char c = s[++i];
        switch (c) {
        case 'n':
            out.push_back('\n');
            continue;
        case 't':
            out.push_back('\t');
            continue;
        case 'r':
            out.push_back('\r');
            continue;
        case 'a':
            out.push_back('\a');
            continue;
        case 'b':
            out.push_back('\b');
            continue;
        case 'f':
            out.push_back('\f');
            continue;
        case 'v':
            out.push_back('\v');
            continue;
        default:
            break;
        }
        if (c >= '0' && c <= '7') {
            unsigned v = static_cast<unsigned>(c - '0');
            for (int k = 0; k < 2 && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '7'; ++k)
                v = v * 8 + static_cast<unsigned>(s[++i] - '0');
            out.push_back(static_cast<char>(v & 0xff));
        } else if (c == 'x') {
            unsigned v = 0;
            for (int k = 0; k < 2 && i + 1 < n && isXDigit(s[i + 1]); ++k)
                v = v * 16 + static_cast<unsigned>(digitValue(s[++i]));
            out.push_back(static_cast<char>(v));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string unquote(const std::string& s)
{
    if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\'' || s.front() == '`'))
        return s.substr(1, s.size() - 2);
    return s;
}

std::string double_quote(const std::string& s)
{
    std::string body(s);
    replaceAll(body, "\\", "\\\\");
    replaceAll(body, "\"", "\\\"");
    return "\"" + body + "\"";
}

std::string quote_if_not_identifier(const std::string& s)
{
    return is_identifier(s.c_str()) && s.find('\0') == std::string::npos ? s : double_quote(s);
}

bool is_identifier(const char* s)
{
    if (!s || !*s)
        return false;
    if (!std::isalpha(static_cast<unsigned char>(*s)) && *s != '_')
        return false;
    for (const char* p = s + 1; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_')
            return false;
    return true;
}

bool starts_with(const char* s, const char* prefix)
{
    if (!prefix || !*prefix)
        return true;
    if (!s)
        return false;
    for (; *prefix; ++s, ++prefix)
        if (*s != *prefix)
            return false;
    return true;
}

bool ends_with(const char* s, const char* suffix)
{
    const std::string a = s ? s : "";
    const std::string b = suffix ? suffix : "";
    return b.size() <= a.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
}

std::string common_prefix(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return a.substr(0, n);
}

std::string common_suffix(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return a.substr(a.size() - n);
}

std::string join_strings(const std::vector<std::string>& items, const std::string& separator, bool quoteNonIdentifiers)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += separator;
        out += quoteNonIdentifiers ? quote_if_not_identifier(items[i]) : items[i];
    }
    return out;
}

std::vector<std::string> split_quoted(const std::string& s, char separator, bool trim, bool unquoteFields)
{
    std::vector<std::string> out;
    if (s.empty())
        return out;
    size_t start = 0;
    for (;;) {
        size_t i = start;
        char quote = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (quote) {
                if (c == '\\' && i + 1 < s.size())
                    ++i;
                else if (c == quote)
                    quote = 0;
            } else if (c == separator) {
                break;
            } else if (c == '"' || c == '\'') {
                quote = c;
            }
            ++i;
        }
        std::string field = s.substr(start, i - start);
        if (trim)
            trim_whitespace(field);
        if (unquoteFields)
            field = unquote(field);
        out.push_back(std::move(field));
        if (i >= s.size())
            break;
        start = i + 1;
    }
    return out;
}

std::string format_title_line(const std::string& title, const std::string& version, bool withPlatform,
                              const std::string& date)
{
    std::string out = "Orrery\n\n" + title + " " + version;
    if (withPlatform)
        out += " - Linux";
    if (!date.empty())
        out += "  (" + (date == "default" ? std::string(kBuildDate) : date) + ")";
    return out;
}

std::string format_notice_lines()
{
    return "Copyright " + string_printf(2008, "%d") + "-" + build_year() + " Haldor Ltd or its affiliates.\n" +
        "All rights reserved.";
}

std::string format_text_block(const std::string& title, const std::string& version, bool withPlatform,
                              const std::string& date)
{
    return format_title_line(title, version, withPlatform, date) + "\n" + format_notice_lines() + "\n\n";
}

std::string build_year() { return kBuildYear; }
std::string build_date() { return kBuildDate; }
std::string framework_version() { return kVersion; }

} // namespace vq
