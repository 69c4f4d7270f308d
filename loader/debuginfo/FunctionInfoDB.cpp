// Function and section address ranges: sorting, nesting, holes and lookups.
#include "loader/debuginfo/FunctionInfoDB.h"

#include <algorithm>
#include <limits>
#include <set>

namespace DebugInfoDB {

namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};

// First record whose start is greater than address.
template <class It>
It firstAfter(It begin, It end, uint64_t address)
{
    return std::upper_bound(begin, end, address, [](uint64_t a, const FunctionInfoRecord& r) { return a < r.start; });
}

struct ByRange {
    bool operator()(const FunctionInfoRecord& a, const FunctionInfoRecord& b) const { return a < b; }
};

} // namespace

void FunctionInfoDB::init()
{
    functions.clear();
    sections.clear();
    holes.clear();
    dirty = 0;
    nestedLookup = 0;
    holeSearchDepth = -1;
    unusedFlag = 0;
    lastFound = nullptr;
}

void FunctionInfoDB::clear()
{
    functions.clear();
    dirty = 0;
    nestedLookup = 0;
    holeSearchDepth = -1;
    unusedFlag = 0;
    lastFound = nullptr;
}

void FunctionInfoDB::addFunction(const FunctionInfoRecord& record)
{
    functions.push_back(record);
    functions.back().parent = nullptr;
    markDirty();
}

void FunctionInfoDB::addSection(const FunctionInfoRecord& record)
{
    sections.push_back(record);
    sections.back().parent = nullptr;
    markDirty();
}

void FunctionInfoDB::adjustQuibFunctions()
{
    for (FunctionInfoRecord& f : functions)
        if (f.start & 1) {
            f.start -= 1;
            f.end -= 1;
        }
}

void FunctionInfoDB::setHoleSearchDepth(int32_t depth)
{
    holeSearchDepth = depth;
    markDirty();
}

void FunctionInfoDB::markDirty()
{
    dirty = 1;
    lastFound = nullptr;
}

void FunctionInfoDB::finalize()
{
    if (!dirty)
        return;
    dirty = 0;
    lastFound = nullptr;
    std::sort(functions.begin(), functions.end());
    std::sort(sections.begin(), sections.end());

    if (holeSearchDepth != -1) {
        std::multiset<FunctionInfoRecord, ByRange> open;
        open.insert(FunctionInfoRecord{"Hole", 0, kAllOnes, 0, nullptr});
        for (const FunctionInfoRecord& f : functions) {
            // Holes are disjoint and sorted, so the overlapping ones are adjacent.
            auto it = firstAfter(open.begin(), open.end(), f.start);
            if (it != open.begin())
                --it;
            std::vector<FunctionInfoRecord> overlapping;
            while (it != open.end() && it->start < f.end) {
                if (f.start < it->end) {
                    overlapping.push_back(*it);
                    it = open.erase(it);
                } else {
                    ++it;
                }
            }
            for (const FunctionInfoRecord& h : overlapping) {
                if (h.start < f.start)
                    open.insert(FunctionInfoRecord{"hole", h.start, f.start, 0, nullptr});
                if (f.end < h.end)
                    open.insert(FunctionInfoRecord{"hole", f.end, h.end, 0, nullptr});
            }
        }
        holes.assign(open.begin(), open.end());
    }

    for (FunctionInfoRecord& f : functions)
        f.parent = nullptr;
    for (size_t i = 0; i < functions.size(); ++i) {
        FunctionInfoRecord& outer = functions[i];
        for (size_t j = i + 1;
             j < functions.size() && functions[j].start >= outer.start && functions[j].start < outer.end; ++j) {
            FunctionInfoRecord& inner = functions[j];
            if (inner.end < outer.end && outer.start <= inner.end)
                inner.parent = &outer;
        }
    }
}

const FunctionInfoRecord* FunctionInfoDB::functionAt(uint32_t index)
{
    finalize();
    return index < functions.size() ? &functions[index] : nullptr;
}

uint32_t FunctionInfoDB::indexOfFunction(const std::string& name)
{
    finalize();
    for (size_t i = 0; i < functions.size(); ++i)
        if (functions[i].name == name)
            return static_cast<uint32_t>(i);
    return kNotFound;
}

std::vector<std::string> FunctionInfoDB::functionNames()
{
    finalize();
    std::vector<std::string> names;
    names.reserve(functions.size());
    for (const FunctionInfoRecord& f : functions)
        names.push_back(f.name);
    return names;
}

const FunctionInfoRecord* FunctionInfoDB::findFunction(uint64_t address)
{
    finalize();
    auto p = firstAfter(functions.begin(), functions.end(), address);
    if (!nestedLookup) {
        if (p == functions.begin())
            return nullptr;
        --p;
        return address < p->end ? &*p : nullptr;
    }
    int64_t passed = 0;
    while (p != functions.begin()) {
        --p;
        if (p->end > address)
            return &*p;
        if (passed == holeSearchDepth) {
            // Deep enough without a hit: an address inside a hole has no function.
            auto h = firstAfter(holes.begin(), holes.end(), address);
            if (h != holes.begin() && (h - 1)->end > address)
                return nullptr;
        }
        ++passed;
    }
    return nullptr;
}

void FunctionInfoDB::completeSizes()
{
    finalize();
    for (size_t i = 0; i < functions.size(); ++i) {
        FunctionInfoRecord& f = functions[i];
        if (f.start != f.end)
            continue;
        auto later = firstAfter(functions.begin() + static_cast<long>(i) + 1, functions.end(), f.start);
        uint64_t size = later != functions.end() ? later->start - f.start : kAllOnes - f.start;
        auto section = firstAfter(sections.begin(), sections.end(), f.start);
        if (section != sections.end())
            size = std::min(size, section->start - f.start);
        if (section != sections.begin() && (section - 1)->end > f.start)
            size = std::min(size, (section - 1)->end - f.start);
        if (f.parent)
            size = std::min(size, f.parent->end - f.parent->start);
        f.end = f.start + size;
    }
    markDirty();
}

void FunctionInfoDB::qualifyNames()
{
    finalize();
    for (FunctionInfoRecord& f : functions)
        if (f.parent)
            f.name = f.parent->name + "." + f.name;
}

void FunctionInfoDB::removeNested()
{
    finalize();
    std::vector<FunctionInfoRecord> kept;
    for (const FunctionInfoRecord& f : functions)
        if (!f.parent)
            kept.push_back(f);
    functions.swap(kept);
    markDirty();
    nestedLookup = 0;
}

} // namespace DebugInfoDB
