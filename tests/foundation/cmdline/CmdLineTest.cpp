// The caching option parser: clusters, long options, abbreviations, the six
// messages, the rearranged vector and the built-in tables.
#include "foundation/cmdline/CmdLine.h"

#include "ArgvBuilder.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

using vq::CmdLine::Option;

namespace {

// One option as parse() reported it. The parser leaves the argument and the index in the globals
// optionArgument and optionIndex, which a later call may change, so runParser copies them here.
// Since argument is a std::string, optionArgument has to be non-null for every option, with an
// empty text where there is no argument.
struct Result {
    int code;
    std::string argument;
    int index;
    int longIndex;
};

// What one parsing loop produced. finalIndex and rest are filled only when the loop ended with -1;
// after '?' they stay 0 and empty.
struct ParseRun {
    std::vector<Result> results;
    int last = 0; // -1 or '?'
    int finalIndex = 0; // optionIndex after -1
    std::vector<std::string> rest;
    std::string errors;
};

// Calls parse() until it reports the end or an error and returns what was collected. The parser
// keeps its state between calls, so a loop that stopped at '?' is followed by a second one down to
// -1; otherwise results of this vector would still be waiting when the next test starts.
ParseRun runParser(ArgvBuilder& args, const char* letters, const Option* options)
{
    ParseRun run;
    testing::internal::CaptureStderr();
    // Bounds the loop, so that a parser which never reports its end fails a test instead of
    // hanging it; last then stays 0, which is neither -1 nor '?'. A vector used here must give
    // fewer than 100 options.
    for (int guard = 0; guard < 100; ++guard) {
        // -7 is no row index, so finding it in a result would show that parse() did not write the
        // long index.
        int li = -7;
        const int c = vq::CmdLine::parse(args.argc(), args.argv(), letters, options, &li);
        if (c == -1 || c == '?') {
            run.last = c;
            break;
        }
        run.results.push_back({c, vq::CmdLine::optionArgument, vq::CmdLine::optionIndex, li});
    }
    run.errors = testing::internal::GetCapturedStderr();
    if (run.last == '?') {
        // The cache stays filled after an error: a further call hands it
        // out to the end.
        while (vq::CmdLine::parse(args.argc(), args.argv(), letters, options, nullptr) != -1) {
        }
    }
    // At the end optionArgument must be null again, and optionIndex is the place of the first
    // non-option, so the tail from there is the list of non-options in their final order.
    if (run.last == -1) {
        EXPECT_EQ(vq::CmdLine::optionArgument, nullptr);
        run.finalIndex = vq::CmdLine::optionIndex;
        run.rest = args.tail(run.finalIndex);
    }
    return run;
}

// The values double as short letters when parse() gets no letter string: 86 is V, 118 is v, 104 is
// h and 111 is o, while 5, 14 and 200 are reached by long name only. "dump" is a prefix of
// "dump-params" to test exact matches, "cpulimit" has value 0 to show that 0 is an ordinary code,
// and the two "same" rows share one value. In the help text, \001 separates the argument's name.
const Option kRows[] = {
    {"dump", 1, nullptr, 5, "dump it\001FILE"},    {"dump-params", 0, nullptr, 14, "dump params"},
    {"verbose", 0, nullptr, 86, "be verbose"},     {"version", 0, nullptr, 118, "print version"},
    {"help", 0, nullptr, 104, "print help"},       {"cpulimit", 1, nullptr, 0, "cpu limit\001N"},
    {"output", 1, nullptr, 111, "output\001FILE"}, {"same1", 0, nullptr, 200, nullptr},
    {"same2", 0, nullptr, 200, nullptr},           {nullptr, 0, nullptr, 0, nullptr},
};

TEST(CmdLineParse, ClusterWithArgumentAndTerminator)
{
    // The letter b ends the cluster because it takes an argument, here the next element, "file".
    // "--" ends the options, so "-c" is a plain argument although no letter c exists.
    ArgvBuilder args{"/usr/bin/prog", "-ab", "file", "x", "--", "-c"};
    const ParseRun run = runParser(args, "ab:", nullptr);
    ASSERT_EQ(run.last, -1);
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].code, 'a');
    EXPECT_EQ(run.results[0].argument, "");
    EXPECT_EQ(run.results[0].index, 1);
    // A short option writes 0 here, not the -7 that was passed in.
    EXPECT_EQ(run.results[0].longIndex, 0);
    EXPECT_EQ(run.results[1].code, 'b');
    EXPECT_EQ(run.results[1].argument, "file");
    // The index is that of the element holding the letter, not of the argument in element 2.
    EXPECT_EQ(run.results[1].index, 1);
    // Two non-options remain of six elements, so they start at 6 - 2 = 4; the "--" is not among
    // them.
    EXPECT_EQ(run.finalIndex, 4);
    EXPECT_EQ(run.rest, (std::vector<std::string>{"x", "-c"}));
    EXPECT_EQ(run.errors, "");
}

TEST(CmdLineParse, TableOfVectors)
{
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::pair<int, std::string>> options; // code, argument
        std::vector<int> indexes;
        std::vector<std::string> rest;
    };
    // An option that needs an argument takes the next element whatever it looks like, so "-o"
    // swallows "-x" or even "--". A lone "-" before the terminator is dropped and leaves just "a"
    // in the fourth row, while after "--" it is kept. An empty element is a non-option. The exact
    // name "--dump" wins over the longer "dump-params", and "--dump-p" can mean only the latter.
    const Case cases[] = {
        {{"p", "-ofile"}, {{'o', "file"}}, {1}, {}},
        {{"p", "-o", "-x"}, {{'o', "-x"}}, {1}, {}},
        {{"p", "-o", "--"}, {{'o', "--"}}, {1}, {}},
        {{"p", "-", "a", "-"}, {}, {}, {"a"}},
        {{"p", "--dump", "X"}, {{5, "X"}}, {1}, {}},
        {{"p", "--dump=X"}, {{5, "X"}}, {1}, {}},
        {{"p", "--dump="}, {{5, ""}}, {1}, {}},
        {{"p", "--dump-p"}, {{14, ""}}, {1}, {}},
        {{"p", "--verb"}, {{86, ""}}, {1}, {}},
        {{"p", "--cpulimit", "5"}, {{0, "5"}}, {1}, {}},
        {{"p", "--cpu=7", "in", "-h"}, {{0, "7"}, {'h', ""}}, {1, 3}, {"in"}},
        {{"p", "a", "-V", "b", "--", "--help", "-"}, {{'V', ""}}, {2}, {"a", "b", "--help", "-"}},
        {{"p", "-hV", "-o", "o1", "--output", "--x"},
         {{'h', ""}, {'V', ""}, {'o', "o1"}, {111, "--x"}},
         {1, 1, 2, 4},
         {}},
        {{"p", "", "x"}, {}, {}, {"", "x"}},
    };
    for (const Case& c : cases) {
        ArgvBuilder args(c.argv);
        // Null letters make the parser take the short options from the rows.
        const ParseRun run = runParser(args, nullptr, kRows);
        const std::string where = c.argv.size() > 1 ? c.argv[1] : "";
        ASSERT_EQ(run.last, -1) << where << run.errors;
        ASSERT_EQ(run.results.size(), c.options.size()) << where;
        for (size_t i = 0; i < c.options.size(); ++i) {
            EXPECT_EQ(run.results[i].code, c.options[i].first) << where;
            EXPECT_EQ(run.results[i].argument, c.options[i].second) << where;
            EXPECT_EQ(run.results[i].index, c.indexes[i]) << where;
        }
        EXPECT_EQ(run.rest, c.rest) << where;
        // The non-options fill the end of the vector, so the index follows from their number:
        // seven elements with four left over give 3.
        EXPECT_EQ(run.finalIndex, args.argc() - static_cast<int>(c.rest.size())) << where;
    }
}

TEST(CmdLineParse, LongIndexIsTheRowIndex)
{
    // "version" is row 3 and "help" row 4, counted from 0. The short -h between them gives 0,
    // which is also the index of "dump", so the long index alone does not tell a long option from
    // a short one.
    ArgvBuilder args{"p", "--version", "-h", "--help"};
    const ParseRun run = runParser(args, nullptr, kRows);
    ASSERT_EQ(run.results.size(), 3u);
    EXPECT_EQ(run.results[0].longIndex, 3);
    EXPECT_EQ(run.results[1].longIndex, 0);
    EXPECT_EQ(run.results[2].longIndex, 4);
}

TEST(CmdLineParse, TheSixMessages)
{
    struct Case {
        std::vector<std::string> argv;
        const Option* options;
        std::string message;
    };
    // A table with nothing but its terminator must behave like a null table; both give the same
    // message for "--help" below.
    const Option none[] = {{nullptr, 0, nullptr, 0, nullptr}};
    // The program name loses its directory, so "/a/b/prog" prints as "prog". In "-ho" the h is
    // fine and the error is about o, which has no text after it. "--same" is ambiguous even though
    // both rows have the value 200: equal values do not settle a choice between names. The
    // messages for long options quote the element as typed, including a "=1" where there is one,
    // and ":" is not accepted as a letter.
    const Case cases[] = {
        {{"/a/b/prog", "-z"}, kRows, "prog: invalid option -- z\n"},
        {{"prog", "-ho"}, kRows, "prog: option requires an argument -- o\n"},
        {{"prog", "--nothing=1"}, kRows, "prog: unrecognized option `--nothing=1'\n"},
        {{"prog", "--help"}, none, "prog: unrecognized option `--help'\n"},
        {{"prog", "--help"}, nullptr, "prog: unrecognized option `--help'\n"},
        {{"prog", "--ver"}, kRows, "prog: option `--ver' is ambiguous\n"},
        {{"prog", "--du"}, kRows, "prog: option `--du' is ambiguous\n"},
        {{"prog", "--same"}, kRows, "prog: option `--same' is ambiguous\n"},
        {{"prog", "--help=1"}, kRows, "prog: option `--help=1' doesn't allow an argument\n"},
        {{"prog", "--output"}, kRows, "prog: option `--output' requires an argument\n"},
        {{"prog", "-:"}, kRows, "prog: invalid option -- :\n"},
    };
    for (const Case& c : cases) {
        ArgvBuilder args(c.argv);
        const ParseRun run = runParser(args, nullptr, c.options);
        EXPECT_EQ(run.last, '?') << c.argv[1];
        EXPECT_EQ(run.errors, c.message) << c.argv[1];
    }
}

TEST(CmdLineParse, AfterAnErrorTheGatheredResultsStayCached)
{
    // The first call scans the whole vector before it hands anything out. The error at "-z" is
    // therefore returned ahead of the 'h' that stands before it, and the message is printed during
    // that first call.
    ArgvBuilder args{"prog", "-h", "in", "-z"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(vq::CmdLine::parse(args.argc(), args.argv(), nullptr, kRows, nullptr), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: invalid option -- z\n");
    EXPECT_EQ(vq::CmdLine::parse(args.argc(), args.argv(), nullptr, kRows, nullptr), 'h');
    EXPECT_EQ(vq::CmdLine::parse(args.argc(), args.argv(), nullptr, kRows, nullptr), -1);
    // One non-option in a vector of four gives 4 - 1 = 3, so "in" has moved from element 2 to the
    // last place, where "-z" was.
    EXPECT_EQ(vq::CmdLine::optionIndex, 3);
    EXPECT_STREQ(args.argv()[3], "in");
}

namespace {

// Vectors laid out in one buffer, their texts in fixed places: two vectors
// in a row sit at the same address with the same element addresses, as in
// a caller that reuses its buffers. Two guard words lie before the vector.
class ReusedVector {
public:
    // Both guard slots hold the address of m_guard. A write to argv[-1] or argv[-2] replaces one
    // of these pointers, which guardsIntact() sees by comparing addresses, not texts.
    ReusedVector()
    {
        m_slots.fill(nullptr);
        m_slots[0] = m_slots[1] = m_guard;
    }
    // Writes the items into the same places and returns the vector.
    char** set(const std::vector<std::string>& items)
    {
        // At most 10 items fit, as there are 10 text places, and a text longer than 15 characters
        // would be cut. Overwriting in place matters: a pointer the parser kept from the vector
        // before now reads the new text, so comparing addresses cannot tell the two vectors apart.
        for (size_t i = 0; i < items.size(); ++i) {
            std::snprintf(m_texts[i], sizeof m_texts[i], "%s", items[i].c_str());
            m_slots[2 + i] = m_texts[i];
        }
        // The new vector may be shorter than the one before, so the null has to be set anew; slots
        // behind it can still hold old pointers.
        m_slots[2 + items.size()] = nullptr;
        m_argc = static_cast<int>(items.size());
        return argv();
    }
    // Skips the two guard slots, so argv[0] is slot 2.
    char** argv() { return m_slots.data() + 2; }
    int argc() const { return m_argc; }
    bool guardsIntact() const { return m_slots[0] == m_guard && m_slots[1] == m_guard; }
    std::vector<std::string> tail(int from) const
    {
        std::vector<std::string> out;
        for (int i = from; i < m_argc; ++i)
            out.emplace_back(m_slots[static_cast<size_t>(2 + i)]);
        return out;
    }

private:
    char m_guard[6] = "guard";
    char m_texts[10][16] = {};
    std::array<char*, 14> m_slots{};
    int m_argc = 0;
};

} // namespace

// A vector that comes where another was, after that one's scan failed (the
// caller stops at '?'), is parsed as itself: it gets neither the other's
// results nor its non-options (five of them copied into a vector of four
// would land before its start). One that comes into a loop its caller left
// is parsed as itself when it differs where the loop goes on.
TEST(CmdLineParse, AVectorWhereAnotherWasIsParsedAsItself)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;
        int calls; // calls of the vector before; 1 when its scan fails
        std::vector<std::string> after;
        std::vector<int> codes; // what the vector after gives, then -1
        std::vector<std::string> rest;
    } cases[] = {
        {"five non-options, then an error",
         {"prog", "a", "b", "c", "d", "e", "--bogus"},
         1,
         {"prog", "in", "-V", "out"},
         {86},
         {"in", "out"}},
        {"an option and an error, then the same option",
         {"prog", "-V", "x", "--bogus"},
         1,
         {"prog", "-V", "x", "y"},
         {86},
         {"x", "y"}},
        {"an error after an option that the next vector has elsewhere",
         {"prog", "x", "-V", "--bogus"},
         1,
         {"prog", "-V", "x", "-h"},
         {86, 104},
         {"x"}},
        {"the loop left after one option",
         {"prog", "-V", "-v", "in"},
         1,
         {"prog", "-h", "-V", "in"},
         {104, 86},
         {"in"}},
        {"the loop left before its end", {"prog", "-V", "a", "b"}, 1, {"prog", "-h", "c", "d"}, {104}, {"c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReusedVector v;
        testing::internal::CaptureStderr();
        char** first = v.set(c.before);
        // In the rows with "--bogus" this one call returns '?' and leaves its gathered results in
        // the parser; in the other two it returns the first option and the loop is dropped there.
        for (int i = 0; i < c.calls; ++i)
            vq::CmdLine::parse(v.argc(), first, nullptr, kRows, nullptr);
        char** second = v.set(c.after);
        // Without the same address the parser could tell the vectors apart by it, and the test
        // would prove nothing.
        ASSERT_EQ(first, second);
        std::vector<int> codes;
        int code;
        // A '?' does not stop this loop but lands in codes, where the comparison below reports it.
        // The limit of 20 calls ends a parse that goes on handing out results.
        for (int guard = 0; guard < 20 && (code = vq::CmdLine::parse(v.argc(), second, nullptr, kRows, nullptr)) != -1;
             ++guard)
            codes.push_back(code);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(codes, c.codes);
        // In the first row five old non-options copied to the end of a vector of four would begin
        // at argv[-1], which is guard slot 1.
        EXPECT_TRUE(v.guardsIntact());
        EXPECT_EQ(v.tail(vq::CmdLine::optionIndex), c.rest);
    }
}

// A cluster of a million letters gives a million results, each handed out
// by its own call; the loop costs the vector's length (comparing the whole
// cluster at each call cost its square: 18 s in a release build).
TEST(CmdLineParse, ALongClusterCostsItsLength)
{
    const size_t letters = 1000000;
    ArgvBuilder args{"prog", "-" + std::string(letters, 'V'), "in", "--dump", "x.bin", "-hV"};
    const auto start = std::chrono::steady_clock::now();
    size_t verbose = 0;
    std::vector<int> others;
    int code;
    while ((code = vq::CmdLine::parse(args.argc(), args.argv(), nullptr, kRows, nullptr)) != -1 && code != '?') {
        // Counts the V results until another code comes. The V of the last "-hV" then goes to
        // others, so verbose must equal the cluster's length exactly, and others reads 5, 'h', 86.
        if (code == 86 && others.empty())
            ++verbose;
        else
            others.push_back(code);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(verbose, letters);
    EXPECT_EQ(others, (std::vector<int>{5, 'h', 86}));
    EXPECT_EQ(args.tail(vq::CmdLine::optionIndex), (std::vector<std::string>{"in"}));
    // A wide bound, so that a slow machine passes while a cost growing with the square of the
    // length does not.
    EXPECT_LT(seconds, 5.0);
}

TEST(CmdLineParse, ArgcOfOneEndsAtOnce)
{
    // With the program name alone there is nothing to scan; the index equals argc, meaning an
    // empty rest.
    ArgvBuilder args{"prog"};
    EXPECT_EQ(vq::CmdLine::parse(1, args.argv(), nullptr, kRows, nullptr), -1);
    EXPECT_EQ(vq::CmdLine::optionIndex, 1);
    EXPECT_EQ(vq::CmdLine::optionArgument, nullptr);
}

TEST(CmdLineParse, SecondLoopParsesTheRearrangedVector)
{
    // The first parse copies "a" and "b" into elements 3 and 4, over "b" and "-V", and leaves
    // elements 1 and 2 as they were. That is why the second parse finds the h again but no V, and
    // sees "a" twice.
    ArgvBuilder args{"prog", "a", "-h", "b", "-V"};
    ParseRun first = runParser(args, nullptr, kRows);
    ASSERT_EQ(first.results.size(), 2u);
    EXPECT_EQ(first.rest, (std::vector<std::string>{"a", "b"}));
    // argv is now prog a -h a b: the leading part may hold elements twice.
    ParseRun second = runParser(args, nullptr, kRows);
    ASSERT_EQ(second.last, -1);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0].code, 'h');
    EXPECT_EQ(second.rest, (std::vector<std::string>{"a", "a", "b"}));
}

TEST(CmdLineParse, AnotherVectorStartsANewParse)
{
    // The V of the first vector is still to be handed out when the second one comes. The parser
    // has a single state for all callers, so it has to drop that result and begin with
    // "--version".
    ArgvBuilder one{"prog", "-h", "-V"};
    ArgvBuilder two{"prog", "--version"};
    EXPECT_EQ(vq::CmdLine::parse(one.argc(), one.argv(), nullptr, kRows, nullptr), 'h');
    EXPECT_EQ(vq::CmdLine::parse(two.argc(), two.argv(), nullptr, kRows, nullptr), 118);
    EXPECT_EQ(vq::CmdLine::parse(two.argc(), two.argv(), nullptr, kRows, nullptr), -1);
    EXPECT_EQ(vq::CmdLine::optionIndex, 2);
}

TEST(CmdLineParse, ExplicitLettersReplaceTheRows)
{
    // "x::y" makes x an option with an argument, so it takes the rest of its element and "-xy"
    // gives x with "y", not two options. Long names still come from the rows, which is why
    // "--help" gives 104.
    ArgvBuilder args{"prog", "-xy", "--help"};
    const ParseRun run = runParser(args, "x::y", kRows);
    ASSERT_EQ(run.last, -1) << run.errors;
    ASSERT_EQ(run.results.size(), 2u);
    EXPECT_EQ(run.results[0].code, 'x');
    EXPECT_EQ(run.results[0].argument, "y");
    EXPECT_EQ(run.results[1].code, 104);
    ArgvBuilder other{"prog", "-V"};
    // Row 86 would allow V, but a given letter string replaces the letters of the rows.
    EXPECT_EQ(runParser(other, "x", kRows).errors, "prog: invalid option -- V\n");
}

TEST(CmdLineTables, RowsAsListed)
{
    // Counts the rows up to the null name and checks that the other fields of that last row are
    // zero as well.
    auto count = [](const Option* t) {
        int n = 0;
        while (t[n].name)
            ++n;
        EXPECT_EQ(t[n].hasArg, 0);
        EXPECT_EQ(t[n].value, 0);
        EXPECT_EQ(t[n].help, nullptr);
        EXPECT_EQ(t[n].flag, nullptr);
        return n;
    };
    EXPECT_EQ(count(vq::CmdLine::builtinOptions), 28);
    EXPECT_EQ(count(vq::CmdLine::extraBuiltinOptions), 16);

    struct Row {
        const char* name;
        int hasArg;
        int value;
        const char* argName; // null: none
    };
    const Row builtin[] = {
        {"application", 1, 97, "FILE"},    {"data", 1, 4, "FILE@ADDRESS"},   {"dump", 1, 5, "FILE@ADDRESS,SIZE"},
        {"break", 1, 98, "ADDRESS"},       {"start", 1, 7, "ADDRESS"},       {"parameter", 1, 67, "SPEC"},
        {"list-instances", 0, 2, nullptr}, {"list-params", 0, 108, nullptr}, {"list-set-params", 1, 19, "FILE"},
        {"dump-params", 0, 14, nullptr},   {"list-memory", 0, 3, nullptr},   {"list-regs", 0, 8, nullptr},
        {"check-regs", 0, 10, nullptr},    {"config-file", 1, 102, "FILE"},  {"output", 1, 111, "FILE"},
        {"stat", 0, 6, nullptr},           {"trace-plugin", 1, 11, "FILE"},  {"plugin", 1, 9, "FILE"},
        {"help", 0, 104, nullptr},         {"verbose", 0, 86, nullptr},      {"version", 0, 118, nullptr},
        {"quiet", 0, 113, nullptr},        {"timelimit", 1, 84, "N"},        {"cyclelimit", 1, 1, "N"},
        {"keep-console", 0, 75, nullptr},  {"xoba-log", 0, 76, nullptr},     {"tach-ram", 1, 15, "FILE"},
        {"opt-level", 1, 79, "N"},
    };
    const Row extra[] = {
        {"allow-debug-plugin", 0, 68, nullptr},
        {"cpulimit", 1, 0, "N"},
        {"tarvo-server", 0, 73, nullptr},
        {"tarvo-log", 0, 105, nullptr},
        {"tarvo-allow-remote", 0, 65, nullptr},
        {"tarvo-print-port-number", 0, 110, nullptr},
        {"tarvo-connect", 1, 18, "CONSPEC"},
        {"prefix", 0, 80, nullptr},
        {"print-port-number", 0, 112, nullptr},
        {"xoba-trace", 0, 116, nullptr},
        {"xoba-server", 0, 83, nullptr},
        {"save", 1, 115, "DIR"},
        {"restore", 1, 114, "DIR"},
        {"run", 0, 82, nullptr},
        {"skip-value-check", 0, 12, nullptr},
        {"opt-level", 1, 79, "N"},
    };
    // Compares a table with the expected rows in order, since the order is also that of the help
    // listing. A row with an argument must carry its name behind \001, and one without must have
    // no \001 at all.
    auto check = [](const Option* table, const Row* rows, int n) {
        for (int i = 0; i < n; ++i) {
            const Option& o = table[i];
            EXPECT_STREQ(o.name, rows[i].name);
            EXPECT_EQ(o.hasArg, rows[i].hasArg) << o.name;
            EXPECT_EQ(o.value, rows[i].value) << o.name;
            EXPECT_EQ(o.flag, nullptr);
            ASSERT_NE(o.help, nullptr);
            const char* sep = std::strchr(o.help, '\001');
            if (rows[i].argName) {
                ASSERT_NE(sep, nullptr) << o.name;
                EXPECT_STREQ(sep + 1, rows[i].argName);
            } else {
                EXPECT_EQ(sep, nullptr) << o.name;
            }
        }
    };
    check(vq::CmdLine::builtinOptions, builtin, 28);
    check(vq::CmdLine::extraBuiltinOptions, extra, 16);

    EXPECT_EQ(std::string(vq::CmdLine::builtinOptions[22].help),
              "number of wall clock seconds for the simulator to run, excluding startup and shutdown.\nIgnored "
              "when debug server started (default: unlimited)\001N");
    EXPECT_EQ(std::string(vq::CmdLine::extraBuiltinOptions[6].help),
              "Start Tarvo server according to connection specification CONSPEC. Use \"--tarvo-connect help\" to "
              "get a list of supported connection types. --tarvo-server, --tarvo-allow-remote, --tarvo-port and "
              "--tarvo-port-range are ignored when using --tarvo-connect. Please use \"--tarvo-connect "
              "tcpserver,allowRemote,port=X,endport=Y\" to set these connection parameters.\001CONSPEC");
    // A leading '@' hides a row from the normal help listing. Index 27 is "opt-level" in the first
    // table, and index 14 is "skip-value-check" in the second.
    EXPECT_EQ(vq::CmdLine::builtinOptions[27].help[0], '@');
    EXPECT_EQ(vq::CmdLine::extraBuiltinOptions[14].help[0], '@');
    EXPECT_STREQ(vq::CmdLine::builtinOptions[27].help, vq::CmdLine::extraBuiltinOptions[15].help);
}

TEST(CmdLineTables, AddBuiltinOptionAndTerminator)
{
    std::vector<Option> list;
    EXPECT_TRUE(vq::CmdLine::addBuiltinOption(list, "help", false));
    // The last argument says whether the second table is searched too. "cpulimit" is listed only
    // there, so it is found just with true.
    EXPECT_FALSE(vq::CmdLine::addBuiltinOption(list, "cpulimit", false));
    EXPECT_TRUE(vq::CmdLine::addBuiltinOption(list, "cpulimit", true));
    EXPECT_TRUE(vq::CmdLine::addBuiltinOption(list, "opt-level", true));
    // Names must match in full here, unlike on the command line, and a failed call adds nothing:
    // three rows and the terminator make 4.
    EXPECT_FALSE(vq::CmdLine::addBuiltinOption(list, "hel", true));
    vq::CmdLine::addOptionTerminator(list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].help, vq::CmdLine::builtinOptions[18].help); // the text is not copied
    EXPECT_EQ(list[1].help, vq::CmdLine::extraBuiltinOptions[1].help);
    EXPECT_EQ(list[2].help, vq::CmdLine::builtinOptions[27].help); // found in the first table
    EXPECT_EQ(list[3].name, nullptr);

    // The assembled list works as a parser table: "-O2" is accepted because the "opt-level" row
    // has the value 79, the letter O, and takes an argument.
    ArgvBuilder args{"prog", "--cpulimit=3", "-O2", "-h"};
    const ParseRun run = runParser(args, nullptr, list.data());
    ASSERT_EQ(run.results.size(), 3u);
    EXPECT_EQ(run.results[0].code, 0);
    EXPECT_EQ(run.results[0].argument, "3");
    EXPECT_EQ(run.results[1].code, 'O');
    EXPECT_EQ(run.results[1].argument, "2");
    EXPECT_EQ(run.results[2].code, 'h');
}

} // namespace
