// The account of the texts clients make the host keep: the bound of all
// parties together, each party's own first bytes, and the host's own callers,
// who pay nothing.
#include "tarvo/protocol/TarvoKeptTexts.h"

#include "tarvo/core/TarvoErrorException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace tarvo::r0main;

namespace {

constexpr uint64_t kAll = TarvoKeptTexts::kAllTextsBytes;
constexpr uint64_t kOwn = TarvoKeptTexts::kReservedBytes;

bool taken(const TarvoTextPayer& payer, uint64_t bytes, TarvoKeptText* into = nullptr)
{
    try {
        TarvoKeptText kept(payer, bytes, E_unsupported_argument_value, "test");
        if (into)
            *into = std::move(kept);
        return true;
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_unsupported_argument_value);
        EXPECT_NE(e.getMessage().find("test: the texts clients keep take "), std::string::npos) << e.getMessage();
        EXPECT_NE(e.getMessage().find(std::to_string(kAll)), std::string::npos) << e.getMessage();
        return false;
    }
}

// Once one party holds the bound of all, another still keeps its own first
// bytes and no more; the host's own callers are not charged at all; a party
// unknown to the account (no account) has only the bound of all.
TEST(TarvoKeptTexts, EachPartyKeepsItsOwnRoomWhateverAnotherHolds)
{
    const uint64_t before = TarvoKeptTexts::heldBytes();
    ASSERT_LT(before, kAll / 2);
    const TarvoTextPayer hog{true, std::make_shared<TarvoTextAccount>()};
    const TarvoTextPayer other{true, std::make_shared<TarvoTextAccount>()};
    TarvoKeptText hogs;
    ASSERT_TRUE(taken(hog, kAll - before, &hogs));
    EXPECT_EQ(TarvoKeptTexts::heldBytes(), kAll);
    struct Row {
        const char* what;
        TarvoTextPayer payer;
        uint64_t bytes;
        bool taken;
    } const rows[] = {
        {"the holder, one byte more", hog, 1, false},
        {"another, all its own room", other, kOwn, true},
        {"another, one byte past its own room", other, kOwn + 1, false},
        {"a party without an account", TarvoTextPayer{}, 1, false},
        {"the host's own caller", TarvoTextPayer{false, nullptr}, kAll, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(taken(row.payer, row.bytes), row.taken) << row.what;
    // Kept, the other's own room is used up: its next byte needs the bound of all.
    TarvoKeptText others;
    ASSERT_TRUE(taken(other, kOwn - 10, &others));
    EXPECT_TRUE(taken(other, 10));
    EXPECT_FALSE(taken(other, 11));
    EXPECT_EQ(other.account->bytes, kOwn - 10);
    // What the holder releases is everyone's again.
    hogs = TarvoKeptText();
    EXPECT_EQ(hog.account->bytes, 0u);
    EXPECT_TRUE(taken(TarvoTextPayer{}, kAll / 2));
    others = TarvoKeptText();
    EXPECT_EQ(TarvoKeptTexts::heldBytes(), before);
}

} // namespace
