// The versions of the remote XOBA protocol at which the wire forms change,
// as peers send them: the major number in the upper 16 bits, the minor below.
#pragma once

#include <cstdint>

namespace mdlapi {

// Long items take 4 bytes for a peer of exactly this version, 8 for any other.
constexpr uint32_t XOBA_PROTOCOL_2_0 = 0x20000;
constexpr uint32_t XOBA_PROTOCOL_3_0 = 0x30000;
constexpr uint32_t XOBA_PROTOCOL_6_0 = 0x60000;
// Strings up to 1024 bytes from here on, 64 before.
constexpr uint32_t XOBA_PROTOCOL_7_0 = 0x70000;
// Frames may carry the sequence prefix from here on.
constexpr uint32_t XOBA_PROTOCOL_7_1 = 0x70001;

} // namespace mdlapi
