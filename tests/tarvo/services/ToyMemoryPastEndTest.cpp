// Memory accesses of the sample platform's core that run past the end of its
// memory (tests/peers/tarvo_memory_past_end.py): every unit not done is
// listed, and an access whose answer would pass the bound of an access is
// refused, so the answer and the host stay in proportion to the request.
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <string>

#if defined(PYX_TOY_PLATFORM) && defined(PYX_TOY_PROGRAMS)
namespace {

const char* const kRss = pyxtest::residentSizeMeasures();

// 4096 one-byte units from 0xF800 of a 64 KiB space: memory_read and
// memory_write list each of the 2048 units past the end (and the write lands
// inside). 8 Mi units from 0x8000, whose list would take 128 MiB, are refused
// with E_data_size_error, the write writing nothing, and a raw image_loadData
// so far ends with an error. Each answer is under 32 MiB and the host stays
// under 256 MiB.
TEST(ToyMemoryPastEnd, AnAccessPastTheEndListsEveryUnitNotDoneOrIsRefused)
{
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 240 " + pyxtest::pythonPeer("tarvo_memory_past_end.py") + " " +
            pyxtest::shellQuote(PYX_TOY_PLATFORM) + " " + pyxtest::shellQuote(PYX_TOY_PROGRAMS) + " " + kRss +
            " read write read-huge write-huge raw",
        true);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("OK 5"), std::string::npos) << r.output;
}

} // namespace
#endif
