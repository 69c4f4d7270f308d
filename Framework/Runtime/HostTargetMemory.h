// Memory reads and writes of a host-written target, one host call per unit.
#pragma once

#include "interfaces/xoba/XOBA.h"

#include <cstdint>
#include <mutex>

namespace pyx {

class HostTargetModel;
class HostTargetError;
class HostTargetCallbacks;
struct HostTargetInterfaces;

class HostTargetMemory {
public:
    HostTargetMemory(HostTargetModel& model, const HostTargetInterfaces& host, HostTargetError& errors,
                     HostTargetCallbacks& callbacks)
        : model(model), host(host), errors(errors), callbacks(callbacks)
    {}

    mdlapi::XOBAReturn_t memAccess(bool write, mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                   uint8_t* data, uint32_t* actual);

private:
    HostTargetModel& model;
    const HostTargetInterfaces& host;
    HostTargetError& errors;
    HostTargetCallbacks& callbacks;

    // Held for a whole transfer, its error text and its refresh notice:
    // taken before the error and callback locks; the model's lock is let go
    // before it is taken.
    std::mutex memoryLock;
};

} // namespace pyx
