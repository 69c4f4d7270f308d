// The JSON grammar written once over a character source. Internal to the
// reader: JSONReader instantiates it over its virtual operations, the stream
// reader over its stream buffer directly.
#pragma once

#include "foundation/json/JSONBufferParser.h"
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONValue.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <system_error>
#include <vector>

namespace vq {

// Source: int peek(); void advance(); bool eof(); void error(const char*);
// bool parseString(std::string&); bool parsePair(std::string&, JSONValue&);
// kTakesRuns, and when true takePlainRun(std::string&), which consumes and
// appends the longest run of printable ASCII other than '"' and '\\';
// view(first, last), the characters buffered ahead, and skipRun(n), which
// consumes n of them (never a newline).
template <typename Source>
class JSONGrammar {
public:
    JSONGrammar(Source& src, unsigned& depth) : m_src(src), m_depth(depth) {}

    bool document(JSONValue& out, bool allowTrailing)
    {
        skipWhitespace();
        if (!value(out)) {
            out = JSONValue();
            return false;
        }
        // Trailing text is reported, not refused: stored checkpoint files
        // with text after their document restore.
        if (!allowTrailing) {
            skipWhitespace();
            if (!m_src.eof())
                m_src.error("Non-whitespace characters found after object");
        }
        return true;
    }

    // Tries null, true, false, number, string, object and array in turn, each
    // from where the input stands after the one before failed: nothing is
    // given back, and the number and string alternatives report whenever they
    // fail, also when a later alternative then succeeds.
    bool value(JSONValue& out)
    {
        int c = next();
        if (c == 'n') {
            if (literal("ull", JSONValue(), out))
                return true;
            c = next();
        }
        if (c == 't') {
            if (literal("rue", JSONValue(true), out))
                return true;
            c = next();
        }
        if (c == 'f') {
            if (literal("alse", JSONValue(false), out))
                return true;
        }
        if (number(out))
            return true;
        if constexpr (Source::kTakesRuns) {
            if (next() == '"' && quickString(out))
                return true;
        }
        std::string text;
        if (m_src.parseString(text)) {
            out = JSONValue(std::move(text));
            return true;
        }
        if (object(out))
            return true;
        return array(out);
    }

    bool string(std::string& text)
    {
        if (!accept('"')) {
            m_src.error("Invalid string");
            return false;
        }
        if (accept('"'))
            return true;
        // Characters are read until a quote or one that fails; the string
        // stands when at least one was read and a quote follows, so a bad
        // escape right before the quote still ends it.
        const size_t before = text.size();
        bool readOne = false;
        while (next() != '"') {
            if constexpr (Source::kTakesRuns) {
                m_src.takePlainRun(text);
                readOne = readOne || text.size() != before;
                if (next() == '"')
                    break;
            }
            if (!stringChar(text))
                break;
            readOne = true;
        }
        if (readOne && accept('"'))
            return true;
        m_src.error("Invalid string");
        return false;
    }

    bool pair(std::string& key, JSONValue& val)
    {
        if (!m_src.parseString(key))
            return false;
        skipWhitespace();
        if (!accept(':'))
            return false;
        skipWhitespace();
        if (!value(val)) {
            m_src.error("Invalid pair");
            return false;
        }
        return true;
    }

    bool object(JSONValue& out)
    {
        if (!accept('{'))
            return false;
        DepthGuard guard(m_depth);
        if (m_depth > JSONReader::kMaxDepth) {
            m_src.error("Objects and arrays nested deeper than 512 levels");
            return false;
        }
        JSONValue obj = JSONValue::makeObject();
        skipWhitespace();
        if (accept('}')) {
            out = std::move(obj);
            return true;
        }
        // Members gather on a stack shared by all nesting levels; the table
        // gets its storage once and is sorted once.
        const size_t base = m_members.size();
        struct Unwind {
            std::vector<JSONValue::ObjectMap::value_type>& stack;
            size_t base;
            ~Unwind() { stack.resize(base); }
        } unwind{m_members, base};
        std::string key;
        JSONValue val;
        if (!m_src.parsePair(key, val))
            return false;
        m_members.emplace_back(std::move(key), std::move(val));
        for (;;) {
            skipWhitespace();
            if (!accept(','))
                break;
            skipWhitespace();
            key.clear();
            val = JSONValue();
            if (!m_src.parsePair(key, val)) {
                m_src.error("Invalid object, expecting another member after ','");
                return false;
            }
            m_members.emplace_back(std::move(key), std::move(val));
        }
        skipWhitespace();
        if (!accept('}'))
            return false;
        obj.asObject().assignRead(m_members.data() + base, m_members.data() + m_members.size());
        out = std::move(obj);
        return true;
    }

    bool array(JSONValue& out)
    {
        if (!accept('['))
            return false;
        DepthGuard guard(m_depth);
        if (m_depth > JSONReader::kMaxDepth) {
            m_src.error("Objects and arrays nested deeper than 512 levels");
            return false;
        }
        JSONValue arr = JSONValue::makeArray(0);
        skipWhitespace();
        if (accept(']')) {
            out = std::move(arr);
            return true;
        }
        // Elements gather on a stack shared by all nesting levels, so the
        // array gets its storage once, at its exact size.
        const size_t base = m_stack.size();
        struct Unwind {
            std::vector<JSONValue>& stack;
            size_t base;
            ~Unwind() { stack.resize(base); }
        } unwind{m_stack, base};
        for (;;) {
            JSONValue element;
            if (!value(element))
                return false;
            m_stack.push_back(std::move(element));
            skipWhitespace();
            if (!accept(','))
                break;
            skipWhitespace();
        }
        skipWhitespace();
        if (!accept(']'))
            return false;
        JSONValue::ArrayVector& elements = arr.asArray();
        elements.reserve(m_stack.size() - base);
        for (size_t k = base; k < m_stack.size(); ++k)
            elements.push_back(std::move(m_stack[k]));
        out = std::move(arr);
        return true;
    }

    bool number(JSONValue& out)
    {
        if constexpr (Source::kTakesRuns) {
            if (quickNumber(out))
                return true;
        }
        m_text.clear();
        const bool negative = accept('-');
        if (negative)
            m_text.push_back('-');
        int c = next();
        if (c == '0') {
            m_src.advance();
            m_text.push_back('0');
            c = next();
            if (c == 'x' || c == 'X') {
                m_src.advance();
                if (negative) {
                    m_src.error("Negative hexadecimal number");
                    return false;
                }
                if (JSONBufferParser::hexValue(next()) >= 0)
                    return hex(out);
                // No digit after the x: it stays consumed and the number goes
                // on as the decimal 0.
            } else if (c >= '1' && c <= '9') {
                m_src.advance();
                m_src.error("Invalid non-zero number with leading zero");
                return false;
            }
        } else if (c >= '1' && c <= '9') {
            digits();
        } else {
            m_src.error("Number has no integral part");
            return false;
        }
        const size_t integralEnd = m_text.size();
        bool isFloat = false;
        if (accept('.')) {
            isFloat = true;
            m_text.push_back('.');
            if (!digits()) {
                m_src.error("Number has a decimal point but no fractional digits");
                return false;
            }
        }
        c = next();
        if (c == 'e' || c == 'E') {
            m_src.advance();
            isFloat = true;
            m_text.push_back('e');
            c = next();
            if (c == '+' || c == '-') {
                m_src.advance();
                m_text.push_back(static_cast<char>(c));
            }
            if (!digits()) {
                m_src.error("Number has exponent with no digits");
                return false;
            }
        }
        if (isFloat) {
            out = JSONValue(toDouble());
        } else {
            // integral digits only; clamp at the 64-bit limits
            uint64_t magnitude = 0;
            bool clamped = false;
            for (size_t i = negative ? 1 : 0; i < integralEnd; ++i) {
                const unsigned d = static_cast<unsigned>(m_text[i] - '0');
                if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) {
                    clamped = true;
                    break;
                }
                magnitude = magnitude * 10 + d;
            }
            if (!negative)
                out = JSONValue(clamped ? std::numeric_limits<uint64_t>::max() : magnitude);
            else if (clamped || magnitude >= (uint64_t(1) << 63))
                out = JSONValue(std::numeric_limits<int64_t>::min());
            else
                out = JSONValue(-static_cast<int64_t>(magnitude));
        }
        return true;
    }

    void skipWhitespace()
    {
        for (;;) {
            const int c = next();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            m_src.advance();
        }
    }

private:
    struct DepthGuard {
        explicit DepthGuard(unsigned& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
        unsigned& depth;
    };

    // The next character's low 8 bits, or -1 at the end (which no test accepts).
    int next()
    {
        if (m_src.eof())
            return -1;
        return m_src.peek() & 0xFF;
    }

    bool accept(char ch)
    {
        if (next() != static_cast<unsigned char>(ch))
            return false;
        m_src.advance();
        return true;
    }

    bool literal(const char* rest, JSONValue value, JSONValue& out)
    {
        m_src.advance(); // the first letter, already seen
        for (; *rest; ++rest) {
            if (!accept(*rest)) {
                m_src.error("Invalid value");
                return false;
            }
        }
        out = std::move(value);
        return true;
    }

    // Appends a run of decimal digits to the number text; false when there is none.
    bool digits()
    {
        int c = next();
        if (c < '0' || c > '9')
            return false;
        if constexpr (Source::kTakesRuns) {
            m_src.takeDigitRun(m_text); // a stream buffer without a get area gives nothing here
            c = next();
        }
        while (c >= '0' && c <= '9') {
            m_src.advance();
            m_text.push_back(static_cast<char>(c));
            c = next();
        }
        return true;
    }

    // A well-formed decimal number that ends inside the buffered characters,
    // converted straight from them; anything else (hexadecimal, errors, a
    // number that may go on past the buffer, integers beyond 64 bits, a double
    // beyond range) is left to the character-by-character rule.
    bool quickNumber(JSONValue& out)
    {
        const char* first;
        const char* last;
        if (!m_src.view(first, last))
            return false;
        JSONValue v;
        const char* end;
        if (!JSONBufferParser::decimalNumber(first, last, v, end))
            return false;
        out = std::move(v);
        m_src.skipRun(static_cast<size_t>(end - first));
        return true;
    }

    // A string of plain characters whose closing quote is buffered, taken in
    // one piece; escapes and anything else go to the string rule.
    bool quickString(JSONValue& out)
    {
        const char* first;
        const char* last;
        if (!m_src.view(first, last))
            return false;
        const char* q = JSONBufferParser::plainRunEnd(first + 1, last);
        if (q == last || *q != '"')
            return false;
        out = JSONValue(std::string(first + 1, q));
        m_src.skipRun(static_cast<size_t>(q + 1 - first));
        return true;
    }

    // At least one digit is next.
    bool hex(JSONValue& out)
    {
        uint64_t value = 0;
        for (int d = JSONBufferParser::hexValue(next()); d >= 0; d = JSONBufferParser::hexValue(next())) {
            m_src.advance();
            // Keeping the low 64 bits would restore another number than the
            // one written: a wrapped value is refused.
            if (value >> 60) {
                m_src.error("Hexadecimal number does not fit in 64 bits");
                return false;
            }
            value = value << 4 | static_cast<uint64_t>(d);
        }
        out = JSONValue(value);
        return true;
    }

    bool stringChar(std::string& text)
    {
        const int c = next();
        if (c != '\\') {
            if (c < 0x20 || c > 0x7E)
                return false;
            m_src.advance();
            text.push_back(static_cast<char>(c));
            return true;
        }
        m_src.advance();
        const int escaped = next();
        if (const int ch = JSONBufferParser::simpleEscape(escaped); ch >= 0) {
            m_src.advance();
            text.push_back(static_cast<char>(ch));
            return true;
        }
        if (escaped == 'u') {
            m_src.advance();
            unsigned value = 0;
            for (int k = 0; k < 4; ++k) {
                const int d = JSONBufferParser::hexValue(next());
                if (d < 0) {
                    m_src.error("\\u must be followed by 4 hex digits in the range 0000-00FF");
                    return false;
                }
                m_src.advance();
                value = value << 4 | static_cast<unsigned>(d);
            }
            if (value >= 256) {
                m_src.error("\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range");
                return false;
            }
            text.push_back(static_cast<char>(value));
            return true;
        }
        return false;
    }

    // Nearest double, as the C library converts in the C locale; a magnitude
    // beyond the double range gives the largest finite double of that sign.
    double toDouble() const
    {
        double d = 0;
        const char* first = m_text.data();
        const char* last = first + m_text.size();
        auto [ptr, ec] = std::from_chars(first, last, d);
        if (ec == std::errc() && ptr == last)
            return d;
        static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        d = strtod_l(m_text.c_str(), nullptr, cLocale);
        if (std::isinf(d))
            d = std::copysign(std::numeric_limits<double>::max(), d);
        return d;
    }

    Source& m_src;
    unsigned& m_depth;
    std::string m_text; // the number being read
    std::vector<JSONValue> m_stack; // elements of the arrays being read
    std::vector<JSONValue::ObjectMap::value_type> m_members; // members of the objects being read
};

} // namespace vq
