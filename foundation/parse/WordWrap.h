// Word wrapper: fills a text into lines of a given width, with hanging
// indents for indented paragraphs and "*" bullets.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <string>

namespace vq {

struct WrapSettings {
    uint32_t width = 80; // a line holds at most width - 1 characters; below 2 counts as 2
    uint32_t splitThreshold = 0; // split a word that does not fit when more columns than this are left
    uint32_t indent = 0; // continuation indent of the first paragraph; at most width - 2
};

// The text of [begin, end) wrapped.
PYX_EXPORT std::string wrap_text(const char* begin, const char* end, const WrapSettings& settings);
// Appends the wrapped text to out; what out held before is left as it was.
PYX_EXPORT void wrap_text(const char* begin, const char* end, const WrapSettings& settings, std::string& out);

} // namespace vq
