// Text helpers of the format loaders.
#include "loader/core/LoaderText.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

bool loaderIsWhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool loaderIsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

unsigned loaderHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

void loaderTrimTrailingWhiteSpace(std::string& s)
{
    size_t end = s.size();
    while (end > 0 && loaderIsWhiteSpace(s[end - 1]))
        --end;
    s.erase(end);
}

void loaderTrimWhiteSpace(std::string& s)
{
    loaderTrimTrailingWhiteSpace(s);
    size_t begin = 0;
    while (begin < s.size() && loaderIsWhiteSpace(s[begin]))
        ++begin;
    s.erase(0, begin);
}

LoaderLRecord loaderParseLRecord(const std::string& line)
{
    LoaderLRecord r;
    const char* text = line.c_str();
    char* end = nullptr;
    r.address = std::strtoull(text + 1, &end, 16);
    const char* p = end;
    while (*p == ' ' || *p == '\t')
        ++p;
    const char* name = p;
    while (*p && *p != ':')
        ++p;
    r.fileName.assign(name, static_cast<size_t>(p - name));
    if (*p == ':' && std::isdigit(static_cast<unsigned char>(p[1]))) {
        r.lineNumber = static_cast<uint32_t>(std::strtoul(p + 1, nullptr, 10));
        r.wellFormed = true;
    }
    return r;
}

namespace {

bool globMatch(const std::string& pat, size_t pi, const std::string& text, size_t ti)
{
    while (true) {
        if (pi == pat.size())
            return ti == text.size();
        char p = pat[pi];
        if (p == '*') {
            // Shortest run first; recursion depth stays below the text length.
            for (size_t t = ti; t <= text.size(); ++t)
                if (globMatch(pat, pi + 1, text, t))
                    return true;
            return false;
        }
        if (p == '?') {
            if (ti == text.size())
                return false;
            ++pi;
            ++ti;
            continue;
        }
        if (p == '\\') {
            if (pi + 1 == pat.size())
                throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
            if (ti == text.size() || pat[pi + 1] != text[ti])
                return false;
            pi += 2;
            ++ti;
            continue;
        }
        if (p == '[') {
            if (ti == text.size())
                return false;
            bool set[256] = {};
            bool negate = false;
            bool rangeOpen = false;
            size_t pos = 1; // position inside the class
            size_t i = pi + 1;
            bool closed = false;
            for (; i < pat.size(); ++i, ++pos) {
                unsigned char c = static_cast<unsigned char>(pat[i]);
                if (pos == 1 && c == '!') {
                    negate = true;
                    continue;
                }
                bool literalPos = pos == 1 || (pos == 2 && negate);
                if (literalPos && (c == ']' || c == '-')) {
                    set[c] = true;
                    continue;
                }
                if (c == ']') {
                    closed = true;
                    break;
                }
                if (c == '-') {
                    rangeOpen = true;
                    continue;
                }
                if (c == '!') {
                    if (!rangeOpen)
                        set[c] = true;
                    continue;
                }
                if (rangeOpen) {
                    unsigned char first = static_cast<unsigned char>(pat[i - 2]);
                    for (unsigned v = first; v <= c; ++v)
                        set[v] = true;
                    rangeOpen = false;
                    continue;
                }
                set[c] = true;
            }
            if (!closed)
                throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
            if (rangeOpen)
                set[static_cast<unsigned char>('-')] = true;
            bool hit = set[static_cast<unsigned char>(text[ti])];
            if (hit == negate)
                return false;
            pi = i + 1;
            ++ti;
            continue;
        }
        if (ti == text.size() || p != text[ti])
            return false;
        ++pi;
        ++ti;
    }
}

} // namespace

bool loaderSectionPatternMatch(const std::string& pattern, const std::string& text)
{
    return globMatch(pattern, 0, text, 0);
}
