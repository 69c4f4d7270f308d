// Behaviour registration of the XOBA protocol port.
#include "component/protocols/XOBAProtocol.h"

namespace vq {

XOBAProtocol::XOBAProtocol()
{
    addBehaviour("GetParameters", &GetParameters);
    addBehaviour("GetParameterInfo", &GetParameterInfo);
    addBehaviour("GetParameterValues", &GetParameterValues);
    addBehaviour("SetParameters", &SetParameters);
    addBehaviour("GetInstructionCount", &GetInstructionCount);
    addBehaviour("GetCycleCount", &GetCycleCount);
    addBehaviour("LoadApplicationFile", &LoadApplicationFile);
    addBehaviour("GetProperty", &GetProperty);
    addBehaviour("GetApplicationsAndCommandLineParams", &GetApplicationsAndCommandLineParams);
    addBehaviour("simShutdown", &simShutdown);
    addBehaviour("xobaRefresh", &xobaRefresh);
}

// The members leave their connections in reverse order.
XOBAProtocol::~XOBAProtocol() = default;

} // namespace vq
