// RenderFormat: the number that selects one text form of U64JSON words.
#pragma once

#include <cstdint>

namespace tarvo::r0main {

enum RenderFormat : uint32_t {
    compactJson = 0,
    compactJsonSplit64 = 1,
    indentedJson = 2,
    annotatedText = 3,
    indentedAnnotatedText = 4,
};

// Deepest nesting that the text reader accepts and the writers render; both
// recurse once per level.
inline constexpr uint32_t kMaxTextNesting = 512;

} // namespace tarvo::r0main
