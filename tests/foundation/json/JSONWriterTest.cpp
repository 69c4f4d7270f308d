// JSON writers: layouts, escapes, number forms and the checkpoint member order.
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vq::JSONCheckpointWriter;
using vq::JSONStreamWriter;
using vq::JSONValue;

std::string text(JSONStreamWriter& w, const JSONValue& v)
{
    std::ostringstream os;
    w.write(os, v);
    return os.str();
}

std::string compact(const JSONValue& v)
{
    JSONStreamWriter w(false, false);
    return text(w, v);
}

std::string pretty(const JSONValue& v, bool hex = false)
{
    JSONStreamWriter w(hex, true);
    return text(w, v);
}

JSONValue read(const std::string& s)
{
    std::istringstream in(s);
    vq::JSONStreamReader r(in);
    JSONValue v;
    EXPECT_TRUE(r.parseDocument(v, false)) << s << "\n" << r.errors();
    return v;
}

JSONValue sample()
{
    JSONValue o = JSONValue::makeObject();
    o["a"] = JSONValue(1);
    o["b"] = JSONValue::makeArray(0);
    o["b"].append(JSONValue(1)).append(JSONValue(2));
    return o;
}

TEST(JSONStreamWriter, CompactAndPrettyLayouts)
{
    EXPECT_EQ(compact(sample()), R"({"a":1,"b":[1,2]})");
    EXPECT_EQ(pretty(sample()), "{\n    \"a\" : 1,\n    \"b\" : [1, 2]\n}");
    EXPECT_EQ(compact(JSONValue::makeObject()), "{}");
    EXPECT_EQ(pretty(JSONValue::makeObject()), "{\n}");
    EXPECT_EQ(pretty(JSONValue::makeArray(0)), "[]");

    JSONValue nested = JSONValue::makeObject();
    nested["e"] = JSONValue::makeObject();
    nested["o"] = JSONValue::makeObject();
    nested["o"]["x"] = JSONValue::makeArray(0);
    nested["o"]["x"].append(JSONValue::makeObject()).append(sample());
    EXPECT_EQ(pretty(nested),
              "{\n"
              "    \"e\" : {\n"
              "    },\n"
              "    \"o\" : {\n"
              "        \"x\" : [{\n"
              "        }, {\n"
              "            \"a\" : 1,\n"
              "            \"b\" : [1, 2]\n"
              "        }]\n"
              "    }\n"
              "}");
}

TEST(JSONStreamWriter, IntegersAndHex)
{
    EXPECT_EQ(pretty(JSONValue(uint64_t(255)), true), "0xff");
    EXPECT_EQ(pretty(JSONValue(int64_t(-255)), true), "-255");
    EXPECT_EQ(pretty(JSONValue(uint64_t(255))), "255");
    EXPECT_EQ(pretty(JSONValue(uint64_t(0)), true), "0x0");
    EXPECT_EQ(compact(JSONValue(std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(compact(JSONValue(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_TRUE(read(pretty(JSONValue(std::numeric_limits<uint64_t>::max()), true)) ==
                std::numeric_limits<uint64_t>::max());
}

// Every digit count and the edges of the eight-digit blocks, both signs, as
// the C++ library writes them.
TEST(JSONStreamWriter, IntegersOfEveryLength)
{
    std::vector<uint64_t> values = {0, 1, std::numeric_limits<uint64_t>::max(), 9223372036854775808ull};
    for (uint64_t p = 10; p <= 10000000000000000000ull; p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p + 1);
        values.push_back(p * 3 / 2 + 7);
        if (p == 10000000000000000000ull)
            break;
    }
    // And numbers of every magnitude with digits of every kind.
    std::mt19937_64 rng(11);
    for (int k = 0; k < 3000; ++k)
        values.push_back(rng() >> (k % 64));
    for (uint64_t u : values) {
        EXPECT_EQ(compact(JSONValue(u)), std::to_string(u));
        if (u >= 1 && u <= 9223372036854775808ull) {
            const int64_t negative = static_cast<int64_t>(0 - u);
            EXPECT_EQ(compact(JSONValue(negative)), std::to_string(negative));
        }
    }
}

TEST(JSONStreamWriter, DoublesReadBackBitExact)
{
    const std::vector<double> values = {0.123456789,
                                        0.1 + 0.2,
                                        1.5,
                                        -2.75e-300,
                                        5e-324,
                                        1e300,
                                        18446744073709551616.0,
                                        -9223372036854777856.0,
                                        std::numeric_limits<double>::max(),
                                        1.0 / 3};
    for (double d : values) {
        const std::string s = compact(JSONValue(d));
        JSONValue back = read(s);
        ASSERT_EQ(back.type(), JSONValue::Float) << s;
        const double b = back.asDouble();
        EXPECT_EQ(std::memcmp(&b, &d, sizeof d), 0) << s;
    }
    EXPECT_EQ(compact(JSONValue(0.1 + 0.2)), "0.30000000000000004");
    EXPECT_EQ(compact(JSONValue(18446744073709551616.0)), "1.8446744073709552e+19");
    // JSON has no form for them; null keeps the text readable
    EXPECT_EQ(compact(JSONValue(std::nan(""))), "null");
    EXPECT_EQ(compact(JSONValue(-std::numeric_limits<double>::infinity())), "null");
}

TEST(JSONStreamWriter, StringEscapes)
{
    const std::string s = std::string("a\"\\\t\x01", 5) + "\xC3\xA9/" + std::string(1, '\0') + "\x7F";
    EXPECT_EQ(compact(JSONValue(s)), R"("a\"\\\t\u0001\u00c3\u00a9/\u0000\u007f")");
    EXPECT_EQ(compact(JSONValue("\b\f\n\r")), R"("\b\f\n\r")");
    EXPECT_TRUE(read(compact(JSONValue(s))) == JSONValue(s));
    JSONValue o = JSONValue::makeObject();
    o["k\n"] = JSONValue("v");
    EXPECT_EQ(compact(o), R"({"k\n":"v"})");
}

// Characters that need an escape at every place of a 16-byte block of a
// long string, as one escaper written plainly here gives them.
TEST(JSONStreamWriter, EscapesAtEveryPlaceOfLongStrings)
{
    auto escaped = [](const std::string& s) {
        static const char hex[] = "0123456789abcdef";
        std::string out = "\"";
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\')
                out += std::string("\\") + ch;
            else if (c == '\t')
                out += "\\t";
            else if (c >= 0x20 && c <= 0x7E)
                out += ch;
            else
                out += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
        }
        return out + "\"";
    };
    for (const char stop : {'"', '\\', '\t', '\x01', '\x7f', '\xe9'}) {
        for (size_t n = 0; n < 40; ++n) {
            const std::string s = std::string(n, 'p') + stop + std::string(40 - n, 'q') + stop;
            EXPECT_EQ(compact(JSONValue(s)), escaped(s)) << n;
        }
    }
}

TEST(JSONStreamWriter, CompactAndPrettyReadBackEqual)
{
    JSONValue v = read(R"({"s":"x\u00ff","n":[-1,0,1,1.25,{"deep":[[],{}]}],"t":true,"f":false,"z":null})");
    EXPECT_TRUE(read(compact(v)) == v);
    EXPECT_TRUE(read(pretty(v)) == v);
    EXPECT_TRUE(read(pretty(v, true)) == v);
    std::string c = compact(v), p = pretty(v);
    auto strip = [](std::string t) {
        t.erase(std::remove_if(t.begin(), t.end(), [](char ch) { return ch == ' ' || ch == '\n'; }), t.end());
        return t;
    };
    EXPECT_EQ(strip(p), c);
}

TEST(JSONStreamWriter, KeepsStreamFormatFlags)
{
    std::ostringstream os;
    os << std::hex << std::showbase;
    os.precision(3);
    const auto flags = os.flags();
    JSONStreamWriter w(false, true);
    w.write(os, read(R"({"a":[255,1.23456]})"));
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.precision(), 3);
    EXPECT_EQ(os.str(), "{\n    \"a\" : [255, 1.23456]\n}");
}

TEST(JSONStreamWriter, ShortWriteMarksStreamBad)
{
    char buf[4];
    struct Fixed : std::streambuf {
        Fixed(char* b, size_t n) { setp(b, b + n); }
    } sb(buf, sizeof buf);
    std::ostream os(&sb);
    JSONStreamWriter w(false, false);
    w.write(os, JSONValue("longer than four"));
    EXPECT_TRUE(os.bad());
}

// An override sees every nested value, and its own output lands in order.
class NullAsNil : public JSONStreamWriter {
public:
    NullAsNil() : JSONStreamWriter(false, false) {}
    void write(std::ostream& os, const JSONValue& v) override
    {
        ++calls;
        if (v.type() == JSONValue::Null)
            os << "NIL";
        else
            JSONStreamWriter::write(os, v);
    }
    unsigned calls = 0;
};

TEST(JSONStreamWriter, OverrideAppliesAtEveryLevel)
{
    NullAsNil w;
    EXPECT_EQ(text(w, read(R"([null,{"a":null,"b":[1,null]},"s"])")), R"([NIL,{"a":NIL,"b":[1,NIL]},"s"])");
    EXPECT_EQ(w.calls, 8u);
    EXPECT_EQ(compact(read("[null]")), "[null]");
}

// The buffered writer formats into its buffer when there is room and goes
// through the stream otherwise; both must give the text the unbuffered path
// (an override that changes nothing) gives, at every size around the limits.
class PassThrough : public JSONStreamWriter {
public:
    PassThrough(bool hex, bool pretty) : JSONStreamWriter(hex, pretty) {}
    void write(std::ostream& os, const JSONValue& v) override { JSONStreamWriter::write(os, v); }
};

TEST(JSONStreamWriter, BufferedTextMatchesUnbufferedAtEverySize)
{
    const std::string pattern = std::string("plain \"q\" \\ \t\n\x01\x7f\xc3\xa9 ") + '\0' + "end";
    auto filled = [&](size_t n) {
        std::string s;
        while (s.size() < n)
            s += pattern;
        s.resize(n);
        return s;
    };
    for (size_t n : {0u, 1u, 8191u, 8192u, 8193u, 10000u, 65535u, 65536u, 65537u, 200000u}) {
        JSONValue doc = JSONValue::makeArray(0);
        doc.append(JSONValue(filled(n)));
        JSONValue o = JSONValue::makeObject();
        o[filled(n % 300)] = JSONValue(filled(n / 3));
        o["n"] = JSONValue(std::numeric_limits<uint64_t>::max());
        o["d"] = JSONValue(-1.0 / 3.0);
        doc.append(std::move(o));
        // Enough small values to fill the buffer several times, numbers at its edges.
        for (size_t k = 0; k < 12000; ++k)
            doc.append(k % 3 == 0       ? JSONValue(static_cast<int64_t>(k) - 6000)
                           : k % 3 == 1 ? JSONValue(0.5 + static_cast<double>(k))
                                        : JSONValue(filled(k % 40)));
        for (bool hex : {false, true}) {
            for (bool pretty : {false, true}) {
                JSONStreamWriter buffered(hex, pretty);
                PassThrough unbuffered(hex, pretty);
                const std::string a = text(buffered, doc), b = text(unbuffered, doc);
                ASSERT_EQ(a.size(), b.size()) << n << hex << pretty;
                EXPECT_TRUE(a == b) << n << hex << pretty;
                if (!hex) {
                    EXPECT_TRUE(read(a) == doc) << n << pretty;
                }
            }
        }
    }
}

TEST(JSONCheckpointWriter, ComponentAndVersionFirst)
{
    JSONValue o = JSONValue::makeObject();
    o["z"] = JSONValue(1);
    o["version"] = JSONValue::makeArray(0);
    o["version"].append(JSONValue(11));
    o["a"] = JSONValue::makeObject();
    o["a"]["x"] = JSONValue(2);
    o["a"]["version"] = JSONValue(3);
    o["component"] = JSONValue("pyx::SimulationEngine");
    JSONCheckpointWriter pw(false, true);
    EXPECT_EQ(text(pw, o),
              "{\n"
              "    \"component\" : \"pyx::SimulationEngine\",\n"
              "    \"version\" : [11],\n"
              "    \"a\" : {\n"
              "        \"version\" : 3,\n"
              "        \"x\" : 2\n"
              "    },\n"
              "    \"z\" : 1\n"
              "}");
    JSONCheckpointWriter cw(false, false);
    EXPECT_EQ(text(cw, o),
              R"({"component" : "pyx::SimulationEngine","version" : [11],"a" : {"version" : 3,"x" : 2},"z" : 1})");

    JSONValue only = JSONValue::makeObject();
    only["component"] = JSONValue("c");
    EXPECT_EQ(text(cw, only), R"({"component" : "c"})");

    JSONValue inArray = JSONValue::makeArray(0);
    JSONValue member = JSONValue::makeObject();
    member["b"] = JSONValue(1);
    member["version"] = JSONValue(2);
    inArray.append(member);
    EXPECT_EQ(text(cw, inArray), R"([{"version" : 2,"b" : 1}])");
    EXPECT_TRUE(read(text(pw, o)) == o);
}

} // namespace
