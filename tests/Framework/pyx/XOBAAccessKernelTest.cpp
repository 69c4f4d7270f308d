// The in-process debugger objects through the real engine on the kernel,
// beside the sample platform (xoba_access_check): the broker and the engine's
// registry, the factory and the engine's parameters, a host-written target
// and its disassembler.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

#if defined(PYX_XOBA_ACCESS_CHECK) && defined(PYX_TOY_PROGRAMS)

std::string program(const std::string& name) { return std::string(PYX_TOY_PROGRAMS) + "/" + name + ".elf"; }

pyxtest::CommandResult check(const std::string& args)
{
    return pyxtest::runCommand("'" + std::string(PYX_XOBA_ACCESS_CHECK) + "' " + args, true);
}

void expectPassed(const pyxtest::CommandResult& r)
{
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("MISMATCH"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
}

TEST(XOBAAccessOnKernel, AfterTheBrokersReleaseASaveStillWritesTheEngineStream)
{
    const std::filesystem::path dir =
        std::filesystem::path(PYX_TEST_BINARY_DIR) / ("xoba-broker-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    expectPassed(check("broker-save '" + dir.string() + "' '" + program("exit") + "'"));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST(XOBAAccessOnKernel, TheFactoryListsAndSetsTheEnginesParameters)
{
    expectPassed(check("factory '" + program("exit") + "'"));
}

TEST(XOBAAccessOnKernel, AHostTargetsDisassemblerAnswersRunningWithoutAskingTheModel)
{
    expectPassed(check("disass '" + program("spin") + "'"));
}

#endif

} // namespace
