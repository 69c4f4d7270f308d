// The headers of interfaces/ are what plug-ins and remote clients compile
// against: each must compile on its own, as strict C++17, from a copy of
// interfaces/ with nothing else of the tree beside it; the C channel of
// Tarvo plug-ins also as C11.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class InterfacesHeaders : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/interfaces-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "include");
        fs::copy(fs::path(PYX_TEST_SOURCE_DIR) / "interfaces", dir / "include" / "interfaces",
                 fs::copy_options::recursive);
        for (const auto& e : fs::recursive_directory_iterator(dir / "include"))
            if (e.is_regular_file() && e.path().extension() == ".h")
                headers.push_back(fs::relative(e.path(), dir / "include").string());
        std::sort(headers.begin(), headers.end());
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Compiles a unit that includes only header; the output on failure.
    std::string compile(const std::string& compiler, const std::string& flags, const std::string& header,
                        const std::string& suffix)
    {
        const fs::path unit = dir / ("unit" + suffix);
        std::ofstream(unit) << "#include \"" << header << "\"\n";
        const pyxtest::CommandResult r = pyxtest::runCommand(
            compiler + " " + flags + " -fsyntax-only -I'" + (dir / "include").string() + "' '" + unit.string() + "'",
            true);
        return r.status == 0 ? std::string() : r.output.empty() ? "failed" : r.output;
    }

    fs::path dir;
    std::vector<std::string> headers;
};

TEST_F(InterfacesHeaders, EachCompilesAloneAsStrictCpp17)
{
    ASSERT_GT(headers.size(), 10u);
    for (const std::string& h : headers)
        EXPECT_EQ(compile("g++", "-std=c++17 -Wall -Wextra -Wpedantic -Werror", h, ".cpp"), "") << h;
}

TEST_F(InterfacesHeaders, TheTarvoChannelCompilesAsC)
{
    ASSERT_NE(std::find(headers.begin(), headers.end(), "interfaces/tarvo/TarvoCChannel.h"), headers.end());
    EXPECT_EQ(compile("cc", "-std=c11 -Wall -Wextra -Wpedantic -Werror", "interfaces/tarvo/TarvoCChannel.h", ".c"), "");
}

} // namespace
