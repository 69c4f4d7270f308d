// The independent Python client speaks the wire to the test server: greeting,
// bind, framed calls, a callback and its answer, with and without sequencing.
#include "debug/xoba/remote/IPCLog.h"
#include "support/RunCommand.h"
#include "support/XobaRemoteTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(XobaWirePeer, PythonClientExchangesCallsAndCallbacks)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        FAIL() << "/usr/bin/python3 is not installed (scripts/install-deps installs it)";
    for (const char* version : {"0x60000", "0x70000", "0x70001"}) {
        pyxtest::XobaRemoteTestServer server;
        ASSERT_TRUE(server.start());
        const bool sequenced = std::string(version) == "0x70001";
        mdlapi::setIpcVerbosity(sequenced ? 1 : 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const pyxtest::CommandResult r =
            pyxtest::runCommand("timeout 60 " + pyxtest::pythonPeer("xoba_wire_client.py") + " 127.0.0.1 " +
                                    std::to_string(server.port()) + " " + version,
                                true);
        const std::string serverErr = testing::internal::GetCapturedStderr();
        const std::string serverOut = testing::internal::GetCapturedStdout();
        mdlapi::setIpcVerbosity(0);
        EXPECT_EQ(0, r.status) << version << ": " << r.output;
        EXPECT_EQ(0u, r.output.rfind("OK channel=", 0)) << r.output;
        if (sequenced) {
            // The stale answer (sequence 100) was discarded and the wait went on.
            EXPECT_NE(
                std::string::npos,
                serverErr.find("server:XOBAComm: XOBAServer error:  Discard out-of-sequence response message 100 0"))
                << serverErr;
        }
        EXPECT_EQ(std::string::npos, serverOut.find("unexpected response")) << serverOut;
        server.stop();
    }
}
