// JSON writers. When the writer is one of the two built-in classes, nested
// values are written without virtual calls and the text is collected in a
// buffer that goes to the stream in large blocks; a subclass that overrides
// write gets every nested value through its override and unbuffered output.
#include "foundation/json/JSONWriter.h"

#include "foundation/json/JSONBufferParser.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace vq {

namespace {

// Shortest text that reads back as the same double, always with a '.' or an
// exponent so the reader does not take a large whole value for an integer.
// The stream's default six significant digits would save 0.123456789 as
// 0.123457: a checkpoint would restore another value than it saved.
size_t formatDouble(char* buf, size_t size, double d)
{
    auto res = std::to_chars(buf, buf + size, d);
    const size_t n = static_cast<size_t>(res.ptr - buf);
    if (std::memchr(buf, '.', n) || std::memchr(buf, 'e', n))
        return n;
    res = std::to_chars(buf, buf + size, d, std::chars_format::scientific);
    return static_cast<size_t>(res.ptr - buf);
}

// Decimal digits of an unsigned integer. Beyond eight digits the value is cut
// into blocks of eight that are formatted independently of each other, so
// long integers do not wait on one long chain of divisions.
const char kDigitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                           "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                           "8081828384858687888990919293949596979899";

inline void eightDigits(char* out, uint32_t v)
{
    const uint32_t hi = v / 10000, lo = v % 10000;
    std::memcpy(out, kDigitPairs + 2 * (hi / 100), 2);
    std::memcpy(out + 2, kDigitPairs + 2 * (hi % 100), 2);
    std::memcpy(out + 4, kDigitPairs + 2 * (lo / 100), 2);
    std::memcpy(out + 6, kDigitPairs + 2 * (lo % 100), 2);
}

// v below 10^8 without leading zeros, from its eight digits shifted down by
// the zeros; the count of digits comes without a branch. Writes eight bytes
// at out (those after the digits are scratch) and returns the count.
inline size_t digitsUpTo8(char* out, uint32_t v)
{
    const size_t n =
        1 + (v >= 10) + (v >= 100) + (v >= 1000) + (v >= 10000) + (v >= 100000) + (v >= 1000000) + (v >= 10000000);
    char digits[8];
    eightDigits(digits, v);
    uint64_t w;
    std::memcpy(&w, digits, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w <<= 8 * (8 - n);
#else
    w >>= 8 * (8 - n);
#endif
    std::memcpy(out, &w, 8);
    return n;
}

// Writes up to 24 bytes at out; returns the count of digits.
size_t formatUnsigned(char* out, uint64_t v)
{
    constexpr uint64_t e8 = 100000000u;
    if (v < e8)
        return digitsUpTo8(out, static_cast<uint32_t>(v));
    if (v < e8 * e8) {
        const size_t n = digitsUpTo8(out, static_cast<uint32_t>(v / e8));
        eightDigits(out + n, static_cast<uint32_t>(v % e8));
        return n + 8;
    }
    const uint64_t rest = v % (e8 * e8);
    const size_t n = digitsUpTo8(out, static_cast<uint32_t>(v / (e8 * e8)));
    eightDigits(out + n, static_cast<uint32_t>(rest / e8));
    eightDigits(out + n + 8, static_cast<uint32_t>(rest % e8));
    return n + 16;
}

} // namespace

JSONStreamWriter::Session::Session(JSONStreamWriter& w, std::ostream& os) : m_w(w), m_os(os)
{
    if (m_w.m_nesting++ > 0)
        return;
    const std::type_info& t = typeid(m_w);
    m_w.m_dispatch = t == typeid(JSONStreamWriter) ? Dispatch::Plain
        : t == typeid(JSONCheckpointWriter)        ? Dispatch::Checkpoint
                                                   : Dispatch::Virtual;
}

JSONStreamWriter::Session::~Session()
{
    if (--m_w.m_nesting > 0)
        return;
    m_w.drain(m_os);
    m_w.m_dispatch = Dispatch::Virtual;
    m_os.flush();
}

JSONStreamWriter::JSONStreamWriter(bool hexIntegers, bool pretty)
    : m_pretty(pretty), m_hexIntegers(hexIntegers), m_separator(pretty ? " " : "")
{}

JSONStreamWriter::~JSONStreamWriter() = default;

void JSONStreamWriter::drain(std::ostream& os)
{
    if (m_used == 0)
        return;
    std::streambuf* buf = os.rdbuf();
    const auto n = static_cast<std::streamsize>(m_used);
    if (!buf || buf->sputn(m_pending.data(), n) != n)
        os.setstate(std::ios::badbit);
    m_used = 0;
}

bool JSONStreamWriter::makeRoom(std::ostream& os, size_t n)
{
    // The buffer grows up to its full size, so short texts keep it small.
    if (m_used + n > kBufferSize) {
        drain(os);
        if (n > kBufferSize)
            return false;
    }
    if (m_used + n > m_pending.size()) {
        size_t want = m_pending.size() < 1024 ? 1024 : m_pending.size() * 2;
        while (want < m_used + n)
            want *= 2;
        m_pending.resize(want < kBufferSize ? want : kBufferSize);
    }
    return true;
}

void JSONStreamWriter::putFull(std::ostream& os, const char* data, size_t size)
{
    if (!makeRoom(os, size)) {
        putDirect(os, data, size);
        return;
    }
    std::memcpy(m_pending.data() + m_used, data, size);
    m_used += size;
}

void JSONStreamWriter::putDirect(std::ostream& os, const char* data, size_t size)
{
    std::streambuf* buf = os.rdbuf();
    if (!buf || static_cast<size_t>(buf->sputn(data, static_cast<std::streamsize>(size))) != size)
        os.setstate(std::ios::badbit);
}

void JSONStreamWriter::writeNewlineIndent(std::ostream& os)
{
    static const char spaces[] = "                                                                ";
    constexpr size_t chunk = sizeof spaces - 1;
    put(os, '\n');
    for (size_t n = static_cast<size_t>(m_depth) * 4; n > 0;) {
        const size_t k = n < chunk ? n : chunk;
        put(os, spaces, k);
        n -= k;
    }
}

namespace {

inline bool plainChar(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; }

// The escape of a character that is not plain; returns its length (2 or 6).
size_t escapeInto(char* esc, unsigned char c)
{
    static const char hexDigits[] = "0123456789abcdef";
    esc[0] = '\\';
    switch (c) {
    case '"':
        esc[1] = '"';
        return 2;
    case '\\':
        esc[1] = '\\';
        return 2;
    case 0x08:
        esc[1] = 'b';
        return 2;
    case 0x0C:
        esc[1] = 'f';
        return 2;
    case 0x0A:
        esc[1] = 'n';
        return 2;
    case 0x0D:
        esc[1] = 'r';
        return 2;
    case 0x09:
        esc[1] = 't';
        return 2;
    default:
        esc[1] = 'u';
        esc[2] = '0';
        esc[3] = '0';
        esc[4] = hexDigits[c >> 4];
        esc[5] = hexDigits[c & 0xF];
        return 6;
    }
}

} // namespace

void JSONStreamWriter::writeString(std::ostream& os, const std::string& s)
{
    const char* p = s.data();
    const char* end = p + s.size();
    // Room for the worst case: every character escaped as \u00XX.
    if (s.size() <= kBufferSize / 8) {
        if (char* out = room(os, 6 * s.size() + 2)) {
            char* const first = out;
            *out++ = '"';
            // Runs of plain characters in a long string are found sixteen at
            // a time and copied whole; short ones go character by character.
            while (end - p >= 16) {
                const char* const q = JSONBufferParser::plainRunEnd(p, end);
                std::memcpy(out, p, static_cast<size_t>(q - p));
                out += q - p;
                p = q;
                if (p == end)
                    break;
                out += escapeInto(out, static_cast<unsigned char>(*p++));
            }
            for (; p < end; ++p) {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (plainChar(c))
                    *out++ = static_cast<char>(c);
                else
                    out += escapeInto(out, c);
            }
            *out++ = '"';
            m_used += static_cast<size_t>(out - first);
            return;
        }
    }
    put(os, '"');
    while (p < end) {
        const char* run = p;
        while (p < end && plainChar(static_cast<unsigned char>(*p)))
            ++p;
        if (p > run)
            put(os, run, static_cast<size_t>(p - run));
        if (p == end)
            break;
        char esc[6];
        const size_t n = escapeInto(esc, static_cast<unsigned char>(*p++));
        put(os, esc, n);
    }
    put(os, '"');
}

void JSONStreamWriter::writeMemberName(std::ostream& os, const std::string& name, const char* colon, size_t colonSize)
{
    if (m_pretty)
        writeNewlineIndent(os);
    writeString(os, name);
    put(os, colon, colonSize);
}

void JSONStreamWriter::write(std::ostream& os, const JSONValue& value)
{
    Session session(*this, os);
    writeBase(os, value);
}

void JSONStreamWriter::writeNested(std::ostream& os, const JSONValue& value)
{
    switch (m_dispatch) {
    case Dispatch::Plain:
        writeBase(os, value);
        break;
    case Dispatch::Checkpoint:
        if (value.type() == JSONValue::Object)
            writeCheckpointObject(os, value);
        else
            writeBase(os, value);
        break;
    case Dispatch::Virtual:
        write(os, value);
        break;
    }
}

void JSONStreamWriter::writeBase(std::ostream& os, const JSONValue& value)
{
    // Numbers are formatted straight into the output buffer when it has room.
    char local[64];
    char* const direct =
        value.type() >= JSONValue::Unsigned && value.type() <= JSONValue::Float ? room(os, sizeof local) : nullptr;
    char* const buf = direct ? direct : local;
    const auto emit = [&](size_t n) {
        if (direct)
            m_used += n;
        else
            put(os, local, n);
    };
    switch (value.type()) {
    case JSONValue::String:
        writeString(os, value.asString());
        break;
    case JSONValue::Unsigned: {
        const uint64_t u = value.asUInt64();
        if (m_hexIntegers) {
            buf[0] = '0';
            buf[1] = 'x';
            auto res = std::to_chars(buf + 2, buf + sizeof local, u, 16);
            emit(static_cast<size_t>(res.ptr - buf));
        } else {
            emit(formatUnsigned(buf, u));
        }
        break;
    }
    case JSONValue::Negative: {
        buf[0] = '-';
        emit(1 + formatUnsigned(buf + 1, 0 - static_cast<uint64_t>(value.asInt64())));
        break;
    }
    case JSONValue::Float: {
        const double d = value.asDouble();
        // nan and inf, as a stream writes them, are no JSON: the reader would
        // refuse the whole document. Checkpoints refuse them at save.
        if (!std::isfinite(d)) {
            put(os, "null", 4);
            break;
        }
        emit(formatDouble(buf, sizeof local, d));
        break;
    }
    case JSONValue::True:
        put(os, "true", 4);
        break;
    case JSONValue::False:
        put(os, "false", 5);
        break;
    case JSONValue::Null:
        put(os, "null", 4);
        break;
    case JSONValue::Object: {
        put(os, '{');
        if (m_pretty)
            ++m_depth;
        const JSONValue::ObjectMap& members = value.asObject();
        size_t left = members.size();
        const char* colon = m_pretty ? " : " : ":";
        const size_t colonSize = m_pretty ? 3 : 1;
        for (const auto& [name, member] : members) {
            writeMemberName(os, name, colon, colonSize);
            writeNested(os, member);
            if (--left > 0)
                put(os, ',');
        }
        if (m_pretty) {
            if (m_depth > 0)
                --m_depth;
            writeNewlineIndent(os);
        }
        put(os, '}');
        break;
    }
    case JSONValue::Array: {
        put(os, '[');
        const JSONValue::ArrayVector& elements = value.asArray();
        size_t left = elements.size();
        for (const JSONValue& element : elements) {
            writeNested(os, element);
            if (--left > 0) {
                if (m_pretty)
                    put(os, ", ", 2);
                else
                    put(os, ',');
            }
        }
        put(os, ']');
        break;
    }
    default:
        break; // an invalid tag writes nothing
    }
}

void JSONStreamWriter::writeCheckpointObject(std::ostream& os, const JSONValue& value)
{
    static const std::string component("component"), version("version");
    put(os, '{');
    if (m_pretty)
        ++m_depth;
    const JSONValue::ObjectMap& members = value.asObject();
    const size_t count = members.size();
    size_t written = 0;
    for (const std::string* key : {&component, &version}) {
        auto it = members.find(*key);
        if (it == members.end())
            continue;
        writeMemberName(os, it->first, " : ", 3);
        writeNested(os, it->second);
        if (++written < count)
            put(os, ',');
    }
    for (const auto& [name, member] : members) {
        if (name == component || name == version)
            continue;
        writeMemberName(os, name, " : ", 3);
        writeNested(os, member);
        if (++written < count)
            put(os, ',');
    }
    if (m_pretty) {
        if (m_depth > 0)
            --m_depth;
        writeNewlineIndent(os);
    }
    put(os, '}');
}

void JSONCheckpointWriter::write(std::ostream& os, const JSONValue& value)
{
    Session session(*this, os);
    if (value.type() == JSONValue::Object)
        writeCheckpointObject(os, value);
    else
        writeBase(os, value);
}

} // namespace vq
