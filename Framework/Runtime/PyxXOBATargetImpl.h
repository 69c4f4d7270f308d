// The state behind pyx_xoba_target: the model the host described, its host
// interfaces and the XOBA object that debuggers call, held as owned parts.
#pragma once

#include "Framework/Runtime/HostTargetBreakpoints.h"
#include "Framework/Runtime/HostTargetCallbacks.h"
#include "Framework/Runtime/HostTargetDisassembly.h"
#include "Framework/Runtime/HostTargetEngine.h"
#include "Framework/Runtime/HostTargetError.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetLoading.h"
#include "Framework/Runtime/HostTargetMemory.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/Runtime/HostTargetParams.h"
#include "Framework/Runtime/HostTargetRegisters.h"
#include "Framework/Runtime/HostTargetRunControl.h"
#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "Framework/pyx/PyxDebugInterfaces.h"
#include "interfaces/xoba/XOBA.h"

#include <memory>
#include <string>
#include <vector>

namespace pyx {

class PyxXOBAImpl;

class PyxXOBATargetImpl : public pyx_simcallback_if {
public:
    PyxXOBATargetImpl(const char* targetName, const char* instanceName, const char* componentType, const char* version);
    ~PyxXOBATargetImpl() override;

    PyxXOBATargetImpl(const PyxXOBATargetImpl&) = delete;
    PyxXOBATargetImpl& operator=(const PyxXOBATargetImpl&) = delete;

    // pyx_simcallback_if
    void notify_running() override;
    void notify_stopped() override;
    void processDebug() override {}
    void notify_idle() override {}

    // Exported operations.
    const char* targetName() const { return model.targetName(); }
    const char* instanceName() const { return model.instanceName(); }
    const char* componentType() const { return model.componentType(); }
    const char* targetVersion() const { return model.targetVersion(); }
    mdlapi::XOBA* xoba();
    void registerInterface(const char* name, uint32_t revision, mdlapi::CAInterface* interface);

    void setRegistersIf(pyx_debug_registers_if* registers);
    uint32_t addGroup(const char* name, const char* description);
    uint32_t currGroupId();
    uint32_t addRegister(const char* name, const char* description, uint32_t bitsWide, pyx_debug_access_type access);
    uint32_t currRegisterNumber();
    void registerIsCompound(uint32_t reg);
    uint32_t addBitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                         uint32_t bitsWide);
    void registerHasSymbols(uint32_t reg, uint32_t count, const char** symbols);
    void registerIsPc(uint32_t reg);
    void addToExtendedTargetFeatures(uint32_t reg, const char* name);
    void registerIsInGroup(uint32_t reg, uint32_t group);

    void setMemoryIf(pyx_debug_memory_if* memory);
    uint32_t addSpace(const char* name, const char* description, uint32_t bitsPerMau, uint64_t maxAddress,
                      uint64_t minAddress, bool isProgram, bool isVirtual, uint8_t endianness);
    uint32_t addBlock(const char* name, const char* description, uint64_t start, uint64_t end,
                      pyx_debug_access_type access);

    void setParamsIf(pyx_debug_params_if* params);
    uint32_t addParam(const char* name, const char* description, pyx_debug_param_value_type type, bool isRunTime,
                      int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultText);

    void setControlIf(pyx_debug_control_if* control);
    void setDisassIf(pyx_debug_disass_if* disass);
    void addMode(uint32_t mode, const char* name);

    bool registerBptCheck(uint32_t reg, bool readAccess, bool hitTest);
    bool memoryBptCheck(uint32_t space, uint64_t address, bool readAccess, bool hitTest);
    bool programBptCheck(uint32_t space, uint64_t address, bool hitTest);
    static constexpr size_t kMaxBreakpoints = HostTargetBreakpoints::kMaxBreakpoints;

    void acknowledge(bool atDebugPoint, int line);
    void resetDone();
    std::vector<std::string> loadedApplications();

    // The ExtendedTargetFeatures text, for tests.
    std::string extendedTargetFeatures();

private:
    // The XOBA object serves debuggers from the parts.
    friend class PyxXOBAImpl;

    mdlapi::CAInterface* obtainInterface(const char* name, uint32_t minRev, uint32_t* actualRev);

    // Declared in the order they are built; each part is given the parts it
    // uses, declared before it.
    std::unique_ptr<PyxXOBAImpl> xobaObject;
    HostTargetInterfaces host;
    HostTargetError errors;
    HostTargetCallbacks callbacks;
    HostTargetModel model;
    HostTargetRegisters registerAccess;
    HostTargetMemory memoryAccess;
    HostTargetParams paramAccess;
    HostTargetLoading loading;
    HostTargetRunControl runControl;
    HostTargetBreakpoints breakpoints;
    HostTargetDisassembly disassembly;
    // Lock order, outermost first; each part holds its own:
    //   the breakpoint lock, the disassembly lock
    //   -> the model's lock (recursive) -> the interface registry's lock;
    //   the memory lock (held for a whole transfer)
    //   -> the error lock, the callback lock.
    //   Leaves: the error lock; the register, parameter and loading locks
    //   (held only around host calls or list changes); the callback lock
    //   (debuggers' callbacks run under it, no lock of the target is taken).
};

} // namespace pyx
