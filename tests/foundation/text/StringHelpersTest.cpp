// The string helpers: bit counts, trimming, replacing, splitting, escaping and scoped names.
#include "foundation/text/StringHelpers.h"

#include <gtest/gtest.h>

#include <bitset>
#include <iomanip>
#include <random>
#include <sstream>

TEST(StringHelpers, PopcountsAgreeWithBitset)
{
    // The fixed seed gives the same 2000 values on each run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t v = rng();
        EXPECT_EQ(vq::popcount64(v), std::bitset<64>(v).count());
        // The cast keeps the low 32 bits, and the bitset takes the same low bits of the 64-bit
        // value, so both sides count the same bits. The 16 and 8 bit checks rest on this too.
        EXPECT_EQ(vq::popcount32(static_cast<uint32_t>(v)), std::bitset<32>(v).count());
        EXPECT_EQ(vq::popcount16(static_cast<uint16_t>(v)), std::bitset<16>(v).count());
        EXPECT_EQ(vq::popcount8(static_cast<uint8_t>(v)), std::bitset<8>(v).count());
    }
    EXPECT_EQ(vq::popcount64(~0ULL), 64u);
}

TEST(StringHelpers, Trimming)
{
    struct Case {
        // Spaces, tabs and newlines go from both ends, but a carriage return stays: " \r " becomes
        // "\r".
        std::string in, out;
    } trims[] = {{"\t a b \n", "a b"}, {" \r ", "\r"}, {"   ", ""}, {"", ""}, {"x", "x"}};
    // Taken by value because trim edits its argument in place.
    for (auto c : trims) {
        vq::trim(c.in);
        EXPECT_EQ(c.in, c.out);
    }
    // Blanks before each newline go while the newlines stay, so the line of two spaces becomes
    // empty and leaves two newlines in a row. The last line is trimmed without a newline after it.
    std::string s = "a \t\nb  \n  \nc ";
    vq::trim_line_ends(s);
    EXPECT_EQ(s, "a\nb\n\nc");
    s = "keep  inner \t";
    vq::trim_line_ends(s);
    EXPECT_EQ(s, "keep  inner");
}

TEST(StringHelpers, ReplaceAllNeverRescans)
{
    // The count is the number of replacements. "aaaa" holds two separate "aa", giving "aa", which
    // is not searched again; with "x" to "xx" a rescan would never end. An empty search text
    // replaces nothing.
    struct Case {
        std::string text, from, to, result;
        unsigned count;
    } cases[] = {
        {"aaaa", "aa", "a", "aa", 2},       {"xx", "x", "xx", "xxxx", 2},  {"abc", "", "z", "abc", 0},
        {"a.b.c", ".", "::", "a::b::c", 2}, {"none", "q", "r", "none", 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.count);
        EXPECT_EQ(c.text, c.result);
    }
}

TEST(StringHelpers, SplitPrefixesAndIdentifiers)
{
    std::vector<std::string> parts{"old"};
    // The old element must vanish: without the last argument the output is cleared first. The
    // comma at the end yields a last empty piece.
    vq::split("a,,b,", ",", false, parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b", ""}));
    vq::split("a,,b,", ",", true, parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b"}));
    // Each character of ";," is a delimiter by itself, as the lone semicolon splits "c;d". The
    // last argument keeps the earlier pieces and appends.
    vq::split("c;d", ";,", true, parts, true);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c", "d"}));
    vq::split("", ",", false, parts);
    EXPECT_TRUE(parts.empty());

    EXPECT_EQ(vq::to_identifier(""), "_");
    // A leading digit is kept behind an added underscore, not replaced.
    EXPECT_EQ(vq::to_identifier("9"), "_9");
    EXPECT_EQ(vq::to_identifier("a-b.c"), "a_b_c");
    EXPECT_TRUE(vq::is_identifier("_a9"));
    EXPECT_FALSE(vq::is_identifier("9a"));
    EXPECT_FALSE(vq::is_identifier(""));

    std::string a = "prefix-one";
    vq::keep_common_prefix(a, "prefix-two");
    EXPECT_EQ(a, "prefix-");
    EXPECT_TRUE(vq::starts_with("abc", "ab"));
    EXPECT_FALSE(vq::starts_with("a", "ab"));
    EXPECT_TRUE(vq::ends_with("abc", "bc"));
    EXPECT_FALSE(vq::ends_with("c", "bc"));
}

TEST(StringHelpers, EscapeCString)
{
    // The explicit length keeps the leading NUL in the string. Byte 0xC8 is 200, or 3*64 + 1*8 +
    // 0, hence octal 310.
    EXPECT_EQ(vq::escape_c_string(std::string("\0\a\xc8", 3)), "\"\\000\\a\\310\"");
    // The flag closes the literal after an escaped newline and opens another on the next line; C
    // joins such neighbours into one string.
    EXPECT_EQ(vq::escape_c_string("a\nb", true), "\"a\\n\"\n\"b\"");
    EXPECT_EQ(vq::escape_c_string("q\"\\"), "\"q\\\"\\\\\"");
}

TEST(StringHelpers, ScopedNames)
{
    struct Case {
        std::string text;
        bool ok;
        size_t stop;
    } cases[] = {
        {"a::", false, 3}, {"a:b", false, 1}, {"a::1", false, 3}, {"ns::Name", true, 8}, {"x", true, 1},
    };
    for (const auto& c : cases) {
        auto r = vq::parse::scanScopedName(c.text, 0, std::string::npos);
        EXPECT_EQ(r.first, c.ok) << c.text;
        // These three texts are used up by the scan, so either their length or npos is accepted as
        // the stop. The others must stop at an exact character: "a:b" at 1, the single colon, and
        // "a::1" at 3, the digit.
        if (c.text != "a::" && c.text != "ns::Name" && c.text != "x")
            EXPECT_EQ(r.second, c.stop) << c.text;
        else
            EXPECT_TRUE(r.second == c.stop || r.second == std::string::npos) << c.text;
    }
}

TEST(StringHelpers, PrintHex64KeepsStreamState)
{
    std::ostringstream os;
    os << std::dec << std::setw(8) << std::setfill('*');
    vq::print_hex64(os, 0xabcULL);
    EXPECT_EQ(os.str(), "0x0000000000000abc");
    // A stream drops its width after one formatted output, so print_hex64 must leave the 8
    // pending. The six stars before 42 show that width, fill and decimal base all survived.
    os << 42;
    EXPECT_EQ(os.str(), "0x0000000000000abc******42");
}

TEST(StringHelpers, PrintPrefixed)
{
    std::ostringstream os;
    // The last line gets a newline although the input ends without one.
    vq::print_prefixed(os, "one\ntwo", "> ", false);
    EXPECT_EQ(os.str(), "> one\n> two\n");
}
