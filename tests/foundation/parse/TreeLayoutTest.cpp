// Tree drawing: leaves, chains and nested subtrees.
#include "foundation/parse/TreeLayout.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vq {
namespace {

// Builds small trees on the stack and compares the drawing, in which children stand above their
// parent, with exact text. The drawing code sees nodes as untyped pointers and reaches their
// content through labelOf and childOf. Nodes point to their children without owning them, so the
// children are declared first and must outlive the drawing.
struct Node {
    std::string label;
    std::vector<const Node*> children;
};

std::string labelOf(TreeLayout::Node n) { return static_cast<const Node*>(n)->label; }

// Returns the child and whether it is the last one. An index past the end gives null and true,
// which also covers asking a leaf for child 0.
std::pair<TreeLayout::Node, bool> childOf(TreeLayout::Node n, unsigned index)
{
    const auto* node = static_cast<const Node*>(n);
    if (index >= node->children.size())
        return {nullptr, true};
    return {node->children[index], index + 1 == node->children.size()};
}

std::string print(const Node& root, unsigned column, unsigned spacing)
{
    std::ostringstream os;
    print_tree(os, column, labelOf, childOf, &root, spacing);
    return os.str();
}

TEST(PrintTree, RootWithThreeLeaves)
{
    const Node a{"a", {}}, bb{"bb", {}}, c{"c", {}};
    const Node r{"r", {&a, &bb, &c}};
    // Each sibling starts spacing + 1 columns after the one before it ends: "a" ends before column
    // 1, so "bb" starts at 3 and "c" at 7.
    EXPECT_EQ(print(r, 0, 1),
              "a  bb  c\n"
              "|  |   |\n"
              "+--+---+\n"
              "r\n");
}

TEST(PrintTree, ChainOfSingleChildren)
{
    const Node z{"z", {}}, y{"y", {&z}}, x{"x", {&y}};
    EXPECT_EQ(print(x, 2, 1),
              "  z\n"
              "  |\n"
              "  +\n"
              "  y\n"
              "  |\n"
              "  +\n"
              "  x\n");
}

TEST(PrintTree, NestedSubtrees)
{
    const Node p{"p", {}}, q{"q", {}}, s{"s", {}};
    const Node left{"L", {&p, &q}};
    const Node root{"root", {&left, &s}};
    // The next sibling starts one column after the widest row of the
    // subtree before it; rows above it are padded up to its column.
    EXPECT_EQ(print(root, 0, 0),
              "p q \n"
              "| | \n"
              "+-+ \n"
              "L   s\n"
              "|   |\n"
              "+---+\n"
              "root\n");
}

TEST(DrawTree, LeafReturnsItsRowLength)
{
    const Node leaf{"leaf", {}};
    TreeLayout layout;
    layout.label = labelOf;
    layout.child = childOf;
    // The result includes the starting column: 3 + 4 = 7. Both callbacks have to be set before the
    // call.
    EXPECT_EQ(draw_tree(layout, &leaf, 0, 3), 7u);
    ASSERT_EQ(layout.rows.size(), 1u);
    EXPECT_EQ(layout.rows[0], "   leaf");
}

TEST(DrawTree, WiderLabelThanChildren)
{
    const Node a{"a", {}};
    const Node top{"wide-label", {&a}};
    TreeLayout layout;
    layout.label = labelOf;
    layout.child = childOf;
    // The label of 10 characters is wider than the row of its child, so it decides the width.
    EXPECT_EQ(draw_tree(layout, &top, 0, 0), 10u);
}

TEST(PrintTree, NullRootPrintsNothing)
{
    std::ostringstream os;
    print_tree(os, 0, labelOf, childOf, nullptr, 1);
    EXPECT_EQ(os.str(), "");
}

} // namespace
} // namespace vq
