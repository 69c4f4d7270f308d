// Compiles every connector class of the built-in protocol ports once, so a
// fault in any member of any of them shows here and not in a model.
#include "component/protocols/ConnectorCatalogue.h"

namespace vq {

// Slave connectors.
template class SlaveConnector<void()>;
template class SlaveConnector<void(std::string const&)>;
template class SlaveConnector<void(char const*)>;
template class SlaveConnector<mdlapi::CAInterface*()>;
template class SlaveConnector<mdlapi::XOBAReturn_t()>;
template class SlaveConnector<mdlapi::XOBAReturn_t(unsigned long)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(unsigned int)>;
template class SlaveConnector<std::string(std::string const&)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*)>;
template class SlaveConnector<unsigned int()>;
template class SlaveConnector<void*()>;
template class SlaveConnector<void(void*)>;
template class SlaveConnector<mdlapi::XOBAReturn_t(Runnable&)>;
template class SlaveConnector<bool()>;
template class SlaveConnector<void(Params const&)>;
template class SlaveConnector<void(int)>;
template class SlaveConnector<void(char const*, cp::SerializationInterface*)>;
template class SlaveConnector<void(std::map<std::string, mdlapi::CAInterface*>&, std::string const&)>;
template class SlaveConnector<void(SimulationEngine*)>;

// Master connectors.
template class MasterConnector<void()>;
template class MasterConnector<void(unsigned int)>;
template class MasterConnector<void(std::string const&)>;
template class MasterConnector<std::string(std::string const&)>;
template class MasterConnector<void(std::string const&, int)>;

// The one peer connector.
template class PeerConnector<void()>;

// Their directed and concrete bases.
template class DirectedConnector0<void>;
template class DirectedConnector0<mdlapi::CAInterface*>;
template class DirectedConnector0<mdlapi::XOBAReturn_t>;
template class DirectedConnector0<unsigned int>;
template class DirectedConnector0<void*>;
template class DirectedConnector0<bool>;
template class DirectedConnector1<std::string const&, void>;
template class DirectedConnector1<char const*, void>;
template class DirectedConnector1<unsigned long, mdlapi::XOBAReturn_t>;
template class DirectedConnector1<unsigned int, mdlapi::XOBAReturn_t>;
template class DirectedConnector1<std::string const&, std::string>;
template class DirectedConnector1<void*, void>;
template class DirectedConnector1<Runnable&, mdlapi::XOBAReturn_t>;
template class DirectedConnector1<Params const&, void>;
template class DirectedConnector1<int, void>;
template class DirectedConnector1<SimulationEngine*, void>;
template class DirectedConnector1<unsigned int, void>;
template class DirectedConnector2<mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*, mdlapi::XOBAReturn_t>;
template class DirectedConnector2<char const*, cp::SerializationInterface*, void>;
template class DirectedConnector2<std::map<std::string, mdlapi::CAInterface*>&, std::string const&, void>;
template class DirectedConnector2<std::string const&, int, void>;
template class PeerConnector0<void>;

template class TypedConnectorCore<void>;
template class TypedConnectorCore<mdlapi::CAInterface*>;
template class TypedConnectorCore<mdlapi::XOBAReturn_t>;
template class TypedConnectorCore<unsigned int>;
template class TypedConnectorCore<void*>;
template class TypedConnectorCore<bool>;
template class TypedConnectorCore<void, std::string const&>;
template class TypedConnectorCore<void, char const*>;
template class TypedConnectorCore<mdlapi::XOBAReturn_t, unsigned long>;
template class TypedConnectorCore<mdlapi::XOBAReturn_t, unsigned int>;
template class TypedConnectorCore<std::string, std::string const&>;
template class TypedConnectorCore<void, void*>;
template class TypedConnectorCore<mdlapi::XOBAReturn_t, Runnable&>;
template class TypedConnectorCore<void, Params const&>;
template class TypedConnectorCore<void, int>;
template class TypedConnectorCore<void, SimulationEngine*>;
template class TypedConnectorCore<void, unsigned int>;
template class TypedConnectorCore<mdlapi::XOBAReturn_t, mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*>;
template class TypedConnectorCore<void, char const*, cp::SerializationInterface*>;
template class TypedConnectorCore<void, std::map<std::string, mdlapi::CAInterface*>&, std::string const&>;
template class TypedConnectorCore<void, std::string const&, int>;

template class XOBAStatusConnectorCore<>;
template class XOBAStatusConnectorCore<unsigned long>;
template class XOBAStatusConnectorCore<unsigned int>;
template class XOBAStatusConnectorCore<Runnable&>;
template class XOBAStatusConnectorCore<mdlapi::XOBA*, mdlapi::XOBATargetInfo_t*>;

} // namespace vq
