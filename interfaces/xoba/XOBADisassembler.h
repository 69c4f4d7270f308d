// Disassembly and source references of a target, obtained with
// XOBAGetDisassembler, and the receiver its results are delivered to one at
// a time. Public, and valid C++17.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"

#include <cstdint>

namespace mdlapi {

enum XOBADisassemblerType_t : uint32_t {
    XOBA_DISASSEMBLER_TYPE_STANDARD = 1,
    XOBA_DISASSEMBLER_TYPE_SOURCELEVEL = 2,
    XOBA_DISASSEMBLER_TYPE_INTERPRETER = 3,
};

enum XOBADisassemblerStatus_t : uint32_t {
    XOBA_DISASSEMBLER_STATUS_OK = 0,
    XOBA_DISASSEMBLER_STATUS_NO_INSTRUCTION = 1,
    XOBA_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS = 2,
    XOBA_DISASSEMBLER_STATUS_ERROR = 3,
};

enum XOBADisassemblerInstructionType_t : uint32_t {
    XOBA_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL = 0,
    XOBA_DISASSEMBLER_INSTRUCTION_TYPE_CALL = 1,
};

// Implemented by the caller of a disassembler. Strings belong to the
// disassembler and live only during the call.
class PYX_EXPORT XOBADisassemblerCB : public CAInterface {
public:
    virtual void ReceiveModeName(uint32_t mode, const char* modename) = 0;
    virtual void ReceiveSourceReference(const XOBAAddr_t& addr, const char* sourceFile, uint32_t sourceLine) = 0;
    // opcodes: the instruction's encoding as text.
    virtual void ReceiveDisassembly(const XOBAAddr_t& addr, const char* opcodes, const char* disassembly) = 0;
};

// "mdlapi.XOBADisassembler2", revision 0; owned by the target.
class PYX_EXPORT XOBADisassembler : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBADisassembler2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    virtual XOBADisassemblerType_t GetType() = 0;
    virtual uint32_t GetModeCount() = 0;
    // The names arrive through ReceiveModeName.
    virtual void GetModeNames(XOBADisassemblerCB* callback) = 0;
    virtual uint32_t GetCurrentMode() = 0;
    // The references arrive through ReceiveSourceReference.
    virtual XOBADisassemblerStatus_t GetSourceReferenceForAddress(XOBADisassemblerCB* callback,
                                                                  const XOBAAddr_t& address) = 0;
    virtual XOBADisassemblerStatus_t GetAddressForSourceReference(const char* sourceFile, uint32_t sourceLine,
                                                                  XOBAAddr_t* address) = 0;
    // The instructions arrive through ReceiveDisassembly; nextAddr receives
    // the address after the last one delivered.
    virtual XOBADisassemblerStatus_t GetDisassembly(XOBADisassemblerCB* callback, const XOBAAddr_t& address,
                                                    XOBAAddr_t* nextAddr, uint32_t mode, uint32_t desiredCount) = 0;
    // insn_type receives a XOBADisassemblerInstructionType_t.
    virtual XOBADisassemblerStatus_t GetInstructionType(const XOBAAddr_t& address, uint32_t* insn_type) = 0;
};

} // namespace mdlapi
