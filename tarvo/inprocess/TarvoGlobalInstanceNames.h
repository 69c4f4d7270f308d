// Names that several parts of the global instance use: the member names of
// its own messages and the marker of a free id.
#pragma once

#include "tarvo/core/U64JsonTypes.h"

#include <cstdint>

namespace tarvo::r0main {
namespace {

using N = U64JsonMemberName;
constexpr N kInstName = N::make("instName");
constexpr N kChannelId = N::make("channelId");
constexpr N kAInstId = N::make("aInstId");
constexpr uint64_t kNone = ~uint64_t{0};

} // namespace
} // namespace tarvo::r0main
