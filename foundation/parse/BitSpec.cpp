// Field references and bit specifications with caret error reports.
#include "foundation/parse/BitSpec.h"

#include "foundation/parse/TokenScanner.h"
#include "foundation/text/StringHelpers.h"

namespace vq::parse {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

size_t limitOf(const std::string& s, size_t end) { return end < s.size() ? end : s.size(); }

size_t skipBlanks(const std::string& s, size_t i, size_t limit)
{
    while (i < limit && isBlank(s[i]))
        ++i;
    return i;
}

enum class Stop { Close, Colon, Limit };

struct Walk {
    Stop stop;
    size_t pos; // the "]", the ":" or the limit
    size_t length; // text up to its last non-blank byte
};

// Walks an msb or lsb text from start; brackets may nest inside it.
Walk walkBitExpr(const std::string& s, size_t start, size_t limit, bool colonEnds)
{
    unsigned depth = 0;
    size_t textEnd = start;
    for (size_t i = start; i < limit; ++i) {
        const char c = s[i];
        if (c == ']' && depth == 0)
            return {Stop::Close, i, textEnd - start};
        if (c == ':' && depth == 0 && colonEnds)
            return {Stop::Colon, i, textEnd - start};
        if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
        if (!isBlank(c))
            textEnd = i + 1;
    }
    return {Stop::Limit, limit, textEnd - start};
}

void numberTest(const std::string& s, size_t start, size_t length, bool& isNumber, uint64_t& value)
{
    uint64_t v = 0;
    bool ok = false;
    readWholeNumber(s, start, start + length, ok, v);
    isNumber = ok;
    value = ok ? v : 0;
}

std::pair<bool, size_t> report(std::ostream& err, const std::string& s, const char* message, size_t caret, size_t end)
{
    if (caret > s.size())
        caret = s.size();
    err << message << ":-\n"
        << "    " << s << "\n"
        << "    " << std::string(caret, ' ') << "^-- HERE\n";
    return {false, caret == s.size() ? end : caret};
}

std::string textOf(const std::string& s, size_t start, size_t length)
{
    if (start >= s.size())
        return std::string();
    return s.substr(start, length);
}

} // namespace

FieldSpec scanFieldSpec(const std::string& s, size_t begin, size_t end)
{
    FieldSpec f;
    f.fieldStart = f.msbStart = f.lsbStart = f.rest = end;
    const size_t limit = limitOf(s, end);
    size_t i = begin < limit ? skipBlanks(s, begin, limit) : limit;
    if (i >= limit)
        return f;

    f.hasField = true;
    f.fieldStart = i;
    while (i < limit && !isBlank(s[i]) && s[i] != '[' && s[i] != ',' && s[i] != '=' && s[i] != ']')
        ++i;
    f.fieldLength = i - f.fieldStart;
    i = skipBlanks(s, i, limit);
    if (i == limit)
        return f;
    if (s[i] != '[') {
        f.rest = i;
        return f;
    }

    f.openBracket = true;
    i = skipBlanks(s, i + 1, limit);
    if (i == limit)
        return f;
    f.hasMsb = true;
    f.msbStart = i;
    const Walk msb = walkBitExpr(s, i, limit, true);
    f.msbLength = msb.length;
    if (msb.stop == Stop::Limit)
        return f;
    numberTest(s, f.msbStart, f.msbLength, f.msbIsNumber, f.msbValue);
    size_t close = msb.pos;
    if (msb.stop == Stop::Colon) {
        f.hasLsb = true;
        i = skipBlanks(s, msb.pos + 1, limit);
        if (i == limit)
            return f;
        f.lsbStart = i;
        const Walk lsb = walkBitExpr(s, i, limit, false);
        f.lsbLength = lsb.length;
        if (lsb.stop == Stop::Limit)
            return f;
        numberTest(s, f.lsbStart, f.lsbLength, f.lsbIsNumber, f.lsbValue);
        close = lsb.pos;
    }
    f.complete = true;
    f.openBracket = false;
    i = skipBlanks(s, close + 1, limit);
    f.rest = i < limit ? i : end;
    return f;
}

Expr makeExpr(const std::string& s, size_t start, size_t length)
{
    Expr e;
    e.present = true;
    e.start = start;
    e.length = length;
    numberTest(s, start, length, e.isNumber, e.value);
    return e;
}

std::pair<bool, size_t> parseFieldRef(std::ostream& err, const std::string& s, FieldRef& ref, size_t begin, size_t end)
{
    const FieldSpec f = scanFieldSpec(s, begin, end);
    if (f.openBracket)
        return report(err, s, "Expected ']'", f.rest, end);
    if (f.fieldLength == 0)
        return report(err, s, "Expected a field name", f.fieldStart, end);
    ref.field = makeExpr(s, f.fieldStart, f.fieldLength);
    if (!f.complete && !f.hasMsb)
        return {true, f.rest};
    if (f.msbLength == 0)
        return report(err, s, "Field's MSB expression should be non-zero in length", f.msbStart, end);
    ref.msb = makeExpr(s, f.msbStart, f.msbLength);
    if (!f.hasLsb)
        return {true, f.rest};
    if (f.lsbLength == 0)
        return report(err, s, "Field's LSB expression should be non-zero in length", f.lsbStart, end);
    ref.lsb = makeExpr(s, f.lsbStart, f.lsbLength);
    return {true, f.rest};
}

std::pair<bool, size_t> parseBitSpec(std::ostream& err, const std::string& s, BitSpec& spec, size_t begin, size_t end)
{
    const auto left = parseFieldRef(err, s, spec.lhs, begin, end);
    if (!left.first)
        return left;
    const size_t p = left.second;
    if (p == end || p >= s.size())
        return report(err, s, "Expected '=' but found end of string!", p, end);
    if (s[p] != '=')
        return report(err, s, "Expected '='", p, end);
    return parseFieldRef(err, s, spec.rhs, p + 1, end);
}

std::pair<bool, size_t> parseBitSpecList(std::ostream& err, const std::string& s, std::vector<BitSpec>& out,
                                         size_t begin, size_t end)
{
    size_t pos = begin;
    for (;;) {
        BitSpec spec;
        const auto r = parseBitSpec(err, s, spec, pos, end);
        if (!r.first)
            return r;
        out.push_back(spec);
        const size_t p = r.second;
        if (p == end || p >= limitOf(s, end) || s[p] != ',')
            return r;
        pos = p + 1;
    }
}

void printExpr(std::ostream& os, const Expr& expr, const std::string& s)
{
    if (!expr.present)
        return;
    if (expr.isNumber)
        print_hex64(os, expr.value);
    else
        os << textOf(s, expr.start, expr.length);
}

void printFieldRef(std::ostream& os, const FieldRef& ref, const std::string& s)
{
    printExpr(os, ref.field, s);
    if (ref.msb.present) {
        os << "[";
        printExpr(os, ref.msb, s);
    }
    if (ref.lsb.present) {
        os << ":";
        printExpr(os, ref.lsb, s);
        os << "]";
    } else if (ref.msb.present) {
        os << "]";
    }
}

void printBitSpec(std::ostream& os, const BitSpec& spec, const std::string& s)
{
    const bool whole = spec.lhs.field.present && spec.rhs.field.present;
    if (!whole)
        os << "partial:[";
    printFieldRef(os, spec.lhs, s);
    os << "=";
    printFieldRef(os, spec.rhs, s);
    if (!whole)
        os << "]";
}

void printBitSpecList(std::ostream& os, const std::vector<BitSpec>& specs, const std::string& s)
{
    const char* separator = "";
    for (const BitSpec& spec : specs) {
        os << separator;
        printBitSpec(os, spec, s);
        separator = ", ";
    }
}

void printFieldSpec(std::ostream& os, const FieldSpec& spec, const std::string& s)
{
    if (spec.complete)
        os << "bitspec: ";
    if (spec.openBracket)
        os << "mismatched: ";
    if (spec.hasField) {
        if (spec.fieldLength == 0)
            os << "field:(null)";
        else
            os << "field:" << textOf(s, spec.fieldStart, spec.fieldLength);
    }
    auto part = [&](bool has, const char* label, size_t start, size_t length, bool isNumber, uint64_t value) {
        if (!has)
            return;
        if (length == 0) {
            os << label << "(null)";
            return;
        }
        os << label << textOf(s, start, length);
        if (isNumber) {
            os << "(";
            print_hex64(os, value);
            os << ")";
        }
    };
    part(spec.hasMsb, " msb:", spec.msbStart, spec.msbLength, spec.msbIsNumber, spec.msbValue);
    part(spec.hasLsb, " lsb:", spec.lsbStart, spec.lsbLength, spec.lsbIsNumber, spec.lsbValue);
    if (spec.rest != npos && spec.rest < s.size())
        os << " trailing:" << s.substr(spec.rest);
}

} // namespace vq::parse
