// Status codes of every XOBA operation. Public: plug-ins and remote clients
// compile against this header alone.
#pragma once

#include <cstdint>

namespace mdlapi {

// Fixed at 32 bits so that any value read from a peer is representable;
// values above XOBA_STATUS_PermissionDenied are never produced here.
enum XOBAReturn_t : uint32_t {
    XOBA_STATUS_OK = 0,
    XOBA_STATUS_GeneralError = 1,
    XOBA_STATUS_UnknownCommand = 2,
    XOBA_STATUS_IllegalArgument = 3,
    XOBA_STATUS_CmdNotSupported = 4,
    XOBA_STATUS_ArgNotSupported = 5,
    XOBA_STATUS_InsufficientResources = 6,
    XOBA_STATUS_TargetNotResponding = 7,
    XOBA_STATUS_TargetBusy = 8,
    XOBA_STATUS_BufferSize = 9,
    XOBA_STATUS_SecurityViolation = 10,
    XOBA_STATUS_PermissionDenied = 11,
};

} // namespace mdlapi

// Connectors of the component framework that answer a XOBA status treat an
// unbound call differently; declaring their bases here makes a connector
// named without that rule in sight fail to compile instead of silently
// answering 0 (component/protocols/ConnectorCatalogue.h defines them).
namespace vq {
template <class R>
class ConcreteConnectorBase0;
template <class A1, class R>
class ConcreteConnectorBase1;
template <class A1, class A2, class R>
class ConcreteConnectorBase2;
template <class A1, class A2, class A3, class R>
class ConcreteConnectorBase3;
template <class A1, class A2, class A3, class A4, class R>
class ConcreteConnectorBase4;

template <>
class ConcreteConnectorBase0<mdlapi::XOBAReturn_t>;
template <class A1>
class ConcreteConnectorBase1<A1, mdlapi::XOBAReturn_t>;
template <class A1, class A2>
class ConcreteConnectorBase2<A1, A2, mdlapi::XOBAReturn_t>;
template <class A1, class A2, class A3>
class ConcreteConnectorBase3<A1, A2, A3, mdlapi::XOBAReturn_t>;
template <class A1, class A2, class A3, class A4>
class ConcreteConnectorBase4<A1, A2, A3, A4, mdlapi::XOBAReturn_t>;
} // namespace vq
