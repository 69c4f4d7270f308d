// A component's XOBA parameter, counter, application and property services
// across a port connection, and its shutdown and refresh notices.
#pragma once

#include "component/Port.h"
#include "component/protocols/ConnectorCatalogue.h"
#include "interfaces/Export.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <map>
#include <string>

namespace vq {

// Both ends are of this class. The nine slave behaviours are implemented by
// the owner of the slave end, the two master behaviours by the owner of the
// master end. The protocol name stays empty.
class PYX_EXPORT XOBAProtocol : public Port {
public:
    XOBAProtocol();
    ~XOBAProtocol() override;

    SlaveConnector<mdlapi::XOBAReturn_t(unsigned int, unsigned int, unsigned int*, mdlapi::XOBAParameterInfo_t*)>
        GetParameters;
    SlaveConnector<mdlapi::XOBAReturn_t(std::string const&, mdlapi::XOBAParameterInfo_t*)> GetParameterInfo;
    SlaveConnector<mdlapi::XOBAReturn_t(unsigned int, unsigned int*, mdlapi::XOBAParameterValue_t*)> GetParameterValues;
    SlaveConnector<mdlapi::XOBAReturn_t(unsigned int, mdlapi::XOBAParameterValue_t*,
                                        mdlapi::XOBAFactoryErrorMessage_t*)>
        SetParameters;
    SlaveConnector<mdlapi::XOBAReturn_t(unsigned long&)> GetInstructionCount;
    SlaveConnector<mdlapi::XOBAReturn_t(unsigned long&, bool)> GetCycleCount;
    SlaveConnector<void(std::string const&)> LoadApplicationFile;
    SlaveConnector<mdlapi::XOBAReturn_t(std::string const&, std::string&)> GetProperty;
    SlaveConnector<void(std::map<std::string, std::string>&)> GetApplicationsAndCommandLineParams;
    MasterConnector<void()> simShutdown;
    MasterConnector<void(unsigned int)> xobaRefresh;
};

} // namespace vq
