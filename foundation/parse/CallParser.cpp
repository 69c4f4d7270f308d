// Caret marker, flat call lists and nested call trees.
#include "foundation/parse/CallParser.h"

#include "foundation/parse/TokenScanner.h"
#include "foundation/text/StringHelpers.h"

#include <memory>
#include <stdexcept>

namespace vq::parse {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

size_t limitOf(const std::string& s, size_t end) { return end < s.size() ? end : s.size(); }

size_t skipBlanks(const std::string& s, size_t i, size_t limit)
{
    while (i < limit && isBlank(s[i]))
        ++i;
    return i;
}

std::string trimmed(std::string piece)
{
    vq::trim(piece);
    return piece;
}

bool hasNonBlank(const std::string& piece)
{
    for (char c : piece)
        if (!isBlank(c))
            return true;
    return false;
}

} // namespace

Token::Token(const std::string& input, size_t b, size_t e) : text(input.substr(b, e > b ? e - b : 0)), begin(b), end(e)
{}

CallNode::~CallNode()
{
    // Iterative, so that a deeply nested text cannot exhaust the stack.
    std::vector<CallNode*> pending;
    pending.swap(children);
    while (!pending.empty()) {
        CallNode* n = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), n->children.begin(), n->children.end());
        n->children.clear();
        delete n;
    }
}

void printHere(std::ostream& os, const std::string& line, size_t begin, size_t end, bool trimSpaces,
               const std::string& prefix)
{
    const size_t e = limitOf(line, end);
    const size_t b = begin < line.size() ? begin : line.size();
    size_t start = b;
    size_t count = e > b ? e - b : 0;
    if (trimSpaces && e > b) {
        size_t first = b;
        while (first < e && line[first] == ' ')
            ++first;
        if (first < e) {
            size_t last = e;
            while (line[last - 1] == ' ')
                --last;
            start = first;
            count = last - first;
        }
    }
    if (count == 0)
        count = 1;
    os << prefix << line << "\n" << prefix << std::string(start, ' ') << std::string(count, '^') << "--- HERE\n";
}

std::pair<bool, size_t> parseCalls(const std::string& s, std::vector<Call>& out, std::ostream* err, size_t begin,
                                   size_t end)
{
    const size_t limit = limitOf(s, end);
    auto fail = [&](const std::string& message, size_t caret, size_t result) {
        if (err != nullptr)
            *err << message << s.substr(begin, limit - begin) << "\n"
                 << std::string(message.size() + (caret - begin), ' ') << "^--- HERE\n";
        return std::make_pair(false, result);
    };

    size_t i = begin < limit ? skipBlanks(s, begin, limit) : limit;
    if (i >= limit)
        return {true, end};
    for (;;) {
        const size_t itemStart = i;
        const size_t open = s.find('(', itemStart);
        if (open == npos || open >= limit)
            return fail("Expected to find '(' : ", limit, end);
        size_t nameEnd = open;
        while (nameEnd > itemStart && isBlank(s[nameEnd - 1]))
            --nameEnd;
        if (nameEnd == itemStart)
            return fail("Expected to find name : ", itemStart, itemStart);

        Call call;
        call.name = Token(s, itemStart, nameEnd);
        size_t j = skipBlanks(s, open + 1, limit);
        size_t argStart = j;
        size_t argEnd = j;
        unsigned depth = 0;
        bool closed = false;
        while (j < limit) {
            const char c = s[j];
            if (c == ')' && depth == 0) {
                call.args.emplace_back(s, argStart, argEnd);
                closed = true;
                break;
            }
            if (c == ',' && depth == 0) {
                call.args.emplace_back(s, argStart, argEnd);
                j = skipBlanks(s, j + 1, limit);
                argStart = argEnd = j;
                continue;
            }
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            if (!isBlank(c))
                argEnd = j + 1;
            ++j;
        }
        // The unfinished call never reaches out.
        if (!closed)
            return fail("Expected ')': ", limit, end);
        out.push_back(std::move(call));

        j = skipBlanks(s, j + 1, limit);
        if (j >= limit)
            return {true, end};
        if (s[j] != ',')
            return fail("Expected ',': ", j, j);
        j = skipBlanks(s, j + 1, limit);
        if (j >= limit)
            return fail("Expected more after ',': ", limit, end);
        i = j;
    }
}

std::ostream& printCall(std::ostream& os, const Call& call)
{
    os << call.name.text << "(";
    const char* separator = "";
    for (const Token& arg : call.args) {
        os << separator << arg.text;
        separator = ", ";
    }
    return os << ")";
}

std::pair<CallNode*, size_t> parseCallTree(const std::string& s)
{
    if (!hasNonBlank(s))
        return {nullptr, npos};
    std::vector<std::string> pieces;
    vq::split(s, ",()", false, pieces);

    auto root = std::make_unique<CallNode>();
    CallNode* current = root.get();
    auto open = [&](CallNode* parent, size_t delimiter) {
        auto child = std::make_unique<CallNode>();
        child->parent = parent;
        child->begin = delimiter + 1 == s.size() ? npos : delimiter + 1;
        parent->children.push_back(child.get());
        return child.release();
    };
    auto firstNonBlank = [&](size_t from) {
        const size_t p = skipBlanks(s, from, s.size());
        return p < s.size() ? p : npos;
    };

    bool afterClose = false;
    size_t pos = 0;
    for (size_t index = 0; index < pieces.size(); ++index) {
        const std::string& piece = pieces[index];
        const size_t d = pos + piece.size();
        if (index + 1 == pieces.size() || d >= s.size()) {
            // Also after a ")": the open node takes the last piece as its
            // name ("f(g(a) x" gives the open node "x" with the child "a").
            current->end = npos;
            current->name = trimmed(piece);
            root.release();
            return {current, npos};
        }
        const char delimiter = s[d];
        if (delimiter == '(') {
            // Also after a ")": the piece names the node and the new call is
            // its next child ("f(g(a)(b))" gives "f((a, b))").
            current->name = trimmed(piece);
            current = open(current, d);
            afterClose = false;
        } else if (delimiter == ',') {
            if (afterClose && hasNonBlank(piece)) {
                root.release();
                return {current, pos};
            }
            if (!afterClose)
                current->name = trimmed(piece);
            current->end = d;
            if (current->parent == nullptr) {
                root.release();
                return {current, d};
            }
            current = open(current->parent, d);
            afterClose = false;
        } else { // ')'
            if (afterClose && hasNonBlank(piece)) {
                root.release();
                return {current, firstNonBlank(pos)};
            }
            if (!afterClose)
                current->name = trimmed(piece);
            current->end = d;
            if (current->parent == nullptr) {
                // A ")" that closes nothing: treated as a top-level ",".
                root.release();
                return {current, d};
            }
            current = current->parent;
            if (current->parent == nullptr) {
                current->end = npos;
                root.release();
                return {current, d + 1 == s.size() ? npos : firstNonBlank(d + 1)};
            }
            afterClose = true;
        }
        pos = d + 1;
    }
    root.release(); // not reached: the last piece always returns
    return {current, npos};
}

void printCallTree(std::ostream& os, const CallNode& node)
{
    struct Frame {
        const CallNode* node;
        size_t next;
    };
    os << node.name;
    if (node.children.empty())
        return;
    os << "(";
    std::vector<Frame> stack{{&node, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.node->children.size()) {
            os << ")";
            stack.pop_back();
            continue;
        }
        if (top.next != 0)
            os << ", ";
        const CallNode* child = top.node->children[top.next++];
        os << child->name;
        if (!child->children.empty()) {
            os << "(";
            stack.push_back({child, 0});
        }
    }
}

} // namespace vq::parse
