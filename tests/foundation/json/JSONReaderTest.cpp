// JSON reader: accepted language, values built, reports and their positions.
#include "foundation/json/JSONReader.h"
#include "foundation/json/JSONWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vq::JSONStreamReader;
using vq::JSONValue;

// What one parse leaves behind. parseVirtual does not fill rest, so the unread text can be checked
// only on results of parse.
struct Parsed {
    bool ok;
    JSONValue value;
    std::string log;
    std::string rest; // what the reader left unread
};

// Runs a fresh JSONStreamReader over an in-memory stream, so log and position start anew for each
// text. Cases that look at rest pass allowTrailing as true, which leaves what follows the document
// in the stream.
Parsed parse(const std::string& text, bool allowTrailing = false)
{
    std::istringstream in(text);
    JSONStreamReader r(in);
    Parsed p;
    p.ok = r.parseDocument(p.value, allowTrailing);
    p.log = r.errors();
    in.clear();
    // istreambuf_iterator takes raw bytes from the stream buffer and skips no whitespace, so rest
    // is the exact unread tail: for "{}x" with allowTrailing it is "x".
    p.rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return p;
}

// The same reader driven through its virtual character operations only.
class CountingReader : public JSONStreamReader {
public:
    using JSONStreamReader::JSONStreamReader;
    // Counts the call and hands it on to the base class, so the outcome of the parse is not
    // changed by the counting.
    int peek() override
    {
        ++peeks;
        return JSONStreamReader::peek();
    }
    unsigned peeks = 0;
};

Parsed parseVirtual(const std::string& text, bool allowTrailing = false)
{
    std::istringstream in(text);
    CountingReader r(in);
    Parsed p;
    p.ok = r.parseDocument(p.value, allowTrailing);
    p.log = r.errors();
    // Guards the comparisons between the two paths: with zero peeks the override would have been
    // bypassed, and a test would compare the direct path with itself.
    EXPECT_GT(r.peeks, 0u);
    return p;
}

std::vector<std::string> reports(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test; 7
    // is the length of "Error: ".
    while (std::getline(in, line))
        if (line.rfind("Error: ", 0) == 0)
            out.push_back(line.substr(7));
    return out;
}

TEST(JSONReader, EmptyContainersWithWhitespace)
{
    // Space, tab, carriage return and newline all stand before the brace, and the reader has to
    // pass over each of them.
    Parsed o = parse(" \t\r\n{ \n }\n");
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value.type(), JSONValue::Object);
    EXPECT_EQ(o.value.objectSize(), 0u);
    Parsed a = parse("[\t]");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value.arraySize(), 0u);
}

TEST(JSONReader, EmptyInputFails)
{
    // Nothing matches in either text. Only the number and string alternatives report when the
    // first character is not theirs; the literals, arrays and objects fail silently, which gives
    // exactly these two reports in this order.
    for (const char* text : {"", "   \n"}) {
        Parsed p = parse(text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.value.type(), JSONValue::Null);
        EXPECT_EQ(reports(p.log), (std::vector<std::string>{"Number has no integral part", "Invalid string"}));
    }
}

TEST(JSONReader, Numbers)
{
    struct Case {
        const char* text;
        JSONValue want;
        uint32_t tag;
    };
    // A whole result is stored as an integer however it was written: 1.0 and 1e2 become Unsigned,
    // and both forms of minus zero become Unsigned 0. Decimal values out of range are clamped, not
    // refused: 18446744073709551616 is 2^64 and becomes 2^64 - 1, -9223372036854775809 becomes
    // -2^63, and 1e400 becomes the largest finite double. 1e-400 underflows to 0 and is therefore
    // Unsigned too.
    const std::vector<Case> cases = {
        {"1.0", JSONValue(uint64_t(1)), JSONValue::Unsigned},
        {"1e2", JSONValue(uint64_t(100)), JSONValue::Unsigned},
        {"1.5", JSONValue(1.5), JSONValue::Float},
        {"-0", JSONValue(uint64_t(0)), JSONValue::Unsigned},
        {"-0.0", JSONValue(uint64_t(0)), JSONValue::Unsigned},
        {"0x1F", JSONValue(uint64_t(31)), JSONValue::Unsigned},
        {"0X1f", JSONValue(uint64_t(31)), JSONValue::Unsigned},
        {"0xffffffffffffffff", JSONValue(std::numeric_limits<uint64_t>::max()), JSONValue::Unsigned},
        {"18446744073709551615", JSONValue(std::numeric_limits<uint64_t>::max()), JSONValue::Unsigned},
        {"18446744073709551616", JSONValue(std::numeric_limits<uint64_t>::max()), JSONValue::Unsigned},
        {"-9223372036854775808", JSONValue(std::numeric_limits<int64_t>::min()), JSONValue::Negative},
        {"-9223372036854775809", JSONValue(std::numeric_limits<int64_t>::min()), JSONValue::Negative},
        {"1e400", JSONValue(std::numeric_limits<double>::max()), JSONValue::Float},
        {"-1e400", JSONValue(-std::numeric_limits<double>::max()), JSONValue::Float},
        {"1e-400", JSONValue(uint64_t(0)), JSONValue::Unsigned},
        {"2.5E-3", JSONValue(0.0025), JSONValue::Float},
        {"0.30000000000000004", JSONValue(0.1 + 0.2), JSONValue::Float},
        {"-12", JSONValue(int64_t(-12)), JSONValue::Negative},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        ASSERT_TRUE(p.ok) << c.text << "\n" << p.log;
        // The tag is checked on its own, so "1.0" has to be stored as Unsigned and not merely
        // compare equal to 1.
        EXPECT_EQ(p.value.type(), c.tag) << c.text;
        EXPECT_TRUE(p.value == c.want) << c.text;
    }
}

TEST(JSONReader, BadNumbers)
{
    struct Case {
        const char* text;
        const char* report;
    };
    // Clamping holds for decimal numbers only. 0xffffffffffffffff is the largest hexadecimal value
    // accepted; 0x10000000000000000 is 2^64 and is refused.
    const std::vector<Case> cases = {
        {"-0x1", "Negative hexadecimal number"},
        {"01", "Invalid non-zero number with leading zero"},
        {"1.", "Number has a decimal point but no fractional digits"},
        {"1e", "Number has exponent with no digits"},
        {"1e+", "Number has exponent with no digits"},
        {"-", "Number has no integral part"},
        // A wrapped value would restore another number than the one written.
        {"0x10000000000000000", "Hexadecimal number does not fit in 64 bits"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok) << c.text;
        // ASSERT ends the test here if there are no reports, since front() on an empty vector is
        // undefined.
        ASSERT_FALSE(reports(p.log).empty()) << c.text;
        // The number alternative runs before the string alternative, so its report comes first.
        // What later alternatives add is not compared.
        EXPECT_EQ(reports(p.log).front(), c.report) << c.text;
    }
    // A number needs a digit before its decimal point. Only the refusal is checked here, not the
    // report.
    EXPECT_FALSE(parse(".5").ok);

    // No digit after the x: the x stays consumed and the number goes on as
    // the decimal 0.
    Parsed x = parse("0x", true);
    ASSERT_TRUE(x.ok) << x.log;
    EXPECT_TRUE(x.value == uint64_t(0));
    EXPECT_EQ(x.rest, "");
    Parsed xg = parse("0xg", true);
    ASSERT_TRUE(xg.ok) << xg.log;
    EXPECT_TRUE(xg.value == uint64_t(0));
    EXPECT_EQ(xg.rest, "g");
    // By the same rule the fraction attaches to the 0 read before the x, so "0x.5" is read as 0.5.
    Parsed xf = parse("0x.5", true);
    ASSERT_TRUE(xf.ok) << xf.log;
    EXPECT_TRUE(xf.value == 0.5);
}

TEST(JSONReader, TrailingText)
{
    // Reported, not refused.
    Parsed p = parse("{}x");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.value.type(), JSONValue::Object);
    EXPECT_EQ(p.value.objectSize(), 0u);
    // The first two reports come from the number and string alternatives tried at the {, not from
    // the x. Only the last one concerns the trailing text.
    EXPECT_EQ(reports(p.log),
              (std::vector<std::string>{"Number has no integral part", "Invalid string",
                                        "Non-whitespace characters found after object"}));
    Parsed n = parse("7 x");
    EXPECT_TRUE(n.ok);
    EXPECT_TRUE(n.value == uint64_t(7));
    // The number alternative succeeds at once and logs nothing. Columns count from 0 and the space
    // is skipped before the report, so the position is that of the x: column 2.
    EXPECT_EQ(n.log, "Error: Non-whitespace characters found after object\nat line 0 column 2\n");

    Parsed t = parse("{}x", true);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.value.type(), JSONValue::Object);
    EXPECT_EQ(t.rest, "x");

    // The first zero is a complete number and the second stays unread. "01" is different: a
    // non-zero digit after the leading zero makes the whole number invalid.
    Parsed z = parse("00", true);
    EXPECT_TRUE(z.ok);
    EXPECT_TRUE(z.value == uint64_t(0));
    EXPECT_EQ(z.rest, "0");
    // Without allowTrailing the same second zero is reported as trailing text, yet the document
    // still counts as read.
    Parsed zz = parse("00");
    EXPECT_TRUE(zz.ok);
    EXPECT_TRUE(zz.value == uint64_t(0));
    EXPECT_EQ(reports(zz.log), std::vector<std::string>{"Non-whitespace characters found after object"});
}

TEST(JSONReader, BrokenLiteralsGoOnWithTheNextAlternative)
{
    // The consumed n is not given back: the next alternatives start at the t.
    Parsed p = parse("ntrue");
    EXPECT_TRUE(p.ok);
    EXPECT_TRUE(p.value == JSONValue(true));
    // Column 1 shows that only the n was consumed. The t that broke the literal null is still
    // there, and true matches from it.
    EXPECT_EQ(p.log, "Error: Invalid value\nat line 0 column 1\n");
    // The same step one literal later: the attempt at true takes the t, and false then matches
    // from the f.
    Parsed f = parse("tfalse");
    EXPECT_TRUE(f.ok);
    EXPECT_TRUE(f.value == JSONValue(false));
    // null takes the n and fails at the quote, true and false do not start there and stay silent,
    // the number alternative reports, and the string alternative succeeds. Hence two reports and a
    // good value.
    Parsed s = parse("n\"s\"");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.value.asString(), "s");
    EXPECT_EQ(reports(s.log), (std::vector<std::string>{"Invalid value", "Number has no integral part"}));
    // The attempt at false takes the f and fails at the 1; the number alternative then reads 12.
    Parsed num = parse("f12");
    EXPECT_TRUE(num.ok);
    EXPECT_TRUE(num.value == uint64_t(12));
    // Here nothing after the failed literal begins another value, so the number and string
    // alternatives both report after the one "Invalid value". "nulL" shows that letter case
    // counts.
    for (const char* text : {"nul", "tru", "fals", "nulL", "t"}) {
        Parsed broken = parse(text);
        EXPECT_FALSE(broken.ok) << text;
        EXPECT_EQ(reports(broken.log),
                  (std::vector<std::string>{"Invalid value", "Number has no integral part", "Invalid string"}))
            << text;
    }
    EXPECT_TRUE(parse("[null,true,false]").value == ([] {
                    JSONValue a = JSONValue::makeArray(0);
                    // append returns the array itself, which is what allows the chain.
                    a.append(JSONValue()).append(JSONValue(true)).append(JSONValue(false));
                    return a;
                }()));
}

TEST(JSONReader, ObjectsAndArrays)
{
    // A repeated key is no error: the later value replaces the earlier one.
    Parsed dup = parse(R"({"a":1,"a":2})");
    ASSERT_TRUE(dup.ok);
    EXPECT_TRUE(dup.value["a"] == uint64_t(2));

    Parsed comma = parse(R"({"a":1,})");
    EXPECT_FALSE(comma.ok);
    std::vector<std::string> r = reports(comma.log);
    // ASSERT, because r[r.size() - 2] below would index outside the vector if there were fewer
    // than two reports.
    ASSERT_GE(r.size(), 2u);
    // Only the tail is compared, since the alternatives tried at the { report first. After the
    // comma a key string is wanted, the } is not one, and the object then adds its own report.
    EXPECT_EQ(r[r.size() - 2], "Invalid string");
    EXPECT_EQ(r.back(), "Invalid object, expecting another member after ','");

    EXPECT_FALSE(parse("[1,]").ok);
    EXPECT_FALSE(parse("[1,,2]").ok);
    // No report of its own: only those of the alternatives tried before the object.
    Parsed colon = parse(R"({"a" 1})");
    EXPECT_FALSE(colon.ok);
    EXPECT_EQ(reports(colon.log), (std::vector<std::string>{"Number has no integral part", "Invalid string"}));

    // The key and colon are read but no value follows. The alternatives report at the }, and the
    // pair reports last.
    Parsed pair = parse(R"({"a": })");
    EXPECT_FALSE(pair.ok);
    EXPECT_EQ(reports(pair.log).back(), "Invalid pair");

    Parsed nested = parse(R"( {"b" : [1, {"c": "d"}, []], "a": {}} )");
    ASSERT_TRUE(nested.ok) << nested.log;
    EXPECT_EQ(nested.value["b"][size_t(1)]["c"].asString(), "d");
    EXPECT_EQ(nested.value["a"].objectSize(), 0u);
}

// Members arrive in any order and may repeat: the table ends up in key order
// and holds the value read last for each key, on both reader paths.
TEST(JSONReader, MembersInAnyOrderEndSortedWithTheLastDuplicate)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> members; // key, asString of the value
    };
    const Case cases[] = {
        {R"({"b":"1","a":"2"})", {{"a", "2"}, {"b", "1"}}},
        {R"({"a":"1","b":"2","a":"3"})", {{"a", "3"}, {"b", "2"}}},
        {R"({"x":"1","x":"2","x":"3"})", {{"x", "3"}}},
        {R"({"c":"1","b":"2","a":"3","b":"4","c":"5"})", {{"a", "3"}, {"b", "4"}, {"c", "5"}}},
        {R"({"ab":"1","B":"2","a":"3","":"4","b":"5"})", {{"", "4"}, {"B", "2"}, {"a", "3"}, {"ab", "1"}, {"b", "5"}}},
        {R"({"\u00e9":"1","z":"2"})", {{"z", "2"}, {"\xE9", "1"}}}, // bytes compare unsigned
    };
    for (const Case& c : cases) {
        // Both paths must build the same table, so each text is read once by the plain reader and
        // once by CountingReader.
        for (bool virtualPath : {false, true}) {
            Parsed p = virtualPath ? parseVirtual(c.text) : parse(c.text);
            ASSERT_TRUE(p.ok) << c.text << p.log;
            std::vector<std::pair<std::string, std::string>> got;
            for (auto it = p.value.objectBegin(); it != p.value.objectEnd(); ++it)
                got.emplace_back(it->first, it->second.asString());
            EXPECT_EQ(got, c.members) << c.text << (virtualPath ? " (virtual)" : "");
            // Iteration and lookup are two ways into the table, so each key must also be found by
            // name and lead to its own value.
            for (const auto& [key, value] : c.members)
                EXPECT_EQ(p.value[key].asString(), value) << c.text;
        }
    }

    // Nested values move with their members.
    Parsed nested = parse(R"({"z":{"q":[1,{"k":"v"}],"p":2},"a":[{"y":1,"x":2}],"n":{"m":1,"l":2}})");
    ASSERT_TRUE(nested.ok) << nested.log;
    EXPECT_EQ(nested.value["z"]["q"][size_t(1)]["k"].asString(), "v");
    // objectBegin gives the smallest key, p, although q was written first.
    EXPECT_EQ(nested.value["z"].objectBegin()->first, "p");
    EXPECT_EQ(nested.value["a"][size_t(0)].objectBegin()->first, "x");
    EXPECT_EQ(nested.value["n"]["m"].asUInt32(), 1u);
    // Fails at the missing value of "a", when d and c of the same inner object have already been
    // read out of order.
    EXPECT_FALSE(parse(R"({"b":{"d":1,"c":2,"a":})").ok);
}

TEST(JSONReader, Strings)
{
    Parsed e9 = parse(R"("\u00e9\/\"\\\b\f\n\r\tx")");
    ASSERT_TRUE(e9.ok) << e9.log;
    EXPECT_EQ(e9.value.asString(), "\xE9/\"\\\b\f\n\r\tx");
    EXPECT_TRUE(parse("\"\"").value == "");

    Parsed nul = parse(R"("a\u0000b")");
    ASSERT_TRUE(nul.ok);
    // The length 3 is given because a std::string built from the bare literal would stop at the
    // zero byte and hold only "a".
    EXPECT_EQ(nul.value.asString(), std::string("a\0b", 3));

    struct Case {
        std::string text;
        std::vector<std::string> reports;
    };
    const std::vector<Case> cases = {
        {R"("\u0100")",
         {"\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range", "Invalid string"}},
        {R"("a\u0100x")",
         {"\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range", "Invalid string"}},
        {R"("a\x")", {"Invalid string"}},
        {R"("\u12")", {"\\u must be followed by 4 hex digits in the range 0000-00FF", "Invalid string"}},
        {"\"a\tb\"", {"Invalid string"}},
        {"\"\xC3\xA9\"", {"Invalid string"}},
        {"\"\x7F\"", {"Invalid string"}},
        {"\"abc", {"Invalid string"}},
        {R"("\x")", {"Invalid string"}},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok) << c.text;
        std::vector<std::string> want{"Number has no integral part"}; // the number alternative, tried first
        want.insert(want.end(), c.reports.begin(), c.reports.end());
        EXPECT_EQ(reports(p.log), want) << c.text;
    }

    // A character that fails right before the closing quote ends the string
    // when at least one character was read before it.
    struct Ended {
        std::string text, value, report;
    };
    const Ended ended[] = {
        {R"("a\u12")", "a", "\\u must be followed by 4 hex digits in the range 0000-00FF"},
        {R"("ab\u0100")", "ab", "\\u must be followed by 4 hex digits in the range 0000-00FF. Value out of range"},
    };
    for (const Ended& c : ended) {
        Parsed p = parse(c.text);
        EXPECT_TRUE(p.ok) << c.text;
        EXPECT_EQ(p.value.asString(), c.value) << c.text;
        EXPECT_EQ(reports(p.log), (std::vector<std::string>{"Number has no integral part", c.report})) << c.text;
    }
}

TEST(JSONReader, ReportPositionCountsLinesAndColumns)
{
    Parsed p = parse("{\n\"a\": 1,\n  \"b\": tx}");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.log,
              "Error: Number has no integral part\nat line 0 column 0\nError: Invalid string\nat line 0 column 0\n"
              "Error: Invalid value\nat line 2 column 8\nError: Number has no integral part\nat line 2 column 8\n"
              "Error: Invalid string\nat line 2 column 8\nError: Invalid pair\nat line 2 column 8\n"
              "Error: Invalid object, expecting another member after ','\nat line 2 column 8\n");
    // A parse that succeeds logs the alternatives it tried, on every path.
    Parsed ok = parse("[\n \"s\",\n  {}]");
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.log,
              "Error: Number has no integral part\nat line 0 column 0\nError: Invalid string\nat line 0 column 0\n"
              "Error: Number has no integral part\nat line 1 column 1\n"
              "Error: Number has no integral part\nat line 2 column 2\nError: Invalid string\nat line 2 column 2\n");
    EXPECT_EQ(parseVirtual("[\n \"s\",\n  {}]").log, ok.log);
}

TEST(JSONReader, NestingLimit)
{
    const unsigned limit = vq::JSONReader::kMaxDepth;
    // The limit is inclusive: kMaxDepth nested arrays are read and one more is refused.
    Parsed ok = parse(std::string(limit, '[') + std::string(limit, ']'));
    EXPECT_TRUE(ok.ok);
    Parsed deep = parse(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
    EXPECT_FALSE(deep.ok);
    const std::vector<std::string> deepReports = reports(deep.log);
    // Searched for, not compared by place, since the alternatives tried at each bracket add many
    // reports around it. The brackets are counted from kMaxDepth, while the expected text spells
    // out 512.
    EXPECT_NE(std::find(deepReports.begin(), deepReports.end(), "Objects and arrays nested deeper than 512 levels"),
              deepReports.end());
    std::string objects;
    // 500000 bytes of objects that never close. They could not be read in any case; what counts is
    // that the depth limit stops the recursion and parse returns.
    for (unsigned i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_FALSE(parse(objects).ok); // refused, not a stack overflow
}

TEST(JSONReader, FailedStreamReadsAsEnd)
{
    std::istringstream in("{}");
    // The buffer still holds the complete document "{}", so the refusal below can come only from
    // the state of the stream.
    in.setstate(std::ios::failbit);
    JSONStreamReader r(in);
    // Starts as a number so that Null afterwards proves that a failed parse overwrites the
    // caller's value.
    JSONValue v(1);
    EXPECT_FALSE(r.parseDocument(v, false));
    EXPECT_EQ(v.type(), JSONValue::Null);
}

TEST(JSONReader, SeveralDocumentsInTurn)
{
    std::istringstream in("{} [1]\n 7");
    JSONStreamReader r(in);
    JSONValue v;
    // allowTrailing stops the reader after the closing brace, so the next call finds " [1]" and
    // skips the leading space itself.
    ASSERT_TRUE(r.parseDocument(v, true));
    EXPECT_EQ(v.type(), JSONValue::Object);
    ASSERT_TRUE(r.parseDocument(v, true));
    EXPECT_EQ(v.arraySize(), 1u);
    ASSERT_TRUE(r.parseDocument(v, false));
    EXPECT_TRUE(v == uint64_t(7));
    EXPECT_EQ(r.line(), 1u);
    EXPECT_EQ(r.column(), 2u);
}

// Hands out its text a few bytes at a time, so every refill point is crossed.
class ChunkedBuf : public std::streambuf {
public:
    // chunk has to be from 1 to 16: underflow copies that many bytes into m_window, which has 16,
    // and must offer at least one byte.
    ChunkedBuf(std::string text, size_t chunk) : m_text(std::move(text)), m_chunk(chunk) {}

protected:
    // The stream buffer calls this only when the window is used up, so overwriting the window
    // loses nothing.
    int_type underflow() override
    {
        if (m_pos >= m_text.size())
            return traits_type::eof();
        // The last piece may be shorter: 10 bytes in chunks of 3 are handed out as 3, 3, 3 and 1.
        const size_t n = std::min(m_chunk, m_text.size() - m_pos);
        std::copy_n(m_text.data() + m_pos, n, m_window);
        m_pos += n;
        setg(m_window, m_window, m_window + n);
        // The first byte is returned but not consumed. to_int_type makes it non-negative, so a
        // byte FF cannot be taken for eof.
        return traits_type::to_int_type(m_window[0]);
    }

private:
    std::string m_text;
    size_t m_chunk;
    // Counts the bytes copied into the window, so it can run ahead of what the reader has
    // consumed.
    size_t m_pos = 0;
    char m_window[16];
};

TEST(JSONReader, SmallStreamBuffersGiveTheSameResult)
{
    // With chunks this small, words, numbers and escapes are cut in the middle. Three of the four
    // texts also contain an error or trailing text, so positions and reports have to survive the
    // refills as well.
    const std::vector<std::string> docs = {
        R"({"long key name":"a string of plain characters that spans many refills","n":[12345678901234567890,-987654321,1.25e-3]})",
        "{\n  \"k\": \"abc\\u00e9def\",\n  \"x\": 12x}", "\"unterminated plain run", "[1, 2, 3]  \n  tail"};
    for (const std::string& d : docs) {
        Parsed want = parse(d);
        for (size_t chunk : {1u, 2u, 3u, 7u}) {
            // Built anew for each chunk size, since a run uses up the buffer.
            ChunkedBuf buf(d, chunk);
            std::istream in(&buf);
            JSONStreamReader r(in);
            JSONValue v;
            EXPECT_EQ(r.parseDocument(v, false), want.ok) << d << " chunk " << chunk;
            EXPECT_TRUE(v == want.value) << d << " chunk " << chunk;
            EXPECT_EQ(r.errors(), want.log) << d << " chunk " << chunk;
        }
    }
}

// No get area at all, as with a stream synchronised with C stdio.
class Unbuffered : public std::streambuf {
public:
    explicit Unbuffered(std::string text) : m_text(std::move(text)) {}

protected:
    // Looks at the next byte without moving m_pos, so repeated peeks see the same byte.
    int_type underflow() override
    {
        return m_pos < m_text.size() ? traits_type::to_int_type(m_text[m_pos]) : traits_type::eof();
    }
    // Consuming needs its own override: the inherited uflow advances the get area's pointer, and
    // here there is no get area to advance. Only this method moves m_pos.
    int_type uflow() override
    {
        return m_pos < m_text.size() ? traits_type::to_int_type(m_text[m_pos++]) : traits_type::eof();
    }

private:
    std::string m_text;
    size_t m_pos = 0;
};

TEST(JSONReader, StreamBufferWithoutGetArea)
{
    const std::string doc = R"({"key":"plain text","n":[123456,-78,9.5e1]} )";
    Unbuffered buf(doc);
    std::istream in(&buf);
    JSONStreamReader r(in);
    JSONValue v;
    ASSERT_TRUE(r.parseDocument(v, false)) << r.errors();
    EXPECT_TRUE(v == parse(doc).value);
    EXPECT_TRUE(v["n"][size_t(0)] == uint64_t(123456));
    // The text is a single line, so the column equals the number of bytes consumed. It includes
    // the space after the }, because without allowTrailing the reader goes on to the end.
    EXPECT_EQ(r.column(), doc.size());
}

// The virtual-operation path and the direct stream path give the same results.
TEST(JSONReader, VirtualPathMatchesDirectPath)
{
    // The texts end in different ways: plain success, success with reports, refusal inside an
    // array, a string or an object, and a clamped number.
    const std::vector<std::string> docs = {R"({"a":[1,2.5,-3,"x\u00e9"],"b":{"c":null,"d":true}})",
                                           "{}x",
                                           "ntrue",
                                           "[1,]",
                                           R"("\u0100")",
                                           "0x",
                                           "  -0.0e1  ",
                                           R"({"k" 1})",
                                           "[[[[]]]]",
                                           "1e400"};
    for (const std::string& d : docs) {
        Parsed a = parse(d), b = parseVirtual(d);
        EXPECT_EQ(a.ok, b.ok) << d;
        EXPECT_TRUE(a.value == b.value) << d;
        EXPECT_EQ(a.log, b.log) << d;
    }
}

// Numbers and plain strings that the stream path converts straight from its
// buffer must come out as the character-by-character rules make them: value,
// reports, position and what is left unread.
TEST(JSONReader, BufferedNumbersAndStringsMatchTheFullRules)
{
    const std::vector<std::string> values = {"0",
                                             "-0",
                                             "7",
                                             "-7",
                                             "1234567890123456789",
                                             "18446744073709551615",
                                             "18446744073709551616",
                                             "99999999999999999999999",
                                             "-9223372036854775808",
                                             "-9223372036854775809",
                                             "-99999999999999999999",
                                             "0.5",
                                             "-0.25",
                                             "2.0",
                                             "1e3",
                                             "1E+2",
                                             "1e-2",
                                             "-1.5e-300",
                                             "1e400",
                                             "-1e400",
                                             "4.9e-324",
                                             "18446744073709551616.0",
                                             "00",
                                             "01",
                                             "-",
                                             "-x",
                                             "1.",
                                             "1.e5",
                                             "1e",
                                             "1e+",
                                             "0x1F",
                                             "-0x1",
                                             "\"\"",
                                             "\"plain\"",
                                             "\"with \\\"escape\\\" inside\"",
                                             "\"tab\there\"",
                                             "\"unterminated"};
    for (const std::string& v : values) {
        // Each value is followed by something different in turn: the end of the input, a ], a }
        // and a space. What follows decides where a number ends and whether it is valid.
        for (const std::string& d : {v, "[" + v + "]", "{\"k\":" + v + "} ", v + " x"}) {
            // Two streams over the same text, because each reader consumes its own.
            std::istringstream direct(d), slow(d);
            JSONStreamReader a(direct);
            CountingReader b(slow);
            JSONValue va, vb;
            // Trailing text is allowed here so that what each reader leaves unread can be compared
            // below.
            EXPECT_EQ(a.parseDocument(va, true), b.parseDocument(vb, true)) << d;
            EXPECT_TRUE(va == vb) << d;
            EXPECT_EQ(va.type(), vb.type()) << d;
            EXPECT_EQ(a.errors(), b.errors()) << d;
            EXPECT_EQ(a.column(), b.column()) << d;
            direct.clear();
            slow.clear();
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(direct), {}),
                      std::string(std::istreambuf_iterator<char>(slow), {}))
                << d;
        }
    }
}

// A document that lies whole in the stream's buffer is read in one pass; it
// must give what the character-by-character rules give, for every form
// that pass takes and every one it must leave to those rules.
TEST(JSONReader, WholeBufferedDocumentsMatchTheFullRules)
{
    // The list mixes texts the reader accepts with texts it refuses, since reports and positions
    // have to agree for both. Among them are repeated keys, neighbouring containers of different
    // sizes, each escape, literals cut short, and integers on both sides of the 64-bit limits.
    std::vector<std::string> docs = {
        "{}",
        "[]",
        " \r\n\t{ \"a\" : [ 1 , 2 ] ,\n \"b\" : { } }\n\n  ",
        "{\"z\":1,\"a\":2,\"m\":3,\"a\":4}",
        "{\"k\":1,\"k\":[2],\"k\":{\"x\":3}}",
        "[{\"a\":1,\"b\":2,\"c\":3},{\"a\":1},{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}]",
        "[[1,2,3],[4],[5,6,7,8,9,10],[],[11]]",
        "[null,true,false,\"\",0,-0,0.0,-0.0]",
        "[nul]",
        "[tru",
        "[falsey]",
        "{\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\":\"\\u0000\\u00ff\\u00AbZ\"}",
        "[\"\\u0100\"]",
        "[\"\\u00g0\"]",
        "[\"\\u00\"]",
        "[\"\\x\"]",
        "[\"\\",
        "[\"del\x7f\"]",
        "[\"high\x80\"]",
        "[\"ctl\x01\"]",
        "[\"line\nbreak\"]",
        "{\"key\"}",
        "{\"key\":}",
        "{\"key\" 1}",
        "{1:2}",
        "{\"a\":1,}",
        "{\"a\":1",
        "[1,]",
        "[1 2]",
        "[1,2",
        "[12345678,123456789,1234567890123456,12345678901234567,1234567890123456789]",
        "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
        "[12345678x]",
        "[1234567a9012345678]",
        "[0x10,0X1f]",
        "[-0x1]",
        "[01]",
        "[1.5e400,-1e400,4.9e-324,1e-400]",
        "[1.,.5,1e,1e+]",
        "[1e5,2E-3,-7.25,100.0,18446744073709551616.0]",
        "42",
        "-12.5e3",
        "\"alone\"",
        "true",
        "{\"a\":1} x",
        "{\"a\":1}\n\n  [2]",
        "{\"a\":1}   ",
        "",
        "   ",
        "@",
    };
    // Integers of every length up to past 64 bits, with room after them, so
    // their digits are counted a word at a time.
    for (size_t n = 1; n <= 21; ++n) {
        std::string digits;
        // The formula gives digits from 1 to 9 and never 0, so no number starts with a zero. For n
        // = 3 the remainders are 3, 1 and 8, which gives 429.
        for (size_t k = 0; k < n; ++k)
            digits += static_cast<char>('1' + (k * 7 + n) % 9);
        // The same digits are continued as an integer, a fraction and an exponent. The padding
        // string keeps more bytes behind the digits, so they do not run up to the end of the
        // buffer.
        for (const char* after : {",0,\"padding padding padding\"]", ".25,\"padding padding padding\"]",
                                  "e2 ,\"padding padding padding\"]"}) {
            docs.push_back("[" + digits + after);
            docs.push_back("[-" + digits + after);
            // The last digit is replaced by 0 to get numbers with a trailing zero; for n = 1 this
            // is the number 0 itself.
            docs.push_back("[" + digits.substr(0, n - 1) + "0" + after);
        }
    }
    // Strings whose stop character falls at every place of a 16-byte block.
    for (size_t n = 0; n < 40; ++n) {
        // Here the stop character is the closing quote. Lengths from 0 to 39 put it at each offset
        // of two 16-byte blocks and at half of a third.
        docs.push_back("[\"" + std::string(n, 'p') + "\"]");
        // Here it is the backslash of an escaped quote, and reading has to go on with the q
        // characters after it.
        docs.push_back("[\"" + std::string(n, 'p') + "\\\"" + std::string(40 - n, 'q') + "\"]");
        // Here it is 1F, the last control character before the space, which makes the string
        // invalid.
        docs.push_back("[\"" + std::string(n, 'p') + "\x1f\"]");
    }
    const unsigned limit = vq::JSONReader::kMaxDepth;
    docs.push_back(std::string(limit, '[') + std::string(limit, ']'));
    docs.push_back(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
    std::string nested;
    // Opens exactly as many objects as are allowed. With the 1 as innermost value and the same
    // number of closing braces, the text is valid.
    for (unsigned i = 0; i < limit; ++i)
        nested += "{\"a\":";
    docs.push_back(nested + "1" + std::string(limit, '}'));

    // Values are compared through their written text, so a mismatch prints both documents in the
    // failure message.
    auto text = [](const JSONValue& v) {
        std::ostringstream os;
        vq::JSONStreamWriter(false, false).write(os, v);
        return os.str();
    };
    for (const std::string& d : docs) {
        // With false the reader goes on past the document and reports what follows; with true it
        // stops there. The two readers have to agree in both modes.
        for (bool allowTrailing : {false, true}) {
            std::istringstream direct(d), slow(d);
            JSONStreamReader a(direct);
            CountingReader b(slow);
            JSONValue va, vb;
            const bool okA = a.parseDocument(va, allowTrailing);
            EXPECT_EQ(okA, b.parseDocument(vb, allowTrailing)) << d;
            EXPECT_EQ(text(va), text(vb)) << d;
            EXPECT_EQ(a.errors(), b.errors()) << d;
            EXPECT_EQ(a.line(), b.line()) << d;
            EXPECT_EQ(a.column(), b.column()) << d;
            // Whether the end of the stream was hit is visible to the caller, so it has to agree
            // too. It must be compared before clear(), which resets the flag.
            EXPECT_EQ(direct.eof(), slow.eof()) << d;
            direct.clear();
            slow.clear();
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(direct), {}),
                      std::string(std::istreambuf_iterator<char>(slow), {}))
                << d;
        }
    }
}

// Arrays are read at their exact size, however the sizes of neighbouring
// arrays change, so a large document keeps no spare room.
TEST(JSONReader, ArraysKeepNoSpareRoom)
{
    // The sizes go down, up and down again (8, 2, 12, 1, 0), so room sized after the previous
    // array would be too large or too small. Growth by doubling would leave room for 16 where 12
    // are needed.
    const Parsed p = parse("[[1,2,3,4,5,6,7,8],[1,2],[1,2,3,4,5,6,7,8,9,10,11,12],[1],[]]");
    ASSERT_TRUE(p.ok) << p.log;
    const std::vector<size_t> sizes = {8, 2, 12, 1, 0};
    // ASSERT, because the loop below uses these sizes to index the outer array.
    ASSERT_EQ(p.value.arraySize(), sizes.size());
    EXPECT_EQ(p.value.asArray().capacity(), sizes.size());
    for (size_t k = 0; k < sizes.size(); ++k) {
        EXPECT_EQ(p.value[k].arraySize(), sizes[k]);
        EXPECT_EQ(p.value[k].asArray().capacity(), sizes[k]);
    }
}

} // namespace
