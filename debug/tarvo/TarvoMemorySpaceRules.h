// How a component's XOBA memory spaces look as Tarvo memory spaces: the
// endianness texts, the widths a space announces and the size check every
// read and write passes first.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/xoba/XOBARecords.h"
#include "tarvo/core/TarvoErrorCode.h"

#include <cstdint>

namespace vq {

// "little", "big", "variable" (0) or "none".
PYX_EXPORT const char* memoryEndiannessText(uint32_t endianness);

// Bit w set for accesses of w bytes: each listed multiple (up to the first 0)
// times the bytes of one MAU, when that is a power of two of at most 32768.
// 0 for a space without blocks.
PYX_EXPORT uint64_t memoryWidthsMask(const mdlapi::XOBAMemBlockInfo_t* firstBlock, uint32_t bitsPerMau);

// What a space announces as "supportedByteWidths": the mask, or all bits when it is 0.
inline uint64_t announcedByteWidths(uint64_t mask) { return mask != 0 ? mask : ~uint64_t{0}; }

// E_ok when count units of width bytes fit limit bytes (and dataBytes, when
// writing, holds them all); else E_data_size_error.
PYX_EXPORT tarvo::r0main::TarvoErrorCode checkMemoryTransfer(uint64_t count, uint64_t width, uint64_t limit,
                                                             const uint64_t* dataBytes);

// The Tarvo code of a XOBA memory status: E_ok, E_error_memory_abort for a
// general error, an argument the target cannot serve or a refused access,
// else E_internal_error.
PYX_EXPORT tarvo::r0main::TarvoErrorCode memoryStatusCode(uint32_t xobaStatus);

} // namespace vq
