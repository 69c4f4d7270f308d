// Lists of prohibited (mask, value) pairs and the three comparisons that the
// class database, the Mix-In expansion and the profiles use on them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace CPIPerClass {

struct ProhibitedPair {
    uint32_t mask = 0;
    uint32_t value = 0;
    bool operator==(const ProhibitedPair&) const = default;
};

using PairList = std::vector<ProhibitedPair>;

// Order-insensitive equality; repeated pairs are not counted, so the result
// is not symmetric when a holds a pair twice.
bool equalPairSets(const PairList& a, const PairList& b);

// True when every exclusion of a (an existing entry) is matched by one of b
// (a new entry) or cannot apply to the encoding (mask, value).
bool prohibitionsCompatible(const PairList& a, const PairList& b, uint32_t mask, uint32_t value);

// Lexicographic order: by mask, then value; a proper prefix first.
bool pairListLess(const PairList& a, const PairList& b);

// True when opcode op lies in the encoding (mask, value) less the pairs.
inline bool opcodeMatches(uint32_t op, uint32_t mask, uint32_t value, const PairList& prohibited)
{
    if ((op & mask) != value)
        return false;
    for (const ProhibitedPair& p : prohibited)
        if ((op & p.mask) == p.value)
            return false;
    return true;
}

} // namespace CPIPerClass
