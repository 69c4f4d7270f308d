// The independent Python client speaks the wire to the test server: greeting,
// bind, framed calls, a callback and its answer, with and without sequencing.
#include "support/RunCommand.h"
#include "support/XobaRemoteTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(XobaWirePeer, PythonClientExchangesCallsAndCallbacks)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3";
    const std::string script = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers/xoba_wire_client.py";
    for (const char* version : {"0x60000", "0x70000", "0x70001"}) {
        pyxtest::XobaRemoteTestServer server;
        ASSERT_TRUE(server.start());
        testing::internal::CaptureStdout();
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "timeout 60 /usr/bin/python3 " + script + " 127.0.0.1 " + std::to_string(server.port()) + " " + version,
            true);
        const std::string serverOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, r.status) << version << ": " << r.output;
        EXPECT_EQ(0u, r.output.rfind("OK channel=", 0)) << r.output;
        if (std::string(version) == "0x70001") {
            // The stale answer was discarded as out of sequence: at verbosity 0
            // no line, and the call still got the right answer above.
            EXPECT_EQ(std::string::npos, serverOut.find("unexpected response")) << serverOut;
        }
        server.stop();
    }
}
