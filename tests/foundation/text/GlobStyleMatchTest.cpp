// GlobStyleMatch: its own cases, its two errors, its running time, and
// agreement with glibc fnmatch on the forms both read alike.
#include "foundation/text/GlobStyleMatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <fnmatch.h>
#include <random>
#include <stdexcept>
#include <string>

namespace {

TEST(GlobStyleMatch, TableOfCases)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "a.b/c", true},
        {"?", "", false},
        {"?", "x", true},
        {"cpu*", "cpu", true},
        {"cpu*", "cpu0", true},
        {"cpu*", "cpu.core", true},
        {"*.core?", "a.core1", true},
        {"*.core?", "a.core", false},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[]a]", "]", true},
        {"[]a]", "a", true},
        {"[]a]", "b", false},
        {"[a-]", "a", true},
        {"[a-]", "-", true},
        {"[a-]", "b", false},
        {"[!]]", "x", true},
        {"[!]]", "]", false},
        {"[c-a]", "c", true},
        {"[c-a]", "b", false},
        {"[c-a]", "a", false},
        {"a\\*b", "a*b", true},
        {"a\\*b", "axb", false},
        {"\\\\", "\\", true},
        {"[\\]", "\\", true},
        {"[^a]", "^", true},
        {"[^a]", "b", false},
        {"A*", "abc", false},
        {"[!-]", "-", false},
        {"[!-]", "x", true},
        {"[a-c-e]", "d", true},
        {"[a-!c]", "b", true},
        {"[a-!c]", "!", false},
        {"[ab", "", false},
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},
        {"a*", "a", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobStyleMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(GlobStyleMatch, MalformedPatternsThrowOnlyWhenReached)
{
    auto message = [](const std::string& p, const std::string& t) -> std::string {
        try {
            GlobStyleMatch(p, t);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    };
    const std::string runaway = "In GlobStyleMatch(): Runaway ']' in pattern";
    const std::string backslash = "In GlobStyleMatch(): '' must not be last char in pattern.";
    EXPECT_EQ(message("[ab", "a"), runaway);
    EXPECT_EQ(message("[", "a"), runaway);
    EXPECT_EQ(message("[]", "a"), runaway);
    EXPECT_EQ(message("[!]", "a"), runaway);
    EXPECT_EQ(message("[ab", ""), "no error");
    EXPECT_EQ(message("x[ab", "y"), "no error");
    EXPECT_EQ(message("ab\\", "ab"), backslash);
    EXPECT_EQ(message("ab\\", "abc"), backslash);
    EXPECT_EQ(message("ab\\", "xb"), "no error");
    EXPECT_EQ(message("*\\", ""), backslash);
    EXPECT_EQ(message("a*[b", "a"), "no error");
    EXPECT_EQ(message("a*[b", "ax"), runaway);
}

TEST(GlobStyleMatch, ManyStarsStayFast)
{
    const std::string pattern = std::string(30, '*') + std::string(20, 'a') + "*b";
    const std::string text(4000, 'a');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GlobStyleMatch(pattern, text));
    EXPECT_TRUE(GlobStyleMatch(pattern, text + "b"));
    std::string stars;
    for (int i = 0; i < 200; ++i)
        stars += "a*";
    EXPECT_FALSE(GlobStyleMatch(stars + "c", std::string(3000, 'a')));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);
}

// Long patterns and texts cost about their sizes: 20,000 stars against
// 200,000 bytes, a long run between two stars, and a fault at the end of a
// pattern of many stars (the fault is found only by a search that reaches it).
TEST(GlobStyleMatch, LongInputsAreMatchedInLittleTime)
{
    std::string stars;
    for (int i = 0; i < 20000; ++i)
        stars += "*a";
    const std::string as(200000, 'a');
    const std::string run = "*" + std::string(20000, 'a') + "b*";
    const std::string runaway = "In GlobStyleMatch(): Runaway ']' in pattern";
    struct Case {
        std::string pattern, text;
        std::string want; // "true", "false" or the error's text
    } cases[] = {
        {stars + "*b", as, "false"},
        {stars + "*b", as + "b", "true"},
        {stars, as, "true"},
        {stars, std::string(19999, 'a'), "false"},
        {run, as, "false"},
        {run, as + "b", "true"},
        {stars + "[x", as, runaway},
        {stars + "[x", std::string(20000, 'a'), "false"},
        {stars + "b\\", as, "false"},
        {stars + "\\", as, "In GlobStyleMatch(): '' must not be last char in pattern."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 8) + ".. (" + std::to_string(c.pattern.size()) + ") against " +
                     std::to_string(c.text.size()) + " bytes");
        const auto start = std::chrono::steady_clock::now();
        std::string got;
        try {
            got = GlobStyleMatch(c.pattern, c.text) ? "true" : "false";
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.want);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    }
}

// One run between stars as long as the text (4.4 MB together) that never
// matches, or matches only at the end: found in one pass over the text,
// whatever the run holds: bytes the text is full of, "?" among them, or
// classes, when the text lacks one of its elements or runs, and in about
// one pass for each of its pieces when it has them all.
TEST(GlobStyleMatch, ALongRunBetweenStarsCostsTheTextsLength)
{
    const size_t n = 2200000;
    const std::string as(n, 'a');
    std::string ab;
    for (size_t i = 0; i < n / 2; ++i)
        ab += "ab";
    std::string aAny, abClass;
    for (size_t i = 0; i < n / 2; ++i)
        aAny += "a?";
    for (size_t i = 0; i < n / 4; ++i)
        abClass += "[ab]";
    // a text of a repeated piece, and a run that repeats it around one "?"
    // or class and then breaks off after its shorter side: the longer side
    // begins at every tenth place, and each place checked up to the break
    // cost the two lengths' product (15.7 s for 1 MB against 4 MB)
    std::string periodic, half, shorter;
    for (size_t i = 0; i < n / 10; ++i)
        periodic += "baaaaaaaaa";
    for (size_t i = 0; i < n / 40; ++i)
        half += "baaaaaaaaa";
    for (size_t i = 2; i < n / 40; ++i)
        shorter += "baaaaaaaaa";
    struct Case {
        std::string name, pattern, text;
        bool want;
    } cases[] = {
        {"bytes, none at the end", "*" + as + "b*", as, false},
        {"bytes, at the end", "*" + as + "b*", as + "b", true},
        {"bytes, twice as long as the text allows", "*" + as + "*" + as + "*", as + "b" + as.substr(1), false},
        {"bytes and any, a byte the text lacks", "*" + aAny + "b*", as, false},
        {"bytes and any, found at the end", "*" + aAny + "b*", as + "b", true},
        {"classes, a byte the text lacks", "*" + abClass + "c*", ab, false},
        {"classes and a run the text lacks", "*" + abClass + "abba*", ab, false},
        {"bytes around one any, broken off", "*" + half + "?aaaaaaaaa" + shorter + "aaaaab*", periodic, false},
        {"bytes around one class, broken off", "*" + half + "[ab]aaaaaaaaa" + shorter + "aaaaab*", periodic, false},
        {"bytes around one any, found", "*" + half + "?aaaaaaaaa" + half + "*", periodic, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GlobStyleMatch(c.pattern, c.text), c.want);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    }
}

// Patterns over a small alphabet, avoiding what the two read differently:
// "^", "\\", "[" or "!" inside a class, ranges that are reversed or follow
// an open range, character class names, and the two malformed forms.
class PatternGenerator {
public:
    explicit PatternGenerator(uint32_t seed) : m_rng(seed) {}

    std::string pattern()
    {
        std::string p;
        const int elements = pick(7);
        for (int i = 0; i < elements; ++i) {
            switch (pick(8)) {
            case 0:
                p += '*';
                break;
            case 1:
                p += '?';
                break;
            case 2:
                p += klass();
                break;
            case 3:
                p += '\\';
                p += any();
                break;
            default:
                p += literal();
                break;
            }
        }
        return p;
    }

    // A text that often matches: each element replaced by a sample.
    std::string textFor(const std::string& p)
    {
        std::string t;
        for (size_t i = 0; i < p.size(); ++i) {
            const char c = p[i];
            if (c == '*') {
                const int n = pick(3);
                for (int k = 0; k < n; ++k)
                    t += any();
            } else if (c == '?') {
                t += any();
            } else if (c == '\\') {
                t += p[++i];
            } else if (c == '[') {
                const size_t close = p.find(']', i + 2 + (p[i + 1] == '!'));
                t += any();
                i = close;
            } else {
                t += c;
            }
            if (pick(10) == 0)
                t += any();
        }
        return t;
    }

    std::string randomText()
    {
        std::string t;
        const int n = pick(6);
        for (int i = 0; i < n; ++i)
            t += any();
        return t;
    }

private:
    int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }
    char any()
    {
        static const char bytes[] = "abcxz09.-]!*?[\\^/";
        return bytes[pick(sizeof bytes - 1)];
    }
    char literal()
    {
        static const char bytes[] = "abcxz09.-]!^/";
        return bytes[pick(sizeof bytes - 1)];
    }
    char classByte()
    {
        static const char bytes[] = "abcxz09.*?/";
        return bytes[pick(sizeof bytes - 1)];
    }
    std::string klass()
    {
        std::string k = "[";
        if (pick(3) == 0)
            k += '!';
        if (pick(4) == 0)
            k += pick(2) ? ']' : '-';
        const int items = 1 + pick(3);
        for (int i = 0; i < items; ++i) {
            if (pick(3) == 0) {
                char lo = classByte();
                char hi = classByte();
                if (lo > hi)
                    std::swap(lo, hi);
                k += lo;
                k += '-';
                k += hi;
                k += classByte(); // keeps ranges apart
            } else {
                k += classByte();
            }
        }
        if (pick(5) == 0)
            k += '-';
        return k + "]";
    }

    std::mt19937 m_rng;
};

TEST(GlobStyleMatch, AgreesWithFnmatch)
{
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    PatternGenerator gen(20240104);
    int matches = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string p = gen.pattern();
        for (const std::string& t : {gen.textFor(p), gen.randomText()}) {
            const bool ours = GlobStyleMatch(p, t);
            const bool theirs = fnmatch(p.c_str(), t.c_str(), 0) == 0;
            ASSERT_EQ(ours, theirs) << "pattern '" << p << "' text '" << t << "'";
            matches += ours;
        }
    }
    EXPECT_GT(matches, 10000); // both outcomes are well covered
}

} // namespace
