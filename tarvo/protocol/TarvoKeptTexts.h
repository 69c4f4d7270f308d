// The texts that clients make the host keep (instance names, callback
// function names, proxy sources and functions, breakpoint texts, trace
// ranges): each one is bounded, and so are all of them together, whichever
// clients keep them; each party's first few kilobytes are its own.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoErrorCode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::r0main {

struct PYX_EXPORT TarvoKeptTexts {
    // One name or other short text.
    static constexpr uint64_t kMaxTextBytes = 4096;
    // What one proxy event source or proxy function keeps of the
    // description its target gave.
    static constexpr uint64_t kMaxDescriptionBytes = uint64_t{64} << 10;
    // The texts of all clients together.
    static constexpr uint64_t kAllTextsBytes = uint64_t{64} << 20;
    // What each party (a connection, a plug-in's channel) may keep whatever
    // all keep together: with the bound of all alone, one client that took
    // it would leave every other unable to register.
    static constexpr uint64_t kReservedBytes = uint64_t{64} << 10;
    // Bytes charged now.
    static uint64_t heldBytes();
};

// What one party keeps; shared by its texts, which may outlive its channel.
struct PYX_EXPORT TarvoTextAccount {
    uint64_t bytes = 0; // under the accounts' lock
};

// Who pays for a text a request makes the host keep: nobody for the host's
// own callers (their texts are the host's, and refusing them would stop its
// own clean-up after clients); else the caller's party, or, when it is not
// known, the bound of all alone.
struct PYX_EXPORT TarvoTextPayer {
    bool charged = true;
    std::shared_ptr<TarvoTextAccount> account;
};

// Bytes charged to the bound of all clients' texts until destruction.
class PYX_EXPORT TarvoKeptText {
public:
    TarvoKeptText() = default;
    // Raises code with "<what>: the texts clients keep take ..." when the
    // payer's own room and the bound of all have no room for bytes more.
    TarvoKeptText(uint64_t bytes, TarvoErrorCode code, const std::string& what);
    TarvoKeptText(const TarvoTextPayer& payer, uint64_t bytes, TarvoErrorCode code, const std::string& what);
    TarvoKeptText(TarvoKeptText&& other) noexcept;
    TarvoKeptText& operator=(TarvoKeptText&& other) noexcept;
    TarvoKeptText(const TarvoKeptText&) = delete;
    TarvoKeptText& operator=(const TarvoKeptText&) = delete;
    ~TarvoKeptText();

    uint64_t bytes() const { return held; }

private:
    void release() noexcept;

    uint64_t held = 0;
    std::shared_ptr<TarvoTextAccount> account;
};

// What a list of names keeps: each name with the room of a string.
PYX_EXPORT uint64_t keptNameBytes(const std::vector<std::string>& names);

// Raises code with "<what> is longer than 4096 bytes (N)" for a longer text.
PYX_EXPORT void checkKeptText(const std::string& text, TarvoErrorCode code, const char* what);

} // namespace tarvo::r0main
