// The sample core's debug interface, written by hand over the all-unsupported
// base: target description, errors, "LoadApp:" through the bypass, string
// callbacks, single step, instruction count, PC and the memory space "mem".
#pragma once

#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <string>
#include <utility>
#include <vector>

namespace toy {

class ToyCore;

class ToyXOBA : public XOBAAllUnsupported {
public:
    explicit ToyXOBA(ToyCore& core) : m_core(core) {}

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* features) override;
    XOBAReturn_t XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                   char* errorMessage) override;
    XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* callback, char* enable) override;
    XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* callback) override;
    XOBAReturn_t XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                 char* response) override;
    XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* targetInfo) override;
    XOBAReturn_t XOBARegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups, uint32_t* actualNumOfRegGroups,
                                  mdlapi::XOBARegGroup_t* reg) override;
    XOBAReturn_t XOBARegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                               uint32_t* actualNumOfRegisters, mdlapi::XOBARegInfo_t* reg) override;
    XOBAReturn_t XOBARegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                    uint32_t* actualNumOfcomponents, uint32_t* components) override;
    XOBAReturn_t XOBARegWrite(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numOfRegsWritten,
                              uint8_t doSideEffects) override;
    XOBAReturn_t XOBARegRead(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numRegsRead,
                             uint8_t doSideEffects) override;
    XOBAReturn_t XOBAExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    XOBAReturn_t XOBAGetInstructionCount(uint64_t& instructionCount) override;
    uint64_t XOBAGetPC() override;
    uint64_t XOBAGetPC(bool* isVirtual) override;
    XOBAReturn_t XOBAMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                  uint32_t* actualNumOfMemSpaces, mdlapi::XOBAMemSpaceInfo_t* memSpaces) override;
    XOBAReturn_t XOBAMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                  uint32_t* actualNumOfMemBlocks, mdlapi::XOBAMemBlockInfo_t* memBlocks) override;
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                              const uint8_t* data, uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects) override;
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                             uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) override;

    // Text to the callbacks that asked for strings; false when none did.
    bool sendString(const std::string& text);

    // Calls so far, for hosts that check what a debugger or loader asked.
    uint64_t regReadCalls = 0;
    uint64_t regWriteCalls = 0;
    uint64_t bypassCalls = 0;
    uint64_t memWriteCalls = 0;

private:
    XOBAReturn_t fail(XOBAReturn_t status, std::string text);

    ToyCore& m_core;
    std::string m_error;
    std::vector<std::pair<mdlapi::XOBACallbackObj*, bool>> m_callbacks; // object, wants strings
};

} // namespace toy
