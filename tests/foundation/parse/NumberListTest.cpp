// The number-list parsers: ranges, range items, number lists and number sets.
#include "foundation/parse/NumberList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace vq::parse {
namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Checks the parsers and printers for number lists against literal tables. parseRanges,
// parseRangeItems and parseNumberList return the end argument when the whole text was read, or
// else the position where they stopped, and keep what they had read up to there. parseNumberSet
// turns a list into a bit vector and writes its own messages. The printers go the other way, from
// the highest bit down to bit 0.
TEST(ParseRanges, Table)
{
    struct Case {
        std::string text;
        Ranges ranges;
        size_t result;
    };
    // Each result is npos or the stopping position. After "1,," the stop is the second comma, at
    // 2; for "1-" it is the separator, because no number follows it. A final comma stops the
    // parser at 1 in "1,", whereas "1, " with a blank after it is accepted.
    const Case cases[] = {
        {"1-10, 15, 22-23", {{1, 10}, {15, 15}, {22, 23}}, npos},
        {"0x10-0x1f", {{16, 31}}, npos},
        {"3 - 5", {{3, 5}}, npos},
        {"1,,2", {{1, 1}}, 2},
        {"1-", {{1, 1}}, 1},
        {"1-x", {{1, 1}}, 1},
        {"9-3", {{9, 3}}, npos}, // order is not checked here
        {"1, ", {{1, 1}}, npos},
        {"1,", {{1, 1}}, 1},
        {"1-2,", {{1, 2}}, 3},
        {"1-2 x", {{1, 2}}, 4},
        {"1;2", {{1, 1}}, 1},
        {"", {}, npos},
        {"   ", {}, npos},
        {"x", {}, 0},
        {"-1", {{UINT64_MAX, UINT64_MAX}}, npos}, // strtoull reads the sign: all ones
        {"  99999999999999999999", {}, 2},
        {"1,2,3", {{1, 1}, {2, 2}, {3, 3}}, npos},
        {"7 , 8", {{7, 7}, {8, 8}}, npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Ranges out;
        EXPECT_EQ(parseRanges(c.text, out, 0, npos), c.result);
        EXPECT_EQ(out, c.ranges);
    }
}

TEST(ParseRanges, ReturnsTheEndArgumentAndRespectsTheRange)
{
    Ranges out;
    const std::string s = "xx 4-6, 9 yy";
    // The range from 3 to 9 holds "4-6, 9". Success is reported as 9, the end argument, and not as
    // npos.
    EXPECT_EQ(parseRanges(s, out, 3, 9), 9u);
    EXPECT_EQ(out, (Ranges{{4, 6}, {9, 9}}));
}

TEST(ParseRangeItems, ChosenSeparator)
{
    std::vector<RangeItem> out;
    EXPECT_EQ(parseRangeItems("1:4, 7", ':', out, 0, npos), npos);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, 1u);
    EXPECT_TRUE(out[0].isRange);
    EXPECT_EQ(out[0].last, 4u);
    EXPECT_EQ(out[1].first, 7u);
    EXPECT_FALSE(out[1].isRange);
    // An item that is not a range leaves last at 0 instead of repeating first.
    EXPECT_EQ(out[1].last, 0u);

    // "," is tested first, so it never separates a range.
    out.clear();
    EXPECT_EQ(parseRangeItems("1,4", ',', out, 0, npos), npos);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(out[0].isRange);
    EXPECT_FALSE(out[1].isRange);

    out.clear();
    // With ":" as separator the "-" is an unexpected character. The 1 before it is kept as a
    // single number, and the result is the position of the "-".
    EXPECT_EQ(parseRangeItems("1-4", ':', out, 0, npos), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].isRange);
}

TEST(ParseNumberList, Table)
{
    struct Case {
        std::string text;
        std::vector<uint64_t> numbers;
        size_t result;
    };
    // Unlike parseRanges, "1, " fails here. When no number follows a comma the result is the
    // position of that comma, so "1,x" gives 1. With no comma it is the next token: "1 2" gives 2.
    // A leading 0 means octal, so "010" is 8.
    const Case cases[] = {
        {"1, 2,3", {1, 2, 3}, npos},
        {"0x10 , 010", {16, 8}, npos},
        {"   ", {}, npos},
        {"x", {}, 0},
        {"  x", {}, 2},
        {"1,x", {1}, 1},
        {"1, ", {1}, 1},
        {"1,", {1}, 1},
        {"1-2", {1}, 1},
        {"1 2", {1}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint64_t> out;
        EXPECT_EQ(parseNumberList(c.text, out, 0, npos), c.result);
        EXPECT_EQ(out, c.numbers);
    }
}

// Builds the expected vectors: a vector of the given size with the listed positions set. Each
// position must be below size, since the indexing is unchecked.
std::vector<bool> bits(size_t size, std::initializer_list<size_t> set)
{
    std::vector<bool> v(size, false);
    for (size_t i : set)
        v[i] = true;
    return v;
}

TEST(ParseNumberSet, SetsBitsUpToTheHighest)
{
    // Starts non-empty to show that the result replaces the old content.
    std::vector<bool> out{true};
    std::ostringstream err;
    EXPECT_TRUE(parseNumberSet(out, err, "cores", "0-3, 6", 7, true, 0, npos));
    // The size is the highest number plus one, 6 + 1 = 7, and not the maximum plus one.
    EXPECT_EQ(out, bits(7, {0, 1, 2, 3, 6}));
    EXPECT_EQ(err.str(), "");
}

// Many failing ranges: each is reported, the header with the whole text
// only while that stays a small multiple of the text's size.
TEST(ParseNumberSet, ManyFailingRangesAreReportedAtAboutTheTextsSize)
{
    std::string text;
    size_t count = 0;
    // Makes 38334 copies of "99" in 115001 bytes. Repeating the header with the whole text for
    // each of them would take about 4.4 GB.
    for (; text.size() < 115000; ++count)
        text += count ? ",99" : "99";
    const auto start = std::chrono::steady_clock::now();
    std::vector<bool> out;
    std::ostringstream err;
    EXPECT_FALSE(parseNumberSet(out, err, "cores", text, 7, true, 0, npos));
    EXPECT_TRUE(out.empty());
    const std::string report = err.str();
    const std::string line = "The range 99 specifies a maximum greater than 7.\n";
    size_t lines = 0;
    for (size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, count);
    EXPECT_EQ(report.compare(0, 32, "Failed to parse cores:-\n     99,"), 0);
    // Leaves room for the message line of each range plus about 20 copies of the text, roughly 4.2
    // million bytes in total.
    EXPECT_LT(report.size(), 20 * text.size() + line.size() * count + 70000);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

TEST(ParseNumberSet, AboveMaximumIsCutOrRefused)
{
    std::vector<bool> out;
    std::ostringstream err;
    EXPECT_TRUE(parseNumberSet(out, err, "cores", "5-9", 7, false, 0, npos));
    // The maximum itself is a permitted number, so 5-9 is cut to 5-7 and the vector has 8 bits.
    EXPECT_EQ(out, bits(8, {5, 6, 7}));
    EXPECT_EQ(err.str(), "");

    // The same text with the reject flag set fails, and the bits from the call before are cleared.
    EXPECT_FALSE(parseNumberSet(out, err, "cores", "5-9", 7, true, 0, npos));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(err.str(),
              "Failed to parse cores:-\n"
              "     5-9\n"
              "The range 5-9 specifies a maximum greater than 7.\n");

    std::ostringstream single;
    EXPECT_FALSE(parseNumberSet(out, single, "cores", "12", 7, true, 0, npos));
    // A single number is named as "12" and not as "12-12".
    EXPECT_EQ(single.str(),
              "Failed to parse cores:-\n"
              "     12\n"
              "The range 12 specifies a maximum greater than 7.\n");

    // Cut to the maximum, a range wholly above it keeps only the maximum.
    EXPECT_TRUE(parseNumberSet(out, err, "cores", "9-12", 7, false, 0, npos));
    EXPECT_EQ(out, bits(8, {7}));
}

TEST(ParseNumberSet, DescendingRangeFailsAndEveryRangeIsChecked)
{
    std::vector<bool> out;
    std::ostringstream err;
    // A failing range does not stop the check: both descending ranges and the number above 15 each
    // get a message. The 1 is valid, but one failure is enough to leave the whole set empty.
    EXPECT_FALSE(parseNumberSet(out, err, "list", "4-2, 1, 9-8, 20", 15, true, 0, npos));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(err.str(),
              "Failed to parse list:-\n"
              "     4-2, 1, 9-8, 20\n"
              "The range 4-2 is not an ascending range.\n"
              "Failed to parse list:-\n"
              "     4-2, 1, 9-8, 20\n"
              "The range 9-8 is not an ascending range.\n"
              "Failed to parse list:-\n"
              "     4-2, 1, 9-8, 20\n"
              "The range 20 specifies a maximum greater than 15.\n");
}

TEST(ParseNumberSet, SyntaxErrorPutsCaretUnderTheStop)
{
    std::vector<bool> out;
    std::ostringstream err;
    EXPECT_FALSE(parseNumberSet(out, err, "cores", "1;2", 7, true, 0, npos));
    EXPECT_TRUE(out.empty());
    // The text is echoed after five blanks and the stop is at 1, so the caret stands in column 6.
    EXPECT_EQ(err.str(),
              "Failed to parse cores:-\n"
              "     1;2\n"
              "      ^\n"
              "Expecting a list of numbers like:-\n"
              "     1-10, 15, 22-23\n");

    // The echoed text is the range only; the caret counts from its start.
    std::ostringstream sub;
    // Parsing starts at 5, after the "=". It stops at the x, position 9 in the string and 4 in the
    // echoed part, so the caret comes after 5 + 4 = 9 blanks.
    const std::string s = "cpus=0-1,x";
    EXPECT_FALSE(parseNumberSet(out, sub, "cpus", s, 7, true, 5, npos));
    EXPECT_EQ(sub.str(),
              "Failed to parse cpus:-\n"
              "     0-1,x\n"
              "         ^\n"
              "Expecting a list of numbers like:-\n"
              "     1-10, 15, 22-23\n");
}

TEST(ParseNumberSet, EmptyListIsAnEmptySet)
{
    std::vector<bool> out{true, true};
    std::ostringstream err;
    // A blank list is a success with no numbers. The two old bits are removed, not kept.
    EXPECT_TRUE(parseNumberSet(out, err, "x", "  ", 7, true, 0, npos));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(err.str(), "");
}

std::string ranges(uint64_t mask)
{
    std::ostringstream os;
    printBitRanges(os, mask);
    return os.str();
}

TEST(PrintBitRanges, Table)
{
    EXPECT_EQ(ranges(0xF0), "7-4");
    EXPECT_EQ(ranges((uint64_t{1} << 63) | 5), "63, 2, 0");
    EXPECT_EQ(ranges(0x3), "1-0");
    EXPECT_EQ(ranges(0), "");
    EXPECT_EQ(ranges(1), "0");
    // A run may begin at bit 63 and reach down to bit 0, the two ends of the mask.
    EXPECT_EQ(ranges(UINT64_MAX), "63-0");
    EXPECT_EQ(ranges(0xC000000000000001ull), "63-62, 0");
}

TEST(PrintBitRanges, DecimalWhateverTheStreamFormat)
{
    std::ostringstream os;
    os << std::hex;
    printBitRanges(os, 0xC00);
    // Bits 11 and 10 are set. Had the stream's hexadecimal setting been used, the text would be
    // "b-a".
    EXPECT_EQ(os.str(), "11-10");
}

// Feeds a vector to the printer in the order it needs: index holds the number of bits still to
// come, and the highest bit goes first. No closing call is made, so a run that reaches bit 0 has
// to be written by the call for bit 0.
std::string numberList(const std::vector<bool>& v)
{
    std::ostringstream os;
    NumberListPrinter state;
    state.os = &os;
    state.index = static_cast<uint32_t>(v.size());
    state.runStart = NumberListPrinter::noRun;
    state.separator = "";
    // Testing before the decrement keeps the unsigned index from wrapping, and an empty vector
    // makes no call at all.
    for (size_t i = v.size(); i-- > 0;)
        printNumberList(state, v[i]);
    return os.str();
}

TEST(PrintNumberList, Table)
{
    EXPECT_EQ(numberList(bits(10, {9, 8, 7, 3, 0})), "9-7, 3, 0");
    EXPECT_EQ(numberList(bits(10, {})), "");
    EXPECT_EQ(numberList(bits(3, {0, 1, 2})), "2-0");
    EXPECT_EQ(numberList(bits(100, {99, 64, 63, 1})), "99, 64-63, 1");
    EXPECT_EQ(numberList({}), "");
}

TEST(PrintNumberList, ExtraBitsAreIgnored)
{
    std::ostringstream os;
    NumberListPrinter state;
    state.os = &os;
    // Announces a single bit. The first call uses it up as bit 0, and the second one leaves the
    // output unchanged.
    state.index = 1;
    printNumberList(state, true);
    printNumberList(state, true);
    EXPECT_EQ(os.str(), "0");
}

} // namespace
} // namespace vq::parse
