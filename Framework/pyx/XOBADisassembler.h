// The disassembler of a host-written debug target: the target's modes,
// sorted by number and addressed by index, and one host call per instruction.
#pragma once

#include "Framework/pyx/PyxDebugInterfaces.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pyx {

class XOBADisassembler : public mdlapi::XOBADisassembler {
public:
    using Mode = std::pair<uint32_t, std::string>; // number, name
    // Most instructions one GetDisassembly call delivers; the debugger goes
    // on from nextAddr. Looping desiredCount times, one call of a debugger
    // could hold the target for up to 2^32 host calls.
    static constexpr uint32_t kMaxInstructionsPerCall = 65536;

    // host is not owned. simulationRunning tells whether the simulation runs
    // (nothing is disassembled then); empty means never.
    XOBADisassembler(std::vector<Mode> modes, pyx_debug_disass_if* host, std::function<bool()> simulationRunning);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::XOBADisassemblerType_t GetType() override;
    uint32_t GetModeCount() override;
    void GetModeNames(mdlapi::XOBADisassemblerCB* callback) override;
    uint32_t GetCurrentMode() override;
    mdlapi::XOBADisassemblerStatus_t GetSourceReferenceForAddress(mdlapi::XOBADisassemblerCB* callback,
                                                                  const mdlapi::XOBAAddr_t& address) override;
    mdlapi::XOBADisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                  mdlapi::XOBAAddr_t* address) override;
    mdlapi::XOBADisassemblerStatus_t GetDisassembly(mdlapi::XOBADisassemblerCB* callback,
                                                    const mdlapi::XOBAAddr_t& address, mdlapi::XOBAAddr_t* nextAddr,
                                                    uint32_t mode, uint32_t desiredCount) override;
    mdlapi::XOBADisassemblerStatus_t GetInstructionType(const mdlapi::XOBAAddr_t& address,
                                                        uint32_t* insn_type) override;

private:
    bool running() const;

    std::vector<Mode> modeList;
    pyx_debug_disass_if* host;
    std::function<bool()> simulationRunning;
};

} // namespace pyx
