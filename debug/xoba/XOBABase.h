// The default XOBA implementation of one component: registers, register
// groups, memory spaces and blocks, parameters and breakpoints described by
// the component; run control through the engine's execution-control ports;
// debugger callbacks; a reduced view (SXOBA) for clients that must not steer
// execution.
#pragma once

#include "component/ComponentBase.h"
#include "component/connectors/ConcreteConnectorBase.h"
#include "component/protocols/Runnable.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAProtocol.h"
#include "debug/component/XOBAAdapter.h"
#include "debug/xoba/XOBACallbackList.h"
#include "debug/xoba/UserXOBAImplementationProtocol.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/Export.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "trace/ComponentTrace.h"
#include "trace/InstanceNamed.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vq {

class Params;
class SXOBA;
class XOBABase;

// Results of the component's access operations: 0 to 11 are the XOBA status
// of the same number.
using AccessFuncResult = uint32_t;

// Register access through the storage pointer, or through the component's
// own register id; value buffers hold little-endian 64-bit words.
using RegisterStorageFunc = std::function<AccessFuncResult(void* storage, uint64_t* value, bool doSideEffects)>;
using RegisterIdFunc = std::function<AccessFuncResult(uint32_t registerId, uint64_t* value, bool doSideEffects)>;
using RegisterStringFunc = std::function<AccessFuncResult(uint32_t registerId, std::string& value, bool doSideEffects)>;

// Memory access of one block: unit operations get the block's context and
// the caller's bytes; bulk operations get one u64 per MAU.
using MemoryUnitFunc = std::function<AccessFuncResult(uint64_t context, uint64_t offset, uint64_t startAddr,
                                                      uint8_t* data, uint32_t unitSize, bool doSideEffects)>;
using MemoryBulkFunc = std::function<AccessFuncResult(uint32_t memSpaceId, uint32_t blockNumber, uint64_t offset,
                                                      uint32_t multiple, uint64_t* values, bool doSideEffects)>;
// The unit operation for many consecutive units at once (units of unitSize
// bytes from offset on, all inside the block): *done = the units done. A
// block that binds it is spared one call per unit on large transfers.
using MemoryBlockFunc =
    std::function<AccessFuncResult(uint64_t context, uint64_t offset, uint64_t startAddr, uint8_t* data,
                                   uint32_t unitSize, uint32_t units, uint32_t* done, bool doSideEffects)>;
// 0 on success, with the translated address in result.
using MemoryTranslateFunc =
    std::function<AccessFuncResult(uint64_t address, uint32_t space, uint64_t* result, void* unused, uint64_t context)>;

using ParameterGetIntFunc = std::function<AccessFuncResult(uint32_t id, uint64_t& value)>;
using ParameterGetStringFunc = std::function<AccessFuncResult(uint32_t id, std::string& value)>;
using ParameterSetIntFunc = std::function<AccessFuncResult(uint32_t id, const uint64_t& value)>;
using ParameterSetStringFunc = std::function<AccessFuncResult(uint32_t id, const std::string& value)>;

constexpr uint32_t kNoRegister = 0xFFFFFFFFu;

struct RegisterDescription {
    const char* name = nullptr;
    const char* groups = nullptr; // comma-separated group names
    uint32_t registerId = 0;
    uint32_t bitsWide = 0;
    uint32_t display = 0; // mdlapi::XOBARegDisplay_t
    const char* description = nullptr;
    uint32_t attribute = 0; // mdlapi::XOBARegAccessAttribute_t
    RegisterStorageFunc readFunc;
    RegisterStorageFunc writeFunc;
    void* storage = nullptr; // the value, or a std::string for string registers
    uint8_t hasSideEffects = 0;
    uint32_t lsbOffset = 0;
    uint8_t isPipeStageField = 0;
    const char* fpFormat = nullptr;
    uint64_t symbolCount = 0;
    const char** symbols = nullptr;
    uint8_t groupFlag = 0;
    uint8_t hasAccess = 0; // in arrays: takes the next RegisterAccess record
    uint32_t parentRegisterId = kNoRegister; // else a field of that register
    RegisterIdFunc readRegister;
    RegisterStringFunc readRegisterString;
    RegisterIdFunc writeRegister;
    RegisterStringFunc writeRegisterString;
    uint32_t dwarfIndex = 0xFFFFFFFFu;
    uint32_t reserved0 = 0; // copied, never interpreted
    uint32_t reserved1 = 0;
    uint8_t reserved2 = 0;
    uint8_t readBreakpoints = 0;
    uint8_t writeBreakpoints = 0;
};

struct RegisterAccess {
    void* storage = nullptr;
    RegisterStorageFunc readFunc;
    RegisterStorageFunc writeFunc;
    RegisterIdFunc readRegister;
    RegisterStringFunc readRegisterString;
    RegisterIdFunc writeRegister;
    RegisterStringFunc writeRegisterString;
};

struct ParameterAccess {
    uint32_t parameterId = 0;
    ParameterGetIntFunc getInt;
    ParameterGetStringFunc getString;
    ParameterSetIntFunc setInt;
    ParameterSetStringFunc setString;
};

struct MemoryBlock {
    std::string name;
    std::string description;
    uint16_t parentID = 0;
    uint64_t startAddr = 0;
    uint64_t size = 0; // covers startAddr .. startAddr + size - 1
    uint32_t cyclesToAccess = 0;
    uint32_t readWrite = 2; // mdlapi::XOBAMemReadWrite_t
    uint64_t context = 0;
    MemoryBulkFunc bulkWrite;
    MemoryUnitFunc unitWrite;
    MemoryBulkFunc bulkRead;
    MemoryUnitFunc unitRead;
    MemoryTranslateFunc translate;
    std::array<uint32_t, 32> supportedMultiplesOfMAU{};
    uint8_t endianness = 0;
    uint8_t invariance = 0;
    // Optional, used in place of unitWrite / unitRead when bound (a bulk
    // operation still comes first).
    MemoryBlockFunc blockWrite;
    MemoryBlockFunc blockRead;
};

struct MemorySpace {
    std::string name;
    std::string description;
    uint32_t memSpaceId = 0;
    uint32_t bitsPerMau = 8;
    uint64_t maxAddress = 0;
    uint8_t isProgramMemory = 0;
    // A deque: AddMemoryBlock hands out pointers that later adds keep valid.
    std::deque<MemoryBlock> blocks;
    // AddMemorySpace takes no value for these: watches of both kinds are accepted.
    uint8_t readBreakpoints = 1;
    uint8_t writeBreakpoints = 1;
    uint8_t endianness = 0;
    uint8_t invariance = 0;
    uint32_t isVirtualMemory = 0;
    uint32_t isCache = 0;
};

struct ForwardEntry {
    std::string name;
    uint32_t remoteNumber = 0;
    mdlapi::XOBA* target = nullptr; // null for local items
    uint32_t count = 0;
};

struct Breakpoint {
    uint32_t id = 0;
    mdlapi::XOBABptRequest_t request{};
    uint32_t accessSize = 0;
    uint32_t valueBits = 0;
    uint32_t hit = 0;
    uint64_t lastValue = 0;
};

// Read-only parameter values taken from a parameter set at construction.
struct ReadOnlyParameterStore {
    std::map<uint32_t, uint64_t> intValues;
    std::map<uint32_t, std::string> stringValues;
};

// Deferred accesses: each runs one implementation operation on the
// simulation thread and keeps its result.
class PYX_EXPORT XOBARegWriteRunnable : public Runnable {
public:
    XOBARegWriteRunnable(XOBABase* b, uint32_t n, mdlapi::XOBAReg_t* r, uint32_t* done, uint8_t se)
        : base(b), regCount(n), reg(r), numRegsWritten(done), doSideEffects(se)
    {}
    mdlapi::XOBAReturn_t run() override;
    XOBABase* base;
    uint32_t regCount;
    mdlapi::XOBAReg_t* reg;
    uint32_t* numRegsWritten;
    uint8_t doSideEffects;
    mdlapi::XOBAReturn_t result = mdlapi::XOBA_STATUS_GeneralError;
};

class PYX_EXPORT XOBARegReadRunnable : public Runnable {
public:
    XOBARegReadRunnable(XOBABase* b, uint32_t n, mdlapi::XOBAReg_t* r, uint32_t* done, uint8_t se)
        : base(b), regCount(n), reg(r), numRegsRead(done), doSideEffects(se)
    {}
    mdlapi::XOBAReturn_t run() override;
    XOBABase* base;
    uint32_t regCount;
    mdlapi::XOBAReg_t* reg;
    uint32_t* numRegsRead;
    uint8_t doSideEffects;
    mdlapi::XOBAReturn_t result = mdlapi::XOBA_STATUS_GeneralError;
};

class PYX_EXPORT XOBAMemWriteRunnable : public Runnable {
public:
    XOBAMemWriteRunnable(XOBABase* b, const mdlapi::XOBAAddrComplete_t& a, uint32_t n, uint32_t size, const uint8_t* d,
                         uint32_t* done, uint8_t se)
        : base(b), address(a), unitsToWrite(n), unitSizeInBytes(size), data(d), actualNumOfUnitsWritten(done),
          doSideEffects(se)
    {}
    mdlapi::XOBAReturn_t run() override;
    XOBABase* base;
    mdlapi::XOBAAddrComplete_t address;
    uint32_t unitsToWrite;
    uint32_t unitSizeInBytes;
    const uint8_t* data;
    uint32_t* actualNumOfUnitsWritten;
    uint8_t doSideEffects;
    mdlapi::XOBAReturn_t result = mdlapi::XOBA_STATUS_GeneralError;
};

class PYX_EXPORT XOBAMemReadRunnable : public Runnable {
public:
    XOBAMemReadRunnable(XOBABase* b, const mdlapi::XOBAAddrComplete_t& a, uint32_t n, uint32_t size, uint8_t* d,
                        uint32_t* done, uint8_t se)
        : base(b), address(a), unitsToRead(n), unitSizeInBytes(size), data(d), actualNumOfUnitsRead(done),
          doSideEffects(se)
    {}
    mdlapi::XOBAReturn_t run() override;
    XOBABase* base;
    mdlapi::XOBAAddrComplete_t address;
    uint32_t unitsToRead;
    uint32_t unitSizeInBytes;
    uint8_t* data;
    uint32_t* actualNumOfUnitsRead;
    uint8_t doSideEffects;
    mdlapi::XOBAReturn_t result = mdlapi::XOBA_STATUS_GeneralError;
};

class PYX_EXPORT XOBAXfaceBypassRunnable : public Runnable {
public:
    XOBAXfaceBypassRunnable(XOBABase* b, uint32_t len, const char* cmd, uint32_t maxResp, char* resp)
        : base(b), commandLength(len), command(cmd), maxResponseLength(maxResp), response(resp)
    {}
    mdlapi::XOBAReturn_t run() override;
    XOBABase* base;
    uint32_t commandLength;
    const char* command;
    uint32_t maxResponseLength;
    char* response;
    mdlapi::XOBAReturn_t result = mdlapi::XOBA_STATUS_GeneralError;
};

class PYX_EXPORT XOBAExecLoadApplicationRunnable : public Runnable {
public:
    XOBAExecLoadApplicationRunnable(XOBABase* b, const char* f, bool ld, bool v, const char* p)
        : base(b), filename(f), loadData(ld), verbose(v), parameters(p)
    {}
    mdlapi::XOBAReturn_t run() override;
    XOBABase* base;
    const char* filename;
    bool loadData;
    bool verbose;
    const char* parameters;
    mdlapi::XOBAReturn_t result = mdlapi::XOBA_STATUS_GeneralError;
};

class PYX_EXPORT XOBABase : public mdlapi::XOBA, public XOBAAdapter, public InstanceNamed {
public:
    // Forwards the events of a target to the debuggers that registered with it.
    class PYX_EXPORT CallbackObj : public mdlapi::XOBACallbackObj {
    public:
        explicit CallbackObj(XOBABase* owner);
        ~CallbackObj() override;
        CallbackObj(const CallbackObj&) = delete;
        CallbackObj& operator=(const CallbackObj&) = delete;

        mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
        uint32_t appliOpen(const char* sFileName, const char* mode) override;
        void appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
        void appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;
        uint32_t appliClose(uint32_t streamID) override;
        void doString(const char* stringArg) override;
        void modeChange(uint32_t newMode, uint32_t bptNumber) override;
        void reset(uint32_t resetLevel) override;
        void cycleTick() override;
        void killInterface() override;
        uint32_t bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                        char* response) override;
        uint32_t lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                              char* response) override;
        void refresh(uint32_t refreshReason) override;

        mdlapi::XOBAReturn_t add(mdlapi::XOBACallbackObj* callback, const char* enable);
        // Once it returns the callback is not called again and no call of it
        // is in progress on another thread: the debugger may free it; not
        // waited for: a call on the caller's own thread, or on one that
        // waits for the caller's (XOBACallbackList::remove).
        mdlapi::XOBAReturn_t remove(mdlapi::XOBACallbackObj* callback);
        bool anyEnabled(uint32_t index);
        size_t size();

    private:
        void appliOutputNested(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer, int depth);

        // Its lock is never held while a callback runs: a callback may
        // remove itself or another, read or write the target (which sends
        // a refresh through this object again), or wait for a debugger
        // thread that adds or removes callbacks.
        XOBACallbackList entries{XOBACallbackList::Repeat::Replace};
        mdlapi::CAInterfaceRegistry registry;
        XOBABase* owner;
    };

    // owner may be null (no ports are joined then).
    XOBABase(const std::string& componentName, ComponentBase* owner);
    ~XOBABase() override;
    XOBABase(const XOBABase&) = delete;
    XOBABase& operator=(const XOBABase&) = delete;

    // ---- description (simulation thread, before the first debugger call)
    void construct(const RegisterDescription* descriptions, uint32_t count, const RegisterAccess* accessRecords,
                   uint32_t accessRecordCount, const ParameterAccess* parameterAccess, uint32_t parameterCount,
                   const mdlapi::XOBAParameterInfo_t* parameterInfos, uint32_t parameterInfoCount);
    int AddRegister(const RegisterDescription& d, const RegisterAccess& a);
    int AddRegister(const char* name, const char* groups, uint32_t registerId, uint32_t bitsWide, uint32_t display,
                    const char* description, uint32_t attribute, RegisterStorageFunc readFunc,
                    RegisterStorageFunc writeFunc, void* storage, uint8_t hasSideEffects, uint8_t isPipeStageField,
                    const char* fpFormat, uint64_t symbolCount, const char** symbols, uint8_t groupFlag,
                    uint8_t hasAccess, RegisterIdFunc readRegister, RegisterStringFunc readRegisterString,
                    RegisterIdFunc writeRegister, RegisterStringFunc writeRegisterString, uint32_t dwarfIndex,
                    uint32_t reserved0, uint32_t reserved1, uint8_t reserved2, uint8_t readBreakpoints,
                    uint8_t writeBreakpoints);
    int AddRegisterField(const char* name, uint32_t registerId, uint32_t bitsWide, uint32_t display,
                         const char* description, uint32_t lsbOffset, uint8_t hasSideEffects, const char* fpFormat,
                         uint64_t symbolCount, const char** symbols);
    void AddMemorySpace(const char* name, const char* description, uint32_t memSpaceId, uint32_t bitsPerMau,
                        uint64_t maxAddress, uint8_t isProgramMemory, uint8_t endianness, uint8_t invariance,
                        uint32_t isVirtualMemory, uint32_t isCache);
    MemoryBlock* AddMemoryBlock(uint32_t memSpaceId, const char* name, const char* description, uint16_t parentID,
                                uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess, uint32_t readWrite,
                                uint64_t context, MemoryBulkFunc bulkWrite, MemoryUnitFunc unitWrite,
                                MemoryBulkFunc bulkRead, MemoryUnitFunc unitRead, MemoryTranslateFunc translate,
                                const uint32_t* supportedMultiplesOfMAU, uint8_t endianness, uint8_t invariance);
    void AddSubComponentInterface(mdlapi::XOBA* iface, const std::string& relativeName);
    void EnableSubComponentMerge() { mergeEnabled = true; }
    void initReadOnlyParameters(const std::vector<mdlapi::XOBAParameterInfo_t>& infos, const Params& values);
    void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void setErrorText(std::string text);
    void ReportWarning(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- XOBAAdapter
    void addRegister(const XOBAAdapterDescriptions& descriptions) override;
    void notifyModeChange(uint32_t value) override;
    const char* getInstanceName() const override { return componentName.c_str(); }

    // ---- mdlapi::XOBA
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::XOBAReturn_t XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* features) override;
    mdlapi::XOBAReturn_t XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                           char* errorMessage) override;
    mdlapi::XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* callback, char* enable) override;
    mdlapi::XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* callback) override;
    mdlapi::XOBAReturn_t XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                         char* response) override;
    mdlapi::XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* targetInfo) override;
    mdlapi::XOBAReturn_t XOBAGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                           uint32_t* actualNumOfParams, mdlapi::XOBAParameterInfo_t* params) override;
    mdlapi::XOBAReturn_t XOBAGetParameterInfo(const char* parameterName, mdlapi::XOBAParameterInfo_t* param) override;
    mdlapi::XOBAReturn_t XOBAGetParameterValues(uint32_t parameterCount, uint32_t* actualNumOfParamsRead,
                                                mdlapi::XOBAParameterValue_t* paramValuesOut) override;
    mdlapi::XOBAReturn_t XOBASetParameters(uint32_t parameterCount, mdlapi::XOBAParameterValue_t* parameters,
                                           mdlapi::XOBAFactoryErrorMessage_t* error) override;
    mdlapi::XOBAReturn_t XOBAExecGetModes(uint32_t startModeIndex, uint32_t desiredNumOfModes,
                                          uint32_t* actualNumOfModes, mdlapi::XOBAExecMode_t* execModes) override;
    mdlapi::XOBAReturn_t XOBAExecGetResetLevels(uint32_t startResetLevelIndex, uint32_t desiredNumOfResetLevels,
                                                uint32_t* actualNumOfResetLevels,
                                                mdlapi::XOBAResetLevel_t* resetLevels) override;
    mdlapi::XOBAReturn_t XOBAExecSetMode(uint32_t execMode) override;
    mdlapi::XOBAReturn_t XOBAExecGetMode(uint32_t* execMode) override;
    mdlapi::XOBAReturn_t XOBAExecSingleStep(uint32_t instructionCount, int8_t stepCycle, int8_t stepOver) override;
    mdlapi::XOBAReturn_t XOBAExecReset(uint32_t resetLevel) override;
    mdlapi::XOBAReturn_t XOBAExecContinue() override;
    mdlapi::XOBAReturn_t XOBAExecStop() override;
    mdlapi::XOBAReturn_t XOBAExecGetExceptions(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAException_t*) override;
    mdlapi::XOBAReturn_t XOBAExecAssertException(uint32_t, mdlapi::XOBAExceptionAction_t) override;
    mdlapi::XOBAReturn_t XOBAExecGetPipeStages(uint32_t, uint32_t, uint32_t*, mdlapi::XOBAPipeStage_t*) override;
    mdlapi::XOBAReturn_t XOBAExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*,
                                                    mdlapi::XOBAPipeStageField_t*) override;
    mdlapi::XOBAReturn_t XOBAExecLoadApplication(const char* filename, bool loadData, bool verbose,
                                                 const char* parameters) override;
    mdlapi::XOBAReturn_t XOBAExecUnloadApplication(const char* filename) override;
    mdlapi::XOBAReturn_t XOBAExecGetLoadedApplications(uint32_t startIndex, uint32_t desiredNumberOfApplications,
                                                       uint32_t* actualNumberOfApplicationsReturned, char* filenamesOut,
                                                       uint32_t filenameLength, char* parametersOut,
                                                       uint32_t parametersLength) override;
    mdlapi::XOBAReturn_t XOBAGetInstructionCount(uint64_t& instructionCount) override;
    mdlapi::XOBAReturn_t XOBAGetCycleCount(uint64_t& cycleCount, bool systemCycles) override;
    mdlapi::XOBAReturn_t XOBARegGetGroups(uint32_t groupIndex, uint32_t desiredNumOfRegGroups,
                                          uint32_t* actualNumOfRegGroups, mdlapi::XOBARegGroup_t* reg) override;
    mdlapi::XOBAReturn_t XOBARegGetMap(uint32_t groupID, uint32_t startRegisterIndex, uint32_t desiredNumOfRegisters,
                                       uint32_t* actualNumOfRegisters, mdlapi::XOBARegInfo_t* reg) override;
    mdlapi::XOBAReturn_t XOBARegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desiredNumOfComponents,
                                            uint32_t* actualNumOfcomponents, uint32_t* components) override;
    mdlapi::XOBAReturn_t XOBARegWrite(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numOfRegsWritten,
                                      uint8_t doSideEffects) override;
    mdlapi::XOBAReturn_t XOBARegRead(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numRegsRead,
                                     uint8_t doSideEffects) override;
    uint64_t XOBAGetPC() override;
    uint64_t XOBAGetPC(bool* is_virtual) override;
    mdlapi::XOBAReturn_t XOBAGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*) override;
    mdlapi::XOBAReturn_t XOBAMemGetSpaces(uint32_t startMemSpaceIndex, uint32_t desiredNumOfMemSpaces,
                                          uint32_t* actualNumOfMemSpaces,
                                          mdlapi::XOBAMemSpaceInfo_t* memSpaces) override;
    mdlapi::XOBAReturn_t XOBAMemGetBlocks(uint32_t memorySpace, uint32_t memBlockIndex, uint32_t desiredNumOfMemBlocks,
                                          uint32_t* actualNumOfMemBlocks,
                                          mdlapi::XOBAMemBlockInfo_t* memBlocks) override;
    mdlapi::XOBAReturn_t XOBAMemWrite(mdlapi::XOBAAddrComplete_t startAddress, uint32_t unitsToWrite,
                                      uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actualNumOfUnitsWritten,
                                      uint8_t doSideEffects) override;
    mdlapi::XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t startAddress, uint32_t unitsToRead,
                                     uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actualNumOfUnitsRead,
                                     uint8_t doSideEffects) override;
    mdlapi::XOBAReturn_t XOBAMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*) override;
    mdlapi::XOBAReturn_t XOBABptGetList(uint32_t startIndex, uint32_t desiredNumOfBpts, uint32_t* actualNumOfBpts,
                                        mdlapi::XOBABptDescription_t* breakpoints) override;
    mdlapi::XOBAReturn_t XOBABptRead(uint32_t breakpointId, mdlapi::XOBABptRequest_t* requestOut) override;
    mdlapi::XOBAReturn_t XOBABptSet(mdlapi::XOBABptRequest_t* request, uint32_t* breakpoint) override;
    mdlapi::XOBAReturn_t XOBABptClear(uint32_t breakpointId) override;
    mdlapi::XOBAReturn_t XOBABptConfigure(uint32_t breakpointId, mdlapi::XOBABptConfigure_t configuration) override;
    mdlapi::XOBAReturn_t XOBAGetCacheInfo(uint32_t, mdlapi::XOBACacheInfo_t*) override;
    mdlapi::XOBAReturn_t XOBACacheRead(mdlapi::XOBAAddr_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*,
                                       uint8_t) override;
    mdlapi::XOBAReturn_t XOBACacheWrite(mdlapi::XOBAAddr_t, uint32_t, const uint8_t*, const uint8_t*, const bool*,
                                        const bool*, uint32_t*, uint8_t) override;
    mdlapi::XOBADisassembler* XOBAGetDisassembler() override;
    mdlapi::XOBAAddrComplete_t XOBAVirtualToPhysical(mdlapi::XOBAAddrComplete_t vaddr) override;
    mdlapi::XOBAAddrComplete_t XOBAPhysicalToVirtual(mdlapi::XOBAAddrComplete_t paddr) override;

    // ---- operations of its own
    virtual void callbackModeChangeRun();
    virtual void callbackModeChangeStop();
    virtual void callbackKillInterface();
    virtual void callbackMessage(const std::string& text);
    virtual void callbackReset(unsigned int level);
    virtual void modeChange(uint32_t mode, uint32_t breakpoint);
    virtual void simShutdown();
    virtual void xobaRefresh(unsigned int reason);
    virtual void breakpointHit(uint32_t id);
    virtual void simulationStop();
    virtual mdlapi::XOBAReturn_t XOBAXfaceBypassImpl(uint32_t commandLength, const char* command,
                                                     uint32_t maxResponseLength, char* response);
    virtual mdlapi::XOBAReturn_t XOBARegWriteImpl(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numRegsWritten,
                                                  uint8_t doSideEffects);
    virtual mdlapi::XOBAReturn_t XOBARegReadImpl(uint32_t regCount, mdlapi::XOBAReg_t* reg, uint32_t* numRegsRead,
                                                 uint8_t doSideEffects);
    virtual mdlapi::XOBAReturn_t XOBAMemWriteImpl(const mdlapi::XOBAAddrComplete_t& startAddress, uint32_t units,
                                                  uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actual,
                                                  uint8_t doSideEffects);
    virtual mdlapi::XOBAReturn_t XOBAMemReadImpl(const mdlapi::XOBAAddrComplete_t& startAddress, uint32_t units,
                                                 uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actual,
                                                 uint8_t doSideEffects);
    virtual mdlapi::XOBAReturn_t XOBAExecLoadApplicationImpl(const char* filename, bool loadData, bool verbose,
                                                             const char* parameters);
    virtual mdlapi::XOBAReturn_t XOBASetParametersImpl(uint32_t parameterCount, mdlapi::XOBAParameterValue_t* values,
                                                       mdlapi::XOBAFactoryErrorMessage_t* error);
    virtual mdlapi::XOBAReturn_t reservedOperation();
    virtual mdlapi::XOBAReturn_t RegisterRead(uint32_t registerId, uint64_t* value, bool doSideEffects);
    virtual mdlapi::XOBAReturn_t RegisterReadString(uint32_t registerId, std::string& value, bool doSideEffects);
    virtual mdlapi::XOBAReturn_t RegisterWrite(uint32_t registerId, uint64_t* value, bool doSideEffects);
    virtual mdlapi::XOBAReturn_t RegisterWriteString(uint32_t registerId, std::string& value, bool doSideEffects);
    // Whether the calling thread may touch the model at once: the thread that
    // built this object (the simulation thread) by default.
    virtual bool isDirectCallThread() const;

    // ---- calls of its own ports (execControl, simControl, componentProtocol, userImpl)
    // A connector resolves on its first call after a change and keeps what
    // it found; those writes are the simulation thread's, where connectors
    // are built, joined and called. A debugger calls from its own thread, so
    // there these use the port link: a copy of what each connector reaches,
    // taken on the direct-call thread and handed over under a lock. On the
    // direct-call thread they are the connector's own isUnbound and call,
    // and bring the link's entry up to date. A connector reaching call-id
    // behaviours only (which nothing binds to these ports) is unbound on
    // other threads: a call-id comes from the connector's own serial.
    bool portUnbound(ConnectorBase& connector);
    template <class R, class... A, class... Args>
    R portCall(TypedConnectorCore<R, A...>& connector, Args&&... args);
    // The test and the call of a port that may reach nothing, on one look at
    // the link: the call's result (std::monostate for a void behaviour), or
    // nothing, without a call or a report, when the port reaches nothing.
    // A portUnbound followed by a portCall looks twice, and a port cut in
    // between gives the unbound report and a value-initialised result.
    template <class R>
    using PortResult = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;
    template <class R, class... A, class... Args>
    PortResult<R> portTryCall(TypedConnectorCore<R, A...>& connector, Args&&... args);
    // Takes the port link anew. For the direct-call thread, after any change
    // of what these ports reach later than this object's construction: one
    // of its ports joined, cut or rebound, and also a change on the other
    // side (a peer binding or unbinding a behaviour, a peer destroyed),
    // which the link does not see by itself. The description hand-over
    // (construct), the set-up and the engine's run, stop and reset notices
    // take it too. Elsewhere it does nothing.
    //
    // A debugger's call that took the previous link may still be inside a
    // behaviour that changed: this returns once each such call has left it
    // (waiting at most kPortLinkWaitMs, then naming the connector on standard
    // error), so a model may cut a port, call this and then free the peer.
    // The engine's deferral (runRunnable) is not waited for: it waits for
    // the simulation thread itself, so what answers it must outlive this
    // object (the engine does). A behaviour that waits for the simulation
    // thread in some other way is not to be changed while a debugger may be
    // inside it.
    void portsChanged();
    static constexpr int kPortLinkWaitMs = 5000;

    // ---- for the component's own hit detection and stepping
    static mdlapi::XOBAReturn_t AccessFuncResultToXobaStatus(AccessFuncResult result);
    void refreshBreakpointValues();
    size_t breakpointCount() const;
    Breakpoint* findBreakpoint(uint32_t id);
    void updateTriggerMasks();
    void removeStepBreakpoint();
    uint64_t GetCurrentValue(const Breakpoint& b);
    // Widens n bytes of buf into n u64 values in place, last first.
    static void widenBytes(void* buf, uint32_t n);

    // Most breakpoints a target holds at once. Without a limit a debugger
    // could grow the lists (and the id search) without bound, so a
    // set beyond it answers XOBA_STATUS_InsufficientResources.
    static constexpr size_t kMaxBreakpoints = 65536;
    // Longest text a string register accepts from a debugger. Every record a
    // debugger sends is appended to the register's text, so one write of
    // many records could grow it without end; a longer text is
    // refused with XOBA_STATUS_IllegalArgument.
    static constexpr size_t kMaxStringRegister = 4096;

    // ---- members, in declaration order
    mdlapi::XOBATargetFeatures_t features{};
    // A deque: a later AddMemorySpace moves no space, so no block either.
    std::deque<MemorySpace> memorySpaces;
    std::string componentName;
    std::map<std::string, mdlapi::XOBA*> subInterfaces;
    std::vector<RegisterDescription> registerDescriptions;
    std::vector<std::string> stringValues;
    std::vector<mdlapi::XOBARegInfo_t> registerInfos;
    struct GroupEntry {
        mdlapi::XOBARegGroup_t group{};
        uint32_t registerCount = 0;
        uint32_t listIndex = 0;
    };
    // A multimap: merged sub-targets may bring groups whose names are taken
    // already; each keeps its id and its registers.
    std::multimap<std::string, GroupEntry> groupsByName;
    std::vector<std::vector<uint32_t>> groupRegisters;
    std::vector<std::string> resetLevelNames;
    std::vector<std::string> execModeNames;
    std::vector<ParameterAccess> parameterAccess;
    std::vector<mdlapi::XOBAParameterInfo_t> parameterInfos;
    std::vector<ForwardEntry> groupForwarding;
    std::vector<uint32_t> groupRemoteIndex;
    std::vector<ForwardEntry> registerForwarding;
    std::map<uint32_t, ForwardEntry> spaceForwarding;
    uint32_t pcMemSpaceRegister = kNoRegister;
    uint32_t stepBreakpoint = 0xFFFFFFFFu;
    uint64_t stepStartCount = 0;
    // A run notice came since the pending step was set (its run has begun).
    bool stepRunSeen = false;
    // Set with a step, cleared when it ends: a stop from a debugger's thread
    // looks here before it makes sure that no step is left pending.
    std::atomic<bool> stepMayBePending{false};
    // Set by a stop that came while a step may be pending: the simulation
    // thread ends that step at the stop notice or its next bookkeeping
    // (endStepAfterStop), whichever comes first.
    std::atomic<bool> stopEndsStep{false};
    // Reset by every features and table query, which debuggers make from
    // their own threads while the simulation thread may set them.
    std::atomic<uint64_t> pcWriteValue{0xFFFFFFFFFFFFFFFFull};
    std::atomic<uint64_t> pcWriteCycle{0xFFFFFFFFFFFFFFFEull};
    bool constructed = false;
    XOBAExecutionControlProtocolQuarn execControl;
    SimExecutionControlProtocolQuarn simControl;
    XOBAProtocol componentProtocol;
    UserXOBAImplementationProtocol userImpl;
    CallbackObj callbacks;
    bool mergeEnabled = false;
    bool merged = false;
    std::map<uint32_t, std::vector<uint32_t>> registersById;
    std::map<uint32_t, uint32_t> spacesById;
    std::map<uint32_t, uint32_t> parametersById;
    std::array<std::vector<Breakpoint>, 3> breakpointLists;
    uint32_t nextBreakpointId = 0;
    uint32_t activeMask = 0;
    uint32_t modifyMask = 0;
    // The last error text: under errorMutex (see the list below). Set it
    // with ReportError or setErrorText, never directly.
    std::string errorMessage;
    std::unique_ptr<SXOBA> sxoba;
    ComponentTrace trace;
    mdlapi::CAInterfaceRegistry interfaces;
    std::unique_ptr<ReadOnlyParameterStore> readOnlyParameters;

private:
    void ensureSetUp();
    void mergeSubComponents();
    void resetPCCache();
    void markConstructed();
    void appendRegister(const mdlapi::XOBARegInfo_t& info, RegisterDescription d, ForwardEntry forward);
    void addRegisterToGroups(uint32_t n);
    GroupEntry addGroup(const mdlapi::XOBARegGroup_t& group, const std::string& name, ForwardEntry forward,
                        uint32_t remoteIndex);
    void addParameters(const ParameterAccess* access, uint32_t count, const mdlapi::XOBAParameterInfo_t* infos,
                       uint32_t infoCount);
    // The deferral of the access operations, the "LoadApp:" bypass, the
    // application load and the breakpoint bookkeeping: true when the engine
    // took r (status: runRunnable's), false when the caller is to do the
    // work itself (getProxyingOK unbound or false).
    bool deferred(Runnable& r, mdlapi::XOBAReturn_t& status);
    uint32_t topBitsOf(uint32_t n) const;
    struct ValueBuffer;
    mdlapi::XOBAReturn_t readValueBuffer(uint32_t n, ValueBuffer& buf, uint8_t doSideEffects);
    mdlapi::XOBAReturn_t readStringRegister(uint32_t n, uint8_t doSideEffects);
    bool forwardRegisterRun(bool write, mdlapi::XOBAReg_t* regs, uint32_t regCount, uint32_t& i, uint32_t* done,
                            uint8_t doSideEffects, mdlapi::XOBAReturn_t& status);
    uint32_t allocateBreakpointId();
    void endPendingStep();
    void endStepAfterStop();
    // Runs work (breakpoint and step bookkeeping) on the simulation thread
    // through the engine's deferral, or at once when there is none.
    mdlapi::XOBAReturn_t onSimulationThread(const std::function<mdlapi::XOBAReturn_t()>& work);
    const char* nameForMessages() const;

    // What more than one thread touches (the simulation thread, that built
    // this object, and any number of debugger threads), and what guards it:
    // - errorMessage: errorMutex. Refused arguments are reported on the
    //   debugger's thread, deferred breakpoint work on the simulation thread,
    //   and whichever debugger asks reads and empties it.
    // - the callback list (callbacks): the callback object's own mutex.
    // - the description (features, the register, group, space, parameter
    //   and forwarding tables, registersById, spacesById, parametersById,
    //   constructed, merged, mergeEnabled): written by construct and the
    //   once-only set-up under setUpMutex, before or in the first debugger
    //   call that needs it (ensureSetUp); only read afterwards.
    // - portLink: linkMutex; the counts inside it are atomics. The
    //   connectors themselves are the simulation thread's.
    // - stepMayBePending, stopEndsStep, pcWriteValue, pcWriteCycle: atomics.
    // - the breakpoint and step state (breakpointLists, nextBreakpointId,
    //   activeMask, modifyMask, stepBreakpoint, stepStartCount,
    //   stepRunSeen): the simulation thread's. A debugger reaches it only
    //   through onSimulationThread, which the engine runs there, or on the
    //   caller's thread under the engine's state lock while it holds the
    //   simulation.
    // - refreshDepth: the simulation thread's (the component's refresh).
    // - simulationThread, linkedConnectors, linkedNames, linkIndex, sxoba,
    //   readOnlyParameters, interfaces: fixed at construction.
    //
    // Lock order: setUpMutex and the callback object's recursive mutex
    // (callbacks) are never held together. setUpMutex guards the once-only
    // set-up (construct, the first features or table query) and is a leaf:
    // the set-up sends no callback. The callbacks' mutex is taken by the
    // forwarding calls alone, which may re-enter it from a debugger's call.
    // errorMutex and linkMutex are leaves: nothing is called under them.
    std::mutex setUpMutex;
    mutable std::mutex errorMutex;
    std::thread::id simulationThread;
    int refreshDepth = 0;

    // The port link: per slave connector of the four ports, the bindings a
    // call runs (its normal behaviours, else its default bindings), and the
    // count of debugger calls inside them, shared by every link that keeps
    // the same bindings. The connector list, its index and the names are
    // fixed at construction; portLink is replaced whole, under linkMutex (a
    // leaf), when an entry changed, and never changed once published.
    struct PortLink {
        std::vector<std::vector<Binding>> reach;
        std::vector<std::shared_ptr<std::atomic<uint32_t>>> inside;
    };
    // A debugger's use of connector's entry: the link now, and a mark in the
    // entry's count until it goes (none when counted is false: the engine's
    // deferral).
    class LinkUse {
    public:
        LinkUse(const XOBABase& owner, const ConnectorBase& connector, bool counted = true);
        ~LinkUse();
        LinkUse(const LinkUse&) = delete;
        LinkUse& operator=(const LinkUse&) = delete;
        // Null when the connector is none of the linked ones.
        const std::vector<Binding>* reach() const { return reachHere; }
        // The call has left the entry; the link stays held.
        void leave();
        const PortLink* get() const { return link.get(); }

    private:
        std::shared_ptr<const PortLink> link;
        const std::vector<Binding>* reachHere = nullptr;
        std::atomic<uint32_t>* mark = nullptr; // kept by link
    };
    void linkPorts();
    // The direct-call thread's use of these connectors: their entries (one
    // publication for all) brought up to date.
    void notePorts(std::initializer_list<ConnectorBase*> connectors);
    // Publishes next (linkMutex held by lock, let go here) and waits for the
    // debugger calls still inside the entries that it changed.
    void publishPortLink(std::unique_lock<std::mutex>& lock, std::shared_ptr<PortLink> next);
    template <class R, class... A, class... Args>
    static R callReach(const std::vector<Binding>& reach, Args&&... args);
    std::shared_ptr<const PortLink> currentPortLink() const;
    const std::vector<Binding>* linkedReach(const PortLink* link, const ConnectorBase& connector) const;
    void reportUnlinkedCall(const ConnectorBase& connector) const;
    std::vector<ConnectorBase*> linkedConnectors;
    std::vector<std::string> linkedNames;
    std::unordered_map<const ConnectorBase*, size_t> linkIndex;
    mutable std::mutex linkMutex;
    std::shared_ptr<const PortLink> portLink;
};

template <class R, class... A, class... Args>
R XOBABase::portCall(TypedConnectorCore<R, A...>& connector, Args&&... args)
{
    ConnectorBase& base = connector;
    if (isDirectCallThread()) {
        notePorts({&base});
        return connector(std::forward<Args>(args)...);
    }
    const LinkUse use(*this, base);
    const std::vector<Binding>* reach = use.reach();
    if (!reach || reach->empty()) {
        reportUnlinkedCall(base);
        // As the connector's own report answers (a XOBA status says "not supported").
        if constexpr (std::is_void_v<R>)
            return;
        else if constexpr (std::is_same_v<R, mdlapi::XOBAReturn_t>)
            return mdlapi::XOBA_STATUS_CmdNotSupported;
        else
            return R{};
    }
    return callReach<R, A...>(*reach, std::forward<Args>(args)...);
}

template <class R, class... A, class... Args>
XOBABase::PortResult<R> XOBABase::portTryCall(TypedConnectorCore<R, A...>& connector, Args&&... args)
{
    ConnectorBase& base = connector;
    if (isDirectCallThread()) {
        notePorts({&base});
        if (base.isUnbound())
            return std::nullopt;
        if constexpr (std::is_void_v<R>) {
            connector(std::forward<Args>(args)...);
            return std::monostate{};
        } else {
            return connector(std::forward<Args>(args)...);
        }
    }
    const LinkUse use(*this, base);
    const std::vector<Binding>* reach = use.reach();
    if (!reach || reach->empty())
        return std::nullopt;
    if constexpr (std::is_void_v<R>) {
        callReach<R, A...>(*reach, std::forward<Args>(args)...);
        return std::monostate{};
    } else {
        return callReach<R, A...>(*reach, std::forward<Args>(args)...);
    }
}

// One binding is called directly; several in order, the last one's result
// kept, as the connector's dispatcher does.
template <class R, class... A, class... Args>
R XOBABase::callReach(const std::vector<Binding>& reach, Args&&... args)
{
    if (reach.size() == 1)
        return reach.front().template invoke<R, A...>(std::forward<Args>(args)...);
    if constexpr (std::is_void_v<R>) {
        for (const Binding& b : reach)
            b.template invoke<R, A...>(args...);
    } else {
        R result{};
        for (const Binding& b : reach)
            result = b.template invoke<R, A...>(args...);
        return result;
    }
}

} // namespace vq
