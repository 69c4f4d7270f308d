// The size of a memory space's addressable unit (MAU), one rule for every
// part that turns a space's bitsPerMau into bytes: the XOBA memory calls of
// components and host-written targets, and the widths the Tarvo adapter
// announces for a space.
#pragma once

#include <cstdint>

namespace vq {

// ceil(bitsPerMau / 8): a unit of 12 bits takes 2 bytes; 0 for 0 bits
// (callers decide what a space without unit size allows).
constexpr uint32_t xobaMauBytes(uint32_t bitsPerMau) { return bitsPerMau / 8 + (bitsPerMau % 8 != 0 ? 1 : 0); }

} // namespace vq
