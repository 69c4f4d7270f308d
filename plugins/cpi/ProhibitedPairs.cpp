// Comparisons of prohibited-pair lists.
#include "plugins/cpi/ProhibitedPairs.h"

#include <algorithm>

namespace CPIPerClass {

// Stateless comparisons of pair lists. equalPairSets ignores order while pairListLess depends on
// it, so two lists with the same pairs in another order are equal to the first and still ordered
// by the second. prohibitionsCompatible instead weighs what the pairs exclude within an encoding.
bool equalPairSets(const PairList& a, const PairList& b)
{
    if (a.empty())
        return b.empty();
    if (a.size() != b.size())
        return false;
    for (const ProhibitedPair& p : a)
        if (std::find(b.begin(), b.end(), p) == b.end())
            return false;
    return true;
}

bool prohibitionsCompatible(const PairList& a, const PairList& b, uint32_t mask, uint32_t value)
{
    for (const ProhibitedPair& p : a) {
        bool covered = false;
        for (const ProhibitedPair& q : b) {
            // Covered means one pair contains the other, in either direction: p (0xF0, 0x10)
            // covers q (0xFF, 0x12), since 0x12 & 0xF0 is 0x10.
            if (((p.mask & ~q.mask) == 0 && (q.value & p.mask) == p.value) ||
                ((q.mask & ~p.mask) == 0 && (p.value & q.mask) == q.value)) {
                covered = true;
                break;
            }
        }
        if (covered)
            continue;
        // Only bits fixed by both masks can rule p out: under encoding (0xF0, 0x20), p (0xF0,
        // 0x10) can never apply.
        const bool excluded = (p.value & p.mask & mask) != (value & p.mask & mask);
        if (!excluded)
            return false;
    }
    return true;
}

bool pairListLess(const PairList& a, const PairList& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const ProhibitedPair& x, const ProhibitedPair& y) {
                                            if (x.mask != y.mask)
                                                return x.mask < y.mask;
                                            return x.value < y.value;
                                        });
}

} // namespace CPIPerClass
