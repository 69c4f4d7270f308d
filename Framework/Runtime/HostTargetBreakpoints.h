// Breakpoints of a host-written target: register, memory and program
// breakpoints set by debuggers and the host's checks against them.
#pragma once

#include "interfaces/xoba/XOBA.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace pyx {

class HostTargetModel;
class HostTargetCallbacks;
class HostTargetRunControl;
struct HostTargetInterfaces;

class HostTargetBreakpoints {
public:
    // Most breakpoints one target keeps. Without a limit a debugger
    // could grow the table without bound, so a set beyond it answers
    // XOBA_STATUS_InsufficientResources.
    static constexpr size_t kMaxBreakpoints = 65536;

    HostTargetBreakpoints(HostTargetModel& model, const HostTargetInterfaces& host, HostTargetCallbacks& callbacks,
                          HostTargetRunControl& runControl)
        : model(model), host(host), callbacks(callbacks), runControl(runControl)
    {}

    mdlapi::XOBAReturn_t bptSet(mdlapi::XOBABptRequest_t* request, uint32_t* number);
    mdlapi::XOBAReturn_t bptClear(uint32_t number);
    mdlapi::XOBAReturn_t bptRead(uint32_t number, mdlapi::XOBABptRequest_t* out);
    mdlapi::XOBAReturn_t bptGetList(uint32_t start, uint32_t desired, uint32_t* actual,
                                    mdlapi::XOBABptDescription_t* out);
    mdlapi::XOBAReturn_t bptConfigure(uint32_t number, mdlapi::XOBABptConfigure_t configuration);
    // hitTest false: only whether an enabled breakpoint is there.
    bool registerBptCheck(uint32_t reg, bool readAccess, bool hitTest);
    bool memoryBptCheck(uint32_t space, uint64_t address, bool readAccess, bool hitTest);
    bool programBptCheck(uint32_t space, uint64_t address, bool hitTest);

private:
    using Place = std::pair<uint32_t, uint64_t>; // space id, address

    const char* instanceName() const;
    bool processBreakpointHits(const std::vector<uint32_t>& list, bool readAccess);
    bool anyEnabledBreakpoint(const std::vector<uint32_t>& list);
    void removeBreakpointLocked(uint32_t number);

    HostTargetModel& model;
    const HostTargetInterfaces& host;
    HostTargetCallbacks& callbacks;
    HostTargetRunControl& runControl;

    // Taken before the model's lock (a set checks the model under it); let
    // go before hits are announced.
    std::mutex bptLock;
    uint32_t bptCounter = 0;
    std::vector<uint32_t> bptOrder;
    std::map<uint32_t, mdlapi::XOBABptDescription_t> bpts;
    std::map<uint32_t, std::vector<uint32_t>> regBpts;
    std::map<Place, std::vector<uint32_t>> memBpts;
    std::map<Place, std::vector<uint32_t>> progBpts;
};

} // namespace pyx
