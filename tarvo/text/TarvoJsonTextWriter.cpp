// The three JSON text writers share one walker over the words; the mode
// decides how numbers are written and whether the text is laid out in lines.
#include "tarvo/text/TarvoJsonTextWriter.h"

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/U64JsonTypes.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace tarvo::r0main {

namespace {

enum class Mode { compact, split, indented };

uint64_t left(const uint64_t* p, const uint64_t* end) { return p < end ? uint64_t(end - p) : 0; }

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
    // fraction or an exponent so it stays a double; JSON has no NaN or
    // infinity, so those become null.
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

template <Mode M>
class JsonWalker {
public:
    explicit JsonWalker(std::ostream& s) : out(s) {}

    TarvoErrorCode value(const uint64_t*& pos, const uint64_t* end, uint32_t depth);

private:
    TarvoErrorCode fail(const uint64_t*& pos, const uint64_t* end, const std::string& text)
    {
        out.text(text);
        pos = end;
        return E_u64json_encoding_error;
    }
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
    void emptyForm(char opener, char closer, uint32_t depth)
    {
        open(opener);
        close(closer, depth, true);
    }
    TarvoErrorCode message(const uint64_t*& pos, const uint64_t* end, uint32_t depth, const uint64_t* w);

    JsonOut out;
};

// Member names of the message form, quoted: "name" followed by the separator.
#define TARVO_NAME(s) s, sizeof(s) - 1

template <Mode M>
TarvoErrorCode JsonWalker<M>::value(const uint64_t*& pos, const uint64_t* end, uint32_t depth)
{
    if (pos >= end)
        return fail(pos, end, "(encoding error: no JSON data)");
    if (depth > kMaxTextNesting)
        return fail(pos, end, "(encoding error: nesting too deep)");
    const uint64_t* const at = pos;
    const uint64_t w = *pos++;
    const uint64_t n = w & u64json::kLow56;
    switch (u64json::msb4(w)) {
    case 0x0:
        unsignedNumber(w);
        return E_ok;
    case 0xF:
        if (M == Mode::split)
            splitForm(false, w);
        else
            out.u64(w);
        return E_ok;
    case 0x1:
        signedNumber(static_cast<int64_t>(w | 0xF000000000000000ull));
        return E_ok;
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: {
        const uint64_t length = w & 0xFF;
        if ((length >> 3) > left(pos, end))
            return fail(pos, end, "(encoding error: string too long)");
        out.string(reinterpret_cast<const char*>(at) + 1, length);
        pos += length >> 3;
        return E_ok;
    }
    case 0x8: {
        if (n > left(pos, end))
            return fail(pos, end, "(encoding error: array/0x8x-encoding too long)");
        if (u64json::msb8(w) != 0x80 || n == 0) {
            if (M == Mode::indented)
                emptyForm('[', ']', depth);
            else
                out.lit("[]");
            pos += n;
            return E_ok;
        }
        open('[');
        for (uint64_t i = 0; i < n; ++i) {
            beforeItem(depth, i == 0);
            unsignedNumber(pos[i]);
        }
        pos += n;
        close(']', depth, false);
        return E_ok;
    }
    case 0x9: {
        const uint64_t words = (n + 7) >> 3;
        if (words > left(pos, end))
            return fail(pos, end, "(encoding error: missing data for 0x9x-encoding)");
        if (M == Mode::indented)
            emptyForm('[', ']', depth);
        else
            out.lit("[]");
        pos += words;
        return E_ok;
    }
    case 0xA:
    case 0xB: {
        const bool isObject = u64json::msb4(w) == 0xB;
        const char opener = isObject ? '{' : '[';
        const char closer = isObject ? '}' : ']';
        const char* tooLong = isObject ? "(encoding error: object/0xbx-encoding too long)"
                                       : "(encoding error: array/0xax-encoding too long)";
        if (n > left(at, end))
            return fail(pos, end, tooLong);
        if ((w >> 56) & 0x0F) {
            // Reserved forms: an empty container, stepping over the value.
            if (M == Mode::indented)
                emptyForm(opener, closer, depth);
            else {
                out.put(opener);
                out.put(closer);
            }
            if (n != 0)
                pos = at + n;
            return E_ok;
        }
        // The count word must lie inside the declared size.
        if (n < 2)
            return fail(pos, end, tooLong);
        const uint64_t* const valueEnd = at + n;
        const uint64_t count = *pos++;
        if (count == 0) {
            if (M == Mode::indented)
                emptyForm(opener, closer, depth);
            else {
                out.put(opener);
                out.put(closer);
            }
            return E_ok;
        }
        open(opener);
        for (uint64_t i = 0; i < count; ++i) {
            beforeItem(depth, i == 0);
            if (isObject) {
                if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1); e != E_ok) {
                    pos = end;
                    return e;
                }
                out.lit(M == Mode::indented ? ": " : ":");
            }
            if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1); e != E_ok) {
                pos = end;
                return e;
            }
        }
        close(closer, depth, false);
        return E_ok;
    }
    case 0xC:
        switch (u64json::msb8(w)) {
        case 0xC0:
            if (pos >= end)
                return fail(pos, end, "(encoding error: missing data for U64)");
            unsignedNumber(*pos++);
            return E_ok;
        case 0xC1:
            if (pos >= end)
                return fail(pos, end, "(encoding error: missing data for S64)");
            signedNumber(static_cast<int64_t>(*pos++));
            return E_ok;
        case 0xCA:
            if (pos >= end)
                return fail(pos, end, "(encoding error: missing data for double)");
            out.dbl(std::bit_cast<double>(*pos++));
            return E_ok;
        case 0xCB: {
            const uint64_t words = (n + 7) >> 3;
            if (words > left(pos, end))
                return fail(pos, end, "(encoding error: missing data for ByteArray)");
            // The wrapper form's text; its name is quoted like every other.
            if (M == Mode::indented) {
                out.lit("{\n");
                out.indent(depth + 1);
                out.lit("\"__u8a\": [\n");
                out.indent(depth + 2);
                out.u64(w);
                for (uint64_t i = 0; i < words; ++i) {
                    out.lit(",\n");
                    out.indent(depth + 2);
                    out.u64(pos[i]);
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
                    unsignedNumber(pos[i]);
                }
                out.lit("]}");
            }
            pos += words;
            return E_ok;
        }
        case 0xCC: {
            const uint64_t words = (n + 7) >> 3;
            if (words > left(pos, end))
                return fail(pos, end, "(encoding error: missing data for string)");
            out.string(reinterpret_cast<const char*>(pos), n);
            pos += words;
            return E_ok;
        }
        case 0xCD:
            out.lit("null");
            return E_ok;
        case 0xCE:
            out.lit("false");
            return E_ok;
        case 0xCF:
            out.lit("true");
            return E_ok;
        default:
            return fail(pos, end, tarvo_format_number("(encoding error: unknown MSB8 in uint64_t 0x%llX)", w));
        }
    case 0xD:
        return fail(pos, end, tarvo_format_number("(encoding error: unknown MSB4 in uint64_t 0x%llX)", w));
    default:
        return message(pos, end, depth, at);
    }
}

template <Mode M>
TarvoErrorCode JsonWalker<M>::message(const uint64_t*& pos, const uint64_t* end, uint32_t depth, const uint64_t* at)
{
    const uint64_t w = *at;
    const uint64_t s = w & u64json::kLow48;
    const unsigned kind = u64json::msb8(w);
    constexpr bool lines = M == Mode::indented;
    out.put('{');
    if (lines)
        out.put('\n');
    // The declared size must cover the words read below; they are read
    // within it, never past it.
    if (s == 0 || s > left(at, end))
        return fail(pos, end, "(encoding error: message too long)");
    if (((w >> 48) & 0xFF) != 0x20)
        return fail(pos, end, "(encoding error: invalid jsonrpc version)");
    const uint64_t* const msgEnd = at + s;
    auto member = [this, depth](const char* name, size_t n, bool first) {
        if (!first)
            out.lit(lines ? ",\n" : ",");
        if (lines)
            out.indent(depth + 1);
        out.write(name, n);
        out.lit(lines ? ": " : ":");
    };
    // A failure after a member follows that member's separator.
    auto failAfterMember = [&](const char* text) {
        out.lit(lines ? ",\n" : ",");
        return fail(pos, end, text);
    };
    member(TARVO_NAME("\"jsonrpc\""), true);
    out.lit("\"2.0\"");
    if (kind != u64json::kNotificationKind) {
        if (s < 2)
            return failAfterMember("(encoding error: message too long)");
        member(TARVO_NAME("\"id\""), false);
        unsignedNumber(at[1]);
    }
    if (kind == u64json::kResponseKind) {
        if (s < 4)
            return failAfterMember("(encoding error: message too long)");
        const auto code = static_cast<int32_t>(static_cast<uint32_t>(at[3]));
        pos = at + 4;
        if (code != 0) {
            member(TARVO_NAME("\"error\""), false);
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
            if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1); e != E_ok) {
                pos = end;
                return e;
            }
            if (pos < msgEnd) {
                out.lit(lines ? ",\n" : ",");
                if (lines)
                    out.indent(depth + 2);
                out.lit(lines ? "\"data\": " : "\"data\":");
                if (const TarvoErrorCode e = value(pos, msgEnd, depth + 2); e != E_ok) {
                    pos = end;
                    return e;
                }
            }
            if (lines) {
                out.put('\n');
                out.indent(depth + 1);
            }
            out.put('}');
        } else {
            member(TARVO_NAME("\"result\""), false);
            if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1); e != E_ok) {
                pos = end;
                return e;
            }
        }
    } else if (kind > u64json::kResponseKind) {
        return failAfterMember("(encoding error: invalid message type)");
    } else {
        pos = at + 3;
        if (pos >= msgEnd)
            return failAfterMember("(encoding error: message too long)");
        member(TARVO_NAME("\"method\""), false);
        if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1); e != E_ok) {
            pos = end;
            return e;
        }
        member(TARVO_NAME("\"params\""), false);
        if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1); e != E_ok) {
            pos = end;
            return e;
        }
    }
    if (pos != msgEnd)
        return fail(pos, end, "(encoding error: incorrect message size)");
    if (lines) {
        out.put('\n');
        out.indent(depth);
    }
    out.put('}');
    return E_ok;
}

#undef TARVO_NAME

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
