// Behaviour lists and call-id printing.
#include "component/Binding.h"

#include <algorithm>

namespace vq {

void printCallId(std::ostream& os, const CallId& id)
{
    os << static_cast<const void*>(id.owner) << ':';
    if (id.serial == CallId::kSpecial)
        os << "SPECIAL";
    else
        os << id.serial;
}

void BehaviourList::clear()
{
    callIdBehaviours.clear();
    normalBehaviours.clear();
}

void BehaviourList::append(const BehaviourList& other)
{
    if (&other == this) { // inserting a vector into itself would read moved storage
        // The copy has another address, so the nested call takes the ordinary path and recursion
        // stops after one level. A list of two entries ends up with four.
        const BehaviourList copy = other;
        append(copy);
        return;
    }
    callIdBehaviours.insert(callIdBehaviours.end(), other.callIdBehaviours.begin(), other.callIdBehaviours.end());
    normalBehaviours.insert(normalBehaviours.end(), other.normalBehaviours.begin(), other.normalBehaviours.end());
}

void removeFirst(std::vector<Binding>& v, const Binding& b)
{
    // One match is removed and the rest keep their order: a, b, a without a leaves b, a. An absent
    // binding changes nothing; the end check is needed because erase may not be given end().
    auto it = std::find(v.begin(), v.end(), b);
    if (it != v.end())
        v.erase(it);
}

void BehaviourList::removeNormal(const Binding& b) { removeFirst(normalBehaviours, b); }
void BehaviourList::removeCallId(const Binding& b) { removeFirst(callIdBehaviours, b); }

} // namespace vq
