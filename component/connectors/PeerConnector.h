// Typed peer connectors (the framework's one peer signature is void ()).
#pragma once

#include "component/connectors/ConcreteConnectorBase.h"
#include "component/PeerConnectorBase.h"

namespace vq {

template <class R>
class PeerConnector0 : public ConcreteConnectorBase0<R>, public PeerConnectorBase {
public:
    PeerConnector0() = default;
    // Leaves the group while the typed layer can still be reset.
    ~PeerConnector0() override { disconnectAll(); }
    ConnectorBase* clone() override { return new PeerConnector0(); }
};

template <class Signature>
class PeerConnector;
template <class R>
class PeerConnector<R()> : public PeerConnector0<R> {
public:
    PeerConnector() = default;
    ~PeerConnector() override = default;
    ConnectorBase* clone() override { return new PeerConnector(); }
};

} // namespace vq
