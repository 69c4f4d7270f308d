// The three JSON text writers share one walker over the words; the mode
// decides how numbers are written and whether the text is laid out in lines.
#include "tarvo/text/TarvoJsonTextWriter.h"

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/U64JsonTypes.h"
#include "tarvo/core/U64JsonWordVisitor.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace tarvo::r0main {

namespace {

enum class Mode { compact, split, indented };

// Collects the text in a small buffer and hands it to the stream buffer in
// blocks; the writers use no stream formatting.
class JsonOut {
public:
    explicit JsonOut(std::ostream& s) : os(s), sb(s.rdbuf()) {}
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;
    ~JsonOut() { flush(); }

    void flush()
    {
        if (used && sb)
            sb->sputn(buf, static_cast<std::streamsize>(used));
        used = 0;
    }
    void put(char c)
    {
        if (used == sizeof buf)
            flush();
        buf[used++] = c;
    }
    void write(const char* p, size_t n)
    {
        if (n > sizeof buf - used) {
            flush();
            if (n > sizeof buf / 2) {
                if (sb)
                    sb->sputn(p, static_cast<std::streamsize>(n));
                return;
            }
        }
        // Most writes are a few bytes: a loop beats a call into memcpy.
        char* d = buf + used;
        if (n <= 16) {
            for (size_t i = 0; i < n; ++i)
                d[i] = p[i];
        } else {
            std::memcpy(d, p, n);
        }
        used += n;
    }
    void lit(const char* s) { write(s, std::strlen(s)); }
    void text(const std::string& s) { write(s.data(), s.size()); }
    // Numbers are formatted straight into the buffer.
    void u64(uint64_t v)
    {
        if (sizeof buf - used < 24)
            flush();
        used = size_t(std::to_chars(buf + used, buf + sizeof buf, v).ptr - buf);
    }
    void s64(int64_t v)
    {
        if (sizeof buf - used < 24)
            flush();
        used = size_t(std::to_chars(buf + used, buf + sizeof buf, v).ptr - buf);
    }
    // Shortest text that reads back as the same double, always with a
    // fraction or an exponent so it stays a double (with the stream's six
    // digits 0.1 + 0.2 would come back as 0.3 and 1.0 as the integer 1).
    // NaN and infinities as the stream writes them ("nan", "inf") no JSON
    // reader, ours included, takes: the whole
    // message would be lost to the peer; they become null.
    void dbl(double d)
    {
        if (!std::isfinite(d)) {
            lit("null");
            return;
        }
        char digits[40];
        const auto r = std::to_chars(digits, digits + sizeof digits - 2, d);
        size_t n = size_t(r.ptr - digits);
        if (!std::memchr(digits, '.', n) && !std::memchr(digits, 'e', n)) {
            digits[n++] = '.';
            digits[n++] = '0';
        }
        write(digits, n);
    }
    void indent(uint32_t level)
    {
        static const char kSpaces[] = "                                                                ";
        uint64_t n = uint64_t(level) * 4;
        while (n) {
            const size_t k = n < 64 ? size_t(n) : 64;
            write(kSpaces, k);
            n -= k;
        }
    }
    // Printable ASCII without quote or backslash is copied as it is; any
    // other string goes through the shared JSON string writer.
    void string(const char* chars, uint64_t n)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(chars);
        uint64_t i = 0;
        while (i < n && p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\')
            ++i;
        if (i == n && n + 2 <= sizeof buf) {
            put('"');
            write(chars, n);
            put('"');
            return;
        }
        flush();
        writeJsonString(os, chars, n, true);
    }

private:
    std::ostream& os;
    std::streambuf* sb;
    char buf[4096];
    size_t used = 0;
};

// The renderer that the shared word walk calls, one member per form.
template <Mode M>
class JsonWalker {
public:
    explicit JsonWalker(std::ostream& s) : out(s) {}

    TarvoErrorCode value(const uint64_t*& pos, const uint64_t* end, uint32_t depth)
    {
        return u64json::visitWord(*this, pos, end, depth);
    }

    TarvoErrorCode fail(const uint64_t*& pos, const uint64_t* end, const std::string& text)
    {
        out.text(text);
        pos = end;
        return E_u64json_encoding_error;
    }
    TarvoErrorCode fail(const uint64_t*& pos, const uint64_t* end, const char* text)
    {
        out.lit(text);
        pos = end;
        return E_u64json_encoding_error;
    }
    void inlineU64(uint64_t w) { unsignedNumber(w); }
    void highU64(uint64_t w)
    {
        if (M == Mode::split)
            splitForm(false, w);
        else
            out.u64(w);
    }
    void inlineS64(uint64_t w) { signedNumber(static_cast<int64_t>(w | 0xF000000000000000ull)); }
    void longU64(uint64_t v) { unsignedNumber(v); }
    void longS64(uint64_t v) { signedNumber(static_cast<int64_t>(v)); }
    void dbl(uint64_t bits) { out.dbl(std::bit_cast<double>(bits)); }
    void string(const char* chars, uint64_t n) { out.string(chars, n); }
    void keyword(const char* text) { out.lit(text); }
    void u64Array(const uint64_t* words, uint64_t n, uint32_t depth)
    {
        if (n == 0) {
            emptyForm('[', ']', depth);
            return;
        }
        open('[');
        for (uint64_t i = 0; i < n; ++i) {
            beforeItem(depth, i == 0);
            unsignedNumber(words[i]);
        }
        close(']', depth, false);
    }
    // Reserved forms: an empty container.
    void reserved(char opener, char closer, uint64_t /*w*/, uint32_t depth) { emptyForm(opener, closer, depth); }
    TarvoErrorCode container(bool isObject, const uint64_t*& pos, const uint64_t* valueEnd, uint64_t count,
                             uint32_t depth)
    {
        const char opener = isObject ? '{' : '[';
        const char closer = isObject ? '}' : ']';
        if (count == 0) {
            emptyForm(opener, closer, depth);
            return E_ok;
        }
        open(opener);
        for (uint64_t i = 0; i < count; ++i) {
            beforeItem(depth, i == 0);
            if (isObject) {
                if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1); e != E_ok)
                    return e;
                out.lit(M == Mode::indented ? ": " : ":");
            }
            if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1); e != E_ok)
                return e;
        }
        close(closer, depth, false);
        return E_ok;
    }
    // The wrapper form's text. A bare name no strict JSON reader takes; it
    // is quoted like every other.
    void byteArray(uint64_t w, const uint64_t* data, uint64_t /*n*/, uint64_t words, uint32_t depth)
    {
        if (M == Mode::indented) {
            out.lit("{\n");
            out.indent(depth + 1);
            out.lit("\"__u8a\": [\n");
            out.indent(depth + 2);
            out.u64(w);
            for (uint64_t i = 0; i < words; ++i) {
                out.lit(",\n");
                out.indent(depth + 2);
                out.u64(data[i]);
            }
            out.put('\n');
            out.indent(depth + 1);
            out.lit("]\n");
            out.indent(depth);
            out.put('}');
        } else {
            out.lit("{\"__u8a\":[");
            if (M == Mode::split)
                splitForm(false, w);
            else
                out.u64(w);
            for (uint64_t i = 0; i < words; ++i) {
                out.put(',');
                unsignedNumber(data[i]);
            }
            out.lit("]}");
        }
    }
    TarvoErrorCode message(const uint64_t*& pos, const uint64_t* end, uint32_t depth, const uint64_t* at)
    {
        return u64json::visitMessage(*this, pos, end, depth, at);
    }

    // The message's members.
    void messageOpen(uint32_t /*depth*/)
    {
        out.put('{');
        if (M == Mode::indented)
            out.put('\n');
    }
    void messageClose(uint32_t depth)
    {
        if (M == Mode::indented) {
            out.put('\n');
            out.indent(depth);
        }
        out.put('}');
    }
    void member(const char* name, bool first, uint32_t depth)
    {
        if (!first)
            memberSeparator();
        if (M == Mode::indented)
            out.indent(depth + 1);
        out.put('"');
        out.lit(name);
        out.put('"');
        out.lit(M == Mode::indented ? ": " : ":");
    }
    void raw(const char* text) { out.lit(text); }
    void memberSeparator() { out.lit(M == Mode::indented ? ",\n" : ","); }
    void messageId(uint64_t id) { unsignedNumber(id); }
    TarvoErrorCode messageValue(const uint64_t*& pos, const uint64_t* valueEnd, uint32_t depth)
    {
        return value(pos, valueEnd, depth);
    }
    TarvoErrorCode errorObject(const uint64_t*& pos, const uint64_t* msgEnd, uint32_t depth, int32_t code)
    {
        constexpr bool lines = M == Mode::indented;
        out.put('{');
        if (lines) {
            out.put('\n');
            out.indent(depth + 2);
        }
        out.lit(lines ? "\"code\": " : "\"code\":");
        if (M == Mode::split && code == INT32_MIN)
            splitForm(true, static_cast<uint64_t>(int64_t{code}));
        else
            out.s64(code);
        out.lit(lines ? ",\n" : ",");
        if (lines)
            out.indent(depth + 2);
        out.lit(lines ? "\"message\": " : "\"message\":");
        if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1); e != E_ok)
            return e;
        if (pos < msgEnd) {
            out.lit(lines ? ",\n" : ",");
            if (lines)
                out.indent(depth + 2);
            out.lit(lines ? "\"data\": " : "\"data\":");
            if (const TarvoErrorCode e = value(pos, msgEnd, depth + 2); e != E_ok)
                return e;
        }
        if (lines) {
            out.put('\n');
            out.indent(depth + 1);
        }
        out.put('}');
        return E_ok;
    }

private:
    void splitForm(bool isSigned, uint64_t bits)
    {
        out.lit(isSigned ? "{\"__TarvoS64H\":" : "{\"__TarvoU64H\":");
        out.u64(bits >> 32);
        out.lit(",\"__Tarvo64L\":");
        out.u64(bits & 0xFFFFFFFFull);
        out.put('}');
    }
    void unsignedNumber(uint64_t v)
    {
        if (M == Mode::split && v > 0xFFFFFFFFull)
            splitForm(false, v);
        else
            out.u64(v);
    }
    void signedNumber(int64_t v)
    {
        if (M == Mode::split && (v < -2147483647 || v > 2147483647))
            splitForm(true, static_cast<uint64_t>(v));
        else
            out.s64(v);
    }
    // Between elements and after the opener, as the mode lays them out.
    void open(char c)
    {
        out.put(c);
        if (M == Mode::indented)
            out.put('\n');
    }
    void beforeItem(uint32_t depth, bool first)
    {
        if (!first)
            out.lit(M == Mode::indented ? ",\n" : ",");
        if (M == Mode::indented)
            out.indent(depth + 1);
    }
    void close(char c, uint32_t depth, bool empty)
    {
        if (M == Mode::indented) {
            if (!empty)
                out.put('\n');
            out.indent(depth);
        }
        out.put(c);
    }
    // An empty container: laid out in lines when indented, else its two brackets.
    void emptyForm(char opener, char closer, uint32_t depth)
    {
        if (M != Mode::indented) {
            out.put(opener);
            out.put(closer);
            return;
        }
        open(opener);
        close(closer, depth, true);
    }

    JsonOut out;
};

} // namespace

TarvoErrorCode writeCompactJson(const uint64_t*& pos, const uint64_t* /*begin*/, const uint64_t* end,
                                std::ostream& stream, uint32_t depth)
{
    return JsonWalker<Mode::compact>(stream).value(pos, end, depth);
}

TarvoErrorCode writeCompactJsonSplit64(const uint64_t*& pos, const uint64_t* /*begin*/, const uint64_t* end,
                                       std::ostream& stream, uint32_t depth)
{
    return JsonWalker<Mode::split>(stream).value(pos, end, depth);
}

TarvoErrorCode writeIndentedJson(const uint64_t*& pos, const uint64_t* /*begin*/, const uint64_t* end,
                                 std::ostream& stream, uint32_t depth)
{
    return JsonWalker<Mode::indented>(stream).value(pos, end, depth);
}

} // namespace tarvo::r0main
