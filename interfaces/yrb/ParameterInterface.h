// Parameters of a plug-in instance, offered as "ParameterInterface0"
// (revision 0): the four XOBA parameter operations with their arguments.
// Public header: a plug-in compiles against it (C++17).
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>

namespace YRB {
namespace v0 {

class PYX_EXPORT ParameterInterface : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "ParameterInterface0"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    ~ParameterInterface() override {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override = 0;
    virtual mdlapi::XOBAReturn_t GetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                               uint32_t* actualNumOfParams, mdlapi::XOBAParameterInfo_t* params) = 0;
    virtual mdlapi::XOBAReturn_t GetParameterInfo(const char* parameterName, mdlapi::XOBAParameterInfo_t* param) = 0;
    virtual mdlapi::XOBAReturn_t GetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                    mdlapi::XOBAParameterValue_t* paramValuesOut) = 0;
    virtual mdlapi::XOBAReturn_t SetParameters(uint32_t parameterCount, mdlapi::XOBAParameterValue_t* parameters,
                                               mdlapi::XOBAFactoryErrorMessage_t* error) = 0;
};

} // namespace v0
} // namespace YRB
