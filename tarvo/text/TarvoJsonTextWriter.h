// U64JSON words to JSON text: compact, compact with split 64-bit numbers, and
// indented. Malformed words never raise: an "(encoding error: ...)" text is
// written where the data stopped making sense.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/core/RenderFormat.h"

#include <cstdint>
#include <ostream>

namespace tarvo::r0main {

// Each renders the one value at pos, reading no word at or after end, and
// moves pos behind it; on E_u64json_encoding_error pos is set to end.
// Doubles are written in shortest round-trip form with a fraction or an
// exponent; NaN and infinities as null.
PYX_EXPORT TarvoErrorCode writeCompactJson(const uint64_t*& pos, const uint64_t* begin, const uint64_t* end,
                                           std::ostream& stream, uint32_t depth);
PYX_EXPORT TarvoErrorCode writeCompactJsonSplit64(const uint64_t*& pos, const uint64_t* begin, const uint64_t* end,
                                                  std::ostream& stream, uint32_t depth);
PYX_EXPORT TarvoErrorCode writeIndentedJson(const uint64_t*& pos, const uint64_t* begin, const uint64_t* end,
                                            std::ostream& stream, uint32_t depth);

} // namespace tarvo::r0main
