// Stand-in JSON text services for the Tarvo protocol tests.
#include "support/TarvoTextStandIn.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/protocol/TarvoTextBridgeHooks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace tarvo::r0main;

namespace {

class Parser {
public:
    Parser(const std::string& t, TarvoU64JsonWriter& o) : text(t), out(o) {}

    void run()
    {
        value();
        ws();
        if (i != text.size())
            throw TarvoErrorJsonParseError("unexpected text after end of JSON value ('" + text.substr(i) + "')");
    }

private:
    void ws()
    {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    }
    [[noreturn]] void fail() { throw TarvoErrorJsonParseError("syntax error at '" + text.substr(i) + "'"); }
    std::string str()
    {
        const char quote = text[i++];
        std::string s;
        while (i < text.size() && text[i] != quote) {
            char c = text[i++];
            if (c == '\\' && i < text.size()) {
                c = text[i++];
                switch (c) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u': {
                    const unsigned v = static_cast<unsigned>(std::strtoul(text.substr(i, 4).c_str(), nullptr, 16));
                    i += 4;
                    if (v < 0x80) {
                        c = static_cast<char>(v);
                    } else {
                        s += static_cast<char>(0xC0 | (v >> 6));
                        c = static_cast<char>(0x80 | (v & 0x3F));
                    }
                    break;
                }
                default: break;
                }
            }
            s += c;
        }
        if (i >= text.size())
            fail();
        ++i;
        return s;
    }
    std::string name()
    {
        if (text[i] == '"' || text[i] == '\'')
            return str();
        const size_t start = i;
        while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
            ++i;
        if (i == start)
            fail();
        return text.substr(start, i - start);
    }
    void value()
    {
        ws();
        if (i >= text.size())
            throw TarvoErrorJsonParseError("unexpected end of string or missing JSON value");
        const char c = text[i];
        if (c == '"' || c == '\'') {
            out.putString(str());
        } else if (c == '{') {
            ++i;
            auto o = out.beginObject();
            ws();
            while (i < text.size() && text[i] != '}') {
                out.putString(name());
                ws();
                if (i >= text.size() || text[i] != ':')
                    fail();
                ++i;
                value();
                o.countMember();
                ws();
                if (i < text.size() && text[i] == ',') {
                    ++i;
                    ws();
                }
            }
            if (i >= text.size())
                fail();
            ++i;
        } else if (c == '[') {
            ++i;
            auto a = out.beginArray();
            ws();
            while (i < text.size() && text[i] != ']') {
                value();
                a.element();
                ws();
                if (i < text.size() && text[i] == ',') {
                    ++i;
                    ws();
                }
            }
            if (i >= text.size())
                fail();
            ++i;
        } else if (text.compare(i, 4, "true") == 0) {
            out.putBool(true);
            i += 4;
        } else if (text.compare(i, 5, "false") == 0) {
            out.putBool(false);
            i += 5;
        } else if (text.compare(i, 4, "null") == 0) {
            out.putNull();
            i += 4;
        } else if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c))) {
            const char* s = text.c_str() + i;
            char* stop = nullptr;
            const unsigned long long u = std::strtoull(s, &stop, 0);
            if (*stop && std::strchr(".eEpP", *stop)) {
                out.putDouble(std::strtod(s, &stop));
            } else if (c == '-') {
                out.putS64(std::strtoll(s, &stop, 0));
            } else {
                out.putU64(u);
            }
            i += static_cast<size_t>(stop - s);
        } else {
            throw TarvoErrorJsonParseError("syntax error at '" + text.substr(i) + "', expected JSON value");
        }
    }

    const std::string& text;
    TarvoU64JsonWriter& out;
    size_t i = 0;
};

void parse(const std::string& text, TarvoU64JsonWriter& out) { Parser(text, out).run(); }

void render(std::ostream& os, TarvoU64JsonReader& r, bool quote)
{
    const uint64_t w = *r.pos;
    switch (TarvoU64JsonReader::valueType(w)) {
    case U64JSON_NULL: r.skipValue(); os << "null"; return;
    case U64JSON_BOOLEAN: {
        bool b = false;
        r.readBool(b);
        os << (b ? "true" : "false");
        return;
    }
    case U64JSON_NUMBER_U64: {
        uint64_t v = 0;
        r.readU64(v);
        os << v;
        if (v > 9) {
            char buf[32];
            std::snprintf(buf, sizeof buf, " /*%#llxu*/", static_cast<unsigned long long>(v));
            os << buf;
        }
        return;
    }
    case U64JSON_STRING: {
        std::string s;
        r.readString(s);
        os << (quote ? "\"" + s + "\"" : s);
        return;
    }
    case U64JSON_OBJECT: {
        TarvoU64JsonReader::ObjectReader o;
        r.openObject(o);
        os << "{";
        bool first = true;
        while (r.pos < o.objectEnd) {
            os << (first ? "" : ", ");
            first = false;
            render(os, r, false);
            os << ":";
            render(os, r, quote);
        }
        os << "}";
        return;
    }
    case U64JSON_ARRAY: {
        TarvoU64JsonReader::ArrayReader a;
        r.openArray(a);
        os << "[";
        bool first = true;
        while (r.pos < a.arrayEnd) {
            os << (first ? "" : ", ");
            first = false;
            render(os, r, quote);
        }
        os << "]";
        return;
    }
    default: r.skipValue(); os << "(value)"; return;
    }
}

std::string renderText(const uint64_t* words, uint64_t count)
{
    std::ostringstream os;
    try {
        TarvoU64JsonReader r(words, words + count);
        render(os, r, true);
    } catch (const TarvoErrorException&) {
        os << "(encoding error: stand-in)";
    }
    return os.str();
}

} // namespace

namespace pyxtest {
void installTarvoTextStandIn()
{
    textbridge::Hooks h;
    h.parse = parse;
    h.render = renderText;
    textbridge::install(h);
}
} // namespace pyxtest
