// Memory accesses of the sample platform's core that run past the end of its
// memory (tests/peers/tarvo_memory_past_end.py): what is not done is reported
// as a run, so the answer and the host stay in proportion to the request.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's shadow memory makes the host's resident memory no
// measure of what it holds: the answers are checked.
const char* const kRss = "0";
#else
const char* const kRss = "1";
#endif

// 8 Mi one-byte units from 0x8000 of a 64 KiB space: memory_read and
// memory_write are answered under 32 MiB with the first 1024 units listed and
// the run in errorRanges, a raw image_loadData with an error; the host stays
// under 256 MiB in each.
TEST(ToyMemoryPastEnd, AnAccessPastTheEndIsAnsweredInProportionToTheRequest)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 240 " + pyxtest::pythonPeer("tarvo_memory_past_end.py") + " " +
            pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " + kRss +
            " read write raw",
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 3"), std::string::npos) << r.output;
}

} // namespace
#endif
