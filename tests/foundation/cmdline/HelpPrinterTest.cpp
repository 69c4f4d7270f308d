// Help listing: column width, hidden and tagged rows, continuation lines.
#include "foundation/cmdline/CmdLine.h"

#include <gtest/gtest.h>

using vq::CmdLine::Option;

namespace {

// Checks that the longest entry sets the column for the whole list. "--config-file FILE" is 2 + 11
// + 1 + 4 = 18 wide; with 4 for the short letter in front and 2 blanks behind, the texts start at
// 24.
TEST(HelpPrinter, ColumnExample)
{
    std::vector<Option> list;
    ASSERT_TRUE(vq::CmdLine::addBuiltinOption(list, "help", false));
    ASSERT_TRUE(vq::CmdLine::addBuiltinOption(list, "config-file", false));
    vq::CmdLine::addOptionTerminator(list);
    testing::internal::CaptureStdout();
    vq::CmdLine::printHelp(nullptr, list.data(), nullptr, false, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "-h, --help" + std::string(14, ' ') +
                  "print this help message and exit\n"
                  "-f, --config-file FILE  load model parameters from configuration file FILE\n"
                  "\n");
    // Both help texts start in column 24.
    EXPECT_EQ(out.find("print"), 24u);
    // Measured from the start of its own line, because find() counts from the start of the whole
    // output.
    EXPECT_EQ(out.find("load") - out.find("-f,"), 24u);
}

TEST(HelpPrinter, HeaderFooterAndEmptyList)
{
    const Option empty[] = {{nullptr, 0, nullptr, 0, nullptr}};
    // Header and footer each get their own line, and an empty line ends the listing even when
    // there are no rows.
    EXPECT_EQ(vq::CmdLine::formatHelp("Usage:", empty, "bye", false, nullptr), "Usage:\nbye\n\n");
    EXPECT_EQ(vq::CmdLine::formatHelp(nullptr, empty, nullptr, false, nullptr), "\n");
    // The value 300 has no short letter, so four blanks stand in its place.
    const Option one[] = {{"x", 0, nullptr, 300, "ex"}, {nullptr, 0, nullptr, 0, nullptr}};
    EXPECT_EQ(vq::CmdLine::formatHelp("H", one, "F", false, nullptr), "H\n    --x  ex\nF\n\n");
}

TEST(HelpPrinter, HiddenRowsCountTheirWidth)
{
    // "@" hides a row and "%XYZ%" ties it to that tag. Both marks are removed when the row is
    // printed.
    const Option rows[] = {
        {"a", 0, nullptr, 'a', "shown"},      {"very-long-hidden", 1, nullptr, 300, "@secret\001VALUE"},
        {"nohelp", 1, nullptr, 301, nullptr}, {"tagged", 0, nullptr, '9', "%XYZ%for xyz"},
        {nullptr, 0, nullptr, 0, nullptr},
    };
    // W = 2 + 16 + 1 + 5 = 24; the row without help does not count.
    const std::string pad = std::string(24 - 3, ' ');
    // The hidden row sets the column although it is not listed, so the column does not move when
    // hidden rows are shown.
    EXPECT_EQ(vq::CmdLine::formatHelp(nullptr, rows, nullptr, false, nullptr), "-a, --a" + pad + "  shown\n\n");
    EXPECT_EQ(vq::CmdLine::formatHelp(nullptr, rows, nullptr, false, "XYZ"),
              "-a, --a" + pad + "  shown\n-9, --tagged" + std::string(24 - 8, ' ') + "  for xyz\n\n");
    EXPECT_EQ(vq::CmdLine::formatHelp(nullptr, rows, nullptr, true, "XY"),
              "-a, --a" + pad +
                  "  shown\n"
                  "    --very-long-hidden VALUE  secret\n"
                  "    --nohelp ARG" +
                  std::string(24 - 12, ' ') + "  (no help)\n\n");
}

TEST(HelpPrinter, ContinuationLines)
{
    // A continuation line that begins with "@" is printed at the left edge without that sign. The
    // others are indented to the text column, 4 + 9 + 2 = 15.
    const Option rows[] = {
        {"limit", 1, nullptr, 'T', "first line\nsecond line\n@left edge\001N"},
        {nullptr, 0, nullptr, 0, nullptr},
    };
    // W = 2 + 5 + 1 + 1 = 9; continuation lines start in column 15.
    EXPECT_EQ(vq::CmdLine::formatHelp(nullptr, rows, nullptr, false, nullptr),
              "-T, --limit N  first line\n" + std::string(15, ' ') + "second line\nleft edge\n\n");
}

TEST(HelpPrinter, ShortColumnOnlyForLettersAndDigits)
{
    // 'a' + 256 must not be cut down to a byte, which would print it as "-a". '+' could be a
    // letter for the parser but gets no short column here.
    const Option rows[] = {
        {"plus", 0, nullptr, '+', "p"},  {"zero", 0, nullptr, 0, "z"},      {"big", 0, nullptr, 'a' + 256, "b"},
        {"seven", 0, nullptr, '7', "s"}, {nullptr, 0, nullptr, 0, nullptr},
    };
    EXPECT_EQ(vq::CmdLine::formatHelp(nullptr, rows, nullptr, false, nullptr),
              "    --plus   p\n    --zero   z\n    --big    b\n-7, --seven  s\n\n");
}

TEST(HelpPrinter, FilterHelpText)
{
    // Tags are compared whole, so neither the shorter "XY" nor the longer "XYZW" opens "%XYZ%",
    // and a null tag opens none. An unmatched tag gives an empty text. A "%" that is not in front,
    // or has no closing "%", is ordinary text.
    EXPECT_EQ(vq::CmdLine::filterHelpText("@hidden", nullptr), "hidden");
    EXPECT_EQ(vq::CmdLine::filterHelpText("%XYZ%text", "XYZ"), "text");
    EXPECT_EQ(vq::CmdLine::filterHelpText("%XYZ%text", "XY"), "");
    EXPECT_EQ(vq::CmdLine::filterHelpText("%XYZ%text", "XYZW"), "");
    EXPECT_EQ(vq::CmdLine::filterHelpText("%XYZ%text", nullptr), "");
    EXPECT_EQ(vq::CmdLine::filterHelpText("@%T%x", "T"), "x");
    EXPECT_EQ(vq::CmdLine::filterHelpText("100% sure", nullptr), "100% sure");
    EXPECT_EQ(vq::CmdLine::filterHelpText("%no end", "x"), "%no end");
}

TEST(HelpPrinter, BuiltinTablesPrintWithoutHiddenRows)
{
    const std::string plain = vq::CmdLine::formatHelp(nullptr, vq::CmdLine::builtinOptions, nullptr, false, nullptr);
    const std::string full = vq::CmdLine::formatHelp(nullptr, vq::CmdLine::builtinOptions, nullptr, true, nullptr);
    // "opt-level" has a help text beginning with "@", so it appears only in the full listing.
    EXPECT_EQ(plain.find("--opt-level"), std::string::npos);
    EXPECT_NE(full.find("-O, --opt-level N"), std::string::npos);
    EXPECT_NE(plain.find("-a, --application FILE"), std::string::npos);
    // W is set by "--dump FILE@ADDRESS,SIZE" (24); "Ignored" continues in column 30.
    EXPECT_NE(plain.find("shutdown.\n" + std::string(30, ' ') + "Ignored when debug server"), std::string::npos);
}

} // namespace
