// Peer links, peer groups and their dumps.
#include "component/PeerConnectorBase.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace vq {

void PeerGroup::addMember(PeerConnectorBase* c)
{
    members.push_back(c);
    valid = false;
}

void PeerGroup::removeMember(PeerConnectorBase* c)
{
    members.erase(std::remove(members.begin(), members.end(), c), members.end());
    valid = false;
}

BehaviourList* PeerGroup::getActiveBehaviourList()
{
    if (!valid) {
        // The list is refilled in place, so its address stays the same for the life of the group.
        // The flag is set only after the last member has copied, so an exception on the way leaves
        // the list marked for another rebuild.
        active.clear();
        for (PeerConnectorBase* m : members)
            m->copyLocalBindingsTo(active);
        valid = true;
    }
    return &active;
}

void PeerGroup::dissolve()
{
    std::vector<PeerConnectorBase*> former;
    // The walk runs over a local list, so nothing a reset does to the membership can disturb it.
    former.swap(members);
    for (PeerConnectorBase* m : former) {
        valid = false;
        m->group = nullptr;
        m->resetBinding();
    }
    // The group must come from new, as in getActiveBehaviourList of the connector, and no caller
    // may touch its pointer after this call.
    delete this;
}

PeerConnectorBase::~PeerConnectorBase()
{
    // Normally nothing is left: the typed connector ran disconnectAll. Without
    // it, leave without resetting this connector, whose typed part is gone.
    if (PeerGroup* g = group) {
        // Leaving before the dissolve keeps this connector out of the loop that calls resetBinding
        // on each member; the others are still reset.
        g->removeMember(this);
        group = nullptr;
        g->dissolve();
    }
    for (PeerConnectorBase* p : peers) {
        // A connector linked to itself is in its own list, and removeAll on it would erase from
        // the vector this loop is walking. A peer listed twice is harmless: the second visit finds
        // no entry left to erase.
        if (p != this) {
            p->invalidateGroup();
            p->removeAll(this);
        }
    }
}

void PeerConnectorBase::invalidateGroup()
{
    // Dissolving resets this connector too, since a connector with a group is also in that group's
    // member list.
    if (group)
        group->dissolve();
    else
        resetBinding();
}

void PeerConnectorBase::removeAll(PeerConnectorBase* p)
{
    // Connecting the same pair twice stores two entries on each side. All of them go here, so a
    // single disconnect undoes repeated connects.
    peers.erase(std::remove(peers.begin(), peers.end(), p), peers.end());
}

bool PeerConnectorBase::canConnect(const Connectable* other) const
{
    const PeerConnectorBase* o = other ? other->asPeerConnectorBase() : nullptr;
    return o && sameDynamicType(this, o);
}

bool PeerConnectorBase::connect(Connectable* other)
{
    if (!canConnect(other))
        return false;
    PeerConnectorBase* o = other->asPeerConnectorBase();
    // Both old groups must go, because the new link merges them. If A shares a group with B, and C
    // with D, linking A to C leaves all four without a group, and the next one asked for its list
    // builds a group of four.
    invalidateGroup();
    peers.push_back(o);
    o->invalidateGroup();
    o->peers.push_back(this);
    return true;
}

bool PeerConnectorBase::disconnect(Connectable* other)
{
    PeerConnectorBase* o = other ? other->asPeerConnectorBase() : nullptr;
    if (!o)
        return false;
    // The answer is true even when the two were not linked; the groups are still dissolved and
    // rebuilt on demand.
    invalidateGroup();
    removeAll(o);
    o->invalidateGroup();
    o->removeAll(this);
    return true;
}

void PeerConnectorBase::disconnectAll()
{
    invalidateGroup();
    std::vector<PeerConnectorBase*> former;
    // With its own list already empty, this connector only has to be erased from the lists of the
    // others, and a link to itself needs no more work.
    former.swap(peers);
    for (PeerConnectorBase* p : former) {
        if (p == this)
            continue;
        p->invalidateGroup();
        p->removeAll(this);
    }
}

void PeerConnectorBase::addPeer(PeerConnectorBase* p)
{
    // Only this side changes. The caller has to make the matching call on p, or the members of a
    // group would depend on which connector the walk starts from.
    invalidateGroup();
    peers.push_back(p);
}

void PeerConnectorBase::removePeer(PeerConnectorBase* p)
{
    invalidateGroup();
    removeAll(p);
}

void PeerConnectorBase::joinGroup(PeerGroup* g)
{
    if (group == g)
        return;
    // Depth first, in peer order, each connector once; a connector leaves
    // any other group first, so that it is never in two.
    std::vector<std::pair<PeerConnectorBase*, std::size_t>> stack;
    // Must not be called for a connector already in g, which would dissolve g in the middle of the
    // walk. Setting the group before the push marks c as visited, so loops of links come to an
    // end.
    auto enter = [&](PeerConnectorBase* c) {
        if (c->group)
            c->group->dissolve();
        c->group = g;
        g->addMember(c);
        stack.emplace_back(c, 0);
    };
    enter(this);
    // An explicit stack keeps long chains off the call stack. If A has peers B and C, and B has
    // peers A and C, the walk enters A, then B, skips A, enters C, and on the way back finds C
    // already in g. The members are A, B, C, and their bindings run in that order.
    while (!stack.empty()) {
        PeerConnectorBase* c = stack.back().first;
        std::size_t& next = stack.back().second;
        if (next == c->peers.size()) {
            stack.pop_back();
            continue;
        }
        PeerConnectorBase* p = c->peers[next];
        ++next; // before enter(), which may move the stack
        if (p->group != g)
            enter(p);
    }
}

BehaviourList* PeerConnectorBase::getActiveBehaviourList()
{
    // Groups are built on first demand, so the connector that asks first becomes the first member
    // and its bindings lead the list.
    if (!group)
        joinGroup(new PeerGroup());
    return group->getActiveBehaviourList();
}

void PeerConnectorBase::dump()
{
    std::ostream& os = std::cout;
    os << "PeerConnector: " << getHierarchicalName() << "("
       << static_cast<const void*>(static_cast<ConnectorBase*>(this)) << "), connected to " << peers.size() << " peers";
    if (!peers.empty())
        os << ": ";
    os << std::endl;
    for (const PeerConnectorBase* p : peers)
        os << "    " << p->getHierarchicalName() << std::endl;
    // Nothing is resolved for the dump. A missing group means that none has been built since the
    // last change of links or bindings.
    if (group) {
        os << "  Peer Group @" << static_cast<const void*>(group) << std::endl;
        for (const PeerConnectorBase* m : group->getMembers())
            os << "    " << m->getHierarchicalName() << std::endl;
    }
    if (!activeList) {
        os << "  NULL active behaviour list" << std::endl;
    } else {
        os << "  Active behaviour list: " << static_cast<const void*>(activeList) << " ("
           << activeList->normalBehaviours.size() << " normal behaviours and " << activeList->callIdBehaviours.size()
           << " call id behaviours)" << std::endl;
    }
    os << "  " << bindings.size() << " normal local bindings" << std::endl;
    os << "  " << callIdBindings.size() << " call id local bindings" << std::endl;
    os << "  " << defaultBindings.size() << " default bindings" << std::endl;
}

} // namespace vq
