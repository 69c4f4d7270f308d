// Token scanner and number readers over arbitrary text and ranges.
#include "foundation/parse/TokenScanner.h"

#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::parse;
    if (size < 2)
        return 0;
    const std::string s(reinterpret_cast<const char*>(data) + 2, size - 2);
    // Adding 2 keeps the divisor above zero and lets both values reach one past the text's end: 3
    // characters give 0 to 4. Nothing orders them, so end may lie before begin.
    const size_t begin = data[0] % (s.size() + 2), end = data[1] == 255 ? npos : data[1] % (s.size() + 2);
    const TokenSpan t = nextToken(s, begin, end);
    // An empty token may report any start; only a token with length must fit inside the text.
    if (t.length != 0 && t.start + t.length > s.size())
        __builtin_trap();
    readNumberToken(s, begin, end, (data[0] & 1) != 0);
    bool ok = false;
    uint64_t value = 0;
    readWholeNumber(s, begin, end, ok, value);
    std::ostringstream os;
    // An end beyond the text becomes npos here, while the call after it passes end unchanged.
    printNameValue(os, splitNameValue(s, ",;", begin, end <= s.size() ? end : npos), s);
    printNameValue(os, splitNameValue(s, nullptr, begin, end), s);
    return 0;
}
