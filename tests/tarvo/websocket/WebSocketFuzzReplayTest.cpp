// Feeds mutated frame sequences through the WebSocket fuzz target built in
// this tree, under the build's sanitizers.
#include "tarvo/websocket/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>

using namespace tarvo::impl;

TEST(WebSocketFuzz, MutatedFramesRunCleanThroughTheTarget)
{
    const std::filesystem::path target = std::filesystem::path(PYX_TEST_BINARY_DIR) / "fuzz" / "fuzz_websocket";
    if (!std::filesystem::exists(target))
        GTEST_SKIP() << "fuzz targets not built";
    const std::filesystem::path dir = std::filesystem::path(PYX_TEST_BINARY_DIR) / "websocket_fuzz_inputs";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::mt19937_64 rng(9);
    std::string args;
    for (int i = 0; i < 1000; ++i) {
        std::string wire;
        for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
            WebSocketFrame f;
            const size_t sizes[] = {0, 3, 125, 126, 300, 70000};
            f.init(std::string(sizes[rng() % 6], static_cast<char>(rng())), static_cast<uint32_t>(rng() % 16));
            f.fin = static_cast<uint8_t>(rng() & 1);
            f.masked = (rng() & 1) != 0;
            wire += serializeWebSocketFrame(f);
        }
        for (unsigned e = rng() % 3; e > 0 && !wire.empty(); --e)
            wire[rng() % std::min<size_t>(wire.size(), 16)] = static_cast<char>(rng());
        wire.resize(wire.size() - rng() % std::min<size_t>(wire.size() + 1, 5));
        const auto file = dir / ("in" + std::to_string(i));
        std::ofstream(file, std::ios::binary) << wire;
        args += " " + file.string();
    }
    const int status = std::system((target.string() + args + " > " + (dir / "log").string() + " 2>&1").c_str());
    std::ifstream log(dir / "log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
}
