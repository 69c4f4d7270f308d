// Tree drawer; rows are edited in place and only ever added.
#include "foundation/parse/TreeLayout.h"

#include <algorithm>

namespace vq {

namespace {

void ensureRows(TreeLayout& layout, size_t row)
{
    while (layout.rows.size() <= row) {
        const size_t width = layout.rows.empty() ? 0 : layout.rows.back().size();
        layout.rows.emplace_back(width, ' ');
    }
}

} // namespace

unsigned draw_tree(TreeLayout& layout, TreeLayout::Node node, unsigned row, unsigned column)
{
    ensureRows(layout, row);
    auto next = layout.child(node, 0);
    if (next.first != nullptr)
        ensureRows(layout, size_t{row} + 2);
    for (size_t r = row; r < layout.rows.size(); ++r)
        layout.rows[r].resize(column, ' ');
    layout.rows[row] += layout.label(node);
    if (next.first == nullptr)
        return static_cast<unsigned>(layout.rows[row].size());

    unsigned width = 0;
    for (unsigned index = 0;;) {
        // Rows are indexed afresh each time: drawing a child may add rows.
        layout.rows[row + 2] += '|';
        layout.rows[row + 1] += '+';
        const auto at = static_cast<unsigned>(layout.rows[row + 2].size() - 1);
        width = draw_tree(layout, next.first, row + 3, at);
        if (next.second)
            break;
        const size_t target = size_t{layout.spacing} + 1 + width;
        layout.rows[row + 2].resize(target, ' ');
        layout.rows[row + 1].resize(target, '-');
        next = layout.child(node, ++index);
        if (next.first == nullptr)
            break; // the callback ran out of children without saying so
    }
    return std::max(static_cast<unsigned>(layout.rows[row].size()), width);
}

void print_tree(std::ostream& os, unsigned column, const TreeLayout::Label& label, const TreeLayout::Child& child,
                TreeLayout::Node root, unsigned spacing)
{
    if (root == nullptr || !label || !child)
        return;
    TreeLayout layout;
    layout.rows.reserve(64);
    layout.spacing = spacing;
    layout.label = label;
    layout.child = child;
    draw_tree(layout, root, 0, column);
    for (size_t r = layout.rows.size(); r-- > 0;)
        os << layout.rows[r] << "\n";
}

} // namespace vq
