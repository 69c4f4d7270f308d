// Run-time installation of the text services used by TarvoTextBridge.
#pragma once

#include "foundation/Export.h"
#include "tarvo/core/TarvoU64JsonWriter.h"

#include <cstdint>
#include <string>

namespace tarvo::r0main::textbridge {

struct Hooks {
    void (*parse)(const std::string& text, TarvoU64JsonWriter& out) = nullptr;
    std::string (*render)(const uint64_t* words, uint64_t count) = nullptr;
};
PYX_EXPORT void install(const Hooks& hooks);

} // namespace tarvo::r0main::textbridge
