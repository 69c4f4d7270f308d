// Run control of a host-written target: modes, steps, reset, stop and the
// host's counters, through the engine's debug-target controller.
#pragma once

#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>

namespace pyx {

class HostTargetModel;
class HostTargetLoading;
class HostTargetCallbacks;
struct HostTargetInterfaces;

// Keeps no state and no lock of its own.
class HostTargetRunControl {
public:
    HostTargetRunControl(HostTargetModel& model, const HostTargetInterfaces& host, HostTargetLoading& loading,
                         HostTargetCallbacks& callbacks)
        : model(model), host(host), loading(loading), callbacks(callbacks)
    {}

    mdlapi::XOBAReturn_t setMode(uint32_t mode);
    mdlapi::XOBAReturn_t getMode(uint32_t* mode);
    mdlapi::XOBAReturn_t singleStep(uint32_t count, int8_t stepCycle, int8_t stepOver);
    mdlapi::XOBAReturn_t execReset(uint32_t level);
    mdlapi::XOBAReturn_t execContinue();
    mdlapi::XOBAReturn_t execStop();
    mdlapi::XOBAReturn_t instructionCount(uint64_t& count);
    mdlapi::XOBAReturn_t cycleCount(uint64_t& count, bool systemCycles);
    // The host's stop or step acknowledgement; line is the caller's.
    void acknowledge(bool atDebugPoint, int line);

private:
    HostTargetModel& model;
    const HostTargetInterfaces& host;
    HostTargetLoading& loading;
    HostTargetCallbacks& callbacks;
};

} // namespace pyx
