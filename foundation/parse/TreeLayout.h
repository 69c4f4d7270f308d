// Text-art tree drawer: the root on the bottom line, each node's children
// above it, joined by "+---+" and "|" connector rows.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vq {

struct TreeLayout {
    // A node is a handle chosen by the caller; null means no node.
    using Node = const void*;
    using Label = std::function<std::string(Node)>;
    // The child with the given index and whether it is the last one; a null
    // node for index 0 means the node has no children.
    using Child = std::function<std::pair<Node, bool>(Node, unsigned)>;

    std::vector<std::string> rows; // row 0 holds the root
    uint32_t spacing = 0; // extra columns between sibling subtrees
    Label label;
    Child child;
};

// Draws node's label at row and column and its subtree above it; returns the
// width that the next sibling must respect.
PYX_EXPORT unsigned draw_tree(TreeLayout& layout, TreeLayout::Node node, unsigned row, unsigned column);
// Draws root at row 0 and writes the rows top line first.
PYX_EXPORT void print_tree(std::ostream& os, unsigned column, const TreeLayout::Label& label,
                           const TreeLayout::Child& child, TreeLayout::Node root, unsigned spacing);

} // namespace vq
