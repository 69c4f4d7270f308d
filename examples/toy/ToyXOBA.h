// The sample core's debug interface: the core's registers, its memory space
// "mem" (ROM, then RAM) and its parameters described to the default debug
// base, plus what only the core knows: loading through "LoadApp:", program
// breakpoints and the end of a step, checked at instruction boundaries.
#pragma once

#include "debug/xoba/XOBABase.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace vq {
class Port;
}

namespace toy {

class ToyCore;

class ToyXOBA : public vq::XOBABase {
public:
    // Register numbers.
    static constexpr uint32_t kPC = 4, kPSR = 5, kN = 6, kZ = 7, kV0 = 8, kID = 9;

    ToyXOBA(ToyCore& core, const std::map<std::string, std::string>& params);

    // Joins the engine's run control ("xobaExec") and simulation control
    // ("simExec") ports; either may be null.
    void connectEngine(vq::Port* xobaExec, vq::Port* simExec);

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* targetInfo) override;

    // Parameters 0 clock_hz (init-time), 1 trace_inst, 2 id_text (run-time).
    mdlapi::XOBAReturn_t XOBAGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, mdlapi::XOBAParameterInfo_t* params) override;
    mdlapi::XOBAReturn_t XOBAGetParameterInfo(const char* parameterName, mdlapi::XOBAParameterInfo_t* param) override;
    mdlapi::XOBAReturn_t XOBAGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                mdlapi::XOBAParameterValue_t* paramValuesOut) override;
    mdlapi::XOBAReturn_t XOBASetParameters(uint32_t parameterCount, mdlapi::XOBAParameterValue_t* parameters,
                                           mdlapi::XOBAFactoryErrorMessage_t* error) override;

    // Text to the callbacks that asked for strings; false when none did.
    bool sendString(const std::string& text);

    // PSR, by its id, for PSR itself and for its N and Z fields (which have
    // no access of their own: the debug base takes each flag from PSR's value).
    mdlapi::XOBAReturn_t RegisterRead(uint32_t registerId, uint64_t* value, bool doSideEffects) override;
    mdlapi::XOBAReturn_t RegisterWrite(uint32_t registerId, uint64_t* value, bool doSideEffects) override;

    // Counted, for hosts that check what a debugger or loader asked.
    mdlapi::XOBAReturn_t XOBARegRead(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) override
    {
        ++regReadCalls;
        return vq::XOBABase::XOBARegRead(regCount, reg, numRegsRead, doSideEffects);
    }
    mdlapi::XOBAReturn_t XOBARegWrite(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numRegsWritten,
                                      uint8_t doSideEffects) override
    {
        ++regWriteCalls;
        return vq::XOBABase::XOBARegWrite(regCount, reg, numRegsWritten, doSideEffects);
    }
    mdlapi::XOBAReturn_t XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override
    {
        ++bypassCalls;
        return vq::XOBABase::XOBAXfaceBypass(commandLength, command, maxResponseLength, response);
    }
    mdlapi::XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* unitsWritten,
                                      uint8_t doSideEffects) override
    {
        ++memWriteCalls;
        return vq::XOBABase::XOBAMemWrite(startAddress, unitsToWrite, unitSizeInBytes, data, unitsWritten,
                                          doSideEffects);
    }
    std::atomic<uint64_t> regReadCalls{0};
    std::atomic<uint64_t> regWriteCalls{0};
    std::atomic<uint64_t> bypassCalls{0};
    std::atomic<uint64_t> memWriteCalls{0};

    // Simulation thread, before the instruction at pc (count instructions
    // done so far): true holds the core there. A pending step that has done
    // its instruction, or an enabled program breakpoint at pc, stops the
    // simulation; the core holds until the debugger runs it again.
    bool holdBeforeInstruction(uint64_t pc, uint64_t count);
    bool holding() const { return m_hold.load(std::memory_order_acquire); }
    // The core stops (and holds) once count more instructions are done; 0
    // clears it. What is left of it: 0 when nothing is pending.
    void stopAfter(uint64_t count);
    uint64_t stepsLeft() const;
    // Simulation thread, after a store of size bytes at address: an enabled
    // memory watch on those bytes (write, or modify when the value changed)
    // reports its hit and stops the simulation; the core holds before its
    // next instruction.
    void noteStore(uint64_t address, uint32_t size, uint32_t oldValue, uint32_t newValue);

    // Cycle steps (the engine's cycle limit): a count of instructions run,
    // then the simulation stops. "Orrery-Step64:N" does the same for counts
    // beyond 32 bits; the last such command is kept for hosts that check it.
    mdlapi::XOBAReturn_t XOBAExecSingleStep(uint32_t count, int8_t stepCycle, int8_t stepOver) override;
    std::string lastStep64Command;
    uint32_t lastStep64Length = 0; // the length the caller gave with it

protected:
    void callbackModeChangeRun() override;
    mdlapi::XOBAReturn_t XOBAXfaceBypassImpl(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                             char* response) override;

private:
    mdlapi::XOBAReturn_t startCountedRun(uint64_t count);
    // Holds the core before the instruction at pc at the end of a counted
    // run or a step, and stops the simulation.
    void holdAt(uint64_t pc, uint64_t count);
    void describeRegisters();
    void describeMemory();
    void describeParameters(const std::map<std::string, std::string>& params);
    mdlapi::XOBAReturn_t instructionCount(unsigned long& n);
    mdlapi::XOBAReturn_t cycleCount(unsigned long& n, bool systemCycles);
    void loadApplication(const std::string& file);
    mdlapi::XOBAReturn_t fail(mdlapi::XOBAReturn_t status, const std::string& text);

    ToyCore& m_core;
    std::atomic<bool> m_hold{false};
    // The instruction count at which a counted run stops; 0: none.
    std::atomic<uint64_t> m_runUntil{0};
    // The breakpoint that held the core is passed over once on resume.
    bool m_resumeAtBreak = false;
    uint64_t m_breakPC = 0;
    uint64_t m_breakCount = 0;
};

} // namespace toy
