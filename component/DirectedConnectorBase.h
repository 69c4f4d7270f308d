// Links of master and slave connectors and the active behaviour list they
// compose along a chain of connections.
#pragma once

#include "component/ConnectorBase.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <list>
#include <vector>

namespace vq {

class PYX_EXPORT DirectedConnectorBase : public virtual ConnectorBase, public InvokeBase {
public:
    static constexpr int32_t kMasterBehaviour = 0;
    static constexpr int32_t kSlaveBehaviour = 1;

    explicit DirectedConnectorBase(int32_t direction);
    // Unlinks from every connector (their lists go stale); does not touch
    // this connector's own fast path, which is gone with it.
    ~DirectedConnectorBase() override;

    virtual void addNormalPrecallBinding(const Binding& b);
    virtual void removeNormalPrecallBinding(const Binding& b);
    virtual void addCallIdPrecallBinding(const Binding& b);
    virtual void removeCallIdPrecallBinding(const Binding& b);

    void normalBindingAdded(const Binding& b) override { addNormalPrecallBinding(b); }
    void normalBindingRemoved(const Binding& b) override { removeNormalPrecallBinding(b); }
    void callIdBindingAdded(const Binding& b) override { addCallIdPrecallBinding(b); }
    void callIdBindingRemoved(const Binding& b) override { removeCallIdPrecallBinding(b); }

    // Own precall behaviours first, then (unless local) each source's list in
    // link order; rebuilt only when stale.
    BehaviourList* getActiveBehaviourList() override;
    void dump() override;
    void disconnectAll() override;

    // Links this connector to other (this -> other). Refused, with nothing
    // changed, for another kind, type or direction, and for a link that
    // would close a cycle of connectors.
    bool connect(Connectable* other) override;
    // Removes every link from this connector to other.
    bool disconnect(Connectable* other) override;
    // Same kind, dynamic type and direction; links are not looked at.
    bool canConnect(const Connectable* other) const override;

    DirectedConnectorBase* asDirectedConnectorBase() override { return this; }
    const DirectedConnectorBase* asDirectedConnectorBase() const override { return this; }

    // A local connector runs only its own behaviours.
    void setLocal(bool flag);
    bool isLocal() const { return local; }
    int32_t getDirection() const { return direction; }

    // Whether connecting this to other would close a cycle of links.
    bool wouldCloseCycle(const DirectedConnectorBase* other) const;

    std::size_t slaveCount() const { return slaves.size(); }
    std::size_t masterCount() const { return masters.size(); }
    bool isActiveListValid() const { return activeValid; }

private:
    struct Link;
    using LinkList = std::list<Link>;
    struct Link {
        DirectedConnectorBase* other;
        LinkList::iterator mate; // the other half, in other's opposite list
    };

    LinkList& sources() { return direction == kMasterBehaviour ? masters : slaves; }
    LinkList& dependents() { return direction == kMasterBehaviour ? slaves : masters; }

    void markStale();
    void markStaleIfValid();
    void markStaleIfShared();
    void unlinkAll();

    LinkList slaves;
    LinkList masters;
    int32_t direction;
    bool local = false;
    std::vector<Binding> callIdPrecallBindings;
    std::vector<Binding> normalPrecallBindings;
    BehaviourList active;
    bool activeValid = true;
};

} // namespace vq
