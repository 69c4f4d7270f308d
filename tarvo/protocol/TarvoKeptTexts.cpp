// The one account of the texts clients make the host keep.
#include "tarvo/protocol/TarvoKeptTexts.h"

#include "tarvo/core/TarvoErrorException.h"

#include <mutex>

namespace tarvo::r0main {

namespace {
// Guards allTexts and every party's bytes: a charge checks both at once.
std::mutex accountsLock;
uint64_t allTexts = 0;
} // namespace

uint64_t TarvoKeptTexts::heldBytes()
{
    std::lock_guard<std::mutex> lock(accountsLock);
    return allTexts;
}

TarvoKeptText::TarvoKeptText(uint64_t bytes, TarvoErrorCode code, const std::string& what)
    : TarvoKeptText(TarvoTextPayer{}, bytes, code, what)
{}

TarvoKeptText::TarvoKeptText(const TarvoTextPayer& payer, uint64_t bytes, TarvoErrorCode code,
                             const std::string& what)
{
    if (!payer.charged || bytes == 0)
        return;
    std::lock_guard<std::mutex> lock(accountsLock);
    constexpr uint64_t kOwn = TarvoKeptTexts::kReservedBytes;
    constexpr uint64_t kAll = TarvoKeptTexts::kAllTextsBytes;
    const uint64_t own = payer.account ? payer.account->bytes : 0;
    // A party's first bytes are its own, whatever the others keep.
    const bool inOwnRoom = payer.account && own <= kOwn && bytes <= kOwn - own;
    const bool inAllRoom = allTexts <= kAll && bytes <= kAll - allTexts;
    if (!inOwnRoom && !inAllRoom)
        throw TarvoErrorExceptionString(code,
                                        what + ": the texts clients keep take " + std::to_string(allTexts) +
                                            " bytes, and " + std::to_string(bytes) + " more would pass " +
                                            std::to_string(kAll) + " (this client's own " + std::to_string(kOwn) +
                                            " bytes hold " + std::to_string(own) + ")",
                                        {});
    allTexts += bytes;
    if (payer.account)
        payer.account->bytes += bytes;
    held = bytes;
    account = payer.account;
}

TarvoKeptText::TarvoKeptText(TarvoKeptText&& other) noexcept : held(other.held), account(std::move(other.account))
{
    other.held = 0;
}

TarvoKeptText& TarvoKeptText::operator=(TarvoKeptText&& other) noexcept
{
    if (this != &other) {
        release();
        held = other.held;
        account = std::move(other.account);
        other.held = 0;
    }
    return *this;
}

TarvoKeptText::~TarvoKeptText() { release(); }

void TarvoKeptText::release() noexcept
{
    if (held == 0)
        return;
    std::lock_guard<std::mutex> lock(accountsLock);
    allTexts -= held;
    if (account)
        account->bytes -= held;
    held = 0;
    account.reset();
}

uint64_t keptNameBytes(const std::vector<std::string>& names)
{
    uint64_t bytes = 0;
    for (const std::string& name : names)
        bytes += name.size() + sizeof(std::string);
    return bytes;
}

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
