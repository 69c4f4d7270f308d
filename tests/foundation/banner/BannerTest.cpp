// Start-up banner text and its print rules.
#include "foundation/banner/Banner.h"
#include "foundation/text/TextHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// What printBanner() writes by default: the banner text between two newlines. As the text ends in
// a newline itself, the output closes with an empty line.
std::string expectedPlain()
{
    std::string s = "\n";
    s += pyx::bannerText();
    s += "\n";
    return s;
}

class BannerTest : public testing::Test {
protected:
    // The variables belong to the whole process, so they are cleared before and after each test;
    // neither the caller's environment nor an earlier test can change the result.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        ::unsetenv("KV_PYX_DISABLE_BANNER");
        ::unsetenv("KV_PYX_PRINT_VALIDATION_PLATFORM_BANNER");
    }
};

TEST_F(BannerTest, ThreeLines)
{
    const std::string text = pyx::bannerText();
    EXPECT_EQ(text, "Orrery [11.24.13 (Jan  4 2024)]\n" + vq::format_notice_lines() + "\n");
    // One newline ends the first line, one stands inside the notice and one ends the text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    // Cuts out the text between the first newline and the second.
    const size_t line2 = text.find('\n') + 1;
    const std::string second = text.substr(line2, text.find('\n', line2) - line2);
    EXPECT_NE(second.find("Haldor"), std::string::npos);
    EXPECT_NE(second.find("-2024"), std::string::npos);
}

// The steps build on each other through the environment: nothing set, validation alone, both, then
// disable alone. With both set, disable wins. The return value says whether a banner was printed.
TEST_F(BannerTest, PrintRules)
{
    std::ostringstream plain;
    EXPECT_TRUE(pyx::printBanner(plain));
    EXPECT_EQ(plain.str(), expectedPlain());

    ::setenv("KV_PYX_PRINT_VALIDATION_PLATFORM_BANNER", "1", 1);
    std::ostringstream validation;
    EXPECT_TRUE(pyx::printBanner(validation));
    EXPECT_EQ(validation.str(),
              "Orrery\n\nZVT Target Model 11.24.13 - Linux  (Jan  4 2024)\n" + vq::format_notice_lines() + "\n\n\n");

    ::setenv("KV_PYX_DISABLE_BANNER", "", 1); // presence alone counts
    std::ostringstream both;
    EXPECT_FALSE(pyx::printBanner(both));
    EXPECT_EQ(both.str(), "");

    ::unsetenv("KV_PYX_PRINT_VALIDATION_PLATFORM_BANNER");
    std::ostringstream disabled;
    EXPECT_FALSE(pyx::printBanner(disabled));
    EXPECT_EQ(disabled.str(), "");
}

TEST_F(BannerTest, DefaultStreamIsStandardOutput)
{
    // Capturing must start before the call, or the text would go to the real output.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(pyx::printBanner());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expectedPlain());
}

} // namespace
