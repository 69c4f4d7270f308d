// Word wrap: filling lines, splitting long words, bullets and indents.
#include "foundation/parse/WordWrap.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

std::string wrap(const std::string& text, uint32_t width, uint32_t threshold, uint32_t indent)
{
    const WrapSettings settings{width, threshold, indent};
    return wrap_text(text.data(), text.data() + text.size(), settings);
}

TEST(WrapText, FillsLinesWithoutTrailingSpaces)
{
    EXPECT_EQ(wrap("The quick brown fox jumps over the lazy dog", 20, 5, 0),
              "The quick brown fox\n"
              "jumps over the lazy\n"
              "dog");
}

TEST(WrapText, SplitsAWordLongerThanALine)
{
    EXPECT_EQ(wrap("abcdefghijklmnopqrstuvwxyz", 10, 5, 0), "abcdefghi\njklmnopqr\nstuvwxyz");
}

TEST(WrapText, SplitsOrMovesByThreshold)
{
    // Six columns left: more than the threshold 3, so the word is split there.
    EXPECT_EQ(wrap("abc defghijkl", 10, 3, 0), "abc defgh\nijkl");
    // Six columns left is not more than 6: the word moves to the next line.
    EXPECT_EQ(wrap("abc defghijkl", 10, 6, 0), "abc\ndefghijkl");
}

TEST(WrapText, BulletGetsHangingIndent)
{
    EXPECT_EQ(wrap("  * first item that is long enough to wrap", 30, 5, 0),
              "  * first item that is long\n"
              "    enough to wrap");
    EXPECT_EQ(wrap("** two stars and a long enough text", 16, 3, 0),
              "** two stars\n"
              "   and a long\n"
              "   enough text");
}

TEST(WrapText, IndentedParagraphKeepsItsIndent)
{
    EXPECT_EQ(wrap("first line wraps here\n   second paragraph wraps too", 16, 8, 2),
              "first line\n"
              "  wraps here\n"
              "   second\n"
              "   paragraph\n"
              "   wraps too");
}

TEST(WrapText, LineFeedsAndBlanks)
{
    EXPECT_EQ(wrap("a\n\n\nb", 20, 5, 0), "a\n\n\nb");
    EXPECT_EQ(wrap("a   \nb", 20, 5, 0), "a\nb");
    EXPECT_EQ(wrap("a\tb", 20, 5, 0), "a\tb");
    EXPECT_EQ(wrap("a b   ", 20, 5, 0), "a b");
    EXPECT_EQ(wrap("", 20, 5, 0), "");
}

TEST(WrapText, TinyWidthsBehaveAsTwo)
{
    EXPECT_EQ(wrap("ab cd", 0, 5, 9), "a\nb\nc\nd");
    EXPECT_EQ(wrap("ab cd", 1, 0, 0), "a\nb\nc\nd");
}

TEST(WrapText, IndentIsLimited)
{
    // An indent of 50 on width 8 is used as 6.
    EXPECT_EQ(wrap("aaa bbb ccc", 8, 0, 50), "aaa bbb\n      c\n      c\n      c");
}

TEST(WrapText, PunctuationStaysWithItsWord)
{
    EXPECT_EQ(wrap("one two, three.", 9, 5, 0), "one two,\nthree.");
    EXPECT_EQ(wrap("(abc) def", 6, 5, 0), "(abc)\ndef");
}

TEST(WrapText, AppendsToOutput)
{
    std::string out = "x  ";
    const std::string text = "a b";
    wrap_text(text.data(), text.data() + text.size(), WrapSettings{20, 5, 0}, out);
    EXPECT_EQ(out, "x  a b"); // earlier content is left alone
}

} // namespace
} // namespace vq
