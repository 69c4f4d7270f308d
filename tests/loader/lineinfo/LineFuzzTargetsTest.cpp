// The line-table fuzz targets, built with the same sanitizers, replay a real
// .debug_line section, COFF line entries and fixed mutations of them cleanly.
#include "support/FuzzReplay.h"
#include "LineFixture.h"

#include <filesystem>
#include <random>

using namespace linetest;

namespace {

// Starts from a valid seed, derives 299 damaged variants and runs the named fuzz target over all
// 300 inputs, which must end with status 0 and no ERROR in the log. The fixed random seed keeps
// the inputs the same from run to run. The seed needs at least two bytes, because its first byte
// is kept and positions are drawn from the rest.
void Replay(const std::string& target, const std::string& seed)
{
    std::mt19937 rng(11);
    std::vector<std::string> inputs;
    for (int i = 0; i < 300; ++i) {
        std::string input = seed;
        // The first input stays undamaged; the others get one to six bytes overwritten.
        if (i > 0) {
            for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k)
                input[1 + rng() % (input.size() - 1)] = static_cast<char>(rng());
            // Every fifth variant is also cut short, to between one byte and one less than the
            // full length.
            if (i % 5 == 0)
                input.resize(1 + rng() % (input.size() - 1));
        }
        inputs.push_back(input);
    }
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget(target, inputs);
    if (!r.ran)
        FAIL() << "fuzz target " << target << " is not built (ninja fuzz_targets)";
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
}

TEST(LineFuzzTargets, LineProgramReplaysCleanly)
{
    const std::string dir = dwarf_test::ScratchDir("line_fuzz_seed");
    WriteSources(dir);
    const Image image =
        linetest::Build(dir, "gcc -O1 -gdwarf-3 -fno-pie -no-pie -nostdlib -static a.c b.c sub/c.c -o prog", false, 8);
    ASSERT_FALSE(image.line.empty());
    const std::string seed = std::string(1, '\x02') + std::string(image.line.begin(), image.line.end());
    Replay("fuzz_line_program", seed);
}

TEST(LineFuzzTargets, COFFLineReadersReplayCleanly)
{
    // The 36 equals the size of the entries array appended next.
    std::string seed = {'\x01', 36, 0};
    const uint8_t entries[] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 3, 0, 0, 0, 0,
                               0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 9, 0, 0, 0, 0};
    // The length is given explicitly because the entries contain zero bytes.
    seed.append(reinterpret_cast<const char*>(entries), sizeof entries);
    seed.append(std::string(80, '\x05'));
    Replay("fuzz_line_program_coff", seed);
}

} // namespace
