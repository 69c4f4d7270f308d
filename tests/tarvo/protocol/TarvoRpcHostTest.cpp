// The JSON-RPC test host, driven by the independent Python client.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

TEST(TarvoRpcHost, PythonDriverGetsTheExpectedAnswers)
{
    const auto result = pyxtest::runCommand(
        pyxtest::pythonPeer("tarvo_rpc_driver.py") + " " + pyxtest::shellQuote(PYX_TARVO_RPC_HOST), true);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.rfind("OK ", 0), 0u) << result.output;
}
