// The COFF image fuzz target over small images in both byte orders and
// mutations of them.
#include "support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Makes one two-section image per byte order by hand and passes both to the replay macro as seeds,
// with the count 600.
TEST(CoffFuzzTarget, ReplayMutatedImagesClean)
{
    std::vector<std::string> seeds;
    for (bool big : {false, true}) {
        auto put = [big](std::string& out, uint64_t v, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out += static_cast<char>((v >> (big ? 8 * (bytes - 1 - i) : 8 * i)) & 0xFF);
        };
        std::string s;
        put(s, 25, 2);
        put(s, 2, 2);
        s += std::string(12, '\0');
        put(s, 28, 2);
        put(s, 0, 2);
        s += std::string(16, '\0');
        put(s, 0x100, 4);
        s += std::string(8, '\0');
        const uint32_t flags[] = {0x20, 0x1};
        for (int k = 0; k < 2; ++k) {
            s += std::string(k ? "data" : ".text", k ? 4 : 5) + std::string(k ? 4 : 3, '\0');
            put(s, 0x1000 * (k + 1), 4);
            put(s, 0, 4);
            put(s, 8, 4);
            // Data starts at 128, after 20 bytes of file header, 28 of optional header and two
            // 40-byte section headers. Section 0 takes the 8 bytes at 128 and section 1 those at
            // 136, so adding a field or a section moves these offsets.
            put(s, 128 + 8 * k, 4);
            s += std::string(12, '\0');
            put(s, flags[k], 4);
        }
        s += "ABCDEFGH12345678";
        seeds.push_back(s);
    }
    PYX_REPLAY_FUZZ_TARGET("fuzz_coffimage", seeds, 600);
}
