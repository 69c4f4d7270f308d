// String utilities shared by the whole library.
#include "foundation/text/StringHelpers.h"

#include <array>
#include <ios>

namespace {

constexpr std::array<uint8_t, 256> makeBitCounts()
{
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i)
        t[i] = static_cast<uint8_t>((i & 1) + t[i / 2]);
    return t;
}
constexpr std::array<uint8_t, 256> bitCounts = makeBitCounts();

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentStart(char c) { return isAlpha(c) || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c); }

} // namespace

namespace vq {

unsigned popcount8(uint8_t v) { return bitCounts[v]; }
unsigned popcount16(uint16_t v) { return bitCounts[v & 0xff] + bitCounts[v >> 8]; }
unsigned popcount32(uint32_t v)
{
    return popcount16(static_cast<uint16_t>(v)) + popcount16(static_cast<uint16_t>(v >> 16));
}
unsigned popcount64(uint64_t v)
{
    return popcount32(static_cast<uint32_t>(v)) + popcount32(static_cast<uint32_t>(v >> 32));
}

void trim(std::string& s)
{
    size_t b = 0;
    while (b < s.size() && isBlank(s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && isBlank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
}

void trim_line_ends(std::string& s)
{
    std::string out;
    out.reserve(s.size());
    size_t run = std::string::npos; // start of the current run of spaces and tabs
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\t') {
            if (run == std::string::npos)
                run = i;
            continue;
        }
        if (c != '\n' && run != std::string::npos)
            out.append(s, run, i - run); // interior run: kept
        run = std::string::npos;
        out.push_back(c);
    }
    s.swap(out);
}

void keep_common_prefix(std::string& a, const std::string& b)
{
    size_t n = 0;
    const size_t limit = a.size() < b.size() ? a.size() : b.size();
    while (n < limit && a[n] == b[n])
        ++n;
    a.resize(n);
}

bool starts_with(const std::string& s, const std::string& prefix)
{
    return prefix.size() <= s.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, const std::string& suffix)
{
    return suffix.size() <= s.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_identifier(const std::string& s)
{
    if (s.empty() || !isIdentStart(s[0]))
        return false;
    for (char c : s)
        if (!isIdentChar(c))
            return false;
    return true;
}

void split(const std::string& s, const std::string& delimiters, bool skipEmpty, std::vector<std::string>& out,
           bool append)
{
    if (!append)
        out.clear();
    if (s.empty())
        return;
    size_t start = 0;
    for (;;) {
        size_t cut = s.find_first_of(delimiters, start);
        size_t end = cut == std::string::npos ? s.size() : cut;
        if (!skipEmpty || end > start)
            out.emplace_back(s, start, end - start);
        if (cut == std::string::npos)
            break;
        start = cut + 1;
    }
}

std::string to_identifier(const std::string& s)
{
    if (s.empty())
        return "_";
    std::string out;
    out.reserve(s.size() + 1);
    if (isDigit(s[0]))
        out.push_back('_');
    for (char c : s)
        out.push_back(isIdentChar(c) ? c : '_');
    return out;
}

std::string escape_c_string(const std::string& s, bool splitLines)
{
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
        case 0:
            out += "\\000";
            break;
        case 7:
            out += "\\a";
            break;
        case 8:
            out += "\\b";
            break;
        case 9:
            out += "\\t";
            break;
        case 10:
            out += splitLines ? "\\n\"\n\"" : "\\n";
            break;
        case 11:
            out += "\\v";
            break;
        case 12:
            out += "\\f";
            break;
        case 13:
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c >= 32 && c <= 126) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('\\');
                out.push_back(static_cast<char>('0' + (c >> 6)));
                out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
                out.push_back(static_cast<char>('0' + (c & 7)));
            }
        }
    }
    out.push_back('"');
    return out;
}

void print_prefixed(std::ostream& os, const std::string& text, const std::string& prefix, bool trimTrailing)
{
    std::string body = prefix + text;
    if (trimTrailing) {
        size_t e = body.size();
        while (e > prefix.size() && (body[e - 1] == ' ' || body[e - 1] == '\n'))
            --e;
        body.resize(e);
    }
    replaceAll(body, "\n", "\n" + prefix);
    os << body << '\n';
}

std::ostream& print_hex64(std::ostream& os, uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    char buf[19] = {'0', 'x'};
    for (int i = 0; i < 16; ++i)
        buf[2 + i] = digits[(value >> (60 - 4 * i)) & 0xf];
    // write() ignores width, fill and flags, so the stream's state is untouched
    os.write(buf, 18);
    return os;
}

namespace parse {

std::pair<bool, size_t> scanScopedName(const std::string& s, size_t begin, size_t end)
{
    const size_t limit = (end != std::string::npos && end < s.size()) ? end : s.size();
    if (begin >= s.size() || begin >= limit)
        return {false, end};
    size_t i = begin;
    for (;;) {
        if (!isIdentStart(s[i]))
            return {false, i};
        ++i;
        while (i < limit && isIdentChar(s[i]))
            ++i;
        if (i >= limit)
            return {true, end};
        if (s[i] == ':' && i + 1 < limit && s[i + 1] == ':') {
            i += 2;
            if (i >= limit)
                return {false, end};
            continue;
        }
        return {false, i};
    }
}

std::pair<bool, size_t> matchToken(const std::string& s, size_t begin, size_t end)
{
    const size_t limit = (end != std::string::npos && end < s.size()) ? end : s.size();
    auto [ok, pos] = scanScopedName(s, begin, end);
    if (ok || pos == end)
        return {false, end};
    if (pos == begin)
        return {false, begin};
    if (s[pos] != '.' || s[pos - 1] == ':')
        return {false, pos};
    size_t i = pos + 1;
    if (i >= limit)
        return {false, end};
    if (!isIdentStart(s[i]))
        return {false, i};
    ++i;
    while (i < limit) {
        if (!isIdentChar(s[i]))
            return {false, i};
        ++i;
    }
    return {true, end};
}

} // namespace parse

} // namespace vq

unsigned replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    if (from.empty())
        return 0;
    unsigned count = 0;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
        ++count;
    }
    return count;
}
