// The one account of the texts clients make the host keep.
#include "tarvo/protocol/TarvoKeptTexts.h"

#include "tarvo/core/TarvoErrorException.h"

#include <algorithm>
#include <atomic>

namespace tarvo::r0main {

namespace {
std::atomic<uint64_t> allTexts{0};
} // namespace

uint64_t TarvoKeptTexts::heldBytes() { return allTexts.load(); }

TarvoKeptText::TarvoKeptText(uint64_t bytes, TarvoErrorCode code, const std::string& what)
{
    uint64_t now = allTexts.load();
    do {
        if (bytes > TarvoKeptTexts::kAllTextsBytes - std::min(now, TarvoKeptTexts::kAllTextsBytes))
            throw TarvoErrorExceptionString(code,
                                            what + ": the texts clients keep take " + std::to_string(now) +
                                                " bytes, and " + std::to_string(bytes) + " more would pass " +
                                                std::to_string(TarvoKeptTexts::kAllTextsBytes),
                                            {});
    } while (!allTexts.compare_exchange_weak(now, now + bytes));
    held = bytes;
}

TarvoKeptText::TarvoKeptText(TarvoKeptText&& other) noexcept : held(other.held) { other.held = 0; }

TarvoKeptText& TarvoKeptText::operator=(TarvoKeptText&& other) noexcept
{
    if (this != &other) {
        allTexts -= held;
        held = other.held;
        other.held = 0;
    }
    return *this;
}

TarvoKeptText::~TarvoKeptText() { allTexts -= held; }

void checkKeptText(const std::string& text, TarvoErrorCode code, const char* what)
{
    if (text.size() > TarvoKeptTexts::kMaxTextBytes)
        throw TarvoErrorExceptionString(code,
                                        std::string(what) + " is longer than " +
                                            std::to_string(TarvoKeptTexts::kMaxTextBytes) + " bytes (" +
                                            std::to_string(text.size()) + ")",
                                        {});
}

} // namespace tarvo::r0main
