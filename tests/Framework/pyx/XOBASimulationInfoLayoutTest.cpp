// The layout of the simulation record three ways: Python ctypes from the
// field list, gdb's view of a program built from the header, and the
// static_asserts of the header itself.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using pyxtest::runCommand;

using Layout = std::map<std::string, unsigned long>; // "" -> size, field -> offset

TEST(XOBASimulationInfoLayout, PythonGdbAndStaticAssertsAgree)
{
    const std::string src = PYX_TEST_SOURCE_DIR;
    auto py = runCommand(pyxtest::pythonPeer("xoba_records.py") + " simulation");
    ASSERT_EQ(py.status, 0) << py.output;
    Layout expected;
    std::istringstream in(py.output);
    std::string key;
    unsigned long a = 0, b = 0;
    while (in >> key >> a) {
        const auto dot = key.find('.');
        if (dot == std::string::npos) {
            ASSERT_EQ(key, "XOBASimulationInfo_t");
            expected[""] = a;
        } else {
            in >> b;
            expected[key.substr(dot + 1)] = a;
        }
    }
    ASSERT_EQ(expected.size(), 4u) << py.output;
    EXPECT_EQ(expected[""], 2052u);

    std::string tmpl = std::string(PYX_TEST_BINARY_DIR) + "/siminfo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    const std::string probe = (dir / "probe").string();
    auto build =
        runCommand("c++ -std=c++17 -g -O0 -I" + pyxtest::shellQuote(src) + " -o " + pyxtest::shellQuote(probe) + " " +
                       pyxtest::shellQuote(src + "/tests/Framework/pyx/hosts/simulation_info_probe.cpp"),
                   true);
    ASSERT_EQ(build.status, 0) << build.output;
    auto gdb =
        runCommand("gdb -batch -nx -ex 'ptype /o mdlapi::XOBASimulationInfo_t' " + pyxtest::shellQuote(probe), true);
    ASSERT_EQ(gdb.status, 0) << gdb.output;
    Layout seen;
    static const std::regex field(R"(^/\*\s+(\d+)\s+\|\s+\d+ \*/\s+.*\b(\w+)(\[\d+\])?;$)");
    static const std::regex total(R"(/\* total size \(bytes\):\s+(\d+) \*/)");
    std::istringstream lines(gdb.output);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, field))
            seen[m[2]] = std::stoul(m[1]);
        else if (std::regex_search(line, m, total))
            seen[""] = std::stoul(m[1]);
    }
    EXPECT_EQ(seen, expected) << gdb.output;

    std::ifstream header(src + "/interfaces/xoba/XOBABroker.h");
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    Layout pinned;
    static const std::regex sizeAssert(R"(static_assert\(sizeof\(XOBASimulationInfo_t\) == (\d+)\);)");
    static const std::regex offsetAssert(R"(static_assert\(offsetof\(XOBASimulationInfo_t, (\w+)\) == (\d+)\);)");
    for (std::sregex_iterator it(text.begin(), text.end(), sizeAssert), end; it != end; ++it)
        pinned[""] = std::stoul((*it)[1]);
    for (std::sregex_iterator it(text.begin(), text.end(), offsetAssert), end; it != end; ++it)
        pinned[(*it)[1]] = std::stoul((*it)[2]);
    EXPECT_EQ(pinned, expected);

    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
