// The factory of a plug-in ("PluginFactory0"): describes the instantiation
// parameters and creates instances. Revision 1 adds the plug-in type name.
// Public header: a plug-in compiles against it (C++17).
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>

namespace YRB {
namespace v0 {

class PYX_EXPORT PluginFactory : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "PluginFactory0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~PluginFactory() override {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;
    virtual uint32_t getNumberOfParameters() = 0;
    // Fills getNumberOfParameters() records; the ids are the factory's own.
    virtual mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* parameterInfos) = 0;
    // instanceName is the full name (type, ".", instance); the values carry the
    // factory's own parameter ids. Null on failure.
    virtual mdlapi::CAInterface* instantiate(const char* instanceName, uint32_t numberOfParameterValues,
                                             const mdlapi::XOBAParameterValue_t* parameterValues) = 0;
    // The host never calls it.
    virtual void release() = 0;
};

} // namespace v0

namespace v1 {

class PYX_EXPORT PluginFactory : public v0::PluginFactory {
public:
    static constexpr uint32_t IFREVISION() { return 1; }

    // The plug-in type: the first part of its instance and parameter names.
    virtual const char* getName() = 0;
};

} // namespace v1
} // namespace YRB
