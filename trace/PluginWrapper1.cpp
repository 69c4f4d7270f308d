// The revision-1 face of a revision-0 plug-in instance, and the names of plug-in status codes.
#include "trace/PluginWrapper1.h"

#include <cstring>

namespace YRB {
namespace v1 {

mdlapi::CAInterface* PluginWrapper1::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (ifName && std::strcmp(ifName, IFNAME()) == 0) {
        if (minRev > IFREVISION())
            return nullptr;
        if (actualRev)
            *actualRev = IFREVISION();
        return this;
    }
    return m_wrapped->ObtainInterface(ifName, minRev, actualRev);
}

mdlapi::XOBAReturn_t PluginWrapper1::RegisterSimulation(mdlapi::CAInterface* pluginInterfaceRegistry)
{
    return m_wrapped->RegisterSimulation(pluginInterfaceRegistry);
}

void PluginWrapper1::release() { m_wrapped->release(); }

const char* PluginWrapper1::getName() { return m_wrapped->getName(); }

const char* pluginStatusName(uint32_t status)
{
    static const char* const names[] = {"OK",
                                        "GeneralError",
                                        "UnknownCommand",
                                        "IllegalArgument",
                                        "CmdNotSupported",
                                        "ArgNotSupported",
                                        "InsufficientResources",
                                        "TargetNotResponding",
                                        "TargetBusy",
                                        "BufferSize",
                                        "SecurityViolation",
                                        "PermissionDenied"};
    return status < sizeof names / sizeof names[0] ? names[status] : "(unknown)";
}

} // namespace v1
} // namespace YRB
