// The caret marker for one-line inputs and two readers of "name(arg, arg)"
// text: a flat list of calls with argument texts, and a tree of nested calls.
#pragma once

#include "interfaces/Export.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vq::parse {

// A piece of an input string: a copy of input[begin, end) with its position.
struct PYX_EXPORT Token {
    std::string text;
    size_t begin = 0;
    size_t end = 0;

    Token() = default;
    // Throws std::out_of_range when begin lies beyond the input; the text is
    // cut at the input's end.
    Token(const std::string& input, size_t begin, size_t end);
};

struct Call {
    Token name;
    std::vector<Token> args;
};

// One node of a call tree. A node owns its children; the caller of
// parseCallTree owns the whole tree (reach the root through parent).
struct PYX_EXPORT CallNode {
    CallNode* parent = nullptr;
    size_t begin = 0; // after the "(" or "," that opened it; npos at the end of input
    size_t end = std::string::npos; // the ")" or "," that closed it; npos while open
    std::string name;
    std::vector<CallNode*> children;

    CallNode() = default;
    CallNode(const CallNode&) = delete;
    CallNode& operator=(const CallNode&) = delete;
    ~CallNode(); // deletes the subtree, without recursion
};

// Echoes line after prefix and marks [begin, end) under it with "^" and
// "--- HERE"; with trimSpaces spaces at both ends of the range are not marked.
PYX_EXPORT void printHere(std::ostream& os, const std::string& line, size_t begin, size_t end, bool trimSpaces,
                          const std::string& prefix);
// Appends the calls of s[begin, end) to out. The first error is written to err
// (when not null) with a caret under the offending byte; calls completed
// before it stay in out. Returns (ok, position).
PYX_EXPORT std::pair<bool, size_t> parseCalls(const std::string& s, std::vector<Call>& out, std::ostream* err,
                                              size_t begin, size_t end);
PYX_EXPORT std::ostream& printCall(std::ostream& os, const Call& call);
// Reads nested calls into a newly allocated tree. Returns the node where
// parsing ended and npos when the text was read completely, or the position
// of what could not be read. (null, npos) for a blank text.
PYX_EXPORT std::pair<CallNode*, size_t> parseCallTree(const std::string& s);
PYX_EXPORT void printCallTree(std::ostream& os, const CallNode& node);

} // namespace vq::parse
