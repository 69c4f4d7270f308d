// GlobStyleMatch against a plain recursive matcher of the same patterns, errors
// included, over random short patterns of every form (malformed ones too),
// and, with the matcher's answers kept per (pattern, text) position, over
// longer patterns and texts that the search's shortcuts see.
#include "foundation/text/GlobStyleMatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The answers found so far, by pattern and text position: 0 unknown, 1 no, 2 yes.
using Memo = std::vector<uint8_t>;

bool referenceAt(const std::string& p, size_t pi, const std::string& t, size_t ti, Memo* memo);

// Recursive form: exponential in the number of stars without a memo.
bool reference(const std::string& p, size_t pi, const std::string& t, size_t ti, Memo* memo = nullptr)
{
    if (!memo)
        return referenceAt(p, pi, t, ti, nullptr);
    uint8_t& known = (*memo)[pi * (t.size() + 1) + ti];
    if (known == 0)
        known = referenceAt(p, pi, t, ti, memo) ? 2 : 1;
    return known == 2;
}

bool referenceAt(const std::string& p, size_t pi, const std::string& t, size_t ti, Memo* memo)
{
    if (pi == p.size())
        return ti == t.size();
    const char c = p[pi];
    if (c == '*')
        return reference(p, pi + 1, t, ti, memo) || (ti < t.size() && reference(p, pi, t, ti + 1, memo));
    if (c == '?')
        return ti < t.size() && reference(p, pi + 1, t, ti + 1, memo);
    if (c == '\\') {
        if (pi + 1 == p.size())
            throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
        return ti < t.size() && p[pi + 1] == t[ti] && reference(p, pi + 2, t, ti + 1, memo);
    }
    if (c == '[') {
        if (ti == t.size())
            return false;
        bool set[256] = {};
        size_t i = pi + 1;
        bool negate = false;
        if (i < p.size() && p[i] == '!') {
            negate = true;
            ++i;
        }
        const size_t first = i;
        bool range = false;
        for (;; ++i) {
            if (i >= p.size())
                throw std::runtime_error("In GlobStyleMatch(): Runaway ']' in pattern");
            const auto b = static_cast<unsigned char>(p[i]);
            if (i == first && (b == ']' || b == '-')) {
                set[b] = true;
            } else if (b == ']') {
                if (range)
                    set[static_cast<unsigned char>('-')] = true;
                break;
            } else if (range) {
                if (b != '-' && b != '!') {
                    for (unsigned x = static_cast<unsigned char>(p[i - 2]); x <= b; ++x)
                        set[x] = true;
                    range = false;
                }
            } else if (b == '-') {
                range = true;
            } else {
                set[b] = true;
            }
        }
        if (set[static_cast<unsigned char>(t[ti])] == negate)
            return false;
        return reference(p, i + 1, t, ti + 1, memo);
    }
    return ti < t.size() && c == t[ti] && reference(p, pi + 1, t, ti + 1, memo);
}

std::string outcome(bool (*f)(const std::string&, const std::string&), const std::string& p, const std::string& t)
{
    try {
        return f(p, t) ? "match" : "no match";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

bool referenceMatch(const std::string& p, const std::string& t) { return reference(p, 0, t, 0); }

bool memoReferenceMatch(const std::string& p, const std::string& t)
{
    Memo memo((p.size() + 1) * (t.size() + 1), 0);
    return reference(p, 0, t, 0, &memo);
}

TEST(GlobStyleMatch, AgreesWithTheRecursiveDefinition)
{
    std::mt19937 rng(42);
    static const char bytes[] = "ab*?[]!-\\^";
    auto randomText = [&](size_t maxLength, const char* alphabet, size_t alphabetSize) {
        std::string s;
        const size_t n = rng() % (maxLength + 1);
        for (size_t i = 0; i < n; ++i)
            s += alphabet[rng() % alphabetSize];
        return s;
    };
    int errors = 0;
    int matches = 0;
    for (int i = 0; i < 100000; ++i) {
        const std::string p = randomText(8, bytes, sizeof bytes - 1);
        const std::string t = randomText(6, bytes, sizeof bytes - 1);
        const std::string ours = outcome(GlobStyleMatch, p, t);
        ASSERT_EQ(ours, outcome(referenceMatch, p, t)) << "pattern '" << p << "' text '" << t << "'";
        errors += ours.rfind("In ", 0) == 0;
        matches += ours == "match";
    }
    EXPECT_GT(errors, 1000);
    EXPECT_GT(matches, 1000);
}

// Runs between stars of single bytes, "?", classes and escapes over texts
// of two letters, many of them repeating a piece of the pattern, so that
// runs are found late, in part, or overlapping themselves: each way a run
// is looked for (its bytes alone, its longest run of bytes, its rarest
// element, the bit-parallel scan) and each hand-over between them.
TEST(GlobStyleMatch, AgreesWithTheDefinitionOnLongerTexts)
{
    std::mt19937 rng(7);
    static const char* const elements[] = {"a", "b", "a", "b", "?", "[ab]", "[!a]", "[b-c]", "\\a", "a", "b", "?"};
    int matches = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string p;
        const unsigned stars = rng() % 5;
        for (unsigned s = 0; s <= stars; ++s) {
            if (s)
                p += '*';
            const unsigned n = rng() % (s == 0 || s == stars ? 4 : 70);
            for (unsigned k = 0; k < n; ++k)
                p += elements[rng() % (sizeof elements / sizeof *elements)];
        }
        std::string t;
        const size_t length = rng() % 400;
        const std::string piece = rng() % 2 ? std::string(1 + rng() % 6, 'a') + "b" : "ab";
        while (t.size() < length)
            t += rng() % 8 ? piece : std::string(1, "ab"[rng() % 2]);
        if (rng() % 3 == 0) // room for the runs of the pattern, as it reads
            for (const char c : p)
                t += c == 'b' ? 'b' : 'a';
        const std::string ours = outcome(GlobStyleMatch, p, t);
        ASSERT_EQ(ours, outcome(memoReferenceMatch, p, t)) << "pattern '" << p << "' text '" << t << "'";
        matches += ours == "match";
    }
    EXPECT_GT(matches, 200);
}

// Runs between stars of a few long pieces (runs of bytes that repeat the
// text's period, and classes) with "?" between them, over periodic texts
// of two letters: the places of the pieces are joined once checking each
// place of the anchor costs more than that, and found late, overlapping
// or not at all.
TEST(GlobStyleMatch, AgreesWithTheDefinitionOnFewPiecesOverPeriodicTexts)
{
    std::mt19937 rng(11);
    int matches = 0;
    for (int i = 0; i < 3000; ++i) {
        const size_t period = 1 + rng() % 7;
        std::string unit(period, 'a');
        unit[rng() % period] = 'b';
        std::string t;
        const size_t length = 1000 + rng() % 2000;
        while (t.size() < length)
            t += unit;
        if (rng() % 2)
            t[rng() % t.size()] ^= 'a' ^ 'b';
        std::string p = rng() % 2 ? "*" : "";
        const unsigned pieces = 1 + rng() % 3;
        for (unsigned k = 0; k < pieces; ++k) {
            if (k || rng() % 3 == 0) // a "?" before the first piece too: one piece and "?"
                p += rng() % 3 ? "?" : (rng() % 2 ? "[a]?" : "?[!a]");
            const size_t run = 60 + rng() % 240;
            const size_t shift = rng() % period;
            for (size_t j = 0; j < run; ++j)
                p += unit[(j + shift) % period];
            if (rng() % 4 == 0)
                p[p.size() - 1 - rng() % run] ^= 'a' ^ 'b';
        }
        p += rng() % 2 ? "*" : "*b";
        const std::string ours = outcome(GlobStyleMatch, p, t);
        ASSERT_EQ(ours, outcome(memoReferenceMatch, p, t)) << "pattern '" << p << "' text '" << t << "'";
        matches += ours == "match";
    }
    EXPECT_GT(matches, 300);
    EXPECT_LT(matches, 2700);
}

} // namespace
