// The parameter log as a user asks for it: --list-set-params FILE and
// ORRERY_LOGPARAMS list the values that were set, per component, through the
// sample platform.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace {

using pyxtest::shellQuote;

const std::string kEnv = "env SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1 KV_PYX_DISABLE_BANNER=1 ";

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

const std::string kRule = "#******************************************************\n";

TEST(ListSetParams, WritesTheValuesThatWereSet)
{
    char dirName[] = "/tmp/pyx-setparams-XXXXXX";
    ASSERT_NE(mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    const std::string hello = std::string(PYX_TOY_PROGRAMS) + "/hello.elf";
    const pyxtest::CommandResult r =
        pyxtest::runCommand("cd " + shellQuote(dir) + " && " + kEnv + shellQuote(PYX_TOY_PLATFORM) +
                            " --list-set-params set.txt -C top.core1.id_text=abc -C top.core0.clock_hz=50000000"
                            " -C top.core1.id_text=xyz " +
                            shellQuote(hello) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(readAll(dir + "/set.txt"),
              kRule + "# top.core0\n" + kRule + "clock_hz: 50000000\n" + kRule + "# top.core1\n" + kRule +
                  "id_text: abc -> xyz\n");

    // The variable alone prints the log on standard output.
    const pyxtest::CommandResult out = pyxtest::runCommand(
        "cd " + shellQuote(dir) + " && " + kEnv + "ORRERY_LOGPARAMS=1 " + shellQuote(PYX_TOY_PLATFORM) +
        " -C top.core0.clock_hz=40000000 " + shellQuote(hello) + " 2>/dev/null");
    EXPECT_EQ(out.status, 0);
    EXPECT_NE(out.output.find(kRule + "# top.core0\n" + kRule + "clock_hz: 40000000\n"), std::string::npos)
        << out.output;
    // Without either, nothing is listed.
    const pyxtest::CommandResult quiet =
        pyxtest::runCommand("cd " + shellQuote(dir) + " && " + kEnv + shellQuote(PYX_TOY_PLATFORM) +
                            " -C top.core0.clock_hz=40000000 " + shellQuote(hello) + " 2>/dev/null");
    EXPECT_EQ(quiet.output.find("# top.core0"), std::string::npos) << quiet.output;
    pyxtest::runCommand("rm -rf " + shellQuote(dir));
}

} // namespace
