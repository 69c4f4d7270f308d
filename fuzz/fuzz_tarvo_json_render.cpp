// Fuzzes the renderers over arbitrary words: none may read past the count.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/text/TarvoMessageText.h"

#include <cstring>
#include <sstream>
#include <vector>

using namespace tarvo::r0main;

// Renders the same words in formats 0 to 4, first as a bare value and then as a message. The
// vector holds exactly the words passed, so a read past the count leaves its storage.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint64_t> words(size / 8);
    if (!words.empty())
        std::memcpy(words.data(), data, words.size() * 8);
    for (uint32_t format = 0; format <= 4; ++format) {
        std::ostringstream os;
        (void)renderU64Json(static_cast<RenderFormat>(format), words.data(), words.size(), os);
        try {
            // The message functions get at least one word, whereas renderU64Json above also runs
            // with a count of 0.
            if (!words.empty()) {
                (void)messageToString(words.data(), words.size(), static_cast<RenderFormat>(format));
                writeMessageBlock("", os, words.data(), words.size(), true);
            }
        } catch (const TarvoErrorException&) {
        }
    }
    return 0;
}
