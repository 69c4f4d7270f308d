// Number lists, ranges and index sets.
#include "foundation/parse/NumberList.h"

#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::parse;
    if (size < 1)
        return 0;
    const std::string s(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<uint64_t> numbers;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::vector<RangeItem> items;
    const size_t stops[] = {parseNumberList(s, numbers, 0, npos), parseRanges(s, ranges, 0, npos),
                            parseRangeItems(s, static_cast<char>(data[0]), items, 0, npos)};
    // Stricter than a plain bounds check, as a stop equal to the size also traps: for 4 characters
    // only 0 to 3 or npos pass.
    for (size_t p : stops)
        if (p != npos && p >= s.size())
            __builtin_trap();
    std::vector<bool> set;
    std::ostringstream err;
    // The set may hold one element more than the limit, since indices start at 0: a first byte of
    // 2 gives the limit 32 and at most 33 elements.
    if (parseNumberSet(set, err, "set", s, data[0] * 16u, (data[0] & 1) != 0, 0, npos) &&
        set.size() > data[0] * 16u + 1)
        __builtin_trap();
    uint64_t mask = 0;
    // The first byte ends up highest, so the input 01 02 gives 0x102.
    for (size_t i = 0; i < 8 && i < size; ++i)
        mask = mask << 8 | data[i];
    printBitRanges(err, mask);
    return 0;
}
