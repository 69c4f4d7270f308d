// The component debug interface: one abstract class through which a debugger
// reads and writes registers and memory, sets breakpoints, controls execution,
// loads applications and reads and writes parameters of one debug target.
// Public, and valid C++17.
//
// Every array and text buffer belongs to the caller and is used only during
// the call; the callee allocates nothing for the caller. List operations take
// (start index, desired count, actual count out, caller array) and write at
// most the desired count of records from the array's first element on.
// Operations report through XOBAReturn_t, never through exceptions.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdint>

namespace mdlapi {

class XOBACallbackObj;
class XOBADisassembler;

// "mdlapi.XOBA2", revision 0. The declaration order is the binary interface:
// plug-ins, the remote server and the call logger rely on the slot of each
// operation.
class PYX_EXPORT XOBA : public CAInterface {
public:
    static constexpr const char* IFNAME() { return "mdlapi.XOBA2"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // Target interface.
    virtual XOBAReturn_t XOBAXfaceGetFeatures(XOBATargetFeatures_t* features) = 0;
    // Writes at most maxMessageLength characters, NUL included.
    virtual XOBAReturn_t XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) = 0;
    // enable: 16 flags indexed by XOBACallbackEnable_t; the callback stays
    // registered until removed or until the target ends.
    virtual XOBAReturn_t XOBAXfaceAddCallback(XOBACallbackObj* callback, char* enable) = 0;
    virtual XOBAReturn_t XOBAXfaceRemoveCallback(XOBACallbackObj* callback) = 0;
    virtual XOBAReturn_t XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) = 0;

    // Target description and parameters.
    virtual XOBAReturn_t XOBAGetTargetInfo(XOBATargetInfo_t* targetInfo) = 0;
    virtual XOBAReturn_t XOBAGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, XOBAParameterInfo_t* params) = 0;
    virtual XOBAReturn_t XOBAGetParameterInfo(const char* parameterName, XOBAParameterInfo_t* param) = 0;
    // parameterID in, value out.
    virtual XOBAReturn_t XOBAGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                XOBAParameterValue_t* paramValuesOut) = 0;
    virtual XOBAReturn_t XOBASetParameters(uint32_t parameterCount, XOBAParameterValue_t* parameters,
                                           XOBAFactoryErrorMessage_t* error) = 0;

    // Execution control.
    virtual XOBAReturn_t XOBAExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, XOBAExecMode_t* execModes) = 0;
    virtual XOBAReturn_t XOBAExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels, XOBAResetLevel_t* resetLevels) = 0;
    virtual XOBAReturn_t XOBAExecSetMode(uint32_t execMode) = 0;
    virtual XOBAReturn_t XOBAExecGetMode(uint32_t* execMode) = 0;
    virtual XOBAReturn_t XOBAExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) = 0;
    virtual XOBAReturn_t XOBAExecReset(uint32_t resetLevel) = 0;
    virtual XOBAReturn_t XOBAExecContinue() = 0;
    virtual XOBAReturn_t XOBAExecStop() = 0;
    virtual XOBAReturn_t XOBAExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                               uint32_t* actualNumOfExceptions, XOBAException_t* exceptions) = 0;
    virtual XOBAReturn_t XOBAExecAssertException(uint32_t exception, XOBAExceptionAction_t action) = 0;
    virtual XOBAReturn_t XOBAExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                               uint32_t* actualNumOfPipeStages, XOBAPipeStage_t* pipeStages) = 0;
    virtual XOBAReturn_t XOBAExecGetPipeStageFields(uint32_t startPipeStageFieldIndex,
                                                    uint32_t desiredNumOfPipeStageFields,
                                                    uint32_t* actualNumOfPipeStageFields,
                                                    XOBAPipeStageField_t* pipeStageFields) = 0;
    virtual XOBAReturn_t XOBAExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) = 0;
    virtual XOBAReturn_t XOBAExecUnloadApplication(const char* filename) = 0;
    // Each text is cut to its buffer length, NUL included.
    virtual XOBAReturn_t XOBAExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplicationsReturned, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) = 0;
    virtual XOBAReturn_t XOBAGetInstructionCount(uint64_t& instructionCount) = 0;
    virtual XOBAReturn_t XOBAGetCycleCount(uint64_t& cycleCount, bool systemCycles) = 0;

    // Registers.
    virtual XOBAReturn_t XOBARegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, XOBARegGroup_t* reg) = 0;
    virtual XOBAReturn_t XOBARegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, XOBARegInfo_t* reg) = 0;
    // components receives register numbers of the same target.
    virtual XOBAReturn_t XOBARegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) = 0;
    virtual XOBAReturn_t XOBARegWrite(uint32_t regCount, XOBAReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) = 0;
    // regNumber in, value out.
    virtual XOBAReturn_t XOBARegRead(uint32_t regCount, XOBAReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) = 0;
    virtual uint64_t XOBAGetPC() = 0;
    virtual uint64_t XOBAGetPC(bool* is_virtual) = 0;
    virtual XOBAReturn_t XOBAGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                            uint64_t* pcs) = 0;

    // Memory.
    virtual XOBAReturn_t XOBAMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces, XOBAMemSpaceInfo_t* memSpaces) = 0;
    virtual XOBAReturn_t XOBAMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks, XOBAMemBlockInfo_t* memBlocks) = 0;
    virtual XOBAReturn_t XOBAMemWrite(XOBAAddrComplete_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                                      const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) = 0;
    // data holds unitsToRead * unitSizeInBytes bytes.
    virtual XOBAReturn_t XOBAMemRead(XOBAAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                                     uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) = 0;
    virtual XOBAReturn_t XOBAMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                            uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) = 0;

    // Breakpoints.
    virtual XOBAReturn_t XOBABptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        XOBABptDescription_t* breakpoints) = 0;
    virtual XOBAReturn_t XOBABptRead(uint32_t breakpointId, XOBABptRequest_t* requestOut) = 0;
    virtual XOBAReturn_t XOBABptSet(XOBABptRequest_t* request, uint32_t* breakpoint) = 0;
    virtual XOBAReturn_t XOBABptClear(uint32_t breakpointId) = 0;
    virtual XOBAReturn_t XOBABptConfigure(uint32_t breakpointId, XOBABptConfigure_t configuration) = 0;

    // Caches.
    virtual XOBAReturn_t XOBAGetCacheInfo(uint32_t memSpaceID, XOBACacheInfo_t* cacheInfo) = 0;
    // is_dirty and is_valid hold one flag per line.
    virtual XOBAReturn_t XOBACacheRead(XOBAAddr_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                                       bool* is_dirty, bool* is_valid, uint32_t* numLinesRead,
                                       uint8_t doSideEffects) = 0;
    virtual XOBAReturn_t XOBACacheWrite(XOBAAddr_t addr, uint32_t linesToWrite, const uint8_t* data,
                                        const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                        uint32_t* numLinesWritten, uint8_t doSideEffects) = 0;

    // Null when the target has none; the target owns it.
    virtual XOBADisassembler* XOBAGetDisassembler() = 0;
    virtual XOBAAddrComplete_t XOBAVirtualToPhysical(XOBAAddrComplete_t vaddr) = 0;
    virtual XOBAAddrComplete_t XOBAPhysicalToVirtual(XOBAAddrComplete_t paddr) = 0;
};

} // namespace mdlapi
