// name(args) lists, call trees and the caret marker.
#include "foundation/parse/CallParser.h"

#include <cstdint>
#include <memory>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::parse;
    const std::string s(reinterpret_cast<const char*>(data), size);
    std::ostringstream os;
    std::vector<Call> calls;
    const auto r = parseCalls(s, calls, &os, 0, std::string::npos);
    for (const Call& c : calls)
        printCall(os, c);
    // An empty input has no first byte to read, so the position falls back to 0.
    printHere(os, s, size ? data[0] : 0, r.second, true, "  ");
    auto [node, pos] = parseCallTree(s);
    // The returned node may sit below the top of its tree, so the loop climbs the parent links
    // until the unique_ptr can own the topmost node and printing starts there. A null node skips
    // both.
    while (node != nullptr && node->parent != nullptr)
        node = node->parent;
    std::unique_ptr<CallNode> root(node);
    if (root)
        printCallTree(os, *root);
    (void)pos;
    return 0;
}
