// What a generated platform hands the library: its factory, the description
// of each of its targets and the generator of parameters that depend on
// other parameters. The platform implements them; the library only calls.
#pragma once

#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/Export.h"
#include "foundation/params/Params.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vq {

class ComponentBase;
class SimulationContext;
struct TargetInfo;

class PYX_EXPORT DependentParameterGenerator {
public:
    virtual ~DependentParameterGenerator();
    // Descriptions named relative to the entry's path; any text written to
    // errors means failure.
    virtual std::vector<mdlapi::XOBAParameterInfo_t> generateParameters(std::ostream& errors, const Params& values,
                                                                        const Params& wildcardValues) = 0;
    // Whether the entry's target exists with these parameter values.
    virtual bool targetPresent(const TargetInfo* target, const Params& values) = 0;
};

// One target of the platform. Records belong to the factory and stay valid
// while it lives.
struct PYX_EXPORT TargetInfo {
    mdlapi::XOBATargetInfo_t* targetInfo; // may be null
    uint32_t parameterCount;
    mdlapi::XOBAParameterInfo_t* parameterInfos;
    std::string instancePath; // relative to the subsystem; empty for the top component
    DependentParameterGenerator* generator; // may be null
};

class PYX_EXPORT ComponentFactory {
public:
    virtual ~ComponentFactory();
    // Called once, by the wrapper's destructor; the factory is not used afterwards.
    virtual void release() = 0;
    // Stable during the wrapper's life.
    virtual uint32_t getTargetInfoCount() = 0;
    virtual TargetInfo* getTargetInfo(uint32_t index) = 0;
    // Not called by the library.
    virtual void reserved();
    // The top component, named name and built from params; null on failure.
    // The caller owns it.
    virtual ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params& params) = 0;
};

} // namespace vq
