// Our parser and glibc getopt_long read the same generated, error-free
// vectors with the same tables and must agree on the codes, the arguments
// and the final order of the non-option arguments.
#include "foundation/cmdline/CmdLine.h"

#include "ArgvBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <getopt.h>
#include <random>
#include <string>
#include <vector>

using vq::CmdLine::Option;

namespace {

// What both parsers are compared by: code and argument of every option in order, then the
// non-options. Element indexes are left out.
struct Outcome {
    std::vector<std::pair<int, std::string>> options;
    std::vector<std::string> rest;
    bool operator==(const Outcome& o) const { return options == o.options && rest == o.rest; }
};

// The brackets keep empty elements and those with blanks readable in a failure message.
std::string describe(const std::vector<std::string>& argv)
{
    std::string s;
    for (const std::string& a : argv)
        s += "[" + a + "] ";
    return s;
}

// Runs our parser over its own copy of the items, because parsing rearranges the vector and glibc
// must start from the same order. A '?' counts as a failure, since the generator writes valid
// vectors only.
Outcome runOurs(const std::vector<std::string>& items, const Option* rows)
{
    ArgvBuilder args(items);
    Outcome out;
    for (;;) {
        const int c = vq::CmdLine::parse(args.argc(), args.argv(), nullptr, rows, nullptr);
        if (c == -1)
            break;
        EXPECT_NE(c, '?');
        if (c == '?')
            break;
        out.options.emplace_back(c, vq::CmdLine::optionArgument);
    }
    out.rest = args.tail(vq::CmdLine::optionIndex);
    return out;
}

Outcome runGlibc(const std::vector<std::string>& items, const std::vector<option>& table, const std::string& letters)
{
    ArgvBuilder args(items);
    Outcome out;
    // glibc keeps its position inside a cluster and the range of skipped non-options between
    // calls. Setting 0 rather than 1 makes it drop both before it reads a new vector.
    optind = 0; // full re-initialisation
    opterr = 1;
    for (;;) {
        const int c = getopt_long(args.argc(), args.argv(), letters.c_str(), table.data(), nullptr);
        if (c == -1)
            break;
        EXPECT_NE(c, '?');
        if (c == '?')
            break;
        // glibc leaves optarg null for an option without an argument; ours gives an empty text, so
        // null is mapped to that.
        out.options.emplace_back(c, optarg ? optarg : "");
    }
    out.rest = args.tail(optind);
    return out;
}

// Only "echo" is a prefix of another name; the generator writes it in full
// and abbreviates "echo-long" to at least "echo-".
const Option kRows[] = {
    {"alpha", 0, nullptr, 'a', nullptr},   {"bravo", 1, nullptr, 'b', nullptr}, {"charlie", 0, nullptr, 300, nullptr},
    {"delta", 1, nullptr, 301, nullptr},   {"echo", 0, nullptr, 0, nullptr},    {"echo-long", 1, nullptr, 302, nullptr},
    {"foxtrot", 0, nullptr, 'f', nullptr}, {"golf", 1, nullptr, 'g', nullptr},  {"hotel", 0, nullptr, 'H', nullptr},
    {"india", 1, nullptr, 'i', nullptr},   {nullptr, 0, nullptr, 0, nullptr},
};

// Builds vectors that contain no error: known letters, unique abbreviations, and an argument
// wherever one is needed. The raw generator output is reduced with %, so one seed gives the same
// sequence with any standard library.
class VectorGenerator {
public:
    explicit VectorGenerator(uint32_t seed) : m_rng(seed) {}

    std::vector<std::string> next()
    {
        std::vector<std::string> v{"prog"};
        // 0 to 8 rounds, each adding one or two elements, so a vector has at most 17 with the
        // program name.
        const int n = pick(9);
        bool terminated = false;
        for (int i = 0; i < n; ++i) {
            if (terminated) {
                // After "--" a third of the elements get an extra "-" in front, because text that
                // looks like an option must stay a non-option there.
                v.push_back(pick(3) ? word() : std::string("-").append(word()));
                continue;
            }
            // Of six equal chances two are clusters, two long options and one a plain word; the
            // last gives "--" one time in four.
            switch (pick(6)) {
            case 0:
                v.push_back(plainWord());
                break;
            case 1:
                cluster(v);
                break;
            case 2:
            case 3:
                longOption(v);
                break;
            case 4:
                cluster(v);
                break;
            default:
                if (pick(4) == 0) {
                    v.push_back("--");
                    terminated = true;
                } else {
                    v.push_back(plainWord());
                }
                break;
            }
        }
        return v;
    }

private:
    int pick(int n) { return static_cast<int>(m_rng() % static_cast<uint32_t>(n)); }

    // A non-option argument: does not begin with "-".
    std::string plainWord()
    {
        static const char* const words[] = {"x", "file.o", "a=b", "in put", "42", ""};
        return words[pick(6)];
    }

    // Anything, for places where any text is an argument.
    std::string word()
    {
        static const char* const words[] = {"x", "file.o", "a=b", "in put", "--", "-", "-a", "--alpha", "42", ""};
        return words[pick(10)];
    }

    void cluster(std::vector<std::string>& v)
    {
        static const char plain[] = "afH";
        static const char withArg[] = "bgi";
        std::string e = "-";
        const int letters = 1 + pick(3);
        for (int k = 0; k < letters; ++k)
            e += plain[pick(3)];
        if (pick(2)) {
            // The letter with an argument has to come last, as it takes the rest of the element.
            e += withArg[pick(3)];
            if (pick(2)) {
                // The "z" keeps the attached text from being empty; with an empty word the letter
                // would take the next element instead. "-af" with b and "x" becomes "-afbxz",
                // which reads as a, f and b with "xz".
                e += word() + "z";
                v.push_back(e);
            } else {
                v.push_back(e);
                v.push_back(word()); // the next element, whatever it is
            }
            return;
        }
        v.push_back(e);
    }

    void longOption(std::vector<std::string>& v)
    {
        // Ten rows have a name; the terminator must not be picked.
        const Option& row = kRows[pick(10)];
        std::string name = row.name;
        // An abbreviation that stays unique: "echo" is a prefix of
        // "echo-long", so it is only written in full.
        if (name != "echo" && pick(2)) {
            // "echo-long" keeps 5 to 9 characters. The other names differ in their first letter,
            // so one character is enough for them.
            const size_t keep = name == "echo-long" ? 5 + static_cast<size_t>(pick(5))
                                                    : 1 + static_cast<size_t>(pick(static_cast<int>(name.size())));
            name = name.substr(0, keep);
        }
        if (!row.hasArg) {
            v.push_back("--" + name);
        } else if (pick(2)) {
            // An empty text after "=" is a valid argument and must not make the parser take the
            // next element.
            v.push_back("--" + name + "=" + (pick(3) ? word() : std::string()));
        } else {
            v.push_back("--" + name);
            v.push_back(word());
        }
    }

    std::mt19937 m_rng;
};

TEST(CmdLineDifferential, AgreesWithGetoptLong)
{
    ::unsetenv("POSIXLY_CORRECT"); // glibc then gathers non-options at the end, as ours does
    std::vector<option> table;
    std::string letters;
    for (const Option* o = kRows; o->name; ++o) {
        // The null flag makes getopt_long return the value itself, so "echo" gives the code 0, as
        // with our parser.
        table.push_back({o->name, o->hasArg ? required_argument : no_argument, nullptr, o->value});
        // glibc needs its letters spelled out, while ours takes them from the rows. These rows
        // give "ab:fg:Hi:"; the values 0 and 300 to 302 are long names only.
        if (o->value >= 33 && o->value <= 126) {
            letters += static_cast<char>(o->value);
            if (o->hasArg)
                letters += ':';
        }
    }
    table.push_back({nullptr, 0, nullptr, 0});

    VectorGenerator gen(777);
    size_t optionsSeen = 0;
    size_t restSeen = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::vector<std::string> v = gen.next();
        const Outcome ours = runOurs(v, kRows);
        const Outcome theirs = runGlibc(v, table, letters);
        ASSERT_EQ(ours.options, theirs.options) << describe(v);
        ASSERT_EQ(ours.rest, theirs.rest) << describe(v);
        optionsSeen += ours.options.size();
        restSeen += ours.rest.size();
    }
    // Makes sure the agreement was not reached on nearly empty vectors: on average more than one
    // option each must have been compared.
    EXPECT_GT(optionsSeen, 20000u);
    EXPECT_GT(restSeen, 10000u);
}

} // namespace
