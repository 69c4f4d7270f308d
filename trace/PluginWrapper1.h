// Lets the host treat a revision-0 plug-in instance as revision 1: the phase
// operations keep their default bodies, everything else reaches the wrapped
// instance. Also the names of the status codes plug-ins return.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/yrb/PluginInstance.h"

#include <cstdint>

namespace YRB {
namespace v1 {

class PYX_EXPORT PluginWrapper1 : public PluginInstance {
public:
    // wrapped is not owned; the wrapper may go once wrapped has been released.
    explicit PluginWrapper1(v0::PluginInstance* wrapped) : m_wrapped(wrapped) {}
    ~PluginWrapper1() override {}

    PluginWrapper1(const PluginWrapper1&) = delete;
    PluginWrapper1& operator=(const PluginWrapper1&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface* pluginInterfaceRegistry) override;
    void release() override;
    const char* getName() override;

    v0::PluginInstance* wrapped() const { return m_wrapped; }

private:
    v0::PluginInstance* m_wrapped;
};

// "OK" ... "PermissionDenied" for 0 to 11, "(unknown)" above.
PYX_EXPORT const char* pluginStatusName(uint32_t status);

} // namespace v1
} // namespace YRB
