// The keyword list checker: entries, alternatives, conflicts and defaults.
#include "foundation/parse/KeywordList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace vq::parse {
namespace {

// Feeds small keyword texts to KeywordList and compares its entries, its report texts and its
// error count with exact values. A list is built from one comma-separated text; chooseAlternative
// then marks the entries that match a group of alternatives, and checkAllFound reports the entries
// that stayed unmarked. The order matters: an entry counts as unknown until a group that contains
// it has been tried. Descriptions of the groups collect in list.report, while error messages go to
// the stream passed in. Most tests share this two-word group.
const char* const modes[] = {"fast", "small"};

TEST(KeywordList, EntriesAndPositions)
{
    // The commas at 6, 7 and 11 make four entries. The second lies between adjacent commas, so it
    // starts at 7 with length 0. The last holds nothing but blanks: its name is empty, yet its
    // position still covers the three blanks from 12.
    const KeywordList list(" fast ,, b ,   ");
    ASSERT_EQ(list.entries.size(), 4u);
    EXPECT_EQ(list.entries[0].name, "fast");
    EXPECT_EQ(list.entries[0].start, 1u);
    EXPECT_EQ(list.entries[0].length, 4u);
    EXPECT_EQ(list.entries[1].name, "");
    EXPECT_EQ(list.entries[1].start, 7u);
    EXPECT_EQ(list.entries[1].length, 0u);
    EXPECT_EQ(list.entries[2].name, "b");
    EXPECT_EQ(list.entries[2].start, 9u);
    EXPECT_EQ(list.entries[3].name, "");
    EXPECT_EQ(list.entries[3].start, 12u);
    EXPECT_EQ(list.entries[3].length, 3u);
    EXPECT_EQ(list.errorCount, 0u);
    EXPECT_GE(list.report.capacity(), 8000u);
    EXPECT_TRUE(KeywordList("").entries.empty());
    // Only the space character is removed.
    EXPECT_EQ(KeywordList("\ta").entries[0].name, "\ta");
}

TEST(KeywordList, ChosenAlternativeAndUnknownKeyword)
{
    KeywordList list("fast, safe");
    std::ostringstream os;
    // A successful choice prints nothing. It returns the index of the match, here 0 for "fast",
    // and adds the description of the group to list.report, which checkAllFound prints after the
    // unknown keywords.
    EXPECT_EQ(list.chooseAlternative(os, "Bad modes:", "mode:", modes, 2, 1), std::make_pair(0u, true));
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(list.report, "    mode: fast and small.\n");
    EXPECT_FALSE(list.checkAllFound(os, "Unknown keywords:"));
    EXPECT_EQ(os.str(),
              "Unknown keywords:\n"
              "    fast, safe\n"
              "          ^^^^\n"
              "    mode: fast and small.\n");
    EXPECT_EQ(list.errorCount, 1u);
}

TEST(KeywordList, TwoAlternativesConflict)
{
    KeywordList list("fast,small");
    std::ostringstream os;
    EXPECT_FALSE(list.chooseAlternative(os, "Conflicting modes:", "mode:", modes, 2, 1).second);
    EXPECT_EQ(os.str(),
              "Conflicting modes:\n"
              "    fast,small\n"
              "    ^^^^\n"
              "         ^^^^^\n");
    // A conflict counts as one error per call, however many keywords it marks.
    EXPECT_EQ(list.errorCount, 1u);
    // The conflicting keywords were still recognised.
    std::ostringstream rest;
    EXPECT_TRUE(list.checkAllFound(rest, "Unknown:"));
    EXPECT_EQ(rest.str(), "");
}

TEST(KeywordList, RepeatIsAConflictAndLaterMatchesAreMarked)
{
    KeywordList list("fast,fast,small");
    std::ostringstream os;
    // The same keyword twice is a conflict too. The search goes on after the second match, so the
    // third keyword also gets its caret line.
    EXPECT_FALSE(list.chooseAlternative(os, "Conflict:", "mode:", modes, 2, 0).second);
    EXPECT_EQ(os.str(),
              "Conflict:\n"
              "    fast,fast,small\n"
              "    ^^^^\n"
              "         ^^^^\n"
              "              ^^^^^\n");
    EXPECT_EQ(list.errorCount, 1u);
}

TEST(KeywordList, DefaultWhenNothingMatches)
{
    KeywordList list("other");
    std::ostringstream os;
    // With no match the default passed as last argument comes back with true, and no error is
    // printed. "other" would be reported by a later checkAllFound.
    EXPECT_EQ(list.chooseAlternative(os, "h", "mode:", modes, 2, 1), std::make_pair(1u, true));
    // The default is returned as given and need not be an index into the group: 7 comes back for a
    // group of size 0, whose array may then be null.
    EXPECT_EQ(list.chooseAlternative(os, "h", "none:", nullptr, 0, 7), std::make_pair(7u, true));
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(list.report, "    mode: fast and small.\n    none:.\n");
}

TEST(KeywordList, ThreeOrMoreAlternativesReadAsAList)
{
    KeywordList list("safe");
    std::ostringstream os;
    const char* const three[] = {"fast", "small", "safe"};
    EXPECT_EQ(list.chooseAlternative(os, "h", "mode:", three, 3, 0), std::make_pair(2u, true));
    const char* const one[] = {"x"};
    // The result is ignored here because the call serves to add a second description, where a
    // single alternative is written without "and".
    list.chooseAlternative(os, "h", "only:", one, 1, 0);
    EXPECT_EQ(list.report, "    mode: fast, small and safe.\n    only: x.\n");
}

TEST(KeywordList, EmptyEntryGetsOneCaret)
{
    KeywordList list("a,,b");
    std::ostringstream os;
    const char* const ab[] = {"a", "b"};
    list.chooseAlternative(os, "h", "letters:", ab, 2, 0);
    // Drops whatever the call above printed, so that the comparison below sees the output of
    // checkAllFound alone.
    os.str("");
    EXPECT_FALSE(list.checkAllFound(os, "Unknown:"));
    EXPECT_EQ(os.str(),
              "Unknown:\n"
              "    a,,b\n"
              "      ^\n"
              "    letters: a and b.\n");
}

TEST(KeywordList, NoEntriesAllFound)
{
    KeywordList list("");
    std::ostringstream os;
    EXPECT_TRUE(list.checkAllFound(os, "Unknown:"));
    EXPECT_EQ(os.str(), "");
    EXPECT_EQ(list.errorCount, 0u);
}

TEST(KeywordList, Dump)
{
    // The entries start at 0, 6 and 8, the last one being empty after the final comma. dump prints
    // the text without an indent, so the carets stand at exactly those columns. Two entries stay
    // unknown, but checkAllFound adds one error for both.
    KeywordList list("fast, x,");
    std::ostringstream os;
    list.chooseAlternative(os, "h", "mode:", modes, 2, 1);
    list.checkAllFound(os, "Unknown:");
    std::ostringstream dump;
    list.dump(dump);
    EXPECT_EQ(dump.str(),
              "fast, x,\n"
              "^^^^FOUND:fast\n"
              "      ^x\n"
              "        ^\n"
              "Number of errors: 1\n"
              "    mode: fast and small.\n");
}

size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// A long list of conflicting or unknown keywords: every keyword is still
// reported, on a line of its own, at a cost of a small multiple of the
// list's size (caret lines under far keywords name them instead).
TEST(KeywordList, LongListsAreReportedAtAboutTheirSize)
{
    std::string conflicting;
    // Adds 5 bytes at a time up to 1000000 and then a final "fast", giving 1000004 bytes. The
    // count is 1000004 / 5 + 1 = 200001 keywords, and the last one starts at 1000000.
    while (conflicting.size() < 1000000)
        conflicting += "fast,";
    conflicting += "fast";
    const size_t count = conflicting.size() / 5 + 1;
    const auto start = std::chrono::steady_clock::now();
    KeywordList list(conflicting);
    std::ostringstream os;
    EXPECT_FALSE(list.chooseAlternative(os, "Conflict:", "mode:", modes, 2, 0).second);
    const std::string report = os.str();
    // The two extra lines are the heading and the echoed text.
    EXPECT_EQ(lineCount(report), count + 2);
    EXPECT_EQ(report.compare(0, 20, "Conflict:\n    fast,f"), 0);
    EXPECT_EQ(report.substr(report.size() - 18), "\"fast\" at 1000000\n");
    // Padding a caret line out to each keyword would take about 5 * 200000 * 200001 / 2 bytes,
    // some 100 GB. The limit allows about 120 bytes per keyword.
    EXPECT_LT(report.size(), 24 * conflicting.size());

    std::ostringstream unknown;
    // No group has been tried on this list, so all its keywords are unknown and no group
    // description follows them. That keeps the line count at count + 2.
    KeywordList others(std::string(conflicting).replace(0, 4, "slow"));
    EXPECT_FALSE(others.checkAllFound(unknown, "Unknown:"));
    EXPECT_EQ(lineCount(unknown.str()), count + 2);
    EXPECT_EQ(unknown.str().compare(0, 22, "Unknown:\n    slow,fast"), 0);
    EXPECT_LT(unknown.str().size(), 24 * conflicting.size());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}

} // namespace
} // namespace vq::parse
