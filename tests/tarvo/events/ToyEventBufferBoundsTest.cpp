// Event buffers of the sample platform's core against the host's memory
// (tests/peers/tarvo_buffer_bounds.py): a bufferSize of 2^62 in every mode
// keeps the host bounded and each buffer's content can be flushed whole; a
// hundred clients' default buffers stay within the bound of all buffers.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

const char* const kRss = pyxtest::residentSizeMeasures();

std::string peer(const std::string& which)
{
    return "timeout 240 " + pyxtest::pythonPeer("tarvo_buffer_bounds.py") + " " +
        pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " + which + " 10 " +
        kRss;
}

// Three buffers of bufferSize 2^62 on the INST source, one per mode, and ten
// seconds of running: the host stays under 600 MiB, the "send" buffer sends
// as it fills, and each flush arrives whole on a connection that stays open.
TEST(ToyEventBufferBounds, AHugeBufferSizeIsCappedAndItsContentFlushesWhole)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(peer("huge"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 1"), std::string::npos) << r.output;
}

// A hundred clients with a default "overwrite" buffer each (up to 200 MiB
// together) and ten seconds of running: the host grows by no more than the
// bound of all buffers and a margin, and flushes still arrive.
TEST(ToyEventBufferBounds, AHundredClientsDefaultBuffersStayWithinTheBoundOfAllBuffers)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(peer("many"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 1"), std::string::npos) << r.output;
}

// Nine "overwrite" buffers of 8 MiB take the bound of all buffers: an
// "overwrite" buffer's flush still ends with new events (it drops its oldest),
// a "send" buffer still delivers every event in order (each that finds no
// room is stored once the delivery has emptied it), and a bufferSize taken as
// 8 MiB is told in the answer and by one warning line.
TEST(ToyEventBufferBounds, AtTheBoundOfAllBuffersEachModeKeepsItsMeaning)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(peer("full"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 1"), std::string::npos) << r.output;
}

} // namespace
#endif
