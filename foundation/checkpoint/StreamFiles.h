// Moving a whole checkpoint stream to or from a string stream.
#pragma once

#include "foundation/checkpoint/StreamInterface.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <sstream>

namespace cp {

// Opens name for reading, reads it all into out, closes it. False on any error.
PYX_EXPORT bool readStreamFile(StreamInterface* streams, const char* name, std::istringstream& out);
// Opens name for writing (truncating), writes in's whole content, closes it.
PYX_EXPORT bool writeStreamFile(StreamInterface* streams, const char* name, std::ostringstream& in);
// Reads to the end in 1024-byte blocks; on error out is left unchanged.
PYX_EXPORT bool readAll(StreamInterface* streams, uint32_t id, std::istringstream& out);
// Writes the whole content in blocks of at most 0x7FFFFFFE bytes, so content of
// 2 GiB and more goes through too.
PYX_EXPORT bool writeAll(StreamInterface* streams, uint32_t id, std::ostringstream& in);
// Exactly count bytes, or false (also when the stream stops giving or taking bytes).
PYX_EXPORT bool readExact(StreamInterface* streams, uint32_t id, char* buffer, uint32_t count);
PYX_EXPORT bool writeExact(StreamInterface* streams, uint32_t id, const char* buffer, uint32_t count);

} // namespace cp
