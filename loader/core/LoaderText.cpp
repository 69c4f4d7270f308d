// Text helpers of the format loaders.
#include "loader/core/LoaderText.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

// Classifies characters, trims strings in place and splits L-records for the line-oriented
// loaders, keeping no state between calls. The character tests cast to unsigned char first,
// because the <cctype> functions are undefined for negative values.
bool loaderIsWhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool loaderIsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a digit that loaderIsHexDigit accepts: whatever is neither 0-9 nor a-f is computed as
// A-F, so 'C' gives 12.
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
    // Skips the first character unchecked, so line must not be empty. "L1F0 main.c:12" gives
    // address 0x1F0, file name "main.c" and line number 12.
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
