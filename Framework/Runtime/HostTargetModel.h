// The model a host-written target describes to debuggers: its information
// and features records, register groups and registers, memory spaces and
// blocks, parameters, execution modes and its interface registry.
#pragma once

#include "Framework/pyx/PyxDebugInterfaces.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBA.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pyx {

class HostTargetModel {
public:
    // What a register access needs to know of a register, read under the model lock.
    struct RegPath {
        bool found = false;
        uint32_t attribute = 0;
        uint32_t top = 0;
        uint32_t offset = 0;
        uint32_t width = 0;
        bool component = false;
        uint32_t topAttribute = 0;
        // The target's own registers, answered without the host.
        bool haltCore = false;
        bool extFeatures = false;
        bool pcMemspace = false;
    };
    // What a memory transfer needs to know of the block at its start.
    struct Transfer {
        bool multipleOk = false;
        uint32_t readWrite = 0;
    };

    // xoba is registered under "mdlapi.CAInterface" and "mdlapi.XOBA2".
    HostTargetModel(const char* targetName, const char* instanceName, const char* componentType, const char* version,
                    mdlapi::CAInterface* xoba);
    ~HostTargetModel();

    HostTargetModel(const HostTargetModel&) = delete;
    HostTargetModel& operator=(const HostTargetModel&) = delete;

    // Fixed once constructed: read without the lock.
    const char* targetName() const { return features.targetName; }
    const char* instanceName() const { return info.instanceName; }
    const char* componentType() const { return info.componentType; }
    const char* targetVersion() const { return features.targetVersion; }
    // The record the target manager numbers.
    mdlapi::XOBATargetInfo_t* targetInfoRecord() { return &info; }

    // The interface registry.
    void registerInterface(const char* name, uint32_t revision, mdlapi::CAInterface* interface);
    void registerOwn(const char* name, mdlapi::CAInterface* interface);
    mdlapi::CAInterface* lookupInterface(const char* name, uint32_t minRev, uint32_t* actualRev);

    // Construction of registers.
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
    // HALT_CORE, once, when asynchronous run control is on.
    void addHaltCore();
    std::string extendedTargetFeatures();

    // Construction of memory and parameters.
    uint32_t addSpace(const char* name, const char* description, uint32_t bitsPerMau, uint64_t maxAddress,
                      uint64_t minAddress, bool isProgram, bool isVirtual, uint8_t endianness);
    uint32_t addBlock(const char* name, const char* description, uint64_t start, uint64_t end,
                      pyx_debug_access_type access);
    uint32_t addParam(const char* name, const char* description, pyx_debug_param_value_type type, bool isRunTime,
                      int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultText);

    // Descriptive XOBA calls.
    mdlapi::XOBAReturn_t getFeatures(mdlapi::XOBATargetFeatures_t* out);
    mdlapi::XOBAReturn_t getTargetInfo(mdlapi::XOBATargetInfo_t* out);
    mdlapi::XOBAReturn_t getParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                       mdlapi::XOBAParameterInfo_t* out);
    mdlapi::XOBAReturn_t getParameterInfo(const char* name, mdlapi::XOBAParameterInfo_t* out);
    mdlapi::XOBAReturn_t getModes(uint32_t start, uint32_t desired, uint32_t* actual, mdlapi::XOBAExecMode_t* out);
    mdlapi::XOBAReturn_t getResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                        mdlapi::XOBAResetLevel_t* out);
    mdlapi::XOBAReturn_t getGroups(uint32_t start, uint32_t desired, uint32_t* actual, mdlapi::XOBARegGroup_t* out);
    mdlapi::XOBAReturn_t getMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                mdlapi::XOBARegInfo_t* out);
    mdlapi::XOBAReturn_t getCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual, uint32_t* out);
    mdlapi::XOBAReturn_t getSpaces(uint32_t start, uint32_t desired, uint32_t* actual, mdlapi::XOBAMemSpaceInfo_t* out);
    mdlapi::XOBAReturn_t getBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                   mdlapi::XOBAMemBlockInfo_t* out);

    // What the access parts look up, each under one hold of the lock.
    RegPath regPath(uint32_t reg);
    uint32_t pcRegister();
    bool programSpaceVirtual();
    bool executesSoftware();
    size_t resetLevelCount();
    bool hasRegister(uint32_t reg);
    bool hasSpace(uint32_t space);
    // A block holds the address; programOnly asks for a program space too.
    bool hasBlockAt(uint32_t space, uint64_t address, bool programOnly);
    // IllegalArgument, CmdNotSupported (hostPresent false) or ArgNotSupported
    // in the order a transfer is refused, OK with the block's answers.
    mdlapi::XOBAReturn_t checkTransfer(uint32_t space, uint64_t address, uint32_t unitSize, bool hostPresent,
                                       Transfer& out);
    bool paramById(uint32_t id, mdlapi::XOBAParameterInfo_t& out);

private:
    struct Group {
        mdlapi::XOBARegGroup_t record;
        std::vector<uint32_t> members;
    };
    struct Space {
        mdlapi::XOBAMemSpaceInfo_t record;
        std::map<uint64_t, uint32_t> blocksByEnd; // end address -> block id
    };

    uint32_t addGroupLocked(const char* name, const char* description, bool pseudo);
    uint32_t newRegisterLocked(const char* name, const char* description, uint32_t bitsWide, uint32_t attribute,
                               uint32_t display);
    void joinGroupLocked(uint32_t group, uint32_t reg);
    uint32_t addPseudoRegisterLocked(const char* name, const char* description, uint32_t bitsWide, uint32_t display,
                                     uint32_t attribute);
    void addFeatureLocked(uint32_t reg, const char* name);
    uint32_t addSpaceLocked(const char* name, const char* description, uint32_t bitsPerMau, uint64_t maxAddress,
                            uint64_t minAddress, bool isProgram, bool isVirtual, uint8_t endianness);
    // The block of the space that holds the address, or null.
    const mdlapi::XOBAMemBlockInfo_t* blockAtLocked(uint32_t space, uint64_t address);

    mdlapi::XOBATargetInfo_t info{};
    mdlapi::XOBATargetFeatures_t features{};
    std::unique_ptr<mdlapi::CAInterfaceRegistry> registry;
    std::vector<std::string> resetLevels;
    std::vector<mdlapi::XOBAExecMode_t> execModes;

    // Construction may go on while debugger threads list the model. Taken
    // under the breakpoint and disassembly locks; only the registry's own
    // lock is taken under it.
    std::recursive_mutex modelLock;
    std::vector<Group> groups; // index = group id
    Group* currGroup = nullptr;
    std::vector<mdlapi::XOBARegInfo_t> registers; // index = register number
    bool haveCurrRegister = false;
    uint32_t currRegister = 0;
    std::map<uint32_t, std::vector<uint32_t>> components;
    std::map<uint32_t, uint32_t> parents;

    uint32_t pseudoGroup = 0;
    uint32_t extFeaturesReg = 0;
    uint32_t pcMemspaceReg = 0xFFFFFFFF;
    uint32_t haltCoreReg = 0xFFFFFFFF;
    bool asyncRunControl = true;
    std::string extFeatures;

    std::vector<Space> spaces; // index = space id
    bool haveCurrSpace = false;
    uint32_t currSpace = 0;
    std::vector<mdlapi::XOBAMemBlockInfo_t> blocks; // index = block id
    bool isProgramSpaceVirtual = false;

    std::vector<mdlapi::XOBAParameterInfo_t> params; // index = id
    std::map<std::string, uint32_t> paramByName;
};

} // namespace pyx
