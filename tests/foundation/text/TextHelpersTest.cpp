// Text helpers: numbers, boolean words, integers, escapes, quoting, splitting.
#include "foundation/text/TextHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

TEST(TextHelpers, BoolWordKnownAndUnknownWords)
{
    struct Case {
        const char* text;
        bool value;
        bool failed;
    };
    // Letter case is ignored, but the whole text must match: blanks around a word, a cut word such
    // as "tru" or an extra digit as in "01" all fail. A failed parse returns false.
    const Case cases[] = {
        {"1", true, false},    {"t", true, false},    {"Y", true, false},    {"YES", true, false},
        {"On", true, false},   {"TRUE", true, false}, {"0", false, false},   {"f", false, false},
        {"N", false, false},   {"no", false, false},  {"OFF", false, false}, {"False", false, false},
        {" yes", false, true}, {"yes ", false, true}, {"", false, true},     {"01", false, true},
        {"2", false, true},    {"yess", false, true}, {"tru", false, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so the check passes only if the call writes
        // it on success as well as on failure.
        bool failed = !c.failed;
        EXPECT_EQ(vq::parse_bool_word(c.text, &failed), c.value) << '"' << c.text << '"';
        EXPECT_EQ(failed, c.failed) << '"' << c.text << '"';
        // The flag pointer may be null; an unknown word then just reads as false.
        EXPECT_EQ(vq::parse_bool_word(c.text, nullptr), c.value);
    }
    EXPECT_EQ(vq::bool_to_string(true), "true");
    EXPECT_EQ(vq::bool_to_string(false), "false");
}

TEST(TextHelpers, StringPrintfFormatsOneValueOfAnyLength)
{
    EXPECT_EQ(vq::string_printf(42u, "%u"), "42");
    EXPECT_EQ(vq::string_printf(-7, "%d"), "-7");
    // The %ld and %lu formats fit these types where long has 64 bits.
    EXPECT_EQ(vq::string_printf(int64_t{-5000000000}, "%ld"), "-5000000000");
    EXPECT_EQ(vq::string_printf(uint64_t{18446744073709551615u}, "%lu"), "18446744073709551615");
    EXPECT_EQ(vq::string_printf(size_t{12}, "%zu"), "12");
    EXPECT_EQ(vq::string_printf(1.5, "%.2f"), "1.50");
    // The value comes first in the call, but printf takes the width for the star before the value,
    // so the helper has to pass 4 and then 5.
    EXPECT_EQ(vq::string_printf(5, "%*d", 4), "   5");
    EXPECT_EQ(vq::string_printf(3.14159, "%.*f", 3), "3.142");
    // No fixed 80-byte buffer: long results come back whole.
    EXPECT_EQ(vq::string_printf(7, "%0200d"), std::string(199, '0') + "7");
    EXPECT_EQ(vq::string_printf(1, "%*d", 300).size(), 300u);
}

TEST(TextHelpers, ParseIntegerTableOfTexts)
{
    struct Case {
        const char* text;
        int base;
        int64_t value;
        size_t used; // bytes consumed
    };
    // Base 0 picks the base from the prefix: 0x, 0b or a leading 0 for octal. The suffixes k, m,
    // g, t and p multiply by powers of 1024 in either case, so "12k" is 12 * 1024 = 12288. In base
    // 16 the k is not taken, leaving 0x12 with 2 bytes used. "08" stops at the 8, which is no
    // octal digit. Values up to 2^64 - 1 are accepted and come back as the same bits in a signed
    // type, so the largest reads as -1.
    const Case cases[] = {
        {"  -0x1F", 0, -31, 7},
        {"010", 0, 8, 3},
        {"0b101", 0, 5, 5},
        {"0B11", 0, 3, 4},
        {"12k", 0, 12288, 3},
        {"3G", 0, 3221225472, 2},
        {"2m", 10, 2097152, 2},
        {"1t", 10, int64_t{1} << 40, 2},
        {"1P", 10, int64_t{1} << 50, 2},
        {"1k", 16, 1, 1},
        {"08", 0, 0, 1},
        {"+42x", 10, 42, 3},
        {"ff", 16, 255, 2},
        {"0xff", 16, 255, 4},
        {"0b11", 2, 3, 4},
        {"zz", 36, 35 * 36 + 35, 2},
        {"777", 8, 511, 3},
        {"12k", 16, 0x12, 2},
        {"18446744073709551615", 10, -1, 20},
        {"0xFFFFFFFFFFFFFFFF", 0, -1, 18},
        {"16383p", 10, int64_t(uint64_t{16383} << 50), 6},
    };
    for (const Case& c : cases) {
        const char* end = nullptr;
        EXPECT_EQ(vq::parse_integer(c.text, &end, c.base), c.value) << c.text;
        // The used length includes leading blanks, sign, prefix and suffix: "  -0x1F" is 2 + 1 + 2
        // + 2 = 7.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << c.text;
    }
    EXPECT_EQ(vq::parse_integer("123", nullptr, 10), 123);
}

TEST(TextHelpers, ParseIntegerOverflowGivesZeroWithEndAtTheStart)
{
    // The limit applies after the suffix: 16384p is 2^14 * 2^50 = 2^64, one step past the 16383p
    // that still fits, and 17179869184g is 2^34 * 2^30, again 2^64.
    const char* const texts[] = {"18446744073709551616",
                                 "  -99999999999999999999",
                                 "0x10000000000000000",
                                 "16384p",
                                 "17179869184g",
                                 "0b"
                                 "1"
                                 "0000000000000000000000000000000000000000000000000000000000000000"};
    for (const char* t : texts) {
        const char* end = nullptr;
        EXPECT_EQ(vq::parse_integer(t, &end, 0), 0) << t;
        // A result of 0 is also a valid number, so only the end pointer left at the start, before
        // any blanks, tells an overflow from a parsed zero.
        EXPECT_EQ(end, t) << t;
    }
}

TEST(TextHelpers, CaseAndTrimCLocaleBytes)
{
    // Byte 0xC4 is a letter in some 8-bit character sets, but only ASCII letters change case here.
    EXPECT_EQ(vq::to_lower("AbC-\xC4"), "abc-\xC4");
    EXPECT_EQ(vq::to_upper("aBc_1"), "ABC_1");
    std::string s = " \t\r\n\v\fx y\f\n";
    vq::trim_whitespace(s);
    EXPECT_EQ(s, "x y");
    s = " \t\n ";
    vq::trim_whitespace(s);
    EXPECT_EQ(s, "");
}

TEST(TextHelpers, EscapeTableOfBytes)
{
    // The literal is split so that the compiler does not read the A as part of the hex escape. The
    // output has the same problem: before a hex digit the byte is written as three octal digits,
    // which cannot absorb what follows.
    EXPECT_EQ(vq::escape_string(std::string("\x1b"
                                            "A"),
                                false),
              "\\033A");
    // No hex digit follows, so the shorter hex form is unambiguous.
    EXPECT_EQ(vq::escape_string(std::string("\x1bz"), false), "\\x1bz");
    EXPECT_EQ(vq::escape_string("\f", false), "\\x0c");
    EXPECT_EQ(vq::escape_string("\"", false), "\\042");
    // With the flag set, the first of two question marks is escaped so that the output cannot form
    // a C trigraph.
    EXPECT_EQ(vq::escape_string("a??b", true), "a\\x3f?b");
    EXPECT_EQ(vq::escape_string("a??b", false), "a??b");
    EXPECT_EQ(vq::escape_string("@", true), "\\x40");
    // 0x40 is octal 100; the octal form ends after three digits, so the 1 stays a separate
    // character.
    EXPECT_EQ(vq::escape_string("@1", true), "\\1001");
    EXPECT_EQ(vq::escape_string("@", false), "@");
    EXPECT_EQ(vq::escape_string("\a\b\t\n\v\r", false), "\\a\\b\\t\\n\\v\\r");
    EXPECT_EQ(vq::escape_string("'\\", false), "\\'\\\\");
    EXPECT_EQ(vq::escape_string(std::string("\0", 1), false), "\\x00");
    EXPECT_EQ(vq::escape_string("\x7f"
                                "0",
                                false),
              "\\1770");
    EXPECT_EQ(vq::escape_string("\xff", false), "\\xff");
    // The second argument is the character that will follow: f is a hex digit and forces octal, g
    // does not.
    EXPECT_EQ(vq::escape_char('\x01', 'f', false), "\\001");
    EXPECT_EQ(vq::escape_char('\x01', 'g', false), "\\x01");
    EXPECT_EQ(vq::quote_char('\n', '\''), "'\\n'");
    EXPECT_EQ(vq::quote_string("a\"b", '"'), "\"a\\042b\"");
}

TEST(TextHelpers, UnescapeTableOfTexts)
{
    // An unknown escape loses its backslash and keeps the letter, and a lone backslash at the end
    // disappears.
    EXPECT_EQ(vq::unescape_string("\\x41\\101\\q\\"), "AAq");
    // With no hex digit after the x the value is 0, so the expected string needs an explicit
    // length.
    EXPECT_EQ(vq::unescape_string("\\xz"), std::string("\0z", 2));
    EXPECT_EQ(vq::unescape_string("\\n\\t\\r\\a\\b\\f\\v"), "\n\t\r\a\b\f\v");
    // At most three octal digits are read: 012 is 10, the newline, and the 3 remains.
    EXPECT_EQ(vq::unescape_string("\\0123"), "\n3");
    // Octal 777 is 511; only the low 8 bits stay, giving 255.
    EXPECT_EQ(vq::unescape_string("\\777"), "\xff");
    // Unlike in C, a hex escape ends after two digits.
    EXPECT_EQ(vq::unescape_string("\\x414"), "A4");
    EXPECT_EQ(vq::unescape_string("\\8\\9\\\\\\'\\\""), "89\\'\"");
    EXPECT_EQ(vq::unescape_string("plain"), "plain");
}

TEST(TextHelpers, QuotingUnquoteDoubleQuoteIdentifiers)
{
    EXPECT_EQ(vq::unquote("'a'"), "a");
    EXPECT_EQ(vq::unquote("`a`"), "a");
    EXPECT_EQ(vq::unquote("\"\""), "");
    EXPECT_EQ(vq::unquote("'a\""), "'a\"");
    // A single quote character is both first and last, yet there is no pair to remove.
    EXPECT_EQ(vq::unquote("\""), "\"");
    // Only the outer pair goes; the escape inside is not decoded.
    EXPECT_EQ(vq::unquote("\"a\\\"\""), "a\\\"");
    EXPECT_EQ(vq::double_quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
    EXPECT_EQ(vq::quote_if_not_identifier("_id9"), "_id9");
    EXPECT_EQ(vq::quote_if_not_identifier("9id"), "\"9id\"");
    EXPECT_EQ(vq::quote_if_not_identifier(""), "\"\"");
    EXPECT_TRUE(vq::is_identifier("a_1"));
    // A null pointer counts as no identifier, like the empty text.
    EXPECT_FALSE(vq::is_identifier(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(vq::is_identifier(""));
    EXPECT_FALSE(vq::is_identifier("a-b"));
}

TEST(TextHelpers, PrefixSuffixCStringForms)
{
    EXPECT_TRUE(vq::starts_with("abc", ""));
    EXPECT_TRUE(vq::starts_with("abc", "ab"));
    EXPECT_FALSE(vq::starts_with("ab", "abc"));
    EXPECT_TRUE(vq::ends_with("abc", ""));
    EXPECT_TRUE(vq::ends_with("abc", "bc"));
    EXPECT_FALSE(vq::ends_with("bc", "abc"));
    EXPECT_EQ(vq::common_prefix("abcd", "abxd"), "ab");
    EXPECT_EQ(vq::common_suffix("xbcd", "abcd"), "bcd");
    EXPECT_EQ(vq::common_prefix("", "abc"), "");
    EXPECT_EQ(vq::common_suffix("", "abc"), "");
}

TEST(TextHelpers, JoinSplitQuotedFields)
{
    // With the flag set, fields with a blank and empty fields are quoted, so they stay visible as
    // single fields.
    EXPECT_EQ(vq::join_strings({"a", "b c", ""}, ",", true), "a,\"b c\",\"\"");
    EXPECT_EQ(vq::join_strings({"a", "b c"}, ", ", false), "a, b c");
    EXPECT_EQ(vq::join_strings({}, ",", true), "");

    const std::string text = "a, 'b,c' ,d,";
    // The third argument strips the quotes and the blanks around them. Either way, a comma inside
    // quotes does not split.
    EXPECT_EQ(vq::split_quoted(text, ',', true, true), (std::vector<std::string>{"a", "b,c", "d", ""}));
    EXPECT_EQ(vq::split_quoted(text, ',', false, true), (std::vector<std::string>{"a", " 'b,c' ", "d", ""}));
    // Empty text gives no fields, while two separators give three empty ones.
    EXPECT_EQ(vq::split_quoted("", ',', true, true), std::vector<std::string>{});
    EXPECT_EQ(vq::split_quoted(",,", ',', false, false), (std::vector<std::string>{"", "", ""}));
    // Inside quotes a backslash hides the next quote, so the comma after it is still quoted.
    // Outside quotes it has no effect, as the last case shows.
    EXPECT_EQ(vq::split_quoted("\"a\\\",b\",c", ',', false, false), (std::vector<std::string>{"\"a\\\",b\"", "c"}));
    // A quote that is never closed runs to the end of the text, so the comma does not split.
    EXPECT_EQ(vq::split_quoted("x'open,y", ',', false, false), (std::vector<std::string>{"x'open,y"}));
    EXPECT_EQ(vq::split_quoted("a\\,b", ',', false, false), (std::vector<std::string>{"a\\", "b"}));
}

TEST(TextHelpers, TextBlockValidationBannerLines)
{
    EXPECT_EQ(vq::build_year(), "2024");
    const std::string notice = vq::format_notice_lines();
    // One newline inside and none at the end means two lines; the text block below adds the
    // closing newlines itself.
    ASSERT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1);
    EXPECT_NE(notice.find("-2024 "), std::string::npos);
    EXPECT_NE(notice.find("Haldor"), std::string::npos);
    EXPECT_NE(notice.back(), '\n');
    EXPECT_EQ(vq::format_title_line("T", "1.0", false, ""), "Orrery\n\nT 1.0");
    // The word "default" selects the built-in date, while an empty date drops the brackets and the
    // blanks before them.
    EXPECT_EQ(vq::format_title_line("T", "1.0", false, "default"), "Orrery\n\nT 1.0  (Jan  4 2024)");
    EXPECT_EQ(vq::format_text_block("ZVT Target Model", "11.24.13", true, "Jan  4 2024"),
              "Orrery\n\nZVT Target Model 11.24.13 - Linux  (Jan  4 2024)\n" + notice + "\n\n");
}

} // namespace
