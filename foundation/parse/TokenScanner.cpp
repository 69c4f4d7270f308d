// Tokens, unsigned numbers and name=value pairs for the one-line parsers.
#include "foundation/parse/TokenScanner.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vq::parse {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

size_t limitOf(const std::string& s, size_t end) { return end < s.size() ? end : s.size(); }

// Shared tail of the number readers: the token and its conversion.
struct Converted {
    TokenSpan span;
    NumberPrefix number;
};

Converted convertToken(const std::string& s, size_t begin, size_t end)
{
    Converted c;
    c.span = nextToken(s, begin, end);
    if (c.span.length != 0)
        c.number = convertNumberPrefix(s, c.span.start, c.span.start + c.span.length);
    return c;
}

// Tokens this long are no number, except as the start of a partial read.
constexpr size_t kLongToken = 64;

} // namespace

NumberPrefix convertNumberPrefix(const std::string& s, size_t begin, size_t end)
{
    NumberPrefix r;
    const size_t limit = limitOf(s, end);
    if (begin >= limit)
        return r;
    // strtoull's reading (its leading white space and sign included, so "-1"
    // is all ones), over the whole range: a run of digits longer than a
    // fixed buffer is read whole instead of being cut into another number.
    // Only what strtoull can read is copied: blanks, a sign, then hexadecimal
    // digits and "x". It stops at the first other byte anyway, and copying
    // the whole range made each number of a long blank-free list cost the
    // rest of the list.
    size_t last = begin;
    while (last < limit && std::isspace(static_cast<unsigned char>(s[last])))
        ++last;
    if (last < limit && (s[last] == '+' || s[last] == '-'))
        ++last;
    while (last < limit && (std::isxdigit(static_cast<unsigned char>(s[last])) || s[last] == 'x' || s[last] == 'X'))
        ++last;
    const std::string text = s.substr(begin, last - begin);
    char* stop = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &stop, 0);
    r.length = static_cast<size_t>(stop - text.c_str());
    if (r.length == 0)
        return r;
    r.value = value;
    r.overflow = value == ULLONG_MAX && (errno == ERANGE || errno == EINVAL);
    return r;
}

TokenSpan nextToken(const std::string& s, size_t begin, size_t end)
{
    TokenSpan r;
    r.next = end;
    if (begin == npos && end == npos) {
        r.start = npos;
        return r;
    }
    const size_t limit = limitOf(s, end);
    const size_t from = begin == npos ? s.size() : begin;
    if (from >= limit) {
        r.start = end;
        return r;
    }
    size_t i = from;
    while (i < limit && isBlank(s[i]))
        ++i;
    if (i == limit) {
        r.start = begin;
        return r;
    }
    r.start = i;
    while (i < limit && !isBlank(s[i]))
        ++i;
    r.length = i - r.start;
    if (i == limit)
        return r;
    r.blankFollows = true;
    while (i < limit && isBlank(s[i]))
        ++i;
    if (i < limit)
        r.next = i;
    return r;
}

NumberScan readNumberToken(const std::string& s, size_t begin, size_t end, bool allowPartial)
{
    NumberScan r;
    const Converted c = convertToken(s, begin, end);
    r.span = c.span;
    if (c.span.length == 0)
        return r;
    if (c.span.length >= kLongToken && !allowPartial) {
        r.span.next = r.span.start;
        return r;
    }
    if (c.number.overflow) {
        r.overflow = true;
        r.span.next = r.span.start;
        return r;
    }
    if (c.number.length == 0 || (c.number.length < c.span.length && !allowPartial)) {
        r.span.next = r.span.start;
        return r;
    }
    r.ok = true;
    r.value = c.number.value;
    if (c.number.length < c.span.length)
        r.span.next = r.span.start + c.number.length;
    return r;
}

NumberScan readNumberAt(const std::string& s, size_t begin, size_t end) { return readNumberToken(s, begin, end, true); }

void readWholeNumber(const std::string& s, size_t begin, size_t end, bool& ok, uint64_t& value)
{
    const Converted c = convertToken(s, begin, end);
    ok = c.span.length != 0 && c.span.length < kLongToken && c.number.length == c.span.length && !c.number.overflow;
    if (ok)
        value = c.number.value;
}

namespace {

NameValue emptyNameValue(size_t end)
{
    NameValue r;
    r.nameStart = r.valueStart = r.rest = end;
    return r;
}

// The pair scan without delimiters.
NameValue scanNameValue(const std::string& s, size_t begin, size_t end)
{
    // The caller's end is trusted to lie within s; it is still never read past.
    const size_t limit = limitOf(s, end);
    if (begin >= limit)
        return emptyNameValue(end);
    NameValue r;
    size_t i = begin;
    while (i < limit && isBlank(s[i]))
        ++i;
    if (i == limit) {
        r.nameStart = r.valueStart = begin;
        r.rest = end;
        return r;
    }
    r.hasName = true;
    r.nameStart = i;
    while (i < limit && !isBlank(s[i]) && s[i] != '=')
        ++i;
    r.nameLength = i - r.nameStart;
    while (i < limit && isBlank(s[i]))
        ++i;
    if (i == limit) {
        r.valueStart = r.rest = end;
        return r;
    }
    if (s[i] != '=') {
        r.valueStart = r.rest = i;
        return r;
    }
    r.hasValue = true;
    const size_t afterEquals = ++i;
    while (i < limit && isBlank(s[i]))
        ++i;
    if (i == limit) {
        r.valueStart = afterEquals == limit ? end : afterEquals;
        r.rest = end;
        return r;
    }
    r.valueStart = i;
    while (i < limit && !isBlank(s[i]))
        ++i;
    r.valueLength = i - r.valueStart;
    while (i < limit && isBlank(s[i]))
        ++i;
    r.rest = i < limit ? i : end;
    return r;
}

} // namespace

NameValue splitNameValue(const std::string& s, const char* stopChars, size_t begin, size_t end)
{
    if (stopChars == nullptr || *stopChars == 0)
        return scanNameValue(s, begin, end);
    const size_t limit = limitOf(s, end);
    if (begin >= limit)
        return emptyNameValue(end);
    const std::string stops(stopChars);
    const size_t k = s.find_first_of(stops, begin);
    if (k == npos || k >= limit)
        return scanNameValue(s, begin, end);
    NameValue r = scanNameValue(s, begin, k);
    if (r.rest == k) {
        r.stop = s[k];
        r.rest = k + 1 == s.size() ? npos : k + 1;
    }
    return r;
}

void printNameValue(std::ostream& os, const NameValue& nv, const std::string& s)
{
    auto text = [&](size_t start, size_t length) {
        if (length == 0 || start >= s.size())
            os << "<null>";
        else
            os << s.substr(start, length);
    };
    if (nv.hasName) {
        os << "(";
        text(nv.nameStart, nv.nameLength);
        os << ")";
    }
    if (nv.hasValue) {
        os << "=(";
        text(nv.valueStart, nv.valueLength);
        os << ")";
    }
    if (nv.stop != 0)
        os << "+[" << nv.stop << "]";
    if (nv.rest == npos)
        os << "+end-of-string";
    else
        os << "+'" << (nv.rest < s.size() ? s.substr(nv.rest) : std::string()) << "'";
}

} // namespace vq::parse
