// The JSON text reader and the renderings that the protocol code uses, in one place.
#pragma once

#include "tarvo/core/TarvoU64JsonWriter.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace tarvo::r0main::textbridge {

// Appends the words of the one JSON value of text; TarvoErrorJsonParseError on bad text.
void parseJson(const std::string& text, TarvoU64JsonWriter& out);
// The one-line annotated rendering of the value at words (may be null),
// reading at most count words.
std::string annotated(const uint64_t* words, uint64_t count);
// The message block and the dump line of the message trace.
void messageBlock(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count);
void dumpLine(const std::string& prefix, std::ostream& stream, const uint64_t* words, uint64_t count);

} // namespace tarvo::r0main::textbridge
