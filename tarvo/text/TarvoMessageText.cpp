// Annotated renderings for people: bare member names, hexadecimal comments,
// byte lists and error-code names; malformed words are shown, not refused.
#include "tarvo/text/TarvoMessageText.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/text/TarvoJsonTextWriter.h"

#include <bit>
#include <sstream>

namespace tarvo::r0main {

namespace {

uint64_t left(const uint64_t* p, const uint64_t* end) { return p < end ? uint64_t(end - p) : 0; }

std::string reservedComment(uint64_t w) { return tarvo_format_number("/*Reserved 0x%llx enconding*/", w >> 56); }

class AnnotatedWalker {
public:
    AnnotatedWalker(std::ostream& s, bool multiline) : os(s), lines(multiline) {}

    TarvoErrorCode value(const uint64_t*& pos, const uint64_t* end, uint32_t depth, bool quote);

private:
    TarvoErrorCode fail(const uint64_t*& pos, const uint64_t* end, const std::string& text)
    {
        os << text;
        pos = end;
        return E_u64json_encoding_error;
    }
    void indent(uint32_t level)
    {
        for (uint64_t i = 0; i < uint64_t(level) * 4; ++i)
            os.put(' ');
    }
    void open(char c)
    {
        os.put(c);
        if (lines)
            os.put('\n');
    }
    void beforeItem(uint32_t depth, bool first)
    {
        if (!first)
            os << (lines ? ",\n" : ", ");
        if (lines)
            indent(depth + 1);
    }
    void close(char c, uint32_t depth, bool empty)
    {
        if (lines) {
            if (!empty)
                os.put('\n');
            indent(depth);
        }
        os.put(c);
    }
    void reserved(char opener, char closer, uint64_t w, uint32_t depth)
    {
        open(opener);
        os << reservedComment(w);
        if (lines)
            indent(depth);
        os.put(closer);
    }
    void unsignedNumber(uint64_t v, bool alwaysComment)
    {
        os << v;
        if (alwaysComment || v > 9)
            os << tarvo_format_number(" /*%#llxu*/", v);
    }
    void string(const char* chars, uint64_t n, bool quote) { writeJsonString(os, chars, n, quote); }
    void name(const char* n) { os << n << (lines ? ": " : ":"); }
    TarvoErrorCode message(const uint64_t*& pos, const uint64_t* end, uint32_t depth, const uint64_t* at);

    std::ostream& os;
    const bool lines;
};

TarvoErrorCode AnnotatedWalker::value(const uint64_t*& pos, const uint64_t* end, uint32_t depth, bool quote)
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
        unsignedNumber(w, false);
        return E_ok;
    case 0xF:
        unsignedNumber(w, true);
        return E_ok;
    case 0x1: {
        const uint64_t v = w | 0xF000000000000000ull;
        os << static_cast<int64_t>(v) << tarvo_format_number(" /*%#llx*/", v);
        return E_ok;
    }
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: {
        const uint64_t length = w & 0xFF;
        if ((length >> 3) > left(pos, end))
            return fail(pos, end, "(encoding error: string too long)");
        string(reinterpret_cast<const char*>(at) + 1, length, quote);
        pos += length >> 3;
        return E_ok;
    }
    case 0x8: {
        if (n > left(pos, end))
            return fail(pos, end, "(encoding error: array/0x8x-encoding too long)");
        if (u64json::msb8(w) != 0x80) {
            reserved('[', ']', w, depth);
            pos += n;
            return E_ok;
        }
        open('[');
        for (uint64_t i = 0; i < n; ++i) {
            beforeItem(depth, i == 0);
            os << tarvo_format_number("%#llx", pos[i]);
        }
        pos += n;
        close(']', depth, n == 0);
        return E_ok;
    }
    case 0x9: {
        const uint64_t words = (n + 7) >> 3;
        if (words > left(pos, end))
            return fail(pos, end, "(encoding error: missing data for 0x9x-encoding)");
        reserved('[', ']', w, depth);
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
            reserved(opener, closer, w, depth);
            if (n != 0)
                pos = at + n;
            return E_ok;
        }
        if (n < 2)
            return fail(pos, end, tooLong);
        const uint64_t* const valueEnd = at + n;
        const uint64_t count = *pos++;
        open(opener);
        for (uint64_t i = 0; i < count; ++i) {
            beforeItem(depth, i == 0);
            if (isObject) {
                if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1, false); e != E_ok) {
                    pos = end;
                    return e;
                }
                os << (lines ? ": " : ":");
            }
            if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1, quote); e != E_ok) {
                pos = end;
                return e;
            }
        }
        close(closer, depth, count == 0);
        return E_ok;
    }
    case 0xC:
        switch (u64json::msb8(w)) {
        case 0xC0:
            if (pos >= end)
                return fail(pos, end, "(encoding error: missing data for U64)");
            unsignedNumber(*pos++, false);
            return E_ok;
        case 0xC1: {
            if (pos >= end)
                return fail(pos, end, "(encoding error: missing data for S64)");
            const uint64_t v = *pos++;
            os << static_cast<int64_t>(v);
            if (v > 9)
                os << tarvo_format_number(" /*%#llx*/", v);
            return E_ok;
        }
        case 0xCA:
            if (pos >= end)
                return fail(pos, end, "(encoding error: missing data for double)");
            os << std::bit_cast<double>(*pos++);
            return E_ok;
        case 0xCB: {
            const uint64_t words = (n + 7) >> 3;
            if (words > left(pos, end))
                return fail(pos, end, "(encoding error: missing data for ByteArray)");
            const auto* bytes = reinterpret_cast<const uint8_t*>(pos);
            os << "/*ByteArray[" << toHexString(std::vector<uint8_t>(bytes, bytes + n), " ", true) << "]*/";
            if (lines) {
                os << "{\n";
                indent(depth + 1);
                os << "__u8a: [\n";
                indent(depth + 2);
                os << tarvo_format_number("%#llx", w);
                for (uint64_t i = 0; i < words; ++i) {
                    os << ",\n";
                    indent(depth + 2);
                    os << tarvo_format_number("%#llx", pos[i]);
                }
                os << '\n';
                indent(depth + 1);
                os << "]\n";
                indent(depth);
                os << '}';
            } else {
                os << "{__u8a:[" << tarvo_format_number("%#llx", w);
                for (uint64_t i = 0; i < words; ++i)
                    os << ", " << tarvo_format_number("%#llx", pos[i]);
                os << "]}";
            }
            pos += words;
            return E_ok;
        }
        case 0xCC: {
            const uint64_t words = (n + 7) >> 3;
            if (words > left(pos, end))
                return fail(pos, end, "(encoding error: missing data for string)");
            string(reinterpret_cast<const char*>(pos), n, quote);
            pos += words;
            return E_ok;
        }
        case 0xCD:
            os << "null";
            return E_ok;
        case 0xCE:
            os << "false";
            return E_ok;
        case 0xCF:
            os << "true";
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

TarvoErrorCode AnnotatedWalker::message(const uint64_t*& pos, const uint64_t* end, uint32_t depth, const uint64_t* at)
{
    const uint64_t w = *at;
    const uint64_t s = w & u64json::kLow48;
    const unsigned kind = u64json::msb8(w);
    open('{');
    if (s == 0 || s > left(at, end))
        return fail(pos, end, "(encoding error: message too long)");
    if (((w >> 48) & 0xFF) != 0x20)
        return fail(pos, end, "(encoding error: invalid jsonrpc version)");
    // Words 1 to 3 are read only where the declared size holds them.
    const uint64_t* const msgEnd = at + s;
    auto member = [this, depth](const char* n, bool first) {
        beforeItem(depth, first);
        name(n);
    };
    // A failure after a member follows that member's separator.
    auto failAfterMember = [&](const char* text) {
        os << (lines ? ",\n" : ", ");
        return fail(pos, end, text);
    };
    member("jsonrpc", true);
    os << "\"2.0\"";
    if (kind != u64json::kNotificationKind) {
        if (s < 2)
            return failAfterMember("(encoding error: message too long)");
        member("id", false);
        unsignedNumber(at[1], false);
    }
    if (kind > u64json::kResponseKind)
        return failAfterMember("(encoding error: invalid message type)");
    if (kind == u64json::kResponseKind) {
        if (s < 4)
            return failAfterMember("(encoding error: message too long)");
        const auto code = static_cast<int32_t>(static_cast<uint32_t>(at[3]));
        pos = at + 4;
        if (code == 0) {
            member("result", false);
            if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1, true); e != E_ok) {
                pos = end;
                return e;
            }
        } else {
            member("error", false);
            open('{');
            if (lines)
                indent(depth + 2);
            name("code");
            os << code << " /*" << errorCodeToString(static_cast<TarvoErrorCode>(code)) << "*/";
            os << (lines ? ",\n" : ", ");
            if (lines)
                indent(depth + 2);
            name("message");
            if (const TarvoErrorCode e = value(pos, msgEnd, depth + 2, true); e != E_ok) {
                pos = end;
                return e;
            }
            if (pos < msgEnd) {
                os << (lines ? ",\n" : ", ");
                if (lines)
                    indent(depth + 2);
                name("data");
                if (const TarvoErrorCode e = value(pos, msgEnd, depth + 2, true); e != E_ok) {
                    pos = end;
                    return e;
                }
            }
            if (lines) {
                os.put('\n');
                indent(depth + 1);
            }
            os.put('}');
        }
    } else {
        pos = at + 3;
        if (pos >= msgEnd)
            return failAfterMember("(encoding error: message too long)");
        member("method", false);
        if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1, true); e != E_ok) {
            pos = end;
            return e;
        }
        member("params", false);
        if (const TarvoErrorCode e = value(pos, msgEnd, depth + 1, true); e != E_ok) {
            pos = end;
            return e;
        }
    }
    if (pos != msgEnd)
        return fail(pos, end, "(encoding error: incorrect message size)");
    close('}', depth, false);
    return E_ok;
}

// The size rule on the first word; raises for the forms without a size. A
// container declared with size 0 is given its first word, which the
// renderers then show as malformed.
uint64_t sizeOf(const uint64_t* words)
{
    const uint64_t w = *words;
    const unsigned m4 = u64json::msb4(w);
    if ((m4 == 0xA || m4 == 0xB) && (w & u64json::kLow56) == 0)
        return 1;
    if (m4 == u64json::kMessageMsb4 && (w & u64json::kLow48) == 0)
        return 1;
    const unsigned m8 = u64json::msb8(w);
    if (m4 == 0xD)
        throw TarvoErrorU64JsonEncodingError(tarvo_format_number("Invalid MSB4 in uint64_t 0x%llX.", w));
    if (m8 >= 0xC2 && m8 <= 0xC9)
        throw TarvoErrorU64JsonEncodingError(tarvo_format_number("Invalid MSB8 in uint64_t 0x%llX.", w));
    return TarvoU64JsonReader::valueSize(words);
}

void decimal(std::ostream& stream)
{
    stream << std::dec;
    stream.width(0);
}

} // namespace

TarvoErrorCode writeAnnotatedText(const uint64_t*& pos, const uint64_t* /*begin*/, const uint64_t* end,
                                  std::ostream& stream, uint32_t depth, bool quoteStrings)
{
    return AnnotatedWalker(stream, false).value(pos, end, depth, quoteStrings);
}

TarvoErrorCode writeIndentedAnnotatedText(const uint64_t*& pos, const uint64_t* /*begin*/, const uint64_t* end,
                                          std::ostream& stream, uint32_t depth, bool quoteStrings)
{
    return AnnotatedWalker(stream, true).value(pos, end, depth, quoteStrings);
}

TarvoErrorCode renderU64Json(RenderFormat format, const uint64_t* words, uint64_t count, std::ostream& stream)
{
    decimal(stream);
    const uint64_t* pos = words;
    const uint64_t* const end = words ? words + count : words;
    TarvoErrorCode code;
    switch (format) {
    case compactJson:
        code = writeCompactJson(pos, words, end, stream, 0);
        break;
    case compactJsonSplit64:
        code = writeCompactJsonSplit64(pos, words, end, stream, 0);
        break;
    case indentedJson:
        code = writeIndentedJson(pos, words, end, stream, 0);
        break;
    case annotatedText:
        code = writeAnnotatedText(pos, words, end, stream, 0, true);
        break;
    case indentedAnnotatedText:
        code = writeIndentedAnnotatedText(pos, words, end, stream, 0, true);
        break;
    default:
        stream << "(encoding error: invalid JSON format)";
        return E_u64json_encoding_error;
    }
    if (code != E_ok)
        return code;
    if (pos < end) {
        stream << "(encoding error: not all data consumed)";
        return E_u64json_encoding_error;
    }
    return E_ok;
}

TarvoErrorCode u64JsonToJsonString(RenderFormat format, const uint64_t* words, uint64_t count, std::ostream& stream)
{
    if (!words || count == 0)
        return renderU64Json(format, words, 0, stream);
    const uint64_t size = sizeOf(words);
    return renderU64Json(format, words, size < count ? size : count, stream);
}

std::string messageToString(const uint64_t* words, uint64_t count, RenderFormat format)
{
    if (!words)
        return "(null)";
    std::ostringstream stream;
    (void)u64JsonToJsonString(format, words, count, stream);
    return stream.str();
}

std::ostream& writeHexWords(std::ostream& stream, const uint64_t* words, uint64_t count)
{
    if (!words)
        return stream << "(nullptr)";
    for (uint64_t i = 0; i < count; ++i) {
        if (i)
            stream << ", ";
        stream << "0x" << std::hex << words[i];
    }
    return stream << std::dec;
}

std::ostream& writeU64JsonDump(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count)
{
    stream << prefix << "U64JSON: ";
    decimal(stream);
    if (!words || count == 0) {
        stream << (words ? "(encoding error: no JSON data)" : "(null)") << '\n';
        return stream;
    }
    const uint64_t size = sizeOf(words);
    stream << "size=" << size << ", data=";
    writeHexWords(stream, words, size < count ? size : count);
    if (size > count)
        stream << ", (encoding error: value passes the end of the data)";
    return stream << '\n';
}

std::ostream& writeMessageBlock(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count,
                                bool withDump)
{
    stream << prefix << "TarvoMessage: ";
    decimal(stream);
    if (!words)
        return stream << "(null)\n";
    const uint64_t size = count ? sizeOf(words) : 0;
    const uint64_t n = size < count ? size : count;
    const uint64_t* pos = words;
    if (writeIndentedAnnotatedText(pos, words, words + n, stream, 0, true) == E_ok && pos < words + n)
        stream << "(encoding error: not all data consumed)";
    stream << '\n';
    if (withDump)
        writeU64JsonDump(prefix, stream, words, count);
    return stream;
}

namespace {

template <typename T>
std::string hexList(const std::vector<T>& elements, const std::string& separator, bool fixedWidth)
{
    std::string out;
    const int width = fixedWidth ? int(sizeof(T) * 2) : 1;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i)
            out += separator;
        out += tarvo_format_number(width == 2 ? "%02llX" : width == 16 ? "%016llX" : "%llX", elements[i]);
    }
    return out;
}

} // namespace

std::string toHexString(const std::vector<uint8_t>& bytes, const std::string& separator, bool fixedWidth)
{
    return hexList(bytes, separator, fixedWidth);
}

std::string toHexString(const std::vector<uint64_t>& words, const std::string& separator, bool fixedWidth)
{
    return hexList(words, separator, fixedWidth);
}

std::ostream& operator<<(std::ostream& stream, const std::vector<uint64_t>& words)
{
    if (words.empty())
        return stream << "[]";
    return stream << "[0x" << toHexString(words, ", 0x", false) << "]";
}

std::ostream& operator<<(std::ostream& stream, const std::vector<std::string>& strings)
{
    stream << '[';
    for (size_t i = 0; i < strings.size(); ++i) {
        if (i)
            stream << ", ";
        stream << jsonQuote(strings[i], true);
    }
    return stream << ']';
}

} // namespace tarvo::r0main
