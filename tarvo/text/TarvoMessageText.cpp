// Annotated renderings for people: bare member names, hexadecimal comments,
// byte lists and error-code names; malformed words are shown, not refused.
#include "tarvo/text/TarvoMessageText.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/U64JsonWordVisitor.h"
#include "tarvo/text/TarvoJsonTextWriter.h"

#include <bit>
#include <sstream>

namespace tarvo::r0main {

namespace {

// The top byte of the word names the reserved form: a word whose highest byte is 0xAB is shown
// with 0xab, and its other 56 bits are dropped.
std::string reservedComment(uint64_t w) { return tarvo_format_number("/*Reserved 0x%llx enconding*/", w >> 56); }

// The renderer that the shared word walk calls, one member per form; quote
// (the extra argument) tells whether strings are quoted.
class AnnotatedWalker {
public:
    AnnotatedWalker(std::ostream& s, bool multiline) : os(s), lines(multiline) {}

    // Entry point and recursion step in one: the walk calls back into the members below, and
    // container, messageValue and errorObject come back here for each nested value. They share
    // pos, so each call starts where the one before it stopped.
    TarvoErrorCode value(const uint64_t*& pos, const uint64_t* end, uint32_t depth, bool quote)
    {
        return u64json::visitWord(*this, pos, end, depth, quote);
    }

    // The text lands right where rendering stopped. Callers return at once on the error, so
    // brackets already opened stay open, and pos at end keeps the contract that nothing is left to
    // read.
    TarvoErrorCode fail(const uint64_t*& pos, const uint64_t* end, const std::string& text)
    {
        os << text;
        pos = end;
        return E_u64json_encoding_error;
    }
    TarvoErrorCode fail(const uint64_t*& pos, const uint64_t* end, const char* text)
    {
        os << text;
        pos = end;
        return E_u64json_encoding_error;
    }
    void inlineU64(uint64_t w, bool) { unsignedNumber(w, false); }
    void highU64(uint64_t w, bool) { unsignedNumber(w, true); }
    void inlineS64(uint64_t w, bool)
    {
        // Setting the top four bits restores the sign of a number held in the low 60 bits: all 60
        // set gives -1, and 0xFFFFFFFFFFFFFFE there gives -2. The result is negative in every
        // case, so the hexadecimal comment is written without a test.
        const uint64_t v = w | 0xF000000000000000ull;
        os << static_cast<int64_t>(v) << tarvo_format_number(" /*%#llx*/", v);
    }
    void longU64(uint64_t v, bool) { unsignedNumber(v, false); }
    void longS64(uint64_t v, bool)
    {
        os << static_cast<int64_t>(v);
        // The comparison is unsigned, so negative values pass it too: 5 is written bare, while 12
        // and -1 get a comment.
        if (v > 9)
            os << tarvo_format_number(" /*%#llx*/", v);
    }
    // The stream's own precision applies here, unlike in the JSON writers. With the default six
    // digits 0.1 + 0.2 shows as 0.3 and 1.0 as 1, so this text is for reading and not for parsing
    // back.
    void dbl(uint64_t bits, bool) { os << std::bit_cast<double>(bits); }
    void string(const char* chars, uint64_t n, bool quote) { writeJsonString(os, chars, n, quote); }
    void keyword(const char* text, bool) { os << text; }
    void u64Array(const uint64_t* words, uint64_t n, uint32_t depth, bool)
    {
        open('[');
        for (uint64_t i = 0; i < n; ++i) {
            beforeItem(depth, i == 0);
            os << tarvo_format_number("%#llx", words[i]);
        }
        close(']', depth, n == 0);
    }
    void reserved(char opener, char closer, uint64_t w, uint32_t depth, bool)
    {
        open(opener);
        os << reservedComment(w);
        if (lines)
            indent(depth);
        os.put(closer);
    }
    // For an object count is the number of pairs, so each round consumes two values from pos; for
    // an array it consumes one. An error from a nested value is passed up without writing the
    // closer.
    TarvoErrorCode container(bool isObject, const uint64_t*& pos, const uint64_t* valueEnd, uint64_t count,
                             uint32_t depth, bool quote)
    {
        open(isObject ? '{' : '[');
        for (uint64_t i = 0; i < count; ++i) {
            beforeItem(depth, i == 0);
            if (isObject) {
                // Keys are rendered with quote off, which gives the bare member names; the value
                // after the key keeps the caller's setting.
                if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1, false); e != E_ok)
                    return e;
                os << (lines ? ": " : ":");
            }
            if (const TarvoErrorCode e = value(pos, valueEnd, depth + 1, quote); e != E_ok)
                return e;
        }
        close(isObject ? '}' : ']', depth, count == 0);
        return E_ok;
    }
    void byteArray(uint64_t w, const uint64_t* data, uint64_t n, uint64_t words, uint32_t depth, bool)
    {
        // The comment lists the n bytes in memory order, while the numbers below show whole words.
        // On a little-endian machine the bytes 01 02 03 followed by zeros appear as "01 02 03"
        // here and as 0x30201 in the list. The n bytes must lie within the data words.
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        os << "/*ByteArray[" << toHexString(std::vector<uint8_t>(bytes, bytes + n), " ", true) << "]*/";
        if (lines) {
            os << "{\n";
            indent(depth + 1);
            os << "__u8a: [\n";
            indent(depth + 2);
            // The head word w is printed as the first element, so the list has words + 1 entries.
            os << tarvo_format_number("%#llx", w);
            for (uint64_t i = 0; i < words; ++i) {
                os << ",\n";
                indent(depth + 2);
                os << tarvo_format_number("%#llx", data[i]);
            }
            os << '\n';
            indent(depth + 1);
            os << "]\n";
            indent(depth);
            os << '}';
        } else {
            os << "{__u8a:[" << tarvo_format_number("%#llx", w);
            for (uint64_t i = 0; i < words; ++i)
                os << ", " << tarvo_format_number("%#llx", data[i]);
            os << "]}";
        }
    }
    // The quote setting is dropped here: messageValue and errorObject start again with quoting on,
    // so strings inside a message are quoted even if the caller asked for bare ones.
    TarvoErrorCode message(const uint64_t*& pos, const uint64_t* end, uint32_t depth, const uint64_t* at, bool)
    {
        return u64json::visitMessage(*this, pos, end, depth, at);
    }

    // The message's members: bare names, the error code with its name.
    void messageOpen(uint32_t /*depth*/) { open('{'); }
    void messageClose(uint32_t depth) { close('}', depth, false); }
    void member(const char* n, bool first, uint32_t depth)
    {
        beforeItem(depth, first);
        name(n);
    }
    void raw(const char* text) { os << text; }
    void memberSeparator() { os << (lines ? ",\n" : ", "); }
    void messageId(uint64_t id) { unsignedNumber(id, false); }
    TarvoErrorCode messageValue(const uint64_t*& pos, const uint64_t* valueEnd, uint32_t depth)
    {
        return value(pos, valueEnd, depth, true);
    }
    // depth is that of the enclosing message. The error object is itself a member at depth + 1, so
    // its own members go to depth + 2 and its brace back to depth + 1: at depth 0 that is 8 and 4
    // spaces.
    TarvoErrorCode errorObject(const uint64_t*& pos, const uint64_t* msgEnd, uint32_t depth, int32_t code)
    {
        open('{');
        if (lines)
            indent(depth + 2);
        name("code");
        os << code << " /*" << errorCodeToString(static_cast<TarvoErrorCode>(code)) << "*/";
        os << (lines ? ",\n" : ", ");
        if (lines)
            indent(depth + 2);
        name("message");
        if (const TarvoErrorCode e = value(pos, msgEnd, depth + 2, true); e != E_ok)
            return e;
        // Nothing marks the data member except words remaining before msgEnd once the message
        // value has been read.
        if (pos < msgEnd) {
            os << (lines ? ",\n" : ", ");
            if (lines)
                indent(depth + 2);
            name("data");
            if (const TarvoErrorCode e = value(pos, msgEnd, depth + 2, true); e != E_ok)
                return e;
        }
        if (lines) {
            os.put('\n');
            indent(depth + 1);
        }
        os.put('}');
        return E_ok;
    }

private:
    void indent(uint32_t level)
    {
        // The product is taken in 64 bits: a level of 0x40000000 times 4 would wrap to 0 in 32
        // bits.
        for (uint64_t i = 0; i < uint64_t(level) * 4; ++i)
            os.put(' ');
    }
    // open, beforeItem and close share the line breaks: open ends the opener's line, beforeItem
    // ends the previous item's line, and close ends the last one's. An array of 1 and 2 at depth 0
    // gives "[", two lines indented by 4, then "]".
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
            // An empty container has had its line ended by open already; another newline would
            // leave a blank line.
            if (!empty)
                os.put('\n');
            indent(depth);
        }
        os.put(c);
    }
    void unsignedNumber(uint64_t v, bool alwaysComment)
    {
        os << v;
        if (alwaysComment || v > 9)
            os << tarvo_format_number(" /*%#llxu*/", v);
    }
    void name(const char* n) { os << n << (lines ? ": " : ":"); }

    std::ostream& os;
    const bool lines;
};

// The size rule on the first word; raises for the forms without a size. A
// container declared with size 0 (0 words by the size rule, which would
// render nothing) is given its first word, which the renderers then show as
// malformed.
uint64_t sizeOf(const uint64_t* words)
{
    // The first word is read unconditionally, so callers must rule out null and a count of 0
    // first.
    const uint64_t w = *words;
    const u64json::Form form = u64json::formOf(w);
    if (form == u64json::Form::badMsb4)
        throw TarvoErrorU64JsonEncodingError(tarvo_format_number("Invalid MSB4 in uint64_t 0x%llX.", w));
    if (form == u64json::Form::badMsb8)
        throw TarvoErrorU64JsonEncodingError(tarvo_format_number("Invalid MSB8 in uint64_t 0x%llX.", w));
    const uint64_t size = u64json::formSize(form, w);
    return size ? size : 1;
}

void decimal(std::ostream& stream)
{
    // The stream belongs to the caller and may still be set to hexadecimal or carry a field width,
    // which would alter the numbers the annotated walker inserts. The earlier base is not put back
    // afterwards.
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
    // Null words give an empty range whatever count says, which avoids arithmetic on a null
    // pointer.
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
    // The renderer has already written its own error text, so no second one is added.
    if (code != E_ok)
        return code;
    if (pos < end) {
        // For the JSON formats the buffered text is already in the stream: the walker is a
        // temporary that flushes when its writer function returns, so this message follows the
        // value.
        stream << "(encoding error: not all data consumed)";
        return E_u64json_encoding_error;
    }
    return E_ok;
}

TarvoErrorCode u64JsonToJsonString(RenderFormat format, const uint64_t* words, uint64_t count, std::ostream& stream)
{
    // Must come before sizeOf, which reads the first word. The empty range still goes through the
    // renderer.
    if (!words || count == 0)
        return renderU64Json(format, words, 0, stream);
    const uint64_t size = sizeOf(words);
    // The smaller of the two is used. With size 3 and count 5 the last two words are ignored; with
    // size 5 and count 3 the renderer gets three words and cannot read past them.
    return renderU64Json(format, words, size < count ? size : count, stream);
}

std::string messageToString(const uint64_t* words, uint64_t count, RenderFormat format)
{
    if (!words)
        return "(null)";
    // The error code is dropped because the text already shows where decoding failed. An exception
    // from sizeOf still reaches the caller.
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
    // The stream is left in decimal, not in the base it had on entry; writeU64JsonDump relies on
    // decimal for its size field.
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
    // The prefix and label are already written at this point, so if sizeOf raises, the stream
    // keeps that partial line.
    const uint64_t size = sizeOf(words);
    stream << "size=" << size << ", data=";
    // A size beyond count is reported, not followed: size 4 with count 2 prints size=4, two words
    // and then the error text.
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
    // With a count of 0 there is no first word to measure, so the renderer is given an empty
    // range.
    const uint64_t size = count ? sizeOf(words) : 0;
    const uint64_t n = size < count ? size : count;
    const uint64_t* pos = words;
    // The leftover check runs after success alone; a failed rendering has written its own error
    // text and moved pos to the end.
    if (writeIndentedAnnotatedText(pos, words, words + n, stream, 0, true) == E_ok && pos < words + n)
        stream << "(encoding error: not all data consumed)";
    stream << '\n';
    // The dump gets the full count instead of n, so it makes its own comparison and can report a
    // value that passes the end.
    if (withDump)
        writeU64JsonDump(prefix, stream, words, count);
    return stream;
}

std::string messageToString(const uint64_t* words, RenderFormat format)
{
    if (!words)
        return "(null)";
    return messageToString(words, sizeOf(words), format);
}

TarvoErrorCode u64JsonToJsonString(RenderFormat format, const uint64_t* words, std::ostream& stream)
{
    // Null is passed on with count 0 and is handled by the counted form, so sizeOf is not called
    // on it.
    return u64JsonToJsonString(format, words, words ? sizeOf(words) : 0, stream);
}

std::ostream& writeU64JsonDump(const std::string& prefix, std::ostream& stream, const uint64_t* words)
{
    return writeU64JsonDump(prefix, stream, words, words ? sizeOf(words) : 0);
}

std::ostream& writeMessageBlock(const std::string& prefix, std::ostream& stream, const uint64_t* words, bool withDump)
{
    return writeMessageBlock(prefix, stream, words, words ? sizeOf(words) : 0, withDump);
}

namespace {

template <typename T>
std::string hexList(const std::vector<T>& elements, const std::string& separator, bool fixedWidth)
{
    std::string out;
    // Full width is two digits per byte of the element type: 2 for uint8_t and 16 for uint64_t.
    // Bytes 0x0A and 0xFF with a space between give "0A FF" at fixed width and "A FF" without it.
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
    // The first 0x stands in the opening literal and the others in the separator, so 1 and 255
    // give [0x1, 0xFF]. An empty list would come out as [0x], hence the branch above.
    return stream << "[0x" << toHexString(words, ", 0x", false) << "]";
}

std::ostream& operator<<(std::ostream& stream, const std::vector<std::string>& strings)
{
    stream << '[';
    for (size_t i = 0; i < strings.size(); ++i) {
        if (i)
            stream << ", ";
        // Each string goes through jsonQuote, so a comma inside an element can be told from the
        // separator between elements.
        stream << jsonQuote(strings[i], true);
    }
    return stream << ']';
}

} // namespace tarvo::r0main
