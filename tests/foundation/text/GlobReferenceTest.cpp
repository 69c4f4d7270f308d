// GlobStyleMatch against a plain recursive matcher of the same patterns, errors
// included, over random short patterns of every form (malformed ones too).
#include "foundation/text/GlobStyleMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

namespace {

// Recursive form: exponential in the number of stars, fine for short input.
bool reference(const std::string& p, size_t pi, const std::string& t, size_t ti)
{
    if (pi == p.size())
        return ti == t.size();
    const char c = p[pi];
    if (c == '*')
        return reference(p, pi + 1, t, ti) || (ti < t.size() && reference(p, pi, t, ti + 1));
    if (c == '?')
        return ti < t.size() && reference(p, pi + 1, t, ti + 1);
    if (c == '\\') {
        if (pi + 1 == p.size())
            throw std::runtime_error("In GlobStyleMatch(): '' must not be last char in pattern.");
        return ti < t.size() && p[pi + 1] == t[ti] && reference(p, pi + 2, t, ti + 1);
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
        return reference(p, i + 1, t, ti + 1);
    }
    return ti < t.size() && c == t[ti] && reference(p, pi + 1, t, ti + 1);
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

} // namespace
