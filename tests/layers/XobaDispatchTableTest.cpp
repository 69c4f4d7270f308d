// The remote XOBA server dispatches through the call table: its dispatcher
// holds no switch over bare call numbers.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

TEST(XobaDispatchSource, NoNumericCaseLabels)
{
    const std::string path = std::string(PYX_TEST_SOURCE_DIR) + "/debug/xoba/remote/XOBAServerDispatch.cpp";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const std::regex numericCase(R"(case\s+[0-9])");
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        EXPECT_FALSE(std::regex_search(line, numericCase)) << path << ":" << n << ": " << line;
}
