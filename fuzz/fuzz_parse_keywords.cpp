// Keyword list checker.
#include "foundation/parse/KeywordList.h"

#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const names[] = {"fast", "small", "safe", "", "a"};
    const std::string s(reinterpret_cast<const char*>(data), size);
    std::ostringstream os;
    vq::parse::KeywordList list(s);
    // The first group covers names[0] to names[2]; the second starts at names + 3 and so offers
    // the empty string and "a". Both run on the same list before checkAllFound.
    list.chooseAlternative(os, "Conflict:", "mode:", names, 3, 0);
    list.chooseAlternative(os, "Conflict:", "other:", names + 3, 2, 1);
    list.checkAllFound(os, "Unknown:");
    list.dump(os);
    return 0;
}
