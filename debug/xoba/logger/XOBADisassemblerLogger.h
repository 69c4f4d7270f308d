// Stands between a debugger and a target's disassembler: every call is
// written into the owning XOBA logger's call log and forwarded. Calls that
// take a receiver get a receiver of this logger's own for that one call, so
// nested or concurrent calls deliver to the receiver each caller passed.
#pragma once

#include "debug/xoba/logger/XOBALoggerState.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include <memory>
#include <string>

namespace XOBA2Logger {

class XOBALogger;

class XOBADisassemblerLogger : public mdlapi::XOBADisassembler, public mdlapi::XOBADisassemblerCB {
public:
    // The disassembler (never null) and the logger are not owned.
    XOBADisassemblerLogger(mdlapi::XOBADisassembler* disassembler, XOBALogger* logger);

    mdlapi::XOBADisassembler* wrapped() const { return disassembler_; }

    void setLogEnabled(int index, bool on);
    void setAllLogEnabled(bool on);

    // Callers hold the mutex.
    void writeDisassemblerType(const std::string& name, int value);
    void writeDisassemblerStatus(const std::string& name, int value);
    void writeInstructionType(const std::string& name, int value);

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
    // Delivered to the receiver recorded last (dropped when there is none).
    void ReceiveModeName(uint32_t mode, const char* modename) override;
    void ReceiveSourceReference(const mdlapi::XOBAAddr_t& addr, const char* sourceFile, uint32_t sourceLine) override;
    void ReceiveDisassembly(const mdlapi::XOBAAddr_t& addr, const char* opcodes, const char* disassembly) override;

    // One logged receive, delivered to to (dropped when null).
    void receiveModeName(mdlapi::XOBADisassemblerCB* to, uint32_t mode, const char* modename);
    void receiveSourceReference(mdlapi::XOBADisassemblerCB* to, const mdlapi::XOBAAddr_t& addr, const char* sourceFile,
                                uint32_t sourceLine);
    void receiveDisassembly(mdlapi::XOBADisassemblerCB* to, const mdlapi::XOBAAddr_t& addr, const char* opcodes,
                            const char* disassembly);

private:
    uint64_t address() const { return reinterpret_cast<uintptr_t>(disassembler_); }
    void record(mdlapi::XOBADisassemblerCB* callback);

    mdlapi::XOBADisassembler* disassembler_;
    [[maybe_unused]] XOBALogger* logger_;
    mdlapi::XOBADisassemblerCB* callback_ = nullptr; // guarded by the state's mutex
    std::shared_ptr<XOBALoggerState> state_;
};

} // namespace XOBA2Logger
