// The JSON text reader: one pass over the text, appending straight into the
// word buffer. Objects are tried as split numbers (a flat look-ahead) and,
// once read, as JSON-RPC messages, so no text is read more than twice.
#include "tarvo/text/JsonTextParser.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/core/RenderFormat.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tarvo::r0main {

namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hexValue(char c) { return isDigit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }

// Keeps the depth count right however a nested read ends.
struct NestingGuard {
    explicit NestingGuard(uint32_t& d) : depth(d) { ++depth; }
    ~NestingGuard() { --depth; }
    uint32_t& depth;
};

// Decimal digits without a leading zero: the case that strtoull in base 0
// reads as decimal. Leaves p behind the digits; false on 64-bit overflow.
bool scanDecimal(const char*& p, uint64_t& v)
{
    // Up to 19 digits cannot overflow; the 20th is checked once.
    const char* q = p;
    uint64_t x = 0;
    while (isDigit(*q) && q - p < 19) {
        x = x * 10 + unsigned(*q - '0');
        ++q;
    }
    if (isDigit(*q)) {
        const unsigned d = unsigned(*q - '0');
        if (x > (UINT64_MAX - d) / 10 || isDigit(q[1]))
            return false;
        x = x * 10 + d;
        ++q;
    }
    v = x;
    p = q;
    return true;
}

// Bytes that end the plain run of a string: NUL, both quotes, backslash.
constexpr std::array<bool, 256> makeStringStops()
{
    std::array<bool, 256> t{};
    t[0] = t['"'] = t['\''] = t['\\'] = true;
    return t;
}
constexpr std::array<bool, 256> kStringStop = makeStringStops();

// A quoted string without escapes, read in place: start and length of its
// characters, p moved behind the closing quote. False leaves p unchanged.
bool scanPlainString(const char*& p, const char*& start, size_t& length)
{
    const char quote = *p;
    const char* q = p + 1;
    for (;;) {
        while (!kStringStop[static_cast<unsigned char>(*q)])
            ++q;
        if (*q == quote)
            break;
        if (*q == '\0' || *q == '\\')
            return false;
        ++q; // the other quote character
    }
    start = p + 1;
    length = size_t(q - start);
    p = q + 1;
    return true;
}

enum class Name { other, id, method, params, result, error, jsonrpc, u64h, s64h, low };

Name classify(const char* n, size_t len)
{
    auto is = [n, len](const char* w, size_t wl) { return len == wl && std::memcmp(n, w, wl) == 0; };
    switch (len) {
    case 2:
        return is("id", 2) ? Name::id : Name::other;
    case 5:
        return is("error", 5) ? Name::error : Name::other;
    case 6:
        return is("method", 6) ? Name::method
            : is("params", 6)  ? Name::params
            : is("result", 6)  ? Name::result
                               : Name::other;
    case 7:
        return is("jsonrpc", 7) ? Name::jsonrpc : Name::other;
    case 10:
        return is("__Tarvo64L", 10) ? Name::low : Name::other;
    case 11:
        return is("__TarvoU64H", 11) ? Name::u64h : is("__TarvoS64H", 11) ? Name::s64h : Name::other;
    default:
        return Name::other;
    }
}

bool plainDecimalStart(const char* p)
{
    return (*p >= '1' && *p <= '9') || (*p == '0' && !isDigit(p[1]) && (p[1] | 0x20) != 'x');
}

bool startsDouble(char c) { return c == '.' || c == 'e' || c == 'E' || c == 'p' || c == 'P'; }

void appendUtf8(std::string& s, uint32_t x)
{
    if (x < 0x80) {
        s += char(x);
    } else if (x < 0x800) {
        s += char(0xC0 | (x >> 6));
        s += char(0x80 | (x & 0x3F));
    } else if (x < 0x10000) {
        s += char(0xE0 | (x >> 12));
        s += char(0x80 | ((x >> 6) & 0x3F));
        s += char(0x80 | (x & 0x3F));
    } else {
        s += char(0xF0 | (x >> 18));
        s += char(0x80 | ((x >> 12) & 0x3F));
        s += char(0x80 | ((x >> 6) & 0x3F));
        s += char(0x80 | (x & 0x3F));
    }
}

constexpr U64JsonMemberName kInstId = U64JsonMemberName::make("instId");
constexpr U64JsonMemberName kCode = U64JsonMemberName::make("code");
constexpr U64JsonMemberName kMessage = U64JsonMemberName::make("message");
constexpr U64JsonMemberName kData = U64JsonMemberName::make("data");

} // namespace

std::string JsonTextParser::excerpt(const char* at) const
{
    // Quoting the whole rest, however long, one early error in a message of
    // 64 MiB would make the host copy it escaped (up to six bytes per byte)
    // several times over, and the log line keeps 8191 characters of it
    // anyway. At most kMaxErrorExcerptBytes are quoted, cut before a UTF-8
    // sequence rather than inside it, followed by the count of bytes left
    // out. Control characters, quotes and backslashes are escaped (the raw
    // rest would put a peer's control bytes into logs and terminals); valid
    // UTF-8 passes as it is.
    const size_t rest = at < end ? size_t(end - at) : 0;
    size_t n = rest < kMaxErrorExcerptBytes ? rest : kMaxErrorExcerptBytes;
    if (n < rest)
        for (int i = 0; i < 3 && n > 0 && (static_cast<unsigned char>(at[n]) & 0xC0) == 0x80; ++i)
            --n;
    std::string text = jsonQuote(std::string(at, n), false);
    if (n < rest)
        text += "... (" + std::to_string(rest - n) + " more bytes)";
    return text;
}

void JsonTextParser::fail(const std::string& before, const char* at, const std::string& after) const
{
    throw TarvoErrorJsonParseError(before + excerpt(at) + after);
}

const char* JsonTextParser::parseValue()
{
    skipWhitespace();
    const char c = *pos;
    switch (c) {
    case '\0':
        throw TarvoErrorJsonParseError("unexpected end of string or missing JSON value");
    case '"':
    case '\'': {
        const char* start = nullptr;
        size_t length = 0;
        if (scanPlainString(pos, start, length)) {
            out.putString(start, length);
        } else {
            parseStringInto(scratch);
            out.putString(scratch);
        }
        break;
    }
    case '-':
    case '+':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        parseNumber();
        break;
    case '[':
        parseArray();
        break;
    case '{':
        parseObject();
        break;
    case 't':
        if (pos[1] != 'r' || pos[2] != 'u' || pos[3] != 'e')
            fail("syntax error at '", pos, "', expected JSON value");
        out.putBool(true);
        pos += 4;
        break;
    case 'f':
        if (pos[1] != 'a' || pos[2] != 'l' || pos[3] != 's' || pos[4] != 'e')
            fail("syntax error at '", pos, "', expected JSON value");
        out.putBool(false);
        pos += 5;
        break;
    case 'n':
        if (pos[1] != 'u' || pos[2] != 'l' || pos[3] != 'l')
            fail("syntax error at '", pos, "', expected JSON value");
        out.putNull();
        pos += 4;
        break;
    default:
        fail("syntax error at '", pos, "', expected JSON value");
    }
    skipWhitespace();
    return pos;
}

std::string JsonTextParser::parseString()
{
    std::string s;
    parseStringInto(s);
    return s;
}

void JsonTextParser::parseStringInto(std::string& s)
{
    s.clear();
    const char quote = *pos++;
    for (;;) {
        const char* run = pos;
        // Runs stop at NUL, a quote or a backslash; the other quote goes on.
        while (!kStringStop[static_cast<unsigned char>(*pos)] || (*pos != quote && *pos != '\\' && *pos != '\0'))
            ++pos;
        s.append(run, size_t(pos - run));
        const char c = *pos;
        if (c == quote) {
            ++pos;
            return;
        }
        if (c == '\0')
            throw TarvoErrorJsonParseError("syntax error in string: missing closing quote (unexpected end of string)");
        const char e = pos[1];
        switch (e) {
        case '"':
        case '\'':
        case '\\':
        case '/':
            s += e;
            break;
        case 'b':
            s += '\b';
            break;
        case 'f':
            s += '\f';
            break;
        case 'n':
            s += '\n';
            break;
        case 'r':
            s += '\r';
            break;
        case 't':
            s += '\t';
            break;
        case 'v':
            s += '\v';
            break;
        case 'u': {
            // Exactly four hex digits (RFC 8259 7); a pair of surrogates is
            // one code point, a lone one is refused.
            auto readQuad = [](const char* q) -> uint32_t {
                for (int i = 0; i < 4; ++i)
                    if (q[i] == '\0')
                        throw TarvoErrorJsonParseError(
                            "syntax error in string: unexpected end of string in \\u espace");
                uint32_t x = 0;
                for (int i = 0; i < 4; ++i) {
                    if (!isHex(q[i]))
                        throw TarvoErrorJsonParseError("syntax error in string: syntax error in \\u espace '" +
                                                       jsonQuote(std::string(q, 4), false) + "'");
                    x = (x << 4) | hexValue(q[i]);
                }
                return x;
            };
            uint32_t x = readQuad(pos + 2);
            if (x >= 0xD800 && x <= 0xDFFF) {
                bool paired = false;
                if (x <= 0xDBFF && pos[6] == '\\' && pos[7] == 'u') {
                    const uint32_t low = readQuad(pos + 8);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        x = 0x10000 + ((x - 0xD800) << 10) + (low - 0xDC00);
                        paired = true;
                    }
                }
                if (!paired)
                    throw TarvoErrorJsonParseError("syntax error in string: unpaired surrogate in \\u espace '" +
                                                   std::string(pos + 2, 4) + "'");
                pos += 6;
            }
            appendUtf8(s, x);
            pos += 4;
            break;
        }
        default:
            throw TarvoErrorJsonParseError("syntax error in string: unknown escape sequence '\\" +
                                           jsonQuote(std::string(1, e), false) + "'");
        }
        pos += 2;
    }
}

void JsonTextParser::parseNumber()
{
    const char* const c = pos;
    const char* p = c;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    uint64_t v = 0;
    char* stop = nullptr;
    if (plainDecimalStart(p) && scanDecimal(p, v)) {
        stop = const_cast<char*>(p);
    } else {
        errno = 0;
        v = std::strtoull(c, &stop, 0);
        if (stop != c && startsDouble(*stop)) {
        } else if (stop == c) {
            fail("syntax error at '", c, "' in integer");
        } else if (errno == ERANGE) {
            fail("integer value out of range at '", c, "' (must be representable as uint64_t or int64_t)");
        } else if (negative) {
            v = 0 - v; // strtoull negated it; v is the magnitude again
        }
    }
    if (startsDouble(*stop)) {
        double d = 0;
        const char* q = negative ? c + 1 : c;
        const bool hex = q[0] == '0' && (q[1] | 0x20) == 'x';
        if (!hex && *c != '+') {
            // from_chars keeps subnormals (1e-310) that strtod marks ERANGE: they
            // are valid doubles, not out of range.
            const auto r = std::from_chars(c, end, d);
            if (r.ec == std::errc::invalid_argument)
                fail("syntax error at '", c, "' in floating point value");
            if (r.ec == std::errc::result_out_of_range)
                fail("floating point value out of range at '", c, "' (must be representable as double)");
            pos = r.ptr;
        } else {
            errno = 0;
            char* e = nullptr;
            d = std::strtod(c, &e);
            if (e == c)
                fail("syntax error at '", c, "' in floating point value");
            if (errno == ERANGE)
                fail("floating point value out of range at '", c, "' (must be representable as double)");
            pos = e;
        }
        out.putDouble(d);
        return;
    }
    if (negative) {
        if (v > (uint64_t{1} << 63))
            fail("integer value out of range at '", c, "' (must be representable as uint64_t or int64_t)");
        out.putS64(static_cast<int64_t>(0 - v));
    } else {
        out.putU64(v);
    }
    pos = stop;
}

bool JsonTextParser::tryParseU64Array()
{
    // Reads the plain layout directly instead of cutting the text up to the
    // first ']' at the commas: the same arrays qualify, in linear time.
    numbers.clear();
    const char* p = pos;
    for (;;) {
        while (isSpace(*p))
            ++p;
        if (*p == '-')
            return false;
        uint64_t v = 0;
        const char* q = p;
        if (!(plainDecimalStart(q) && scanDecimal(q, v))) {
            errno = 0;
            char* e = nullptr;
            v = std::strtoull(p, &e, 0);
            if (e == p || errno != 0)
                return false;
            q = e;
        }
        numbers.push_back(v);
        p = q;
        if (*p == ',') {
            ++p;
            if (*p == ']')
                break;
            continue;
        }
        if (*p == ']')
            break;
        return false;
    }
    out.putU64Array(numbers.data(), numbers.size());
    pos = p + 1;
    return true;
}

void JsonTextParser::parseArray()
{
    if (depth >= kMaxTextNesting)
        fail("nesting deeper than " + std::to_string(kMaxTextNesting) + " levels at '", pos, "'");
    NestingGuard guard(depth);
    ++pos;
    if (tryParseU64Array())
        return;
    auto array = out.beginArray();
    skipWhitespace();
    if (*pos == ']') {
        ++pos;
        return;
    }
    for (;;) {
        parseValue();
        array.element();
        if (*pos == ',') {
            ++pos;
            if (*pos == ']') {
                ++pos;
                return;
            }
            continue;
        }
        if (*pos == ']') {
            ++pos;
            return;
        }
        fail("syntax error in array: expected , or ] after value at '", pos, "'");
    }
}

bool JsonTextParser::scanName(const char*& p, const char*& name, size_t& length)
{
    if (*p == '"') {
        if (scanPlainString(p, name, length))
            return true;
        pos = p;
        parseStringInto(scratch);
        p = pos;
        name = scratch.data();
        length = scratch.size();
        return true;
    }
    if (!isAlpha(*p) && *p != '_')
        return false;
    name = p;
    while (isAlpha(*p) || isDigit(*p) || *p == '_')
        ++p;
    length = size_t(p - name);
    return true;
}

bool JsonTextParser::tryParseSplitNumber(uint64_t& value, bool& isSigned)
{
    const char* p = pos;
    if (*p == '}')
        return false;
    value = 0;
    isSigned = false;
    bool high = false;
    bool low = false;
    for (;;) {
        const char* name = nullptr;
        size_t length = 0;
        if (!scanName(p, name, length))
            return false;
        while (isSpace(*p))
            ++p;
        if (*p != ':')
            return false;
        ++p;
        while (isSpace(*p))
            ++p;
        if (!isDigit(*p))
            return false;
        uint64_t n = 0;
        while (isDigit(*p)) {
            n = n * 10 + unsigned(*p - '0');
            if (n > 0xFFFFFFFFull)
                return false;
            ++p;
        }
        const Name kind = classify(name, length);
        if (kind == Name::u64h || kind == Name::s64h) {
            if (high)
                return false;
            high = true;
            isSigned = kind == Name::s64h;
            value |= n << 32;
        } else if (kind == Name::low) {
            if (low)
                return false;
            low = true;
            value |= n;
        }
        while (isSpace(*p))
            ++p;
        if (*p == ',') {
            ++p;
            while (isSpace(*p))
                ++p;
            if (*p == '}')
                break;
            continue;
        }
        if (*p == '}')
            break;
        return false;
    }
    if (!high || !low)
        return false;
    pos = p + 1;
    return true;
}

void JsonTextParser::parseObject()
{
    if (depth >= kMaxTextNesting)
        fail("nesting deeper than " + std::to_string(kMaxTextNesting) + " levels at '", pos, "'");
    NestingGuard guard(depth);
    ++pos;
    skipWhitespace();
    savedPositions.push_back(pos);
    uint64_t split = 0;
    bool isSigned = false;
    if (tryParseSplitNumber(split, isSigned)) {
        savedPositions.pop_back();
        if (isSigned)
            out.putS64(static_cast<int64_t>(split));
        else
            out.putU64(split);
        return;
    }
    pos = savedPositions.back();
    savedPositions.pop_back();

    const uint64_t start = out.size();
    RpcSlot slots[kMaxRpcSlots];
    unsigned slotCount = 0;
    bool candidate = true;
    {
        auto object = out.beginObject();
        if (*pos == '}') {
            ++pos;
            return;
        }
        for (;;) {
            const char* name = nullptr;
            size_t length = 0;
            const char* p = pos;
            if (!scanName(p, name, length))
                fail("unexpected char in object at '", pos, "', expected member name");
            pos = p;
            out.putString(name, length);
            object.countMember();
            // Any number of members may come, repeated names too (the last
            // kind wins). There are six names, so more than eight members means
            // repeats: such an object stays an ordinary object, and a flood of repeated
            // values cannot pile up in the attempt's writer.
            if (candidate) {
                RpcMember m = RpcMember::id;
                switch (classify(name, length)) {
                case Name::id:
                    m = RpcMember::id;
                    break;
                case Name::method:
                    m = RpcMember::method;
                    break;
                case Name::params:
                    m = RpcMember::params;
                    break;
                case Name::result:
                    m = RpcMember::result;
                    break;
                case Name::error:
                    m = RpcMember::error;
                    break;
                case Name::jsonrpc:
                    m = RpcMember::jsonrpc;
                    break;
                default:
                    candidate = false;
                    break;
                }
                if (slotCount == kMaxRpcSlots)
                    candidate = false;
                if (candidate)
                    slots[slotCount++] = RpcSlot{m, out.size()};
            }
            skipWhitespace();
            if (*pos != ':')
                fail("syntax error in object: expected colon after member name at '", pos, "'");
            ++pos;
            if (candidate) {
                const char* v = pos;
                while (isSpace(*v))
                    ++v;
                slots[slotCount - 1].braced = *v == '{';
            }
            parseValue();
            if (*pos == ',') {
                ++pos;
                skipWhitespace();
                if (*pos == '}') {
                    ++pos;
                    break;
                }
                continue;
            }
            if (*pos == '}') {
                ++pos;
                break;
            }
            fail("syntax error in object: expected , or } after value at '", pos, "'");
        }
    }
    if (candidate)
        tryParseMessage(start, slots, slotCount);
}

bool JsonTextParser::tryParseMessage(uint64_t objectStart, const RpcSlot* slots, unsigned slotCount)
{
    enum class Kind { none, request, result, error } kind = Kind::none;
    bool hasId = false;
    bool hasMethod = false;
    bool hasVersion = false;
    bool hasValue = false;
    uint64_t id = 0;
    uint64_t valueIndex = 0;
    std::string method;
    auto readerAt = [this](uint64_t index) { return TarvoU64JsonReader(out.begin + index, out.end); };
    for (unsigned i = 0; i < slotCount; ++i) {
        const uint64_t index = slots[i].valueIndex;
        const uint64_t w = out.begin[index];
        const uint32_t type = u64json::kTypeByMsb8[u64json::msb8(w)];
        switch (slots[i].member) {
        case RpcMember::id: {
            // Any 64-bit integer, a negative one standing for its bits as
            // strtoull takes it; in braces only the unsigned split form. (An
            // id below -2^63 has already raised the integer range error that
            // every number of the text gets; strtoull would take its bits.)
            if (type != U64JSON_NUMBER_U64 && type != U64JSON_NUMBER_S64)
                return false;
            if (slots[i].braced && type != U64JSON_NUMBER_U64)
                return false;
            auto r = readerAt(index);
            if (type == U64JSON_NUMBER_U64) {
                r.readU64(id);
            } else {
                int64_t s = 0;
                r.readS64(s);
                id = static_cast<uint64_t>(s);
            }
            hasId = true;
            break;
        }
        case RpcMember::method: {
            if (type != U64JSON_STRING)
                return false;
            auto r = readerAt(index);
            r.readString(method);
            hasMethod = true;
            kind = Kind::request;
            break;
        }
        case RpcMember::jsonrpc: {
            if (type != U64JSON_STRING)
                return false;
            std::string version;
            auto r = readerAt(index);
            r.readString(version);
            if (version != "2.0")
                return false;
            hasVersion = true;
            break;
        }
        case RpcMember::params:
        case RpcMember::result:
        case RpcMember::error:
            if (!hasValue) {
                valueIndex = index;
                hasValue = true;
            }
            kind = slots[i].member == RpcMember::params ? Kind::request
                : slots[i].member == RpcMember::result  ? Kind::result
                                                        : Kind::error;
            break;
        }
    }
    // The last of method, params, result and error decides the kind, and the
    // value is the first of params, result and error, whichever it was.
    if (!hasVersion || kind == Kind::none)
        return false;
    if (kind == Kind::request && !hasMethod)
        return false;
    if (kind != Kind::request && !hasId)
        return false;

    // Our own words are canonical and complete, so members and values are
    // copied word for word.
    TarvoU64JsonWriter& msg = rpcWords;
    msg.clear();
    auto copyValue = [&msg](const uint64_t* first) {
        const uint64_t n = TarvoU64JsonReader::valueSize(first);
        msg.reserve(n);
        std::memcpy(msg.end, first, n * 8);
        msg.end += n;
    };
    uint64_t header = 0;
    if (kind == Kind::request) {
        uint64_t instId = 0;
        const uint64_t* members = nullptr;
        uint64_t memberCount = 0;
        if (hasValue) {
            auto r = readerAt(valueIndex);
            TarvoU64JsonReader::ObjectReader object;
            r.openObject(object);
            members = object.firstMember;
            memberCount = object.memberCount;
            if (r.seekMember(object, kInstId)) {
                try {
                    r.readU64(instId);
                } catch (TarvoErrorTypeMismatch& e) {
                    e.setMemberContext(kInstId);
                    throw;
                }
            }
        }
        header = hasId ? u64json::kRequestTag : u64json::kNotificationTag;
        msg.putWord(u64json::kPlaceholder);
        msg.putWord(hasId ? id : 0);
        msg.putWord(instId);
        msg.putString(method);
        auto params = msg.beginObject();
        params.member(kInstId, instId);
        // The routing member replaces the text's own "instId". Copying the
        // text's member after it would put "instId"
        // twice into the params, and each further text round trip (words to
        // text and back, as a relay does) would add one more: the words would
        // not read back as themselves. The value is the same, so nothing a
        // handler reads changes.
        const uint64_t* m = members;
        for (uint64_t i = 0; i < memberCount; ++i) {
            const uint64_t* value = m + TarvoU64JsonReader::valueSize(m);
            const uint64_t* next = value + TarvoU64JsonReader::valueSize(value);
            if (*m != kInstId.words[0]) {
                const uint64_t n = uint64_t(next - m);
                msg.reserve(n);
                std::memcpy(msg.end, m, n * 8);
                msg.end += n;
                params.countMember();
            }
            m = next;
        }
        params.end();
    } else {
        header = u64json::kResponseTag;
        msg.putWord(u64json::kPlaceholder);
        msg.putWord(id);
        msg.putWord(id >> 32);
        if (kind == Kind::result) {
            msg.putWord(0);
            copyValue(out.begin + valueIndex);
        } else {
            auto r = readerAt(valueIndex);
            TarvoU64JsonReader::ObjectReader object;
            r.openObject(object);
            int64_t code = 0;
            if (!r.seekMember(object, kCode))
                throw TarvoErrorUnknownMember(kCode);
            try {
                r.readS64(code);
            } catch (TarvoErrorTypeMismatch& e) {
                e.setMemberContext(kCode);
                throw;
            }
            if (!r.seekMember(object, kMessage))
                throw TarvoErrorUnknownMember(kMessage);
            const uint64_t* message = r.pos;
            std::string text;
            try {
                r.readString(text);
            } catch (TarvoErrorTypeMismatch& e) {
                e.setMemberContext(kMessage);
                throw;
            }
            const bool hasData = r.seekMember(object, kData);
            const uint64_t* data = r.pos;
            msg.putWord(static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(code)))));
            copyValue(message);
            if (hasData)
                copyValue(data);
        }
    }
    const uint64_t size = msg.size();
    if (size > u64json::kMaxMessageWords)
        throw TarvoInternalError("U64JSON encoding error: message too large");
    msg.begin[0] = header | size;
    out.end = out.begin + objectStart;
    out.reserve(size);
    std::memcpy(out.end, msg.begin, size * 8);
    out.end += size;
    return true;
}

} // namespace tarvo::r0main

void tarvo_json_parse(const std::string& text, tarvo::r0main::TarvoU64JsonWriter& out)
{
    const char* const begin = text.c_str();
    const char* const end = begin + text.size();
    tarvo::r0main::JsonTextParser parser(begin, end, out);
    const char* stop = parser.parseValue();
    if (stop != end)
        throw tarvo::r0main::TarvoErrorJsonParseError("unexpected text after end of JSON value ('" +
                                                      parser.excerpt(stop) + "')");
}
