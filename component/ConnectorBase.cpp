// Local, owned and default bindings of a connector.
#include "component/ConnectorBase.h"

#include <algorithm>

namespace vq {

namespace {
// Keeps a connector's own bindings and tells the directed or peer layer about each change through
// a virtual hook. The hook runs after the list has changed, so a layer that copies the local
// bindings then sees the new state. Default bindings bypass these hooks and instead refetch the
// active list. That list is only pointed to here; the layer supplies it.
bool listEmpty(const BehaviourList* l) { return !l || l->empty(); }
} // namespace

ConnectorBase::~ConnectorBase()
{
    for (OwnedBinding* r : ownedBindings)
        delete r;
}

void ConnectorBase::addBinding(const Binding& b)
{
    bindings.push_back(b);
    normalBindingAdded(b);
}

void ConnectorBase::removeBinding(const Binding& b)
{
    removeFirst(bindings, b);
    normalBindingRemoved(b);
}

void ConnectorBase::addCallIdBinding(const Binding& b)
{
    callIdBindings.push_back(b);
    callIdBindingAdded(b);
}

void ConnectorBase::removeCallIdBinding(const Binding& b)
{
    removeFirst(callIdBindings, b);
    callIdBindingRemoved(b);
}

void ConnectorBase::addOwnedBinding(OwnedBinding* record)
{
    ownedBindings.push_back(record);
    // The normal list gets a copy of the record's binding, so removal has to take out both.
    bindings.push_back(record->binding);
    normalBindingAdded(record->binding);
}

void ConnectorBase::removeOwnedBinding(const OwnedBinding::Key& key)
{
    auto it =
        std::find_if(ownedBindings.begin(), ownedBindings.end(), [&](const OwnedBinding* r) { return r->key == key; });
    // An unknown key ends here without a hook call, unlike removeBinding.
    if (it == ownedBindings.end())
        return;
    OwnedBinding* record = *it;
    removeFirst(bindings, record->binding);
    normalBindingRemoved(record->binding);
    // Searched again by pointer, because the hook just run is virtual code and it may no longer be
    // a valid iterator. The record is deleted last, since that hook received a reference into it.
    ownedBindings.erase(std::find(ownedBindings.begin(), ownedBindings.end(), record));
    delete record;
}

void ConnectorBase::refreshDefaults()
{
    activeList = getActiveBehaviourList();
    // While behaviours are reachable the defaults do not run, so the resolved fast path stays
    // right.
    if (listEmpty(activeList))
        resetBinding();
}

void ConnectorBase::addDefaultBinding(const Binding& b)
{
    defaultBindings.push_back(b);
    refreshDefaults();
}

void ConnectorBase::removeDefaultBinding(const Binding& b)
{
    removeFirst(defaultBindings, b);
    refreshDefaults();
}

void ConnectorBase::copyLocalBindingsTo(BehaviourList& list) const
{
    list.normalBehaviours.insert(list.normalBehaviours.end(), bindings.begin(), bindings.end());
    list.callIdBehaviours.insert(list.callIdBehaviours.end(), callIdBindings.begin(), callIdBindings.end());
}

// Stored only when it changed: a connector that several threads ask (a
// debug base's run-control port, from the simulation thread and a
// debugger's) then only reads once its list is current.
void ConnectorBase::keepActiveList(BehaviourList* list)
{
    if (activeList != list)
        activeList = list;
}

bool ConnectorBase::isUnbound()
{
    keepActiveList(getActiveBehaviourList());
    // With an empty list and one default binding this is false, while isActiveListEmpty is true.
    return listEmpty(activeList) && defaultBindings.empty();
}

bool ConnectorBase::isActiveListEmpty()
{
    keepActiveList(getActiveBehaviourList());
    return listEmpty(activeList);
}

} // namespace vq
