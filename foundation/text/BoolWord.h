// The one reader of true/false words for the whole library: parameter
// values, environment switches and settings all go through it, so every
// place accepts the same words.
#pragma once

#include "interfaces/Export.h"

#include <string>

namespace vq {

// True for "1", "t", "y", "yes", "on", "true"; false for "0", "f", "n", "no",
// "off", "false". Letters compare case-insensitively (C locale); nothing else
// is accepted: no blanks, no other numbers, not the empty text. An unknown
// word gives false. failed (may be null) is set to false for a known word,
// true otherwise.
PYX_EXPORT bool parse_bool_word(const std::string& s, bool* failed);

// "true" or "false".
PYX_EXPORT std::string bool_to_string(bool b);

} // namespace vq
