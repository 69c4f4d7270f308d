// Register reads and writes of a host-written target: its own pseudo
// registers, components of compound registers and the host's registers.
#pragma once

#include "interfaces/xoba/XOBA.h"

#include <cstdint>
#include <mutex>

namespace pyx {

class HostTargetModel;
class HostTargetError;
class HostTargetCallbacks;
struct HostTargetInterfaces;

class HostTargetRegisters {
public:
    HostTargetRegisters(HostTargetModel& model, const HostTargetInterfaces& host, HostTargetError& errors,
                        HostTargetCallbacks& callbacks)
        : model(model), host(host), errors(errors), callbacks(callbacks)
    {}

    mdlapi::XOBAReturn_t regRead(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* numRead);
    mdlapi::XOBAReturn_t regWrite(uint32_t count, mdlapi::XOBAReg_t* regs, uint32_t* numWritten);
    // withFlag: the XOBAGetPC form that takes isVirtual (which may be null).
    uint64_t getPC(bool* isVirtual, bool withFlag);

private:
    bool hostRead(uint32_t reg, uint8_t value[16]);
    bool hostWrite(uint32_t reg, const uint8_t value[16]);

    HostTargetModel& model;
    const HostTargetInterfaces& host;
    HostTargetError& errors;
    HostTargetCallbacks& callbacks;

    // Held only around the host's register calls (a component's
    // read-modify-write under one hold); a leaf.
    std::mutex registerLock;
    // The HALT_CORE value; set and read on the simulation thread.
    uint32_t haltCore = 0;
};

} // namespace pyx
