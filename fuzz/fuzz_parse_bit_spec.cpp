// Bit specifications and field references.
#include "foundation/parse/BitSpec.h"

#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::parse;
    const std::string s(reinterpret_cast<const char*>(data), size);
    std::ostringstream os;
    std::vector<BitSpec> specs;
    const auto r = parseBitSpecList(os, s, specs, 0, npos);
    // A stop position equal to the text's length is accepted: for 5 characters, 5 passes and 6
    // traps. npos is exempt, since it would compare greater than every size.
    if (r.second != npos && r.second > s.size())
        __builtin_trap();
    printBitSpecList(os, specs, s);
    printFieldSpec(os, scanFieldSpec(s, 0, npos), s);
    return 0;
}
