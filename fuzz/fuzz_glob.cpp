// Glob matching of a pattern and a text split from the input at its first NUL.
#include "foundation/text/GlobStyleMatch.h"

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string pattern = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    try {
        GlobStyleMatch(pattern, text);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
