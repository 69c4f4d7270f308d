// Reads a text of any length from a source that can only fill a buffer of
// a given capacity (for example a debug interface's error-text call).
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vq {

// fill(capacity, &length, buffer) writes at most capacity bytes and reports
// how many; 0 means success, anything else is the source's failure status.
using TextFill = std::function<uint32_t(uint32_t capacity, uint32_t* length, char* buffer)>;

// Asks with 255 bytes, then 255 more each time the text fills the buffer
// exactly. Returns 0 and sets out; the source's status when it fails; 6 when
// memory runs out. out is unchanged on failure. A reported length above the
// capacity is taken as the capacity.
PYX_EXPORT unsigned fetch_text(const TextFill& fill, std::string& out);

// The same for an interface whose error-text operation has that shape.
template <class Source>
unsigned fetch_text(Source* source, std::string& out)
{
    return fetch_text(
        [source](uint32_t capacity, uint32_t* length, char* buffer) {
            return static_cast<uint32_t>(source->XOBAXfaceGetError(capacity, length, buffer));
        },
        out);
}

} // namespace vq
