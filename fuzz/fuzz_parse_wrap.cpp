// Word wrapper with settings taken from the first bytes.
#include "foundation/parse/WordWrap.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const vq::WrapSettings settings{data[0], data[1], data[2]};
    const char* text = reinterpret_cast<const char*>(data) + 3;
    const std::string out = vq::wrap_text(text, text + (size - 3), settings);
    // Every line stays within the width (width 0 and 1 count as 2).
    const size_t longest = settings.width < 2 ? 1 : settings.width - 1;
    size_t column = 0;
    for (char c : out) {
        column = c == '\n' ? 0 : column + 1;
        if (column > longest)
            __builtin_trap();
    }
    return 0;
}
