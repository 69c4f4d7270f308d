// The connector classes of the built-in protocol ports, and the unbound-call
// rule for behaviours that answer a XOBA status.
//
// Include this header wherever a connector whose result is
// mdlapi::XOBAReturn_t is named: the status header only declares the
// concrete bases defined below. ConnectorCatalogue.cpp compiles every class
// of the catalogue once.
#pragma once

#include "component/connectors/DirectedConnector.h"
#include "component/connectors/PeerConnector.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <iostream>
#include <map>
#include <string>

namespace mdlapi {
class CAInterface;
class XOBA;
} // namespace mdlapi
namespace cp {
class SerializationInterface;
}
namespace vq {
class Params;
class Runnable;
class SimulationEngine;
} // namespace vq

namespace vq {

// A XOBA-status behaviour that reaches no implementation is reported like
// any other, but answers XOBA_STATUS_CmdNotSupported. The value-initialised
// result, 0, would be XOBA_STATUS_OK: success for a call that nothing
// carried out.
template <class... A>
class XOBAStatusConnectorCore : public TypedConnectorCore<mdlapi::XOBAReturn_t, A...> {
    using Core = TypedConnectorCore<mdlapi::XOBAReturn_t, A...>;

public:
    void resolveBinding() override
    {
        Core::resolveBinding();
        if (this->fastPath == Binding(static_cast<Core*>(this), &Core::reportUnboundCall))
            this->fastPath = Binding(this, &XOBAStatusConnectorCore::reportUnboundStatusCall);
    }

    mdlapi::XOBAReturn_t reportUnboundStatusCall(A...)
    {
        std::cerr << "*** Call to undefined behaviour:\n" << std::flush;
        this->dump();
        return mdlapi::XOBA_STATUS_CmdNotSupported;
    }
    mdlapi::XOBAReturn_t callUndefined(A... a) { return reportUnboundStatusCall(a...); }
};

template <>
class ConcreteConnectorBase0<mdlapi::XOBAReturn_t> : public XOBAStatusConnectorCore<> {};
template <class A1>
class ConcreteConnectorBase1<A1, mdlapi::XOBAReturn_t> : public XOBAStatusConnectorCore<A1> {};
template <class A1, class A2>
class ConcreteConnectorBase2<A1, A2, mdlapi::XOBAReturn_t> : public XOBAStatusConnectorCore<A1, A2> {};
template <class A1, class A2, class A3>
class ConcreteConnectorBase3<A1, A2, A3, mdlapi::XOBAReturn_t> : public XOBAStatusConnectorCore<A1, A2, A3> {};
template <class A1, class A2, class A3, class A4>
class ConcreteConnectorBase4<A1, A2, A3, A4, mdlapi::XOBAReturn_t> : public XOBAStatusConnectorCore<A1, A2, A3, A4> {};

} // namespace vq
