// The installed package: a sample and a host built against a copy installed into a temporary prefix.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

// cmake --install into a temporary prefix, then the sample platform built
// against that copy through find_package, and a host through pkg-config.
TEST(Installation, SampleBuildsAndRunsAgainstAnInstalledCopy)
{
    const std::string cmd = std::string("bash '") + PYX_TEST_SOURCE_DIR +
        "/tests/Framework/examples/install_check.sh' '" + PYX_TEST_BINARY_DIR + "' '" + PYX_TEST_SOURCE_DIR + "' '" +
        PYX_CONSUMER_FLAGS + "'";
    const pyxtest::CommandResult r = pyxtest::runCommand(cmd, true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("install check passed"), std::string::npos) << r.output;
}
