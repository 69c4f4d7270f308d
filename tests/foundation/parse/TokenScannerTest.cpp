// The token scanner and the number readers.
#include "foundation/parse/TokenScanner.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vq::parse {
namespace {

// Checks the scanning layer from the bottom up: nextToken finds a token between blanks,
// readNumberToken, readNumberAt and readWholeNumber turn one into a value, and splitNameValue
// takes apart texts of the form name=value. They all work on a string with a begin and an end
// argument, where npos stands for the end of the string. Positions count from the start of the
// string, not from begin. When nothing is left to read, the position for the next scan is the end
// argument as the caller gave it.
struct TokenCase {
    std::string text;
    size_t begin, end;
    // The token covers length bytes from start; next is where the following scan should begin,
    // after any blanks.
    size_t start, length, next;
    // True if a blank ended the token, even with nothing but blanks after it; false if the token
    // ran up to the limit.
    bool blankFollows;
};

TEST(NextToken, Table)
{
    // In "  ab  cd" the token is at 2 and next skips both blanks to 6. In "ab  " nothing follows,
    // so next is npos or 4, whichever was passed as end, even though both mean the same place.
    const TokenCase cases[] = {
        {"  ab  cd", 0, npos, 2, 2, 6, true},
        {"ab  ", 0, npos, 0, 2, npos, true},
        {"ab  ", 0, 4, 0, 2, 4, true},
        {"ab", 0, npos, 0, 2, npos, false},
        {"ab\tcd", 0, npos, 0, 2, 3, true},
        {"a\nb", 0, npos, 0, 1, 2, true},
        {"  ab  cd", 6, npos, 6, 2, npos, false},
        {"abcdef", 1, 3, 1, 2, 3, false}, // the token is cut at the end argument
        {"abc", 0, 100, 0, 3, 100, false}, // end beyond the string is limited to it
        {"   ", 0, npos, 0, 0, npos, false}, // blanks only: start = begin
        {"   ", 1, 3, 1, 0, 3, false},
        {"abc", 3, npos, npos, 0, npos, false}, // begin at the limit: start = end
        {"abc", 7, 5, 5, 0, 5, false},
        {"abc", npos, 2, 2, 0, 2, false},
        {"abc", npos, npos, npos, 0, npos, false},
        {"", 0, npos, npos, 0, npos, false},
        {"a\rb c", 0, npos, 0, 3, 4, true}, // carriage return is not a blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' from " + std::to_string(c.begin));
        const TokenSpan t = nextToken(c.text, c.begin, c.end);
        EXPECT_EQ(t.start, c.start);
        EXPECT_EQ(t.length, c.length);
        EXPECT_EQ(t.next, c.next);
        EXPECT_EQ(t.blankFollows, c.blankFollows);
    }
}

struct NumberCase {
    std::string text;
    // If set, a number may be followed by other characters and next points at the first of them.
    // If not, the whole token has to be a number.
    bool allowPartial;
    // A number too large for 64 bits sets overflow and leaves ok false. Malformed text sets
    // neither.
    bool ok, overflow;
    uint64_t value;
    size_t next;
};

TEST(ReadNumberToken, Table)
{
    // With "1" added this makes 71 bytes, past the token length limit, though the value is just 1.
    const std::string zeros70(70, '0');
    // For "12abc" a partial read gives 12 and next 2, while a whole read fails. Each failing row
    // has next 0, which is the begin argument used for this table. The longest whole token in the
    // table has 63 bytes: 62 zeros and a 7.
    const NumberCase cases[] = {
        {"0x1F,3", true, true, false, 31, 4},
        {"12abc", false, false, false, 0, 0},
        {"12abc", true, true, false, 12, 2},
        {"1-10", true, true, false, 1, 1},
        {"42", false, true, false, 42, npos},
        {"42 7", false, true, false, 42, 3},
        {"  017", false, true, false, 15, npos},
        {"08", false, false, false, 0, 0}, // "0" then an invalid octal digit
        {"08", true, true, false, 0, 1},
        {"0x", true, true, false, 0, 1}, // no hex digit: the "0" alone
        {"0XfF", false, true, false, 255, npos},
        {"+5", false, true, false, 5, npos},
        {"18446744073709551615", false, true, false, UINT64_MAX, npos},
        {"18446744073709551616", false, false, true, 0, 0},
        {"99999999999999999999", false, false, true, 0, 0},
        {"99999999999999999999x", true, false, true, 0, 0},
        {"0x10000000000000000", true, false, true, 0, 0},
        // A sign as strtoull reads it: "-1" is all ones.
        {"-1", true, true, false, UINT64_MAX, npos},
        {"-1", false, true, false, UINT64_MAX, npos},
        {"-0x10", false, true, false, 0 - uint64_t{16}, npos},
        {"-", true, false, false, 0, 0},
        {"x1", true, false, false, 0, 0},
        // A token of 64 bytes or more is no number...
        {zeros70 + "1", false, false, false, 0, 0},
        {std::string(63, '7').replace(0, 62, 62, '0'), false, true, false, 7, npos},
        {std::string(63, '0') + "7", false, false, false, 0, 0},
        // ...but as the start of a partial read its whole digit run is read.
        {zeros70 + "1", true, true, false, 1, npos},
        {zeros70 + "1x", false, false, false, 0, 0},
        {zeros70 + "1x", true, true, false, 1, 71},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' partial " + std::to_string(c.allowPartial));
        const NumberScan n = readNumberToken(c.text, 0, npos, c.allowPartial);
        EXPECT_EQ(n.ok, c.ok);
        EXPECT_EQ(n.overflow, c.overflow);
        // The value is compared after a success alone; for a failed read this table makes no
        // demand on it.
        if (c.ok) {
            EXPECT_EQ(n.value, c.value);
        }
        EXPECT_EQ(n.span.next, c.next);
    }
}

TEST(ReadNumberToken, EmptyRangeIsNotANumber)
{
    const NumberScan n = readNumberToken("   ", 0, npos, true);
    EXPECT_FALSE(n.ok);
    EXPECT_FALSE(n.overflow);
    EXPECT_EQ(n.span.length, 0u);
}

TEST(ReadNumberAt, ReadsLeadingNumberAndStopsAtComma)
{
    // Takes no flag for partial reads and behaves as if it were set: the comma at 4 ends the
    // number without making it fail.
    const NumberScan n = readNumberAt("0x1F,3", 0, npos);
    ASSERT_TRUE(n.ok);
    EXPECT_EQ(n.value, 31u);
    EXPECT_EQ(n.span.next, 4u);
}

TEST(ReadWholeNumber, Table)
{
    struct Case {
        std::string text;
        size_t begin, end;
        bool ok;
        uint64_t value;
    };
    // Two rows show how end cuts and how much is read: "123" with end 2 gives 12, and "12 abc"
    // gives 12 because the text after the blank is not looked at.
    const Case cases[] = {
        {"  0x20  ", 0, npos, true, 32},
        {"12abc", 0, npos, false, 0},
        {"", 0, npos, false, 0},
        {"99999999999999999999", 0, npos, false, 0},
        {"12 abc", 0, npos, true, 12}, // only the next token counts
        {"123", 0, 2, true, 12},
        {"-3", 0, npos, true, 0 - uint64_t{3}},
        {std::string(62, '0') + "7", 0, npos, true, 7},
        {std::string(63, '0') + "7", 0, npos, false, 0}, // 64 bytes: no number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of the expected result, so the test fails if the function does
        // not set it.
        bool ok = !c.ok;
        // A marker that no row expects as its value. A failed read has to leave it as it is, which
        // the last check relies on.
        uint64_t value = 12345;
        readWholeNumber(c.text, c.begin, c.end, ok, value);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345u);
    }
}

// Returns the split as one line that also shows which parts exist: "(name)=(value)+[stop]+'rest'".
// Parts that are absent are left out, an empty value is shown as <null>, and end-of-string
// replaces an empty rest.
std::string show(const std::string& s, const char* stops, size_t begin = 0, size_t end = npos)
{
    std::ostringstream os;
    printNameValue(os, splitNameValue(s, stops, begin, end), s);
    return os.str();
}

TEST(SplitNameValue, WithStopCharacters)
{
    const std::string s = "a = b, c";
    const NameValue nv = splitNameValue(s, ",", 0, npos);
    EXPECT_TRUE(nv.hasName);
    EXPECT_TRUE(nv.hasValue);
    EXPECT_EQ(s.substr(nv.nameStart, nv.nameLength), "a");
    EXPECT_EQ(s.substr(nv.valueStart, nv.valueLength), "b");
    EXPECT_EQ(nv.stop, ',');
    // The comma is at 5 and rest is the byte right after it. The blank there is not skipped, so
    // the printed rest is ' c'.
    EXPECT_EQ(nv.rest, 6u);
    EXPECT_EQ(show(s, ","), "(a)=(b)+[,]+' c'");

    const std::string t = "a b, c";
    const NameValue nv2 = splitNameValue(t, ",", 0, npos);
    EXPECT_TRUE(nv2.hasName);
    EXPECT_FALSE(nv2.hasValue);
    // No "=" follows the name, so the split ends at the b, position 2. The comma further on has
    // not been reached, and stop stays 0.
    EXPECT_EQ(nv2.stop, 0);
    EXPECT_EQ(nv2.rest, 2u);
    EXPECT_EQ(show(t, ","), "(a)+'b, c'");
}

TEST(SplitNameValue, Table)
{
    struct Case {
        std::string text;
        const char* stops;
        std::string printed;
    };
    // The first "=" divides name and value, so "a=b=c" has the value "b=c". A blank ends the value
    // before any stop character: "a=1 x;b" leaves 'x;b' and records no stop. A null pointer and an
    // empty string both mean that there are no stop characters.
    const Case cases[] = {
        {"a=b=c", nullptr, "(a)=(b=c)+end-of-string"},
        {"name = value rest", "", "(name)=(value)+'rest'"},
        {"x=", nullptr, "(x)=(<null>)+end-of-string"},
        {"x=  ", nullptr, "(x)=(<null>)+end-of-string"},
        {"   ", nullptr, "+end-of-string"},
        {"", ",", "+end-of-string"},
        {"k", ";", "(k)+end-of-string"},
        {"a=1;b=2", ";", "(a)=(1)+[;]+'b=2'"},
        {"a=1;", ";", "(a)=(1)+[;]+end-of-string"},
        {";", ";", "+[;]+end-of-string"},
        {"a=1 x;b", ";", "(a)=(1)+'x;b'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(show(c.text, c.stops), c.printed);
    }
}

TEST(SplitNameValue, PositionsOfEmptyParts)
{
    const std::string s = "x=  ";
    const NameValue nv = splitNameValue(s, nullptr, 0, npos);
    EXPECT_EQ(nv.valueStart, 2u); // after the "="
    EXPECT_EQ(nv.valueLength, 0u);
    EXPECT_EQ(nv.rest, npos);
    const NameValue last = splitNameValue("x=", nullptr, 0, 2);
    EXPECT_EQ(last.valueStart, 2u); // the end argument: "=" is the last byte
    EXPECT_EQ(last.rest, 2u);
    // Without a name the value position falls back to begin, here 1, while rest still moves on to
    // the end argument.
    const NameValue blank = splitNameValue("   ", nullptr, 1, 3);
    EXPECT_FALSE(blank.hasName);
    EXPECT_EQ(blank.valueStart, 1u);
    EXPECT_EQ(blank.rest, 3u);
    // With begin equal to end nothing is read, and all three positions are that shared value,
    // although the string has a byte there.
    const NameValue empty = splitNameValue("abc", nullptr, 2, 2);
    EXPECT_EQ(empty.nameStart, 2u);
    EXPECT_EQ(empty.valueStart, 2u);
    EXPECT_EQ(empty.rest, 2u);
}

TEST(SplitNameValue, EndBeyondStringIsNotReadPast)
{
    const NameValue nv = splitNameValue("ab", nullptr, 0, 10);
    EXPECT_EQ(nv.nameLength, 2u);
    // Reading stops after the two bytes of the string, but rest gives back the 10 that was passed
    // in, not 2.
    EXPECT_EQ(nv.rest, 10u);
}

} // namespace
} // namespace vq::parse
