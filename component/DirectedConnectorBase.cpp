// Directed connector links, staleness and dumps.
#include "component/DirectedConnectorBase.h"

#include <algorithm>
#include <iostream>
#include <unordered_set>

namespace vq {

// Links directed connectors and caches in active the behaviours each one can reach. A link is
// stored at both ends, in slaves and in masters, and each entry holds an iterator to its mate.
// Lists are rebuilt on demand by recursion through the sources, while staleness spreads the other
// way through the dependents. The direction decides which end of a link takes behaviours from the
// other. A local connector takes none through its links.
DirectedConnectorBase::DirectedConnectorBase(int32_t dir) : direction(dir) {}

// The own list needs no marking any more, and the virtual resetBinding would no longer reach a
// derived class, hence unlinkAll and not disconnectAll.
DirectedConnectorBase::~DirectedConnectorBase() { unlinkAll(); }

void DirectedConnectorBase::addNormalPrecallBinding(const Binding& b)
{
    normalPrecallBindings.push_back(b);
    markStaleIfValid();
}

void DirectedConnectorBase::removeNormalPrecallBinding(const Binding& b)
{
    removeFirst(normalPrecallBindings, b);
    markStaleIfValid();
}

void DirectedConnectorBase::addCallIdPrecallBinding(const Binding& b)
{
    callIdPrecallBindings.push_back(b);
    markStaleIfValid();
}

void DirectedConnectorBase::removeCallIdPrecallBinding(const Binding& b)
{
    removeFirst(callIdPrecallBindings, b);
    markStaleIfValid();
}

void DirectedConnectorBase::markStale()
{
    // Cleared before the walk, so a connector reached by several paths is handled once.
    activeValid = false;
    for (Link& l : dependents()) {
        // Local dependents do not read their sources, so their lists stay right.
        if (!l.other->local && l.other->activeValid)
            l.other->markStale();
    }
    resetBinding();
}

void DirectedConnectorBase::markStaleIfValid()
{
    // A stale connector can stop here: building a dependent's list builds its sources too, so no
    // shared dependent of a stale one is still valid.
    if (activeValid)
        markStale();
}

void DirectedConnectorBase::markStaleIfShared()
{
    // For link changes only, which do not affect the list of a local connector.
    if (!local && activeValid)
        markStale();
}

BehaviourList* DirectedConnectorBase::getActiveBehaviourList()
{
    // The address is the same after each rebuild, so a kept pointer sees the new contents.
    if (activeValid)
        return &active;
    active.clear();
    active.normalBehaviours = normalPrecallBindings;
    active.callIdBehaviours = callIdPrecallBindings;
    if (!local) {
        // A stale source rebuilds itself first, which would never end if the links formed a cycle.
        for (Link& l : sources())
            active.append(*l.other->getActiveBehaviourList());
    }
    activeValid = true;
    return &active;
}

bool DirectedConnectorBase::canConnect(const Connectable* other) const
{
    const DirectedConnectorBase* o = other ? other->asDirectedConnectorBase() : nullptr;
    return o && sameDynamicType(this, o) && o->direction == direction;
}

bool DirectedConnectorBase::wouldCloseCycle(const DirectedConnectorBase* other) const
{
    // The new link this -> other closes a cycle when this is reachable from
    // other along slave links (for either direction: masters are the same
    // links seen from the other end).
    std::unordered_set<const DirectedConnectorBase*> seen;
    // With links A to B to C, C.connect(A) starts at A, moves through B and meets C, which is
    // this. Connecting a connector to itself is found at the first step.
    std::vector<const DirectedConnectorBase*> stack{other};
    while (!stack.empty()) {
        const DirectedConnectorBase* c = stack.back();
        stack.pop_back();
        if (c == this)
            return true;
        if (!seen.insert(c).second)
            continue;
        for (const Link& l : c->slaves)
            stack.push_back(l.other);
    }
    return false;
}

bool DirectedConnectorBase::connect(Connectable* other)
{
    if (!canConnect(other))
        return false;
    DirectedConnectorBase* o = other->asDirectedConnectorBase();
    if (wouldCloseCycle(o))
        return false;
    // Each entry needs an iterator to the other, so the first is stored with an empty mate and
    // completed once the second exists. Nothing filters duplicates: connecting twice makes two
    // links.
    slaves.push_back(Link{o, {}});
    auto mine = std::prev(slaves.end());
    o->masters.push_back(Link{this, mine});
    mine->mate = std::prev(o->masters.end());
    (direction == kMasterBehaviour ? o : this)->markStaleIfShared();
    return true;
}

bool DirectedConnectorBase::disconnect(Connectable* other)
{
    DirectedConnectorBase* o = other ? other->asDirectedConnectorBase() : nullptr;
    if (!o)
        return false;
    for (auto it = slaves.begin(); it != slaves.end();) {
        if (it->other == o) {
            // The mate goes first, while the entry that holds its iterator still exists.
            o->masters.erase(it->mate);
            it = slaves.erase(it);
        } else {
            ++it;
        }
    }
    (direction == kMasterBehaviour ? o : this)->markStaleIfShared();
    // True means that other is a directed connector, not that a link was found.
    return true;
}

void DirectedConnectorBase::unlinkAll()
{
    LinkList ms;
    // The links move to a local list, so this connector already shows no masters while its
    // neighbours are being marked. Stored mates must survive the swap, as std::list iterators do.
    ms.swap(masters);
    for (Link& l : ms) {
        l.other->slaves.erase(l.mate);
        // Masters hold behaviours of this connector only in the slave direction; for slaves below
        // it is the reverse.
        if (direction == kSlaveBehaviour)
            l.other->markStaleIfShared();
    }
    LinkList ss;
    ss.swap(slaves);
    for (Link& l : ss) {
        l.other->masters.erase(l.mate);
        if (direction == kMasterBehaviour)
            l.other->markStaleIfShared();
    }
}

void DirectedConnectorBase::disconnectAll()
{
    unlinkAll();
    markStaleIfShared();
}

void DirectedConnectorBase::setLocal(bool flag)
{
    local = flag;
    // Not markStaleIfShared: once local is true that would return early and leave the sources'
    // behaviours in the list.
    markStaleIfValid();
}

void DirectedConnectorBase::dump()
{
    std::ostream& os = std::cout;
    os << (direction == kMasterBehaviour ? "MasterConnector: " : "SlaveConnector:  ") << getHierarchicalName() << "("
       << static_cast<const void*>(static_cast<ConnectorBase*>(this)) << "), " << (local ? "local" : "not local")
       << ", connected to " << slaves.size() << " slaves";
    if (!slaves.empty())
        os << ": ";
    os << std::endl;
    for (const Link& l : slaves)
        os << "    " << l.other->getHierarchicalName() << std::endl;
    os << "  connected from " << masters.size() << " masters";
    if (!masters.empty())
        os << ": ";
    os << std::endl;
    for (const Link& l : masters)
        os << "    " << l.other->getHierarchicalName() << std::endl;
    // Prints the list last used without rebuilding it, so the dump changes no state.
    os << "Active behaviour list @" << static_cast<const void*>(activeList) << ": ";
    if (!activeList) {
        os << "0 behaviours" << std::endl;
    } else {
        os << activeList->normalBehaviours.size() << " normal behaviours" << std::endl;
        os << activeList->callIdBehaviours.size() << " call id behaviours" << std::endl;
    }
    os << normalPrecallBindings.size() << " normal precall bindings" << std::endl;
}

} // namespace vq
