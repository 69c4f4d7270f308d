// JSON writers. Output goes straight to the stream buffer; a short write marks
// the stream bad, as the stream's own inserters would.
#include "foundation/json/JSONWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vq {

JSONStreamWriter::Nesting::~Nesting()
{
    if (--m_w.m_nesting == 0)
        m_os.flush();
}

JSONStreamWriter::JSONStreamWriter(bool hexIntegers, bool pretty)
    : m_pretty(pretty), m_hexIntegers(hexIntegers), m_separator(pretty ? " " : "")
{
}

JSONStreamWriter::~JSONStreamWriter() = default;

void JSONStreamWriter::put(std::ostream& os, const char* data, size_t size)
{
    std::streambuf* buf = os.rdbuf();
    if (!buf || static_cast<size_t>(buf->sputn(data, static_cast<std::streamsize>(size))) != size)
        os.setstate(std::ios::badbit);
}

void JSONStreamWriter::put(std::ostream& os, const char* text)
{
    put(os, text, std::strlen(text));
}

void JSONStreamWriter::writeNewlineIndent(std::ostream& os)
{
    static const char spaces[] = "                                                                ";
    constexpr size_t chunk = sizeof spaces - 1;
    put(os, "\n", 1);
    for (size_t n = static_cast<size_t>(m_depth) * 4; n > 0;) {
        const size_t k = n < chunk ? n : chunk;
        put(os, spaces, k);
        n -= k;
    }
}

void JSONStreamWriter::writeString(std::ostream& os, const std::string& s)
{
    static const char hexDigits[] = "0123456789abcdef";
    put(os, "\"", 1);
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        const char* run = p;
        while (p < end) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
                break;
            ++p;
        }
        if (p > run)
            put(os, run, static_cast<size_t>(p - run));
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        size_t n = 2;
        switch (c) {
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        case 0x08: esc[1] = 'b'; break;
        case 0x0C: esc[1] = 'f'; break;
        case 0x0A: esc[1] = 'n'; break;
        case 0x0D: esc[1] = 'r'; break;
        case 0x09: esc[1] = 't'; break;
        default:
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = hexDigits[c >> 4];
            esc[5] = hexDigits[c & 0xF];
            n = 6;
            break;
        }
        put(os, esc, n);
    }
    put(os, "\"", 1);
}

namespace {

// Shortest text that reads back as the same double, always with a '.' or an
// exponent so the reader does not take a large whole value for an integer.
size_t formatDouble(char* buf, size_t size, double d)
{
    auto res = std::to_chars(buf, buf + size, d);
    const size_t n = static_cast<size_t>(res.ptr - buf);
    if (std::memchr(buf, '.', n) || std::memchr(buf, 'e', n))
        return n;
    res = std::to_chars(buf, buf + size, d, std::chars_format::scientific);
    return static_cast<size_t>(res.ptr - buf);
}

} // namespace

void JSONStreamWriter::write(std::ostream& os, const JSONValue& value)
{
    Nesting nesting(*this, os);
    char buf[64];
    switch (value.type()) {
    case JSONValue::String: writeString(os, value.asString()); break;
    case JSONValue::Unsigned: {
        const uint64_t u = value.asUInt64();
        if (m_hexIntegers) {
            buf[0] = '0';
            buf[1] = 'x';
            auto res = std::to_chars(buf + 2, buf + sizeof buf, u, 16);
            put(os, buf, static_cast<size_t>(res.ptr - buf));
        } else {
            auto res = std::to_chars(buf, buf + sizeof buf, u);
            put(os, buf, static_cast<size_t>(res.ptr - buf));
        }
        break;
    }
    case JSONValue::Negative: {
        auto res = std::to_chars(buf, buf + sizeof buf, value.asInt64());
        put(os, buf, static_cast<size_t>(res.ptr - buf));
        break;
    }
    case JSONValue::Float: {
        const double d = value.asDouble();
        if (!std::isfinite(d)) {
            put(os, "null", 4);
            break;
        }
        put(os, buf, formatDouble(buf, sizeof buf, d));
        break;
    }
    case JSONValue::True: put(os, "true", 4); break;
    case JSONValue::False: put(os, "false", 5); break;
    case JSONValue::Null: put(os, "null", 4); break;
    case JSONValue::Object: {
        put(os, "{", 1);
        if (m_pretty)
            ++m_depth;
        const size_t count = value.objectSize();
        size_t i = 0;
        for (auto it = value.objectBegin(); it != value.objectEnd(); ++it) {
            if (m_pretty)
                writeNewlineIndent(os);
            writeString(os, it->first);
            put(os, m_pretty ? " : " : ":", m_pretty ? 3 : 1);
            write(os, it->second);
            if (++i < count)
                put(os, ",", 1);
        }
        if (m_pretty) {
            if (m_depth > 0)
                --m_depth;
            writeNewlineIndent(os);
        }
        put(os, "}", 1);
        break;
    }
    case JSONValue::Array: {
        put(os, "[", 1);
        const size_t count = value.arraySize();
        size_t i = 0;
        for (auto it = value.arrayBegin(); it != value.arrayEnd(); ++it) {
            write(os, *it);
            if (++i < count)
                put(os, m_pretty ? ", " : ",", m_pretty ? 2 : 1);
        }
        put(os, "]", 1);
        break;
    }
    default: break; // an invalid tag writes nothing
    }
}

void JSONCheckpointWriter::writeMember(std::ostream& os, const std::string& name, const JSONValue& value)
{
    if (m_pretty)
        writeNewlineIndent(os);
    writeString(os, name);
    put(os, " : ", 3);
    write(os, value);
}

void JSONCheckpointWriter::write(std::ostream& os, const JSONValue& value)
{
    if (value.type() != JSONValue::Object) {
        JSONStreamWriter::write(os, value);
        return;
    }
    Nesting nesting(*this, os);
    static const std::string component("component"), version("version");
    put(os, "{", 1);
    if (m_pretty)
        ++m_depth;
    const size_t count = value.objectSize();
    size_t written = 0;
    const JSONValue::ObjectMap& members = value.asObject();
    for (const std::string* key : {&component, &version}) {
        auto it = members.find(*key);
        if (it == members.end())
            continue;
        writeMember(os, it->first, it->second);
        if (++written < count)
            put(os, ",", 1);
    }
    for (const auto& [name, member] : members) {
        if (name == component || name == version)
            continue;
        writeMember(os, name, member);
        if (++written < count)
            put(os, ",", 1);
    }
    if (m_pretty) {
        if (m_depth > 0)
            --m_depth;
        writeNewlineIndent(os);
    }
    put(os, "}", 1);
}

} // namespace vq
