// Boolean words.
#include "foundation/text/BoolWord.h"

#include <cctype>

namespace vq {

bool parse_bool_word(const std::string& s, bool* failed)
{
    std::string w;
    w.reserve(s.size());
    for (char c : s)
        w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    bool known = true;
    bool value = false;
    if (w == "1" || w == "t" || w == "y" || w == "yes" || w == "on" || w == "true")
        value = true;
    else if (!(w == "0" || w == "f" || w == "n" || w == "no" || w == "off" || w == "false"))
        known = false;
    if (failed)
        *failed = !known;
    return value;
}

std::string bool_to_string(bool b) { return b ? "true" : "false"; }

} // namespace vq
