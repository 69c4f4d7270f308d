// A JSON document read straight out of a block of characters that holds all
// of it (a string stream's whole text, say). Internal to the stream reader.
//
// It takes only well-formed text that the character-by-character grammar
// reads the same way, and builds the same values. Anything else (every error,
// hexadecimal numbers, integers clamped at 64 bits, doubles out of range, a
// number that reaches the end of the block, nesting beyond the limit) makes
// it give up without having consumed anything, and the reader starts over
// with the full rules, which give the reports and positions.
#pragma once

#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONValue.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vq {

class JSONBufferParser {
public:
    using Member = JSONValue::ObjectMap::value_type;

    JSONBufferParser(const char* first, const char* last, unsigned depth)
        : m_first(first), m_p(first), m_e(last), m_depth(depth)
    {
        // Compact records hold a string or container every few dozen
        // characters: room for that many marks saves regrowing the list.
        m_marks.reserve(static_cast<size_t>(last - first) / 48 + 1);
    }

    // ws value, then (unless allowTrailing) ws up to the end of the block.
    // False when the full rules must decide.
    bool document(JSONValue& out, bool allowTrailing)
    {
        skipWhitespace();
        if (!value(out))
            return false;
        if (!allowTrailing) {
            skipWhitespace();
            if (m_p != m_e)
                return false; // text after the value: the full rules report it
        }
        return true;
    }

    size_t consumed() const { return static_cast<size_t>(m_p - m_first); }

    // Moves a line/column count over the characters consumed.
    void advancePosition(uint32_t& line, uint32_t& column) const
    {
        if (m_newlines == 0) {
            column += static_cast<uint32_t>(m_p - m_first);
        } else {
            line += m_newlines;
            column = static_cast<uint32_t>(m_p - (m_lastNewline + 1));
        }
    }

    // Where the full rules report the alternatives they try before a value
    // that parses: "Number has no integral part" before every string value,
    // and "Invalid string" too before every object or array. The positions
    // are handed over as they were recorded (value starts, offset << 1 |
    // container, and the offsets of the newlines), with the line and column
    // the block starts at; the texts are made only when the log is read
    // (writeAlternativeReports), since a document that parses never needs them.
    template <class Run>
    void takeAlternativeReports(uint32_t line, uint32_t column, Run& run)
    {
        run.line = line;
        run.column = column;
        run.marks = std::move(m_marks);
        run.newlines = std::move(m_newlineAt);
    }

    // The reports of one such run, in document order.
    static void writeAlternativeReports(std::string& log, uint32_t line, uint32_t column,
                                        const std::vector<uint64_t>& marks, const std::vector<uint64_t>& newlines)
    {
        size_t nl = 0;
        uint64_t lineStart = 0;
        bool onLaterLine = false;
        for (const uint64_t mark : marks) {
            const uint64_t at = mark >> 1;
            for (; nl < newlines.size() && newlines[nl] < at; ++nl) {
                ++line;
                lineStart = newlines[nl] + 1;
                onLaterLine = true;
            }
            const uint32_t col =
                onLaterLine ? static_cast<uint32_t>(at - lineStart) : column + static_cast<uint32_t>(at);
            appendReport(log, "Number has no integral part", line, col);
            if (mark & 1)
                appendReport(log, "Invalid string", line, col);
        }
    }

    static void appendReport(std::string& log, const char* message, uint32_t line, uint32_t column)
    {
        char digits[24];
        log += "Error: ";
        log += message;
        log += "\nat line ";
        log.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
        log += " column ";
        log.append(digits, std::to_chars(digits, digits + sizeof digits, column).ptr);
        log += '\n';
    }

    // Shared with the character-by-character grammar.
    static int hexValue(int c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The character a one-letter escape stands for, or -1 (\\u and anything
    // that is no escape).
    static int simpleEscape(int c)
    {
        switch (c) {
        case '"':
        case '\\':
        case '/':
            return c;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return -1;
        }
    }

    // The first character that is not plain (printable ASCII other than '"'
    // and '\\') at or after p, or the end of the block.
    __attribute__((always_inline)) static const char* plainRunEnd(const char* p, const char* const e)
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i del = _mm_set1_epi8(0x7F);
        while (e - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed compare: below 0x20 also catches 0x80 and above.
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                              _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
            if (mask != 0)
                return p + __builtin_ctz(mask);
            p += 16;
        }
#endif
        while (p < e) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
                break;
            ++p;
        }
        return p;
    }

    // A well-formed decimal number starting at first that ends before e,
    // written into out, which must hold no string or table (its tag and
    // payload are overwritten); end is set past it. False when the full
    // rules must decide: hexadecimal, errors, integers clamped at 64 bits,
    // doubles out of range, a number that reaches e.
    static bool decimalNumber(const char* const first, const char* const e, JSONValue& out, const char*& end)
    {
        const char* p = first;
        const bool negative = *p == '-';
        if (negative)
            ++p;
        if (p == e)
            return false;
        uint64_t magnitude = 0;
        if (*p == '0') {
            ++p;
            if (p == e || isDigit(*p) || *p == 'x' || *p == 'X')
                return false;
        } else if (*p >= '1' && *p <= '9') {
            if (e - p >= 24) {
                // The digits are counted a word at a time and converted
                // without a branch on their number; past 16 digits the rest
                // is checked against 64 bits at once.
                const uint64_t w0 = load8(p);
                const unsigned n0 = leadingDigits(w0);
                if (n0 < 8) {
                    magnitude = digitsValue(w0, n0);
                    p += n0;
                } else {
                    const uint64_t w1 = load8(p + 8);
                    const unsigned n1 = leadingDigits(w1);
                    magnitude = digitsValue(w0, 8);
                    if (n1 < 8) {
                        magnitude = magnitude * kPowersOfTen[n1] + (n1 ? digitsValue(w1, n1) : 0);
                        p += 8 + n1;
                    } else {
                        magnitude = magnitude * 100000000u + digitsValue(w1, 8);
                        const uint64_t w2 = load8(p + 16);
                        const unsigned n2 = leadingDigits(w2);
                        if (n2 > 4)
                            return false; // 21 digits or more: clamped by the full rule
                        if (__builtin_mul_overflow(magnitude, kPowersOfTen[n2], &magnitude) ||
                            __builtin_add_overflow(magnitude, n2 ? digitsValue(w2, n2) : 0, &magnitude))
                            return false; // clamped by the full rule
                        p += 16 + n2;
                    }
                }
            } else {
                // 19 digits cannot overflow; a 20th is checked.
                const char* const digitsEnd = e - p > 19 ? p + 19 : e;
                while (digitsEnd - p >= 8 && eightDigits(p)) {
                    magnitude = magnitude * 100000000u + eightDigitsValue(p);
                    p += 8;
                }
                while (p < digitsEnd && isDigit(*p))
                    magnitude = magnitude * 10 + static_cast<unsigned>(*p++ - '0');
                while (p < e && isDigit(*p)) {
                    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
                        __builtin_add_overflow(magnitude, static_cast<unsigned>(*p - '0'), &magnitude))
                        return false; // clamped by the full rule
                    ++p;
                }
            }
        } else {
            return false;
        }
        bool isFloat = false;
        if (p < e && *p == '.') {
            isFloat = true;
            if (++p == e || !isDigit(*p))
                return false;
            while (p < e && isDigit(*p))
                ++p;
        }
        if (p < e && (*p == 'e' || *p == 'E')) {
            isFloat = true;
            if (++p < e && (*p == '+' || *p == '-'))
                ++p;
            if (p == e || !isDigit(*p))
                return false;
            while (p < e && isDigit(*p))
                ++p;
        }
        if (p == e)
            return false; // the number may go on past the block
        if (isFloat) {
            double d = 0;
            auto [ptr, ec] = std::from_chars(first, p, d);
            if (ec != std::errc() || ptr != p)
                return false;
            const JSONValue v(d);
            out.m_type = v.m_type;
            out.m_u.u = v.m_u.u;
        } else if (!negative) {
            out.m_type = JSONValue::Unsigned;
            out.m_u.u = magnitude;
        } else {
            if (magnitude > (uint64_t(1) << 63))
                return false; // clamped by the full rule
            const JSONValue v(magnitude == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min()
                                                               : -static_cast<int64_t>(magnitude));
            out.m_type = v.m_type;
            out.m_u.u = v.m_u.u;
        }
        end = p;
        return true;
    }

private:
    static bool isDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

    // Eight decimal digits at p, tested and converted eight at a time.
    static uint64_t load8(const char* p)
    {
        uint64_t w;
        std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        return w;
    }
    static bool eightDigits(const char* p)
    {
        const uint64_t w = load8(p);
        return ((w & 0xF0F0F0F0F0F0F0F0u) | (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4)) ==
            0x3333333333333333u;
    }
    static constexpr uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

    // How many of the eight characters in w (the first in its lowest byte)
    // are decimal digits before the first that is not. A byte's test is
    // exact while the bytes before it are digits: a carry only moves up.
    static unsigned leadingDigits(uint64_t w)
    {
        const uint64_t t = (w & 0xF0F0F0F0F0F0F0F0u) | (((w + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4);
        const uint64_t other = t ^ 0x3333333333333333u;
        return other ? static_cast<unsigned>(__builtin_ctzll(other)) / 8 : 8;
    }

    // The value of the first n (1 to 8) characters of w, all digits: the
    // bytes after them are shifted out, and a borrow from them only moves up.
    static uint64_t digitsValue(uint64_t w, unsigned n)
    {
        w = (w - 0x3030303030303030u) << (8 * (8 - n));
        w = w * 10 + (w >> 8); // pairs of digits
        return static_cast<uint32_t>((((w & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
                                      (((w >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
                                     32);
    }

    static uint64_t eightDigitsValue(const char* p)
    {
        uint64_t w = load8(p) - 0x3030303030303030u;
        w = w * 10 + (w >> 8); // pairs of digits
        return static_cast<uint32_t>((((w & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
                                      (((w >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
                                     32);
    }

    // Compact text has no whitespace between tokens: settle that inline.
    __attribute__((always_inline)) void skipWhitespace()
    {
        if (m_p<m_e&& static_cast<unsigned char>(*m_p)> ' ')
            return;
        skipWhitespaceRun();
    }

    void skipWhitespaceRun()
    {
        const char* p = m_p;
        while (p < m_e) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p;
            } else if (c == '\n') {
                ++m_newlines;
                m_lastNewline = p;
                m_newlineAt.push_back(static_cast<uint64_t>(p - m_first));
                ++p;
            } else {
                break;
            }
        }
        m_p = p;
    }

    bool value(JSONValue& out)
    {
        if (m_p == m_e)
            return false;
        switch (*m_p) {
        case 'n':
            return literal("null", 4, JSONValue::Null, out);
        case 't':
            return literal("true", 4, JSONValue::True, out);
        case 'f':
            return literal("false", 5, JSONValue::False, out);
        case '"': {
            mark(false);
            const char* const run = m_p + 1;
            const char* const q = plainRunEnd(run, m_e);
            if (q < m_e && *q == '"') {
                out.m_u.s = JSONValue::makePart<std::string>(run, static_cast<size_t>(q - run));
                out.m_type = JSONValue::String;
                m_p = q + 1;
                return true;
            }
            out.m_u.s = JSONValue::makePart<std::string>();
            out.m_type = JSONValue::String;
            return escapedString(*out.m_u.s, run, q);
        }
        case '{':
            mark(true);
            return object(out);
        case '[':
            mark(true);
            return array(out);
        default:
            return number(out);
        }
    }

    void mark(bool container) { m_marks.push_back(static_cast<uint64_t>(m_p - m_first) << 1 | (container ? 1 : 0)); }

    bool literal(const char* word, size_t n, uint32_t tag, JSONValue& out)
    {
        if (static_cast<size_t>(m_e - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        out.m_type = tag;
        return true;
    }

    // The rest of a string whose plain characters [run, q) do not end at a
    // closing quote, up to and with that quote.
    bool escapedString(std::string& text, const char* run, const char* q)
    {
        for (;;) {
            text.append(run, static_cast<size_t>(q - run));
            if (q == m_e || *q != '\\')
                return false; // unterminated, or a character no string holds
            if (m_e - q < 2)
                return false;
            if (const int ch = simpleEscape(q[1]); ch >= 0) {
                text.push_back(static_cast<char>(ch));
                q += 2;
            } else if (q[1] == 'u') {
                if (m_e - q < 6)
                    return false;
                unsigned v = 0;
                for (int k = 2; k < 6; ++k) {
                    const int d = hexValue(q[k]);
                    if (d < 0)
                        return false;
                    v = v << 4 | static_cast<unsigned>(d);
                }
                if (v >= 256)
                    return false;
                text.push_back(static_cast<char>(v));
                q += 6;
            } else {
                return false;
            }
            run = q;
            q = plainRunEnd(run, m_e);
            if (q < m_e && *q == '"') {
                text.append(run, static_cast<size_t>(q - run));
                m_p = q + 1;
                return true;
            }
        }
    }

    bool number(JSONValue& out)
    {
        const char* end;
        if (!decimalNumber(m_p, m_e, out, end))
            return false;
        m_p = end;
        return true;
    }

    bool enter()
    {
        ++m_p;
        if (++m_depth > JSONReader::kMaxDepth)
            return false;
        const size_t level = m_depth - 1;
        if (level >= m_shapes.size())
            m_shapes.resize(level + 1);
        return true;
    }

    __attribute__((always_inline)) bool accept(char c)
    {
        if (m_p == m_e || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // Containers are filled in place. Their storage is sized after the last
    // container of the same kind at the same level (records of one shape
    // follow each other), and trimmed when that guess was too large.
    template <typename Items>
    static void finish(Items& items, uint32_t& expected)
    {
        expected = static_cast<uint32_t>(items.size());
        if (items.capacity() != items.size())
            items.shrink_to_fit();
    }

    bool object(JSONValue& out)
    {
        if (!enter())
            return false;
        const size_t level = m_depth - 1;
        out.m_u.o = JSONValue::makePart<JSONValue::ObjectMap>();
        out.m_type = JSONValue::Object;
        skipWhitespace();
        if (accept('}')) {
            --m_depth;
            return true;
        }
        auto& items = out.m_u.o->m_items;
        items.reserve(m_shapes[level].members ? m_shapes[level].members : 1);
        for (;;) {
            if (!accept('"'))
                return false;
            const char* const run = m_p;
            const char* const q = plainRunEnd(run, m_e);
            if (q < m_e && *q == '"') {
                items.emplace_back(std::piecewise_construct, std::forward_as_tuple(run, static_cast<size_t>(q - run)),
                                   std::forward_as_tuple());
                m_p = q + 1;
            } else if (!escapedString(items.emplace_back().first, run, q)) {
                return false;
            }
            skipWhitespace();
            if (!accept(':'))
                return false;
            skipWhitespace();
            if (!value(items.back().second))
                return false;
            skipWhitespace();
            if (!accept(','))
                break;
            skipWhitespace();
        }
        if (!accept('}'))
            return false;
        out.m_u.o->orderRead();
        finish(items, m_shapes[level].members);
        --m_depth;
        return true;
    }

    bool array(JSONValue& out)
    {
        if (!enter())
            return false;
        const size_t level = m_depth - 1;
        out.m_u.a = JSONValue::makePart<JSONValue::ArrayVector>();
        out.m_type = JSONValue::Array;
        skipWhitespace();
        if (accept(']')) {
            --m_depth;
            return true;
        }
        JSONValue::ArrayVector& items = *out.m_u.a;
        items.reserve(m_shapes[level].elements ? m_shapes[level].elements : 1);
        for (;;) {
            if (!value(items.emplace_back()))
                return false;
            skipWhitespace();
            if (!accept(','))
                break;
            skipWhitespace();
        }
        if (!accept(']'))
            return false;
        finish(items, m_shapes[level].elements);
        --m_depth;
        return true;
    }

    const char* const m_first;
    const char* m_p;
    const char* const m_e;
    unsigned m_depth;
    uint32_t m_newlines = 0;
    const char* m_lastNewline = nullptr;
    // Per nesting level: the size of the last object and array read there.
    struct Shape {
        uint32_t members = 0;
        uint32_t elements = 0;
    };
    std::vector<Shape> m_shapes;
    std::vector<uint64_t> m_marks; // value starts: offset << 1 | container
    std::vector<uint64_t> m_newlineAt; // offsets of the newlines consumed
};

} // namespace vq
