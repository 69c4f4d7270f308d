// A Tarvo client that stops reading, on the sample platform running spin.elf
// over TCP, beside a polite client (tests/peers/tarvo_nonreader.py): the
// simulation and the polite client go on, the host's memory stays bounded,
// and the non-reader's connection is closed with a line that names it; a
// synchronous event that is never answered ends its connection in time, and
// one SIGINT ends a simulation that waits for such an answer.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

#if defined(__SANITIZE_THREAD__)
// Delays under the thread sanitizer are several times longer.
constexpr const char* kStallSeconds = "2.5";
#else
constexpr const char* kStallSeconds = "1.0";
#endif

std::string nonReader(const std::string& mode)
{
    // 12 s of pings, stalls of at most kStallSeconds, at most 160 MiB more
    // resident memory (sanitizer shadow included).
    return "timeout 120 " + pyxtest::pythonPeer("tarvo_nonreader.py") + " " + mode + " " +
        pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " 12 " + kStallSeconds +
        " 160";
}

// An INST stream on the core that is never read.
TEST(ToyTarvoNonReader, AnInstStreamThatIsNeverReadStallsNothing)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(nonReader("inst"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

// A registry-changed stream on instance 0 that is never read, while another
// client registers and unregisters instances without pause.
TEST(ToyTarvoNonReader, RegistryEventsToANonReaderStayBounded)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(nonReader("registry"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

// A synchronous INST stream whose events are never answered: the
// simulation waits for the first one only as long as the synchronous-event
// time-out (2 s, set for the host), then the connection is closed.
TEST(ToyTarvoNonReader, AnUnansweredSynchronousEventEndsItsConnection)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(nonReader("sync"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

// The simulation waits inside an instruction for the answer to a
// synchronous event that the client never gives, with a synchronous-event
// time-out of 10 minutes (and the call's own of 60 s): one SIGINT ends the
// host by that signal within seconds, not at a time-out.
TEST(ToyTarvoNonReader, OneSigintEndsAWaitForAnAnswerThatNeverComes)
{
#if defined(__SANITIZE_THREAD__)
    const std::string seconds = "20";
#else
    const std::string seconds = "8";
#endif
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 120 " + pyxtest::pythonPeer("tarvo_nonreader.py") + " held-sigint " +
            pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " + seconds,
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 2"), std::string::npos) << r.output;
}

} // namespace
#endif
