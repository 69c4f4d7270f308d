// A decorator of the XOBA debug interface that writes every call, with its
// parameters and result, into an XML call log and forwards it unchanged to
// the wrapped target. Callback objects registered through it and the
// target's disassembler are wrapped by loggers of their own that write into
// the same log.
#pragma once

#include "debug/xoba/XOBACallTable.h"
#include "debug/xoba/logger/XOBALoggerState.h"
#include "interfaces/xoba/XOBA.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace XOBA2Logger {

class XOBACallbackLogger;
class XOBADisassemblerLogger;

class XOBALoggerException : public std::runtime_error {
public:
    explicit XOBALoggerException(const std::string& message) : std::runtime_error(message) {}
};

class XOBALogger : public mdlapi::XOBA {
public:
    using XOBAReturn_t = mdlapi::XOBAReturn_t;

    // target is not owned unless setOwnsTarget(true); an empty filterFileName
    // reads no filter. Throws XOBALoggerException for a null target, before
    // any file is created.
    XOBALogger(mdlapi::XOBA* target, const std::string& logFilePrefix, const std::string& filterFileName);
    // Closes the log; deletes the callback and disassembler loggers (and the
    // target when owned). No call may be in progress.
    ~XOBALogger() override;
    XOBALogger(const XOBALogger&) = delete;
    XOBALogger& operator=(const XOBALogger&) = delete;

    // The one rule for log file names: "XOBAlog-" and the instance name with
    // "/", "\" and NUL bytes replaced by "_" (an empty name gives "_"), so
    // the file stays in the working directory whatever the model calls it.
    static std::string logFilePrefixFor(const std::string& instanceName);

    bool isCallInRange(uint32_t callNumber);
    bool isEnabled();
    void setEnabled(bool on);
    void setMethodLogging(int index, bool on);
    void setAllMethodLogging(bool on);
    void setInterfaceLogging(bool on);
    void setBreakpointLogging(bool on);
    void setExecutionLogging(bool on);
    void setRegisterLogging(bool on);
    void setMemoryLogging(bool on);
    void setCacheLogging(bool on);
    void setAddressTranslationLogging(bool on);
    void setDisassemblerLogging(bool on);
    void setObtainInterfaceLogging(bool on);
    void setParameterLogging(bool on);
    void setOwnsTarget(bool on) { ownsTarget_ = on; }
    // The caller holds the mutex.
    void writeComment(const std::string& text);

    static std::string arrayElementName(const std::string& name, const uint32_t* actualCount, uint32_t desiredCount);
    static uint32_t arrayLogCount(const uint32_t* actualCount, uint32_t desiredCount);

    const std::shared_ptr<XOBALoggerState>& state() const { return state_; }
    const std::string& logFileName() const { return state_->generator->fileName(); }

    // mdlapi::XOBA
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* features) override;
    XOBAReturn_t XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                   char* errorMessage) override;
    XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* callback, char* enable) override;
    XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* callback) override;
    XOBAReturn_t XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                 char* response) override;
    XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* targetInfo) override;
    XOBAReturn_t XOBAGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams, uint32_t* actualNumOfParams,
                                   mdlapi::XOBAParameterInfo_t* params) override;
    XOBAReturn_t XOBAGetParameterInfo(const char* parameterName, mdlapi::XOBAParameterInfo_t* param) override;
    XOBAReturn_t XOBAGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                        mdlapi::XOBAParameterValue_t* paramValuesOut) override;
    XOBAReturn_t XOBASetParameters(uint32_t parameterCount, mdlapi::XOBAParameterValue_t* parameters,
                                   mdlapi::XOBAFactoryErrorMessage_t* error) override;
    XOBAReturn_t XOBAExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes, uint32_t* actualNumOfModes,
                                  mdlapi::XOBAExecMode_t* execModes) override;
    XOBAReturn_t XOBAExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                        uint32_t* actualNumOfResetLevels,
                                        mdlapi::XOBAResetLevel_t* resetLevels) override;
    XOBAReturn_t XOBAExecSetMode(uint32_t execMode) override;
    XOBAReturn_t XOBAExecGetMode(uint32_t* execMode) override;
    XOBAReturn_t XOBAExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    XOBAReturn_t XOBAExecReset(uint32_t resetLevel) override;
    XOBAReturn_t XOBAExecContinue() override;
    XOBAReturn_t XOBAExecStop() override;
    XOBAReturn_t XOBAExecGetExceptions(uint32_t startExceptionIndex, uint32_t desiredNumOfExceptions,
                                       uint32_t* actualNumOfExceptions, mdlapi::XOBAException_t* exceptions) override;
    XOBAReturn_t XOBAExecAssertException(uint32_t exception, mdlapi::XOBAExceptionAction_t action) override;
    XOBAReturn_t XOBAExecGetPipeStages(uint32_t startPipeStageIndex, uint32_t desiredNumOfPipeStages,
                                       uint32_t* actualNumOfPipeStages, mdlapi::XOBAPipeStage_t* pipeStages) override;
    XOBAReturn_t XOBAExecGetPipeStageFields(uint32_t startPipeStageFieldIndex, uint32_t desiredNumOfPipeStageFields,
                                            uint32_t* actualNumOfPipeStageFields,
                                            mdlapi::XOBAPipeStageField_t* pipeStageFields) override;
    XOBAReturn_t XOBAExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                         const char* parameters) override;
    XOBAReturn_t XOBAExecUnloadApplication(const char* filename) override;
    XOBAReturn_t XOBAExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                               uint32_t* actualNumberOfApplicationsReturned, char* filenamesOut,
                                               uint32_t filenameLength, char* parametersOut,
                                               uint32_t parametersLength) override;
    XOBAReturn_t XOBAGetInstructionCount(uint64_t& instructionCount) override;
    XOBAReturn_t XOBAGetCycleCount(uint64_t& cycleCount, bool systemCycles) override;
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
    uint64_t XOBAGetPC() override;
    uint64_t XOBAGetPC(bool* is_virtual) override;
    XOBAReturn_t XOBAGetCommitedPCs(uint32_t startIndex, uint32_t desiredCount, uint32_t* actualCount,
                                    uint64_t* pcs) override;
    XOBAReturn_t XOBAMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                  uint32_t* actualNumOfMemSpaces, mdlapi::XOBAMemSpaceInfo_t* memSpaces) override;
    XOBAReturn_t XOBAMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                  uint32_t* actualNumOfMemBlocks, mdlapi::XOBAMemBlockInfo_t* memBlocks) override;
    XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t startAddress, uint32_t unitsToWrite, uint32_t unitSizeInBytes,
                              const uint8_t* data, uint32_t* actualNumOfUnitsWritten, uint8_t doSideEffects) override;
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t startAddress, uint32_t unitsToRead, uint32_t unitSizeInBytes,
                             uint8_t* data, uint32_t* actualNumOfUnitsRead, uint8_t doSideEffects) override;
    XOBAReturn_t XOBAMemGetOverlays(uint32_t activeOverlayIndex, uint32_t desiredNumOfActiveOverlays,
                                    uint32_t* actualNumOfActiveOverlays, uint32_t* overlays) override;
    XOBAReturn_t XOBABptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                mdlapi::XOBABptDescription_t* breakpoints) override;
    XOBAReturn_t XOBABptRead(uint32_t breakpointId, mdlapi::XOBABptRequest_t* requestOut) override;
    XOBAReturn_t XOBABptSet(mdlapi::XOBABptRequest_t* request, uint32_t* breakpoint) override;
    XOBAReturn_t XOBABptClear(uint32_t breakpointId) override;
    XOBAReturn_t XOBABptConfigure(uint32_t breakpointId, mdlapi::XOBABptConfigure_t configuration) override;
    XOBAReturn_t XOBAGetCacheInfo(uint32_t memSpaceID, mdlapi::XOBACacheInfo_t* cacheInfo) override;
    XOBAReturn_t XOBACacheRead(mdlapi::XOBAAddr_t addr, uint32_t linesToRead, uint8_t* data, uint8_t* tags,
                               bool* is_dirty, bool* is_valid, uint32_t* numLinesRead, uint8_t doSideEffects) override;
    XOBAReturn_t XOBACacheWrite(mdlapi::XOBAAddr_t addr, uint32_t linesToWrite, const uint8_t* data,
                                const uint8_t* tags, const bool* is_dirty, const bool* is_valid,
                                uint32_t* numLinesWritten, uint8_t doSideEffects) override;
    mdlapi::XOBADisassembler* XOBAGetDisassembler() override;
    mdlapi::XOBAAddrComplete_t XOBAVirtualToPhysical(mdlapi::XOBAAddrComplete_t vaddr) override;
    mdlapi::XOBAAddrComplete_t XOBAPhysicalToVirtual(mdlapi::XOBAAddrComplete_t paddr) override;

private:
    // Sets the flags of every method of the group.
    void setGroup(mdlapi::XOBALogGroup group, bool on);
    XOBA2LoggerXmlGenRun& gen() { return *state_->generator; }
    template <class Params, class Fwd, class After, class Hook = NoReturnHook>
    // One logged method: its call name and flag from its row of the call table.
    auto call(const mdlapi::XOBACallInfo& method, bool hasParams, Params&& params, Fwd&& fwd, After&& after,
              Hook&& hook = Hook()) -> decltype(fwd());
    XOBAReturn_t cacheCall(bool read, mdlapi::XOBAAddr_t addr, uint32_t lines, const bool* is_dirty,
                           const bool* is_valid, uint32_t* linesDone, uint8_t doSideEffects,
                           const std::function<XOBAReturn_t()>& forward);

    mdlapi::XOBA* target_;
    std::shared_ptr<XOBALoggerState> state_;
    bool ownsTarget_ = false;
    // Guards the callback-logger lists against concurrent add and remove.
    // Lock order: a leaf beside the state's mutex (state_->mutex). It is taken
    // only inside a forwarded call, when loggedCall has released the state's
    // mutex, and nothing is locked or called on the target while it is held.
    vq::Mutex listMutex_;
    std::vector<XOBACallbackLogger*> callbackLoggers_;
    // Removed, still callable by the target. They live as long as this
    // logger (whose going ends every call through it) and an added-again
    // callback takes its old one back, so they cannot pile up.
    std::vector<XOBACallbackLogger*> retiredCallbackLoggers_;
    XOBADisassemblerLogger* lastDisassemblerLogger_ = nullptr;
    std::map<mdlapi::XOBADisassembler*, XOBADisassemblerLogger*> disassemblerLoggers_;
};

} // namespace XOBA2Logger
