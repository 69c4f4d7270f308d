// The XOBA face of a plug-in instance's "ParameterInterface0" object: the four
// parameter operations reach the plug-in, every other operation is not
// supported. Detached (the plug-in released), it answers
// XOBA_STATUS_TargetNotResponding and never touches the plug-in again.
#pragma once

#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/Export.h"
#include "trace/TracePluginInstancesManager.h"
#include "interfaces/yrb/ParameterInterface.h"

#include <mutex>

class PYX_EXPORT ParameterIFtoXOBA2Adapter : public XOBAAllUnsupported {
public:
    // parameterInterface is not owned.
    explicit ParameterIFtoXOBA2Adapter(YRB::v0::ParameterInterface* parameterInterface);
    ~ParameterIFtoXOBA2Adapter() override;

    ParameterIFtoXOBA2Adapter(const ParameterIFtoXOBA2Adapter&) = delete;
    ParameterIFtoXOBA2Adapter& operator=(const ParameterIFtoXOBA2Adapter&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    XOBAReturn_t XOBAGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                   mdlapi::XOBAParameterInfo_t* params) override;
    XOBAReturn_t XOBAGetParameterInfo(const char* parameterName, mdlapi::XOBAParameterInfo_t* param) override;
    XOBAReturn_t XOBAGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                        mdlapi::XOBAParameterValue_t* paramValuesOut) override;
    XOBAReturn_t XOBASetParameters(uint32_t parameterCount, mdlapi::XOBAParameterValue_t* parameters,
                                   mdlapi::XOBAFactoryErrorMessage_t* error) override;

    // From now on every parameter operation answers TargetNotResponding.
    void detach();

    // What the plug-in instances manager makes adapters with. The library
    // registers it when it is loaded; a program that links the objects
    // without the whole library registers it itself.
    static vq::ParameterAdapterMaker* maker();

private:
    std::mutex m_lock; // a call in flight finishes before detach returns
    YRB::v0::ParameterInterface* m_parameterInterface;
    mdlapi::CAInterfaceRegistry m_registry;
};
