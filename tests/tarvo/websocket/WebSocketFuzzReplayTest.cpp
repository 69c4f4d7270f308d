// Feeds mutated frame sequences through the WebSocket fuzz target built in
// this tree, under the build's sanitizers.
#include "tarvo/websocket/WebSocketFrame.h"

#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

using namespace tarvo::impl;

// Encodes one to four random frames per input, damages some bytes, trims the end, and hands the
// 1000 inputs to the fuzz target, which must exit with status 0. The fixed seed gives the same
// sequence of random numbers on each run.
TEST(WebSocketFuzz, MutatedFramesRunCleanThroughTheTarget)
{
    std::mt19937_64 rng(9);
    std::vector<std::string> inputs;
    for (int i = 0; i < 1000; ++i) {
        std::string wire;
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
            WebSocketFrame f;
            const size_t sizes[] = {0, 3, 125, 126, 300, 70000};
            f.init(std::string(sizes[rng() % 6], static_cast<char>(rng())), static_cast<uint32_t>(rng() % 16));
            f.fin = static_cast<uint8_t>(rng() & 1);
            f.masked = (rng() & 1) != 0;
            wire += encodeWebSocketFrame(f);
        }
        // Up to two overwrites land in the first 16 bytes, where the first frame's header lies.
        for (unsigned e = rng() % 3; e > 0 && !wire.empty(); --e)
            wire[rng() % std::min<size_t>(wire.size(), 16)] = static_cast<char>(rng());
        // Cuts 0 to 4 bytes; the size + 1 bound stops a 2-byte input from losing more than 2.
        wire.resize(wire.size() - rng() % std::min<size_t>(wire.size() + 1, 5));
        inputs.push_back(wire);
    }
    const pyxtest::ReplayResult r = pyxtest::runFuzzTarget("fuzz_websocket", inputs);
    if (!r.ran)
        FAIL() << "fuzz target fuzz_websocket is not built (ninja fuzz_targets)";
    const std::string& text = r.log;
    EXPECT_EQ(r.status, 0) << text;
}
