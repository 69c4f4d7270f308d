// The life-cycle control port "$control" that every component carries.
#pragma once

#include "component/Port.h"
#include "component/protocols/ConnectorCatalogue.h"
#include "interfaces/Export.h"

#include <map>
#include <string>

namespace vq {

// Slave behaviours are implemented by the component that owns the port and
// called by its controller; master behaviours go from the component to the
// controller; "idle" reaches every port of its peer group.
class PYX_EXPORT VQControlProtocol : public Port {
public:
    // Protocol name "Haldor::Builtin.ControlProtocol".
    VQControlProtocol();
    ~VQControlProtocol() override;

    SlaveConnector<void(Params const&)> configure;
    SlaveConnector<void()> init;
    SlaveConnector<void()> interconnect;
    SlaveConnector<void(int)> reset;
    SlaveConnector<void(std::string const&)> loadApplicationFile;
    SlaveConnector<void(char const*, cp::SerializationInterface*)> serializeState;
    SlaveConnector<void()> interrupt;
    // Hides Port::disconnect(Connectable*) by name; reach that through Port.
    SlaveConnector<void()> disconnect;
    SlaveConnector<void()> terminate;
    SlaveConnector<void(std::map<std::string, mdlapi::CAInterface*>&, std::string const&)> populateXOBAMap;
    SlaveConnector<void()> step;
    SlaveConnector<std::string(std::string const&)> getProperty;
    MasterConnector<std::string(std::string const&)> callSimEngine;
    PeerConnector<void()> idle;
    MasterConnector<void()> quit;
    SlaveConnector<void(SimulationEngine*)> setSimulationEngine;
    MasterConnector<void(std::string const&, int)> message;
};

} // namespace vq
