// Lookups over the DWARF tree: nodes by offset, functions by address,
// enumerators by name, producers, ranges and location-list entries.
#include "loader/dwarf/DWARFInfoDB.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace DebugInfoDB;

DWARFInfoTreeNode* DWARFInfoDB::Offset2NodeCache::Lookup(uint32_t offset)
{
    auto inUnit = [&] { return unit && unit->unitOffset <= offset && offset < unit->unitEnd; };
    if (!inUnit()) {
        nodeAt.clear();
        unit = nullptr;
        // Units never overlap and are found by binary search; the list is
        // made again only when the root's children have changed. A child of
        // the root that is no unit is reported when the list is made: reported
        // on every unit search that passes it, a unit
        // with stray null entries (DIEs attached to the root) would repeat
        // the line for every reference resolved.
        const auto& top = root->GetChildren();
        if (units.empty() || unitsFrom != top.size()) {
            units.clear();
            for (size_t i = 0; i < top.size(); ++i) {
                if (!top[i]->IsUnit()) {
                    pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Err, top[i]->offset,
                                      "DWARFInfoDB::FindNode: ignoring node under root which is neither "
                                      "DW_TAG_compile_unit nor DW_TAG_partial_unit.\n");
                    continue;
                }
                auto* candidate = static_cast<TreeNode_DW_TAG_compile_unit*>(top[i].get());
                // A unit converted from COFF symbols spans no bytes (offset =
                // end = 0): it holds no offset, and left in the list it would
                // hide the DWARF unit that starts at the same offset.
                if (candidate->unitOffset < candidate->unitEnd)
                    units.push_back(candidate);
            }
            std::stable_sort(units.begin(), units.end(),
                             [](const auto* x, const auto* y) { return x->unitOffset < y->unitOffset; });
            unitsFrom = top.size();
        }
        auto after = std::upper_bound(units.begin(), units.end(), offset,
                                      [](uint32_t value, const auto* u) { return value < u->unitOffset; });
        if (after != units.begin() && offset < (*(after - 1))->unitEnd)
            unit = *(after - 1);
        if (!unit) {
            pyx::loaderWarnAt(*warnings, pyx::LoaderStream::Out, offset,
                              "DWARFInfoDB::Offset2NodeCache::Lookup(%#x): no (partial) compilation unit found for "
                              "this offset\n",
                              offset);
            return nullptr;
        }
        ++builds;
        // Depth first in child order; nodes moved in from other units are left out.
        const NodePtr keep(unit);
        std::vector<DWARFInfoTreeNode*> stack{unit};
        while (!stack.empty()) {
            DWARFInfoTreeNode* node = stack.back();
            stack.pop_back();
            if (node->offset >= unit->unitOffset && node->offset < unit->unitEnd)
                nodeAt.emplace_back(node->offset, node);
            const auto& below = node->GetChildren();
            for (size_t i = below.size(); i-- > 0;)
                stack.push_back(below[i].get());
        }
        std::stable_sort(nodeAt.begin(), nodeAt.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    auto it = std::lower_bound(nodeAt.begin(), nodeAt.end(), offset,
                               [](const auto& entry, uint32_t value) { return entry.first < value; });
    if (it == nodeAt.end() || it->first != offset)
        return nullptr;
    return it->second;
}

namespace {

// An address is compared with begin and end plus their base, not as stored.
// Range-list entries are offsets from their base (DWARF 4 2.17.3), so the
// stored form answers wrongly for every unit with a low_pc: in a gcc
// -gdwarf-4 -O2 image kept in one text section (unit low_pc 0x401110), an
// inlined subroutine stored as [0x6, 0x10) covers 0x401116..0x40111f, and the
// stored form names the outer function there (and the inlined one at 0x6).
// Ranges from DW_AT_low_pc/DW_AT_high_pc have base 0, so they are unchanged.
bool inRange(const RangeEntry& r, uint64_t address) { return r.begin + r.base <= address && address < r.end + r.base; }

bool isFunction(uint32_t tag) { return tag == DW::TAG_subprogram || tag == DW::TAG_inlined_subroutine; }

} // namespace

// In the based form, like the address tests.
uint64_t DWARFInfoDB::LowestAddress(const DWARFInfoTreeNode* node)
{
    if (node->ranges.empty())
        return 0;
    uint64_t lowest = ~uint64_t{0};
    for (const auto& r : node->ranges)
        lowest = std::min(lowest, r.begin + r.base);
    return lowest == ~uint64_t{0} ? 0 : lowest;
}

bool DWARFInfoDB::ContainsAddress(const DWARFInfoTreeNode* node, uint64_t address)
{
    return std::any_of(node->ranges.begin(), node->ranges.end(),
                       [&](const RangeEntry& r) { return inRange(r, address); });
}

bool DWARFInfoDB::ContainsAddressOrUnbounded(const DWARFInfoTreeNode* node, uint64_t address)
{
    return node->ranges.empty() || ContainsAddress(node, address);
}

DWARFInfoTreeNode* DWARFInfoDB::FindFunctionByAddress(uint64_t address, DWARFInfoTreeNode* node)
{
    if (!node)
        node = &root;
    if (node->IsUnit() && !ContainsAddress(node, address))
        return nullptr;
    const auto& children = node->GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        const NodePtr child = children[i];
        if (DWARFInfoTreeNode* found = FindFunctionByAddress(address, child.get()))
            return found;
    }
    if (isFunction(node->tag) && !node->IsDeclaration() && ContainsAddress(node, address))
        return node;
    return nullptr;
}

DWARFInfoTreeNode* DWARFInfoDB::FindEnclosingFunction(uint64_t address, DWARFInfoTreeNode* node)
{
    if (!node)
        node = &root;
    if (node->IsUnit() && !node->builtFromSymbols && !ContainsAddress(node, address))
        return nullptr;
    if (node->tag == DW::TAG_subprogram && !node->IsDeclaration())
        return ContainsAddress(node, address) ? node : nullptr;
    const auto& children = node->GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        const NodePtr child = children[i];
        if (DWARFInfoTreeNode* found = FindEnclosingFunction(address, child.get()))
            return found;
    }
    return nullptr;
}

DWARFInfoTreeNode* DWARFInfoDB::FindRelocationTarget(uint64_t address, bool& exhausted)
{
    // Each search looks at the unit ranges holding the address and at the
    // children always entered; in all, the searches of one database look at
    // no more than a fixed multiple of .debug_info's size, so crafted units
    // whose ranges all overlap cost no more than their bytes.
    const uint64_t budget = 64 * static_cast<uint64_t>(info.size()) + (uint64_t{1} << 20);
    auto gated = [](const DWARFInfoTreeNode* n) { return n->IsUnit() && !n->builtFromSymbols; };
    // Units of a later read are appended; the index is made again once they
    // outnumber those it holds, and until then they are looked at one by one.
    if (root.children.size() > 2 * rootIndexedChildren || rootIndexedChildren == 0) {
        rootRanges.clear();
        rootAlways.clear();
        rootIndexedChildren = root.children.size();
        for (size_t i = 0; i < rootIndexedChildren; ++i) {
            const DWARFInfoTreeNode* child = root.children[i].get();
            if (!gated(child)) {
                rootAlways.push_back(i);
                continue;
            }
            for (const auto& r : child->ranges)
                if (r.begin + r.base < r.end + r.base)
                    rootRanges.push_back({r.begin + r.base, r.end + r.base, i});
        }
        std::sort(rootRanges.begin(), rootRanges.end(),
                  [](const RootEntry& a, const RootEntry& b) { return a.begin < b.begin; });
        rootRangesMaxEnd.resize(rootRanges.size());
        uint64_t highest = 0;
        for (size_t i = 0; i < rootRanges.size(); ++i)
            rootRangesMaxEnd[i] = highest = std::max(highest, rootRanges[i].end);
    }
    std::vector<size_t> visit(rootAlways);
    relocationWork += rootAlways.size();
    size_t i = static_cast<size_t>(std::upper_bound(rootRanges.begin(), rootRanges.end(), address,
                                                    [](uint64_t a, const RootEntry& e) { return a < e.begin; }) -
                                   rootRanges.begin());
    while (i-- > 0 && rootRangesMaxEnd[i] > address && relocationWork <= budget) {
        ++relocationWork;
        if (address < rootRanges[i].end)
            visit.push_back(rootRanges[i].child);
    }
    for (size_t c = rootIndexedChildren; c < root.children.size() && relocationWork <= budget; ++c) {
        ++relocationWork;
        if (!gated(root.children[c].get()) || ContainsAddress(root.children[c].get(), address))
            visit.push_back(c);
    }
    if (relocationWork > budget) {
        exhausted = true;
        return nullptr;
    }
    std::sort(visit.begin(), visit.end());
    visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
    for (size_t c : visit) {
        const NodePtr child = root.children[c];
        // Reads the unit when it has not been read; it runs inside the
        // outermost load, so its own relocations are queued, not searched.
        child->GetChildren();
        auto found = functionIndexes.find(child.get());
        if (found == functionIndexes.end()) {
            // The subprograms FindEnclosingFunction stops at, in its order:
            // it does not descend into a subprogram that is no declaration.
            std::vector<DWARFInfoTreeNode*> functions;
            std::vector<DWARFInfoTreeNode*> stack{child.get()};
            while (!stack.empty()) {
                DWARFInfoTreeNode* n = stack.back();
                stack.pop_back();
                if (n->tag == DW::TAG_subprogram && !n->IsDeclaration()) {
                    functions.push_back(n);
                    continue;
                }
                const auto& below = n->GetChildren();
                for (size_t k = below.size(); k-- > 0;)
                    stack.push_back(below[k].get());
            }
            FunctionIndex index;
            for (const DWARFInfoTreeNode* f : functions)
                for (const auto& r : f->ranges)
                    if (r.begin + r.base < r.end + r.base) {
                        index.points.push_back(r.begin + r.base);
                        index.points.push_back(r.end + r.base);
                    }
            std::sort(index.points.begin(), index.points.end());
            index.points.erase(std::unique(index.points.begin(), index.points.end()), index.points.end());
            const size_t pieces = index.points.empty() ? 0 : index.points.size() - 1;
            index.owner.assign(pieces, nullptr);
            // Each piece takes the first subprogram holding it; next[] skips
            // the pieces already taken, so each is taken once.
            std::vector<size_t> next(pieces + 1);
            for (size_t k = 0; k <= pieces; ++k)
                next[k] = k;
            auto free = [&](size_t k) {
                size_t r = k;
                while (next[r] != r)
                    r = next[r];
                while (next[k] != r) {
                    const size_t up = next[k];
                    next[k] = r;
                    k = up;
                }
                return r;
            };
            for (DWARFInfoTreeNode* f : functions)
                for (const auto& r : f->ranges) {
                    if (!(r.begin + r.base < r.end + r.base))
                        continue;
                    const auto at = [&](uint64_t v) {
                        return static_cast<size_t>(std::lower_bound(index.points.begin(), index.points.end(), v) -
                                                   index.points.begin());
                    };
                    const size_t last = at(r.end + r.base);
                    for (size_t k = free(at(r.begin + r.base)); k < last; k = free(k)) {
                        index.owner[k] = f;
                        next[k] = k + 1;
                    }
                }
            found = functionIndexes.emplace(child.get(), std::move(index)).first;
        }
        const FunctionIndex& index = found->second;
        const size_t k = static_cast<size_t>(std::upper_bound(index.points.begin(), index.points.end(), address) -
                                             index.points.begin());
        if (k > 0 && k - 1 < index.owner.size() && index.owner[k - 1])
            return index.owner[k - 1];
    }
    return nullptr;
}

bool DWARFInfoDB::FindEnumeratorValue(const char* enumeratorName, uint64_t& value, int64_t& signedValue,
                                      DWARFInfoTreeNode* node)
{
    if (!node)
        node = &root;
    // Only what has been read is searched: children are taken as they are.
    const auto& children = node->children;
    if (node->tag == DW::TAG_enumeration_type) {
        for (const auto& child : children) {
            if (child->tag != DW::TAG_enumerator || std::strcmp(child->GetName(), enumeratorName) != 0)
                continue;
            value = static_cast<uint64_t>(child->GetConstValue());
            const bool sized = node->HasAttribute(DW::AT_byte_size) ||
                (node->abstractOrigin && node->abstractOrigin->HasAttribute(DW::AT_byte_size));
            uint64_t s = value;
            if (sized) {
                const uint64_t bits = 8 * static_cast<uint64_t>(node->GetByteSize());
                if (bits > 0 && bits < 64 && ((value >> (bits - 1)) & 1))
                    s |= ~uint64_t{0} << bits;
            } else if (value & 0x80000000u) {
                s |= 0xFFFFFFFF00000000u;
            }
            signedValue = static_cast<int64_t>(s);
            return true;
        }
        return false;
    }
    for (size_t i = 0; i < children.size(); ++i) {
        const NodePtr child = children[i];
        if (FindEnumeratorValue(enumeratorName, value, signedValue, child.get()))
            return true;
    }
    return false;
}

const char* DWARFInfoDB::GetProducer(DWARFInfoTreeNode* node)
{
    if (!node)
        node = &root;
    if (node->IsUnit())
        return node->GetProducer();
    const auto& children = node->GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        const NodePtr child = children[i];
        const char* producer = GetProducer(child.get());
        if (*producer)
            return producer;
    }
    return "";
}

void DWARFInfoDB::LoadAllUnits(DWARFInfoTreeNode* node)
{
    if (!node)
        node = &root;
    const auto& children = node->GetChildren();
    for (size_t i = 0; i < children.size(); ++i) {
        const NodePtr child = children[i];
        if (child->IsUnit() && (child->flags & kFlagNotLoaded))
            child->GetChildren();
    }
}

const LocationEntry* DWARFInfoDB::FindLocationEntry(const LocationList& list, uint64_t address)
{
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& e : list) {
            const bool addBase = (e.hasBase != 0) == (pass == 0);
            const uint64_t base = addBase ? e.base : 0;
            if (e.begin + base <= address && address < e.end + base)
                return &e;
        }
    }
    return nullptr;
}
