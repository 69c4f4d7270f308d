// Readable renderings of U64JSON values and messages: the format dispatcher,
// the annotated text forms, word dumps and hexadecimal lists.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/RenderFormat.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarvo::r0main {

// Every renderer takes the number of words it may read with the pointer and
// reads none beyond them.

// The text of the value at words ("(null)" for null) in the format. Raises
// TarvoErrorU64JsonEncodingError only for a first word without a size.
PYX_EXPORT std::string messageToString(const uint64_t* words, uint64_t count, RenderFormat format);
// Renders the value at words, which must fill exactly count words.
PYX_EXPORT TarvoErrorCode renderU64Json(RenderFormat format, const uint64_t* words, uint64_t count,
                                        std::ostream& stream);
// Renders the one value at words, its length taken from its first word
// (bounded by count); raises like messageToString.
PYX_EXPORT TarvoErrorCode u64JsonToJsonString(RenderFormat format, const uint64_t* words, uint64_t count,
                                              std::ostream& stream);

PYX_EXPORT TarvoErrorCode writeAnnotatedText(const uint64_t*& pos, const uint64_t* begin, const uint64_t* end,
                                             std::ostream& stream, uint32_t depth, bool quoteStrings);
PYX_EXPORT TarvoErrorCode writeIndentedAnnotatedText(const uint64_t*& pos, const uint64_t* begin, const uint64_t* end,
                                                     std::ostream& stream, uint32_t depth, bool quoteStrings);

PYX_EXPORT std::ostream& writeHexWords(std::ostream& stream, const uint64_t* words, uint64_t count);
PYX_EXPORT std::ostream& writeU64JsonDump(const std::string& prefix, std::ostream& stream, const uint64_t* words,
                                          uint64_t count);
PYX_EXPORT std::ostream& writeMessageBlock(const std::string& prefix, std::ostream& stream, const uint64_t* words,
                                           uint64_t count, bool withDump);

// The same with the value's length taken from its first word alone: the
// caller guarantees that the whole value lies behind it (words the caller
// received from outside go to the forms with a count above).
PYX_EXPORT std::string messageToString(const uint64_t* words, RenderFormat format);
PYX_EXPORT TarvoErrorCode u64JsonToJsonString(RenderFormat format, const uint64_t* words, std::ostream& stream);
PYX_EXPORT std::ostream& writeU64JsonDump(const std::string& prefix, std::ostream& stream, const uint64_t* words);
PYX_EXPORT std::ostream& writeMessageBlock(const std::string& prefix, std::ostream& stream, const uint64_t* words,
                                           bool withDump);

PYX_EXPORT std::string toHexString(const std::vector<uint8_t>& bytes, const std::string& separator, bool fixedWidth);
PYX_EXPORT std::string toHexString(const std::vector<uint64_t>& words, const std::string& separator, bool fixedWidth);

PYX_EXPORT std::ostream& operator<<(std::ostream& stream, const std::vector<uint64_t>& words);
PYX_EXPORT std::ostream& operator<<(std::ostream& stream, const std::vector<std::string>& strings);

} // namespace tarvo::r0main
