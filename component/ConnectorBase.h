// The untyped part of every connector: its own bindings, default bindings,
// owned binding records, call-id serial and the active list it last used.
#pragma once

#include "component/Binding.h"
#include "component/Connectable.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <vector>

namespace vq {

class PYX_EXPORT ConnectorBase : public Connectable {
public:
    ConnectorBase() = default;
    // Frees the owned binding records; disconnecting is the directed and
    // peer layers' work, done before this runs.
    ~ConnectorBase() override;

    ConnectorBase* clone() override = 0;
    ConnectorBase* newInstance() { return clone(); }

    // Notifications to the directed or peer layer after a local change.
    virtual void normalBindingAdded(const Binding& b) = 0;
    virtual void normalBindingRemoved(const Binding& b) = 0;
    virtual void callIdBindingAdded(const Binding& b) = 0;
    virtual void callIdBindingRemoved(const Binding& b) = 0;
    // Forgets the active list and puts the fast path back to unresolved.
    virtual void resetBinding() = 0;
    // The behaviours a call runs, rebuilt first when stale; never null for
    // directed and peer connectors.
    virtual BehaviourList* getActiveBehaviourList() = 0;

    void addBinding(const Binding& b);
    // Removes the first equal binding; the layer is told even when none was found.
    void removeBinding(const Binding& b);
    void addCallIdBinding(const Binding& b);
    void removeCallIdBinding(const Binding& b);
    // Takes ownership of record.
    void addOwnedBinding(OwnedBinding* record);
    void removeOwnedBinding(const OwnedBinding::Key& key);
    // Defaults run only while the active list is empty.
    void addDefaultBinding(const Binding& b);
    void removeDefaultBinding(const Binding& b);
    // Appends the local bindings to list (normal to normal, call id to call id).
    void copyLocalBindingsTo(BehaviourList& list) const;

    // True when no behaviour is reachable and there is no default binding.
    bool isUnbound();
    bool isActiveListEmpty();

    const BehaviourList* getKeptActiveList() const { return activeList; }
    std::size_t normalBindingCount() const { return bindings.size(); }
    std::size_t callIdBindingCount() const { return callIdBindings.size(); }
    std::size_t defaultBindingCount() const { return defaultBindings.size(); }
    const std::vector<Binding>& getDefaultBindings() const { return defaultBindings; }
    uint64_t nextCallIdSerial() const { return callIdSerial; }

protected:
    void refreshDefaults();
    void keepActiveList(BehaviourList* list);

    BehaviourList* activeList = nullptr;
    std::vector<Binding> callIdBindings;
    std::vector<Binding> bindings;
    std::vector<OwnedBinding*> ownedBindings;
    std::vector<Binding> defaultBindings;
    uint64_t callIdSerial = 1;
};

} // namespace vq
