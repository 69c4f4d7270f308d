// Shell-style wildcard match on bytes: "*", "?", "\x" and "[...]" classes
// ("!" negates; "]" and "-" first stand for themselves). Case-sensitive, and
// "*" also matches "." and "/".
#pragma once

#include "interfaces/Export.h"

#include <string>

// True when the whole text matches the whole pattern. Throws
// std::runtime_error for a class without its "]" (when matching reaches it
// with text left) and for a backslash as the last pattern byte (when
// matching reaches it). Time about the lengths of text and pattern (a run
// between stars that mixes "?" or classes with bytes the text is full of
// can cost up to text length times the fewer of its length / 64 and its
// pieces, each run of bytes and each class); memory in proportion to the
// pattern.
PYX_EXPORT bool GlobStyleMatch(const std::string& pattern, const std::string& text);
