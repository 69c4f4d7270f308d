// Fuzzes the JSON text reader, then renders what it read in every format.
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/text/JsonTextParser.h"
#include "tarvo/text/TarvoMessageText.h"

#include <sstream>

using namespace tarvo::r0main;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TarvoU64JsonWriter words;
    try {
        tarvo_json_parse(std::string(reinterpret_cast<const char*>(data), size), words);
    } catch (const TarvoErrorException&) {
    }
    for (uint32_t format = 0; format <= 4; ++format) {
        std::ostringstream os;
        (void)renderU64Json(static_cast<RenderFormat>(format), words.begin, words.size(), os);
    }
    return 0;
}
