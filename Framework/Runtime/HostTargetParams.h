// Parameter values of a host-written target, read and set through the host.
#pragma once

#include "interfaces/xoba/XOBA.h"

#include <cstdint>
#include <mutex>

namespace pyx {

class HostTargetModel;
class HostTargetError;
class HostTargetCallbacks;
struct HostTargetInterfaces;

class HostTargetParams {
public:
    HostTargetParams(HostTargetModel& model, const HostTargetInterfaces& host, HostTargetError& errors,
                     HostTargetCallbacks& callbacks)
        : model(model), host(host), errors(errors), callbacks(callbacks)
    {}

    mdlapi::XOBAReturn_t getParameterValues(uint32_t count, uint32_t* actual, mdlapi::XOBAParameterValue_t* values);
    mdlapi::XOBAReturn_t setParameters(uint32_t count, mdlapi::XOBAParameterValue_t* values,
                                       mdlapi::XOBAFactoryErrorMessage_t* error);

private:
    HostTargetModel& model;
    const HostTargetInterfaces& host;
    HostTargetError& errors;
    HostTargetCallbacks& callbacks;

    // Held only around the host's parameter calls; a leaf.
    std::mutex paramLock;
};

} // namespace pyx
