// Clients of the sample platform against the bound of the texts all clients
// make the host keep (tests/peers/tarvo_kept_texts.py): one client that holds
// it locks no other out, stops none of the host's own clean-up, and trace
// ranges count in it.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

const char* const kRss = pyxtest::residentSizeMeasures();

std::string peer(const std::string& cases)
{
    return "timeout 280 " + pyxtest::pythonPeer("tarvo_kept_texts.py") + " " + pyxtest::shellQuote(PYX_TOY_PLATFORM) +
        " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " + cases + " " + kRss;
}

// While one client's names take the bound of all texts, a newcomer still
// registers and makes a stream, and the core's first stream still makes the
// core subscribe to departures: once the filler has gone, a client that
// leaves takes that stream along, and the next holder of its id receives
// none of its events.
TEST(ToyKeptTexts, OneClientHoldingTheBoundLocksNoOtherOutNorTheHostsCleanUp)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(peer("fill"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 1"), std::string::npos) << r.output;
}

// 30 streams given 8 MiB of trace ranges each: the sets past the bound of
// all texts are refused naming it, and the host does not grow by them.
TEST(ToyKeptTexts, TraceRangesCountInTheBoundOfAllTexts)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(peer("ranges"), true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 1"), std::string::npos) << r.output;
}

} // namespace
#endif
