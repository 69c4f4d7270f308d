// JSON writers. When the writer is one of the two built-in classes, nested
// values are written without virtual calls and the text is collected in a
// buffer that goes to the stream in large blocks; a subclass that overrides
// write gets every nested value through its override and unbuffered output.
#include "foundation/json/JSONWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace vq {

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
    if (m_pending.empty())
        return;
    std::streambuf* buf = os.rdbuf();
    const auto n = static_cast<std::streamsize>(m_pending.size());
    if (!buf || buf->sputn(m_pending.data(), n) != n)
        os.setstate(std::ios::badbit);
    m_pending.clear();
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

void JSONStreamWriter::writeString(std::ostream& os, const std::string& s)
{
    static const char hexDigits[] = "0123456789abcdef";
    put(os, '"');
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
        case '"':
            esc[1] = '"';
            break;
        case '\\':
            esc[1] = '\\';
            break;
        case 0x08:
            esc[1] = 'b';
            break;
        case 0x0C:
            esc[1] = 'f';
            break;
        case 0x0A:
            esc[1] = 'n';
            break;
        case 0x0D:
            esc[1] = 'r';
            break;
        case 0x09:
            esc[1] = 't';
            break;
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
    char buf[64];
    switch (value.type()) {
    case JSONValue::String:
        writeString(os, value.asString());
        break;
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
