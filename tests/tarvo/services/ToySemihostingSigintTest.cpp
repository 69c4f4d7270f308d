// The sample core waits inside an instruction for what a silent client
// holds back (the input of its read, the semihosting_return of its call)
// over a WebSocket (tests/peers/tarvo_semihost_ws.py): one SIGINT ends the
// host by that signal within seconds, with no sanitizer report.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

TEST(ToySemihostingSigint, OneSigintEndsAWaitForWhatTheClientWithholds)
{
#if defined(__SANITIZE_THREAD__)
    const std::string seconds = "20";
#else
    const std::string seconds = "8";
#endif
    for (const char* mode : {"withhold-sigint", "return-withheld-sigint"}) {
        SCOPED_TRACE(mode);
        const pyxtest::CommandResult r = pyxtest::runCommand(
            "timeout 120 " + pyxtest::pythonPeer("tarvo_semihost_ws.py") + " " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
                " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " + mode + " " + seconds,
            true);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
    }
}

} // namespace
#endif
