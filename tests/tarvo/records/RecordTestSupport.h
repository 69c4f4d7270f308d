// Random records and their fields as JSON, for the round-trip and peer tests.
#pragma once

#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"

#include <random>
#include <string>
#include <vector>

namespace recordtest {

using namespace tarvo::r0main;

inline std::string q(const std::string& s) { return jsonQuote(s, true); }
inline std::string n(uint64_t v) { return std::to_string(v); }
inline std::string b(bool v) { return v ? "true" : "false"; }

inline std::string arr(const std::vector<uint64_t>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + n(v[i]);
    return s + "]";
}

inline std::string strArr(const std::vector<std::string>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + q(v[i]);
    return s + "]";
}

// Arrays and objects have no JSON form here and become a marker string, which keeps the line well
// formed. Gen::value makes only numbers, strings and booleans, so generated values do not reach
// that case.
inline std::string tv(const TarvoValue& v)
{
    switch (v.type) {
    case U64JSON_NULL:
        return "null";
    case U64JSON_BOOLEAN:
        return b(v.toBool());
    case U64JSON_NUMBER_U64:
        return n(v.toU64());
    case U64JSON_STRING:
        return q(v.toString());
    default:
        return "\"(unsupported)\"";
    }
}

inline std::string vmap(const TarvoValueMap& m)
{
    std::string s = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
        s += (first ? "" : ",") + q(k) + ":" + tv(v);
        first = false;
    }
    return s + "}";
}

// Field lists: "key":value pairs joined into an object.
class Obj {
public:
    // Only the key is quoted; jsonValue has to be JSON already, from q, n, b or one of the list
    // helpers. Members keep the order of the calls.
    Obj& f(const std::string& k, const std::string& jsonValue)
    {
        // s holds the members without the braces, so an empty s means that this is the first one
        // and needs no comma.
        s += (s.empty() ? "" : ",") + q(k) + ":" + jsonValue;
        return *this;
    }
    std::string str() const { return "{" + s + "}"; }

private:
    std::string s;
};

// Makes field values from one seeded generator. Each call moves it on, so adding or dropping a
// draw changes all values after it.
class Gen {
public:
    explicit Gen(uint64_t seed) : rng(seed) {}

    bool coin() { return rng() & 1; }
    uint64_t u64()
    {
        // Favours the edges of the number encoding: 0, all ones, 2^60, which needs two words, and
        // 2^60 - 1 just below it. An even draw over 64 bits would hardly ever hit them.
        switch (rng() % 6) {
        case 0:
            return 0;
        case 1:
            return ~uint64_t{0};
        case 2:
            return uint64_t{1} << 60;
        case 3:
            return rng() % 100;
        case 4:
            return rng();
        default:
            return 0x0FFFFFFFFFFFFFFFull;
        }
    }
    std::string str()
    {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz_ABCXYZ0123456789.";
        const unsigned kind = rng() % 5;
        // Kind 0 is the empty string, kind 4 gives 20 to 319 characters, and the other three give
        // 0 to 11, so strings within one word and over many words both occur.
        size_t len = kind == 0 ? 0 : kind == 4 ? 20 + rng() % 300 : rng() % 12;
        std::string s;
        for (size_t i = 0; i < len; ++i)
            s += kChars[rng() % (sizeof kChars - 1)];
        return s;
    }
    std::vector<uint64_t> words()
    {
        std::vector<uint64_t> v(rng() % 4);
        for (uint64_t& w : v)
            w = u64();
        return v;
    }
    std::vector<std::string> strings()
    {
        std::vector<std::string> v(rng() % 4);
        for (std::string& s : v)
            s = str();
        return v;
    }
    TarvoValue value()
    {
        switch (rng() % 3) {
        case 0:
            return TarvoValue::makeU64(u64());
        case 1:
            return TarvoValue::makeString(str());
        default:
            return TarvoValue::makeBool(coin());
        }
    }
    // Up to three entries are drawn, but equal keys overwrite each other, and empty keys are
    // common, so the map can hold fewer.
    TarvoValueMap valueMap()
    {
        TarvoValueMap m;
        for (unsigned i = rng() % 4; i > 0; --i)
            m[str()] = value();
        return m;
    }
    std::vector<EnumElementInfo> enums()
    {
        std::vector<EnumElementInfo> v(rng() % 3);
        for (EnumElementInfo& e : v)
            e = EnumElementInfo{value(), str(), str()};
        return v;
    }
    // defval is drawn half of the time and otherwise keeps the default of the record, so both
    // cases pass through the writer.
    AttributeInfo attribute()
    {
        AttributeInfo a;
        a.type = str();
        a.description = str();
        a.enums = enums();
        a.optional = coin();
        if (coin())
            a.defval = value();
        return a;
    }

    // Public because the tests also draw list lengths and type choices from it directly.
    std::mt19937_64 rng;
};

inline std::string enumsJson(const std::vector<EnumElementInfo>& v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") +
            Obj().f("value", tv(v[i].value)).f("symbol", q(v[i].symbol)).f("description", q(v[i].description)).str();
    return s + "]";
}

inline std::string attributeJson(const AttributeInfo& a)
{
    return Obj()
        .f("type", q(a.type))
        .f("description", q(a.description))
        .f("enums", enumsJson(a.enums))
        .f("optional", b(a.optional))
        .f("defval", tv(a.defval))
        .str();
}

// Follows the order of the map, as vmap does, with a whole attribute object as each value.
inline std::string attributeMapJson(const AttributeMap& m)
{
    std::string s = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
        s += (first ? "" : ",") + q(k) + ":" + attributeJson(v);
        first = false;
    }
    return s + "}";
}

} // namespace recordtest
