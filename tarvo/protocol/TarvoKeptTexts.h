// The texts that clients make the host keep (instance names, callback
// function names, proxy sources and functions, breakpoint texts): each one is
// bounded, and so are all of them together, whichever clients keep them.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"

#include <cstdint>
#include <string>

namespace tarvo::r0main {

struct PYX_EXPORT TarvoKeptTexts {
    // One name or other short text.
    static constexpr uint64_t kMaxTextBytes = 4096;
    // What one proxy event source or proxy function keeps of the
    // description its target gave.
    static constexpr uint64_t kMaxDescriptionBytes = uint64_t{64} << 10;
    // The texts of all clients together.
    static constexpr uint64_t kAllTextsBytes = uint64_t{64} << 20;
    // Bytes charged now.
    static uint64_t heldBytes();
};

// Bytes charged to the bound of all clients' texts until destruction.
class PYX_EXPORT TarvoKeptText {
public:
    TarvoKeptText() = default;
    // Raises code with "<what>: the texts clients keep take ..." when the
    // bound has no room for bytes more.
    TarvoKeptText(uint64_t bytes, TarvoErrorCode code, const std::string& what);
    TarvoKeptText(TarvoKeptText&& other) noexcept;
    TarvoKeptText& operator=(TarvoKeptText&& other) noexcept;
    TarvoKeptText(const TarvoKeptText&) = delete;
    TarvoKeptText& operator=(const TarvoKeptText&) = delete;
    ~TarvoKeptText();

    uint64_t bytes() const { return held; }

private:
    uint64_t held = 0;
};

// Raises code with "<what> is longer than 4096 bytes (N)" for a longer text.
PYX_EXPORT void checkKeptText(const std::string& text, TarvoErrorCode code, const char* what);

} // namespace tarvo::r0main
