// The caret error lines and the name(args) call parser.
#include "foundation/parse/CallParser.h"

#include "foundation/parse/TokenScanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace vq::parse {
namespace {

std::string here(const std::string& line, size_t begin, size_t end, bool trim, const std::string& prefix = "")
{
    std::ostringstream os;
    printHere(os, line, begin, end, trim, prefix);
    return os.str();
}

// The marked range is half open, and trimming drops blanks at its end: from 1 to 5 only the "b"
// keeps a caret, against four carets untrimmed. A range that is all blanks (2 to 5) is not trimmed
// away, and an empty one still gets one caret.
TEST(PrintHere, Table)
{
    EXPECT_EQ(here("ab   cd", 2, 5, true), "ab   cd\n  ^^^--- HERE\n");
    EXPECT_EQ(here("ab   cd", 1, 5, true), "ab   cd\n ^--- HERE\n");
    EXPECT_EQ(here("ab   cd", 1, 5, false), "ab   cd\n ^^^^--- HERE\n");
    EXPECT_EQ(here("ab   cd", 3, 3, true), "ab   cd\n   ^--- HERE\n");
    EXPECT_EQ(here("ab   cd", 3, 3, false), "ab   cd\n   ^--- HERE\n");
    // An end beyond the line is cut to its length, 7, which leaves carets for 5 and 6. The prefix
    // goes in front of both lines.
    EXPECT_EQ(here("ab   cd", 5, npos, false, "> "), "> ab   cd\n>      ^^--- HERE\n");
    EXPECT_EQ(here("ab", 1, 99, false), "ab\n ^--- HERE\n");
    // A start beyond the line marks its end instead of writing a huge line.
    EXPECT_EQ(here("ab", npos, npos, false), "ab\n  ^--- HERE\n");
}

// Parses the same text twice, with and without an error stream, and expects the same result and
// number of calls both times. The calls of the first run are returned for closer checks.
std::vector<Call> calls(const std::string& s, std::pair<bool, size_t> expected, std::string expectedErr = "")
{
    std::vector<Call> out;
    std::ostringstream err;
    EXPECT_EQ(parseCalls(s, out, &err, 0, npos), expected) << s;
    EXPECT_EQ(err.str(), expectedErr) << s;
    // The same results without an error stream.
    std::vector<Call> quiet;
    EXPECT_EQ(parseCalls(s, quiet, nullptr, 0, npos), expected) << s;
    EXPECT_EQ(quiet.size(), out.size());
    return out;
}

std::string printed(const std::vector<Call>& cs)
{
    std::ostringstream os;
    for (const Call& c : cs)
        printCall(os, c) << ";";
    return os.str();
}

// Only commas at the outermost level of a call separate its arguments: the one at 11 lies inside
// x(2,3), which stays a single argument from 8 to 14. Offsets are half open and leave out the
// blanks, so y begins at 16 and not at 15.
TEST(ParseCalls, ArgumentsKeepNestedCallsAsText)
{
    const std::string s = "a(1), b(x(2,3), y)";
    const auto out = calls(s, {true, npos});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].name.text, "a");
    EXPECT_EQ(out[0].name.begin, 0u);
    EXPECT_EQ(out[0].name.end, 1u);
    ASSERT_EQ(out[0].args.size(), 1u);
    EXPECT_EQ(out[0].args[0].text, "1");
    EXPECT_EQ(out[0].args[0].begin, 2u);
    EXPECT_EQ(out[0].args[0].end, 3u);
    EXPECT_EQ(out[1].name.text, "b");
    EXPECT_EQ(out[1].name.begin, 6u);
    ASSERT_EQ(out[1].args.size(), 2u);
    EXPECT_EQ(out[1].args[0].text, "x(2,3)");
    EXPECT_EQ(out[1].args[0].begin, 8u);
    EXPECT_EQ(out[1].args[0].end, 14u);
    EXPECT_EQ(out[1].args[1].text, "y");
    EXPECT_EQ(out[1].args[1].begin, 16u);
    EXPECT_EQ(printed(out), "a(1);b(x(2,3), y);");
}

TEST(ParseCalls, Table)
{
    // A name runs up to the next '(', comma included, so this is one call named "a, b" and not
    // two.
    EXPECT_EQ(printed(calls("a, b(c)", {true, npos})), "a, b(c);");
    EXPECT_EQ(printed(calls("f()", {true, npos})), "f();");
    // Empty parentheses give no argument, but a comma always calls for another one, here an empty
    // second argument.
    EXPECT_EQ(printed(calls("f(a, )", {true, npos})), "f(a, );");
    EXPECT_EQ(printed(calls(" f ( a b , c ) , g(1)  ", {true, npos})), "f(a b, c);g(1);");
    EXPECT_EQ(printed(calls("f(\x01 x\x7f)", {true, npos})), "f(\x01 x\x7f);"); // control bytes are argument text
    EXPECT_EQ(printed(calls("f((a, b), c)", {true, npos})), "f((a, b), c);");
    EXPECT_EQ(printed(calls("  ", {true, npos})), "");
    EXPECT_EQ(printed(calls("", {true, npos})), "");
}

// The caret's column is the length of the message in front of the echoed text plus the error's
// offset: 14 + 5 = 19 in the first case. Calls completed before the error stay in the output; the
// unfinished one is not added.
TEST(ParseCalls, Errors)
{
    auto out = calls("f(1) g(2)", {false, 5},
                     "Expected ',': f(1) g(2)\n"
                     "                   ^--- HERE\n");
    EXPECT_EQ(printed(out), "f(1);");
    out = calls("f(1,", {false, npos},
                "Expected ')': f(1,\n"
                "                  ^--- HERE\n");
    EXPECT_TRUE(out.empty());
    out = calls("a(1), b(2", {false, npos},
                "Expected ')': a(1), b(2\n"
                "                       ^--- HERE\n");
    EXPECT_EQ(printed(out), "a(1);");
    calls("abc", {false, npos},
          "Expected to find '(' : abc\n"
          "                          ^--- HERE\n");
    calls(" (x)", {false, 1},
          "Expected to find name :  (x)\n"
          "                         ^--- HERE\n");
    // A comma between calls needs another call behind it, unlike a comma between arguments.
    out = calls("f(x),  ", {false, npos},
                "Expected more after ',': f(x),  \n"
                "                                ^--- HERE\n");
    EXPECT_EQ(printed(out), "f(x);");
}

// The echoed text starts at offset 4, so the caret counts from there: "g" is 5 characters into
// "f(1) g". The returned 9 still counts from the start of the whole string.
TEST(ParseCalls, ErrorEchoesOnlyTheParsedRange)
{
    std::vector<Call> out;
    std::ostringstream err;
    const std::string s = "opt=f(1) g";
    EXPECT_EQ(parseCalls(s, out, &err, 4, npos), std::make_pair(false, size_t{9}));
    EXPECT_EQ(err.str(),
              "Expected ',': f(1) g\n"
              "                   ^--- HERE\n");
}

// The output is appended to and never cleared: one call is there beforehand, a good parse makes
// two, and a failed one leaves it at two.
TEST(ParseCalls, AppendsToExistingCalls)
{
    std::vector<Call> out(1);
    EXPECT_TRUE(parseCalls("g(1)", out, nullptr, 0, npos).first);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_FALSE(parseCalls("h(", out, nullptr, 0, npos).first);
    EXPECT_EQ(out.size(), 2u);
}

// The text is cut at the end of the string as substr does it, but the end offset is kept as given,
// 10, so end - begin need not equal the text's length.
TEST(Token, CutsAtTheEndAndRefusesAStartBeyondIt)
{
    const Token t("abc", 1, 10);
    EXPECT_EQ(t.text, "bc");
    EXPECT_EQ(t.begin, 1u);
    EXPECT_EQ(t.end, 10u);
    EXPECT_THROW(Token("abc", 4, 5), std::out_of_range);
}

// Parses a text and takes ownership of the tree. The parser returns the node at which it stopped,
// which can lie deep inside, so the root is found by following the parents; owner then holds the
// root and not that node.
struct Tree {
    explicit Tree(const std::string& s)
    {
        std::tie(node, pos) = parseCallTree(s);
        root = node;
        while (root != nullptr && root->parent != nullptr)
            root = root->parent;
        owner.reset(root);
    }
    // Needs a tree: root is null for blank text, so the blank case below calls the parser
    // directly.
    std::string print() const
    {
        std::ostringstream os;
        printCallTree(os, *root);
        return os.str();
    }
    CallNode* node = nullptr;
    CallNode* root = nullptr;
    size_t pos = 0;
    std::unique_ptr<CallNode> owner;
};

// An end that coincides with the end of the text is stored as npos, as for f, while g ends at 6,
// just behind its ")". A start counts from the separator, so y begins at 7, on the blank, although
// its name is stored without it.
TEST(ParseCallTree, CompleteText)
{
    const Tree t("f(g(x), y)");
    ASSERT_NE(t.node, nullptr);
    EXPECT_EQ(t.node, t.root);
    EXPECT_EQ(t.pos, npos);
    EXPECT_EQ(t.root->name, "f");
    EXPECT_EQ(t.root->begin, 0u);
    EXPECT_EQ(t.root->end, npos);
    ASSERT_EQ(t.root->children.size(), 2u);
    const CallNode* g = t.root->children[0];
    EXPECT_EQ(g->name, "g");
    EXPECT_EQ(g->parent, t.root);
    EXPECT_EQ(g->begin, 2u);
    EXPECT_EQ(g->end, 6u);
    ASSERT_EQ(g->children.size(), 1u);
    EXPECT_EQ(g->children[0]->name, "x");
    EXPECT_EQ(g->children[0]->begin, 4u);
    EXPECT_EQ(g->children[0]->end, 5u);
    EXPECT_EQ(t.root->children[1]->name, "y");
    EXPECT_EQ(t.root->children[1]->begin, 7u);
    EXPECT_EQ(t.root->children[1]->end, 9u);
    EXPECT_EQ(t.print(), "f(g(x), y)");
}

TEST(ParseCallTree, Table)
{
    struct Case {
        std::string text;
        // False when the parser stopped at a node below the root, which happens when a call is
        // still open. A stop at the root with a real offset means that text was left over, as in
        // "f(a) x", where x is at 5.
        bool atRoot;
        size_t pos;
        std::string printed;
    };
    const Case cases[] = {
        {"f(a) x", true, 5, "f(a)"},
        {"f", true, npos, "f"},
        {"a, b", true, 1, "a"},
        {" f ( a , b ( c ) )  ", true, npos, "f(a, b(c))"},
        {"f(a)  ", true, npos, "f(a)"},
        {"a)", true, 1, "a"}, // a ")" that closes nothing
        // the last call is not closed: the open node takes the last piece as its name
        {"f(g(a)", false, npos, "f((a))"},
        {"f(g(a) x", false, npos, "f(x(a))"},
        {"f(g(a) x, y)", false, 6, "f(g(a))"},
        {"f(g(a) x)", false, 7, "f(g(a))"},
        // a call after a closed one: the piece before it names the node, the call is its next child
        {"f(g(a)(b))", true, npos, "f((a, b))"},
        {"f(g(a) h(b))", true, npos, "f(h(a, b))"},
        {"f(", false, npos, "f()"},
        {"f(a,", false, npos, "f(a, )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Tree t(c.text);
        ASSERT_NE(t.node, nullptr);
        EXPECT_EQ(t.node == t.root, c.atRoot);
        EXPECT_EQ(t.pos, c.pos);
        EXPECT_EQ(t.print(), c.printed);
    }
}

// Checks the returned node itself, whose offsets the printed form in the table cannot show.
TEST(ParseCallTree, PositionsAndOpenNodes)
{
    const Tree open("f(g(a)");
    EXPECT_EQ(open.node->name, ""); // the innermost open node, named by the empty last piece
    ASSERT_EQ(open.node->children.size(), 1u);
    EXPECT_EQ(open.node->children[0]->name, "a");
    EXPECT_EQ(open.node->end, npos);
    const Tree comma("a, b");
    EXPECT_EQ(comma.root->name, "a");
    EXPECT_EQ(comma.root->end, 1u);
    const Tree last("f(");
    ASSERT_EQ(last.root->children.size(), 1u);
    EXPECT_EQ(last.root->children[0]->begin, npos); // "(" was the last byte
}

TEST(ParseCallTree, BlankTextGivesNoTree)
{
    EXPECT_EQ(parseCallTree(""), std::make_pair(static_cast<CallNode*>(nullptr), npos));
    EXPECT_EQ(parseCallTree(" \t\n"), std::make_pair(static_cast<CallNode*>(nullptr), npos));
}

// A recursive parser, printer or destructor would need 200000 nested calls for this text and could
// exhaust the stack; t is destroyed at the end of the test, so that path runs as well. The nodes
// have empty names, so printing gives back the input exactly.
TEST(ParseCallTree, DeepNestingNeitherRecursesNorLeaks)
{
    const size_t depth = 200000;
    const std::string s = std::string(depth, '(') + "x" + std::string(depth, ')');
    const Tree t(s);
    EXPECT_EQ(t.pos, npos);
    const std::string p = t.print();
    EXPECT_EQ(p.size(), s.size());
    EXPECT_EQ(p, s);
}

} // namespace
} // namespace vq::parse
