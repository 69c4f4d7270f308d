// Peer connectors: undirected links, and the peer group that holds the
// common active list of every connector reachable through them.
#pragma once

#include "component/ConnectorBase.h"
#include "interfaces/Export.h"

#include <vector>

namespace vq {

class PeerConnectorBase;

// Shared by the transitively connected peer connectors; created by the first
// member that needs it, freed when dissolved.
class PYX_EXPORT PeerGroup {
public:
    void addMember(PeerConnectorBase* c);
    void removeMember(PeerConnectorBase* c);
    // Every member's local bindings, in member order.
    BehaviourList* getActiveBehaviourList();
    // Resets every member (no group, fast path unresolved) and frees this group.
    void dissolve();

    const std::vector<PeerConnectorBase*>& getMembers() const { return members; }

private:
    std::vector<PeerConnectorBase*> members;
    BehaviourList active;
    bool valid = false;
};

class PYX_EXPORT PeerConnectorBase : public virtual ConnectorBase, public InvokeBase {
public:
    PeerConnectorBase() = default;
    // The typed connector has already run disconnectAll.
    ~PeerConnectorBase() override;

    BehaviourList* getActiveBehaviourList() override;
    void normalBindingAdded(const Binding&) override { invalidateGroup(); }
    void normalBindingRemoved(const Binding&) override { invalidateGroup(); }
    void callIdBindingAdded(const Binding&) override { invalidateGroup(); }
    void callIdBindingRemoved(const Binding&) override { invalidateGroup(); }
    void dump() override;
    void disconnectAll() override;

    bool connect(Connectable* other) override;
    bool disconnect(Connectable* other) override;
    bool canConnect(const Connectable* other) const override;

    PeerConnectorBase* asPeerConnectorBase() override { return this; }
    const PeerConnectorBase* asPeerConnectorBase() const override { return this; }

    // One-sided link changes.
    void addPeer(PeerConnectorBase* p);
    void removePeer(PeerConnectorBase* p);
    // Puts this connector and every connector reachable from it into g.
    void joinGroup(PeerGroup* g);

    PeerGroup* getGroup() const { return group; }
    const std::vector<PeerConnectorBase*>& getPeers() const { return peers; }

private:
    friend class PeerGroup;

    // Dissolves the group, or resets this connector when it has none.
    void invalidateGroup();
    void removeAll(PeerConnectorBase* p);

    std::vector<PeerConnectorBase*> peers;
    PeerGroup* group = nullptr;
};

} // namespace vq
