// The records a host-written target builds from its construction calls and
// the descriptive XOBA calls that copy them out.
#include "Framework/Runtime/HostTargetModel.h"

#include "Framework/Runtime/HostTargetSupport.h"
#include "Framework/pyx/XOBATargetManager.h"
#include "debug/xoba/XOBAMauSize.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include <algorithm>
#include <cstring>

using namespace mdlapi;
using namespace pyx::hosttarget;

namespace pyx {

namespace {

// Builds the tables of registers, groups, memory spaces, blocks and parameters that the host
// declares, and copies them out to debuggers in pages. A record's id is its position in its vector
// and records are not erased, so ids stay good while the tables grow. The add calls lean on a
// current group and a current space, left by the call before or made on demand. modelLock guards
// the tables; it is recursive, and the methods ending in Locked expect their caller to hold it.
constexpr const char* kExtendedFeatures = "ExtendedTargetFeatures";
constexpr const char* kPcMemspace = "PC_MEMSPACE";
constexpr const char* kHaltCore = "HALT_CORE";

// An access kind other than plain read or plain write counts as read-write, so an unexpected value
// gives the widest access.
uint32_t regAttribute(pyx_debug_access_type access)
{
    switch (access) {
    case PYX_DEBUG_ACCESS_READ:
        return XOBA_REG_READ_ONLY;
    case PYX_DEBUG_ACCESS_WRITE:
        return XOBA_REG_WRITE_ONLY;
    default:
        return XOBA_REG_READ_WRITE;
    }
}

// The same choice as regAttribute, in the constants of memory blocks; memAccess compares these
// with the direction of a transfer.
uint32_t blockAccess(pyx_debug_access_type access)
{
    switch (access) {
    case PYX_DEBUG_ACCESS_READ:
        return XOBA_MEM_ReadOnly;
    case PYX_DEBUG_ACCESS_WRITE:
        return XOBA_MEM_WriteOnly;
    default:
        return XOBA_MEM_ReadWrite;
    }
}

} // namespace

HostTargetModel::HostTargetModel(const char* targetName, const char* instanceName, const char* componentType,
                                 const char* version, CAInterface* xoba)
{
    // A std::string must not be built from a null pointer, so a missing instance name becomes an
    // empty prefix.
    std::string registryName = std::string(instanceName ? instanceName : "") + "::m_ifs_registry";
    registry = std::make_unique<CAInterfaceRegistry>(registryName.c_str(), true);

    resetLevels = {"Hard"};
    XOBAExecMode_t run{};
    run.number = XOBA_EXECMODE_Run;
    copyText(run.name, "Run");
    XOBAExecMode_t stop{};
    stop.number = XOBA_EXECMODE_Stop;
    copyText(stop.name, "Stop");
    execModes = {run, stop};

    copyText(info.targetName, targetName);
    copyText(info.instanceName, instanceName);
    copyText(info.componentType, componentType);
    copyText(info.version, version);
    copyText(features.targetName, targetName);
    copyText(features.targetVersion, version);
    // getFeatures counts groups, spaces and modes anew but not the reset levels. This number has
    // to be kept equal to the size of resetLevels by hand.
    features.nrResetLevels = 1;
    // Register 0 is a real register, so zero could not mean that there is no PC; registerIsPc and
    // the callers of pcRegister compare with kNone.
    features.nPCRegNum = kNone;

    // The pseudo-register group and its first register exist before a
    // debugger can see the target.
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        // The tables are still empty, so this group gets id 0 and the register below gets number
        // 0. The host's own groups and registers are numbered after them.
        pseudoGroup = addGroupLocked("Pseudo registers", "Group of registers not for display", true);
        // The pseudo group must not be the current one, or a host register added without a group
        // would join it instead of a group named after the target.
        currGroup = nullptr;
        extFeaturesReg = addPseudoRegisterLocked(kExtendedFeatures, "Extended target features register", 0,
                                                 XOBA_REGTYPE_STRING, XOBA_REG_READ_ONLY);
    }
    features.nExtendedTargetFeaturesRegNumValid = true;
    features.nExtendedTargetFeaturesRegNum = extFeaturesReg;
    // The variable counts by its presence, whatever its value. When it is set, addHaltCore adds
    // nothing.
    asyncRunControl = !KVEnvironmentVariables::is_env_present_nothrow("TQ_PYX_ASYNC_DEBUG_DISABLED");

    // Both names lead to the same object, so a debugger that asks for either gets the target's own
    // interface.
    registry->RegisterInterface("mdlapi.CAInterface", 0, xoba);
    registry->RegisterInterface("mdlapi.XOBA2", 0, xoba);
}

HostTargetModel::~HostTargetModel() = default;

// The interface registry.

void HostTargetModel::registerInterface(const char* name, uint32_t revision, CAInterface* interface)
{
    TQ_TRACE("register_interface(%s, %u, %p)", esc(name).c_str(), revision, static_cast<void*>(interface));
    if (!name || !*name || !interface)
        return;
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Asked with minimum revision 0, so an entry of any revision is found. With revision 3 listed,
    // a call with revision 2 returns without change, while one with 3 or 4 goes on to register.
    uint32_t existing = 0;
    // A newer entry stays.
    if (registry->ObtainInterface(name, 0, &existing) && existing > revision)
        return;
    registry->RegisterInterface(name, revision, interface);
}

// Unlike registerInterface this does not look for a newer entry first; the target's own objects go
// in under revision 0.
void HostTargetModel::registerOwn(const char* name, CAInterface* interface)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    registry->RegisterInterface(name, 0, interface);
}

// The lock covers the look-up alone. The returned object is used after it is let go, so its owner
// must keep it alive.
CAInterface* HostTargetModel::lookupInterface(const char* name, uint32_t minRev, uint32_t* actualRev)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return registry->ObtainInterface(name, minRev, actualRev);
}

// Registers.

uint32_t HostTargetModel::addGroupLocked(const char* name, const char* description, bool pseudo)
{
    Group group{};
    // Taken before the push, so the size is the index that the new group will have.
    group.record.groupID = static_cast<uint32_t>(groups.size());
    copyText(group.record.name, name);
    copyText(group.record.description, description);
    group.record.isPseudo = pseudo;
    groups.push_back(std::move(group));
    currGroup = nullptr; // the vector may have moved; re-pointed below
    return groups.back().record.groupID;
}

uint32_t HostTargetModel::addGroup(const char* name, const char* description)
{
    TQ_TRACE("add_group(%s)", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    uint32_t id = addGroupLocked(name, description, false);
    // Set after the push, since a growing vector moves its elements. The pointer holds until the
    // next group is added, which is why addGroupLocked clears it.
    currGroup = &groups[id];
    return id;
}

uint32_t HostTargetModel::currGroupId()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Without a current group the answer is 0, which is also the id of the pseudo group.
    return currGroup ? currGroup->record.groupID : 0;
}

// Appends a plain register whose number is its index. It belongs to no group yet; callers follow
// with joinGroupLocked, or else the register appears just in the list of all registers.
uint32_t HostTargetModel::newRegisterLocked(const char* name, const char* description, uint32_t bitsWide,
                                            uint32_t attribute, uint32_t display)
{
    XOBARegInfo_t reg{};
    copyText(reg.name, name);
    copyText(reg.description, description);
    reg.regNumber = static_cast<uint32_t>(registers.size());
    reg.bitsWide = bitsWide;
    reg.details.type = XOBA_REGTYPE_Simple;
    reg.display = display;
    reg.dwarfIndex = kNone;
    reg.attribute = attribute;
    registers.push_back(reg);
    return reg.regNumber;
}

void HostTargetModel::joinGroupLocked(uint32_t group, uint32_t reg)
{
    // The group must be in range and must not hold the register yet; callers see to both. The
    // count is taken from the member list, so what getGroups reports agrees with what getMap pages
    // through.
    Group& g = groups[group];
    g.members.push_back(reg);
    g.record.numRegsInGroup = static_cast<uint32_t>(g.members.size());
}

uint32_t HostTargetModel::addPseudoRegisterLocked(const char* name, const char* description, uint32_t bitsWide,
                                                  uint32_t display, uint32_t attribute)
{
    // The current group is noted by id and pointed at again at the end, so a pseudo register made
    // while the host fills a group leaves the next host register in that group. The current
    // register is not touched either.
    uint32_t group = currGroup ? currGroup->record.groupID : kNone;
    uint32_t reg = newRegisterLocked(name, description, bitsWide, attribute, display);
    joinGroupLocked(pseudoGroup, reg);
    currGroup = group == kNone ? nullptr : &groups[group];
    return reg;
}

uint32_t HostTargetModel::addRegister(const char* name, const char* description, uint32_t bitsWide,
                                      pyx_debug_access_type access)
{
    TQ_TRACE("add_register(%s)", esc(name).c_str());
    // A reserved name gets a warning and the register is made all the same. The special registers
    // are told apart by number in regPath, so an equal name does not confuse them.
    if (name &&
        (!std::strcmp(name, kExtendedFeatures) || !std::strcmp(name, kPcMemspace) || !std::strcmp(name, kHaltCore)))
        TQ_WARNING("register name %s reserved", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    uint32_t reg = newRegisterLocked(name, description, bitsWide, regAttribute(access), XOBA_REGTYPE_HEX);
    haveCurrRegister = true;
    currRegister = reg;
    if (!currGroup) {
        // Made as add_group makes it, with its trace.
        TQ_TRACE("add_group(%s)", esc(features.targetName).c_str());
        uint32_t id = addGroupLocked(features.targetName, "", false);
        // Stays current, so later registers without a group of their own join this one instead of
        // each making another.
        currGroup = &groups[id];
    }
    joinGroupLocked(currGroup->record.groupID, reg);
    return reg;
}

uint32_t HostTargetModel::currRegisterNumber()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return haveCurrRegister ? currRegister : 0;
}

// Has to come before addBitfield for the same register, which otherwise logs an error about a
// parent that is not compound.
void HostTargetModel::registerIsCompound(uint32_t reg)
{
    TQ_TRACE("register_is_compound(%u)", reg);
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    if (reg >= registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    registers[reg].details.type = XOBA_REGTYPE_Compound;
}

uint32_t HostTargetModel::addBitfield(uint32_t parent, const char* name, const char* description, uint32_t lsbOffset,
                                      uint32_t bitsWide)
{
    TQ_TRACE("add_bitfield(%u, %s)", parent, esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Just an unknown parent ends the call, as there is no record to attach to. A parent that is
    // not compound or not in the current group is logged and the component is still made.
    if (parent >= registers.size()) {
        TQ_ERROR("parent register %u not found", parent);
        return 0;
    }
    if (registers[parent].details.type != XOBA_REGTYPE_Compound)
        TQ_ERROR("register %u not compound", parent);
    if (!currGroup) {
        TQ_ERROR("no current group");
    } else {
        const auto& members = currGroup->members;
        if (std::find(members.begin(), members.end(), parent) == members.end())
            TQ_ERROR("parent register %u not in current group", parent);
    }
    // The parent is indexed again at each use. newRegisterLocked may move the vector, and a
    // reference held across it would dangle.
    registers[parent].details.count++;
    // A component is a register with a number of its own and takes over the access attribute its
    // parent has at this moment.
    uint32_t reg = newRegisterLocked(name, description, bitsWide, registers[parent].attribute, XOBA_REGTYPE_HEX);
    registers[reg].lsbOffset = lsbOffset;
    haveCurrRegister = true;
    currRegister = reg;
    // Without a current group the component is only in the list of all registers.
    if (currGroup)
        joinGroupLocked(currGroup->record.groupID, reg);
    // The relation is kept both ways: getCompound lists downwards through components, regPath
    // climbs through parents. Both need the entry.
    components[parent].push_back(reg);
    parents[reg] = parent;
    return reg;
}

void HostTargetModel::registerHasSymbols(uint32_t reg, uint32_t count, const char** symbols)
{
    TQ_TRACE("register_has_symbols(%u, %u, %p)", reg, count, static_cast<const void*>(symbols));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    if (reg >= registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    registers[reg].display = XOBA_REGTYPE_SYMBOL;
    registers[reg].symbols.numSymbols = count;
    // Just the pointer is stored, and copies of the record handed to debuggers carry it on. The
    // host must keep the array and its strings alive as long as the target.
    registers[reg].symbols.symbols = symbols;
}

void HostTargetModel::registerIsPc(uint32_t reg)
{
    TQ_TRACE("register_is_pc(%u)", reg);
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    if (reg >= registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    // A second PC is logged but still takes the place of the first in nPCRegNum.
    if (features.nPCRegNum != kNone)
        TQ_ERROR("PC register exists");
    registers[reg].display = XOBA_REGTYPE_PC;
    {
        // The target manager copies and numbers this record under its own lock.
        std::lock_guard<std::mutex> record(targetRecordMutex());
        info.executesSoftware = true;
    }
    features.nPCRegNum = reg;
    // Made once, however often a PC is named. It is a pseudo register, so the host's current group
    // and register stay as they were.
    if (pcMemspaceReg == kNone)
        pcMemspaceReg = addPseudoRegisterLocked(kPcMemspace, "XOBA memory space id of current PC and current SP", 32,
                                                XOBA_REGTYPE_HEX, XOBA_REG_READ_ONLY);
    // Four features point to one register, so a debugger reads the same space id for the PC, the
    // stack, local variables and globals.
    for (const char* name :
         {"PC_MEMSPACE_REGNUM", "STACK_MEMSPACE_REGNUM", "LOCALVAR_MEMSPACE_REGNUM", "GLOBAL_MEMSPACE_REGNUM"})
        addFeatureLocked(pcMemspaceReg, name);
}

void HostTargetModel::addToExtendedTargetFeatures(uint32_t reg, const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    addFeatureLocked(reg, name);
}

void HostTargetModel::addFeatureLocked(uint32_t reg, const char* name)
{
    TQ_TRACE("add_to_extended_target_features(%u, %s)", reg, name);
    if (reg >= registers.size()) {
        TQ_ERROR("register %u not found", reg);
        return;
    }
    // The separator goes before all entries but the first: feature A on register 3 and then B on
    // register 4 give the text A=3:B=4.
    if (!extFeatures.empty())
        extFeatures += ':';
    extFeatures += name;
    extFeatures += '=';
    extFeatures += std::to_string(reg);
}

std::string HostTargetModel::extendedTargetFeatures()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Returned by value, so the caller's text stays whole when a later call appends to the member.
    return extFeatures;
}

void HostTargetModel::registerIsInGroup(uint32_t reg, uint32_t group)
{
    TQ_TRACE("register_is_in_group(%u, %u)", reg, group);
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Both numbers are tested before the call gives up, so one with a wrong register and a wrong
    // group logs both errors.
    bool bad = false;
    if (reg >= registers.size()) {
        TQ_ERROR("register %u not found", reg);
        bad = true;
    }
    if (group >= groups.size()) {
        TQ_ERROR("register group %u not found", group);
        bad = true;
    }
    if (bad)
        return;
    auto& members = groups[group].members;
    // A register may be in several groups but once in each; a second entry would make getMap list
    // it twice and raise the group's count.
    if (std::find(members.begin(), members.end(), reg) != members.end()) {
        TQ_WARNING("register %u already in group %u", reg, group);
        return;
    }
    joinGroupLocked(group, reg);
}

void HostTargetModel::addHaltCore()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // A repeated call finds haltCoreReg set and does nothing, so the register and its feature
    // entry exist at most once.
    if (asyncRunControl && haltCoreReg == kNone) {
        haltCoreReg = addPseudoRegisterLocked(kHaltCore, "HALT_CORE register for asynchronous run control", 32,
                                              XOBA_REGTYPE_HEX, XOBA_REG_READ_WRITE);
        addFeatureLocked(haltCoreReg, kHaltCore);
    }
}

// Memory, parameters.

uint32_t HostTargetModel::addSpaceLocked(const char* name, const char* description, uint32_t bitsPerMau,
                                         uint64_t maxAddress, uint64_t minAddress, bool isProgram, bool isVirtual,
                                         uint8_t endianness)
{
    Space space{};
    copyText(space.record.name, name);
    copyText(space.record.description, description);
    space.record.memSpaceId = static_cast<uint32_t>(spaces.size());
    space.record.bitsPerMau = bitsPerMau;
    space.record.maxAddress = maxAddress;
    space.record.minAddress = minAddress;
    space.record.isProgramMemory = isProgram;
    space.record.isVirtualMemory = isVirtual;
    space.record.endianness = endianness;
    space.record.dwarfMemSpaceId = kNone;
    space.record.canonicalMemoryNumber = kNone;
    spaces.push_back(std::move(space));
    // The new space becomes current, so the blocks that follow land in it. There is no call here
    // that goes back to an earlier space.
    haveCurrSpace = true;
    currSpace = spaces.back().record.memSpaceId;
    // One space that is both program and virtual is enough; spaces added later do not clear the
    // flag.
    if (isProgram && isVirtual)
        isProgramSpaceVirtual = true;
    return currSpace;
}

uint32_t HostTargetModel::addSpace(const char* name, const char* description, uint32_t bitsPerMau, uint64_t maxAddress,
                                   uint64_t minAddress, bool isProgram, bool isVirtual, uint8_t endianness)
{
    TQ_TRACE("add_space(%s)", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return addSpaceLocked(name, description, bitsPerMau, maxAddress, minAddress, isProgram, isVirtual, endianness);
}

uint32_t HostTargetModel::addBlock(const char* name, const char* description, uint64_t start, uint64_t end,
                                   pyx_debug_access_type access)
{
    TQ_TRACE("add_block(%s)", esc(name).c_str());
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // The space is made as add_space makes it, with its trace.
    if (!haveCurrSpace) {
        TQ_TRACE("add_space(%s)", esc(features.targetName).c_str());
        // The default space has 8-bit units and runs from 0 to the top of the 64-bit range, so no
        // block falls outside it. It is not program memory, so hasBlockAt finds nothing there when
        // asked for program blocks.
        addSpaceLocked(features.targetName, "", 8, ~uint64_t(0), 0, false, false, 0);
    }
    Space& space = spaces[currSpace];
    std::string n = esc(name);
    auto ul = [](uint64_t v) { return static_cast<unsigned long>(v); };
    // This check and the ones below report and go on: the block is added whatever they find.
    if (start > end)
        TQ_ERROR("block %s start address 0x%lx greater than end address 0x%lx", n.c_str(), ul(start), ul(end));
    if (start < space.record.minAddress || end > space.record.maxAddress)
        TQ_ERROR("block %s [0x%lx - 0x%lx] falls outside of space %s [0x%lx - 0x%lx]", n.c_str(), ul(start), ul(end),
                 esc(space.record.name).c_str(), ul(space.record.minAddress), ul(space.record.maxAddress));
    // Blocks are keyed by their last address, so this finds the first one that does not end before
    // the new start. It overlaps when it also begins at or before that start. With a block 0x100
    // to 0x1ff, a start of 0x180 is reported and a start of 0x200 passes it by.
    auto it = space.blocksByEnd.lower_bound(start);
    if (it != space.blocksByEnd.end() && blocks[it->second].startAddr <= start) {
        const XOBAMemBlockInfo_t& other = blocks[it->second];
        TQ_ERROR("block %s start address 0x%lx overlaps with block %s [0x%lx - 0x%lx]", n.c_str(), ul(start),
                 esc(other.name).c_str(), ul(other.startAddr), ul(other.endAddr));
    }
    // The same test for the last address: with a block 0x100 to 0x1ff, a new block 0x80 to 0x120
    // is caught here though its start is free.
    it = space.blocksByEnd.lower_bound(end);
    if (it != space.blocksByEnd.end() && blocks[it->second].startAddr <= end) {
        const XOBAMemBlockInfo_t& other = blocks[it->second];
        TQ_ERROR("block %s end address 0x%lx overlaps with block %s [0x%lx - 0x%lx]", n.c_str(), ul(end),
                 esc(other.name).c_str(), ul(other.startAddr), ul(other.endAddr));
    }
    XOBAMemBlockInfo_t block{};
    copyText(block.name, name);
    copyText(block.description, description);
    block.id = static_cast<uint16_t>(blocks.size());
    block.parentID = 0xFFFF;
    block.startAddr = start;
    block.endAddr = end;
    block.readWrite = blockAccess(access);
    // Units of one, two, four or eight times the space's smallest unit are offered. In a space of
    // 8-bit units a unit of 4 bytes is listed and one of 3 is not, which checkTransfer reports
    // through multipleOk.
    block.supportedMultiplesOfMAU[0] = 1;
    block.supportedMultiplesOfMAU[1] = 2;
    block.supportedMultiplesOfMAU[2] = 4;
    block.supportedMultiplesOfMAU[3] = 8;
    uint32_t index = static_cast<uint32_t>(blocks.size());
    blocks.push_back(block);
    space.blocksByEnd.emplace(end, index);
    space.record.nrMemBlocks++;
    return block.id;
}

uint32_t HostTargetModel::addParam(const char* name, const char* description, pyx_debug_param_value_type type,
                                   bool isRunTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                   const char* defaultText)
{
    TQ_TRACE("add_param(%s, %s, %ld, %ld, %ld, %s)", esc(name).c_str(), isRunTime ? "run-time" : "init-time",
             static_cast<long>(minValue), static_cast<long>(maxValue), static_cast<long>(defaultValue),
             esc(defaultText).c_str());
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    XOBAParameterInfo_t param{};
    param.id = static_cast<uint32_t>(params.size());
    copyText(param.name, name);
    copyText(param.description, description);
    // A type outside the range from string to int is stored as 0 instead of being passed on to
    // debuggers.
    param.dataType = (type >= PYX_DEBUG_PARAM_STRING && type <= PYX_DEBUG_PARAM_INT) ? uint32_t(type) : 0u;
    param.isRunTime = isRunTime;
    param.minValue = minValue;
    param.maxValue = maxValue;
    param.defaultValue = defaultValue;
    copyText(param.defaultString, defaultText);
    params.push_back(param);
    // When a name is used twice it leads to the later parameter; the earlier one can still be
    // reached by its id.
    paramByName[param.name] = param.id;
    return param.id;
}

// Descriptive XOBA calls.

XOBAReturn_t HostTargetModel::getFeatures(XOBATargetFeatures_t* out)
{
    TQ_TRACE("XOBAXfaceGetFeatures(%p)", static_cast<void*>(out));
    if (!out)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    *out = features;
    // Counted at each call, not kept in the stored record, because the host may go on adding after
    // a debugger has asked.
    out->nrRegisterGroups = static_cast<uint32_t>(groups.size());
    uint16_t bpts = 0;
    // The pseudo group from the constructor is enough for this, so register breakpoints are
    // reported even when the host has added no register.
    if (!groups.empty())
        bpts |= XOBA_TARGET_FEATURE_BPT_REGISTER;
    if (info.executesSoftware)
        bpts |= XOBA_TARGET_FEATURE_BPT_PROGRAM;
    if (!spaces.empty())
        bpts |= XOBA_TARGET_FEATURE_BPT_MEMORY;
    out->handledBreakpoints = bpts;
    out->nrBreakpointsAvailable = 128;
    // The breakpoint mode joins the list on the first call here, and the search keeps later calls
    // from adding it again. A getModes before that call lists Run and Stop; one after it lists
    // three modes.
    if (bpts && std::none_of(execModes.begin(), execModes.end(), [](const XOBAExecMode_t& m) {
            return m.number == XOBA_EXECMODE_Bpt;
        })) {
        XOBAExecMode_t bpt{};
        bpt.number = XOBA_EXECMODE_Bpt;
        copyText(bpt.name, "Bpt");
        execModes.push_back(bpt);
    }
    out->nrMemSpaces = static_cast<uint32_t>(spaces.size());
    out->nrExecModes = static_cast<uint32_t>(execModes.size());
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetModel::getTargetInfo(XOBATargetInfo_t* out)
{
    TQ_TRACE("XOBAGetTargetInfo(%p)", static_cast<void*>(out));
    if (!out)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    {
        // The target manager works on this record under its own mutex. It is taken inside
        // modelLock, as in registerIsPc; the opposite order in one of the two could deadlock.
        std::lock_guard<std::mutex> record(targetRecordMutex());
        *out = info;
    }
    out->numberOfParameters = static_cast<uint32_t>(params.size());
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetModel::getParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                            XOBAParameterInfo_t* out)
{
    TQ_TRACE("XOBAGetParameters(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    // Held while the page is filled, so all its records come from one state of the table. The
    // other paged calls do the same.
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return page(params.size(), start, desired, actual, out, [this](size_t i) { return params[i]; });
}

XOBAReturn_t HostTargetModel::getParameterInfo(const char* name, XOBAParameterInfo_t* out)
{
    TQ_TRACE("XOBAGetParameterInfo(%s, %p)", esc(name).c_str(), static_cast<void*>(out));
    if (!name || !out)
        return XOBA_STATUS_IllegalArgument;
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto it = paramByName.find(name);
    // The name has to match exactly; an unknown one is refused and the caller's record stays
    // untouched.
    if (it == paramByName.end())
        return XOBA_STATUS_IllegalArgument;
    *out = params[it->second];
    return XOBA_STATUS_OK;
}

XOBAReturn_t HostTargetModel::getModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* out)
{
    TQ_TRACE("XOBAExecGetModes(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return page(execModes.size(), start, desired, actual, out, [this](size_t i) { return execModes[i]; });
}

XOBAReturn_t HostTargetModel::getResetLevels(uint32_t start, uint32_t desired, uint32_t* actual, XOBAResetLevel_t* out)
{
    TQ_TRACE("XOBAExecGetResetLevels(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return page(resetLevels.size(), start, desired, actual, out, [this](size_t i) {
        // Levels are stored as bare names and numbered by position, so Hard is level 0.
        XOBAResetLevel_t level{};
        level.number = static_cast<uint32_t>(i);
        copyText(level.name, resetLevels[i].c_str());
        return level;
    });
}

XOBAReturn_t HostTargetModel::getGroups(uint32_t start, uint32_t desired, uint32_t* actual, XOBARegGroup_t* out)
{
    TQ_TRACE("XOBARegGetGroups(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return page(groups.size(), start, desired, actual, out, [this](size_t i) { return groups[i].record; });
}

XOBAReturn_t HostTargetModel::getMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                                     XOBARegInfo_t* out)
{
    TQ_TRACE("XOBARegGetMap(%u, %u, %u, %p, %p)", group, start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    // This ends group queries too: a group holds a register at most once, so it cannot have more
    // members than there are registers.
    if (start >= registers.size())
        return XOBA_STATUS_OK;
    // kNone in place of a group asks for all registers, including components that joined no group.
    if (group == kNone)
        return page(registers.size(), start, desired, actual, out, [this](size_t i) { return registers[i]; });
    // An unknown group gives an empty answer with OK, where getBlocks refuses an unknown space.
    if (group >= groups.size())
        return XOBA_STATUS_OK;
    const auto& members = groups[group].members;
    // Positions count within the group: with members 0 and 4, position 1 is register 4.
    return page(members.size(), start, desired, actual, out,
                [this, &members](size_t i) { return registers[members[i]]; });
}

XOBAReturn_t HostTargetModel::getCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                          uint32_t* out)
{
    TQ_TRACE("XOBARegGetCompound(%u, %u, %u, %p, %p)", reg, start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto it = components.find(reg);
    // Gives the reference below something to bind to, so a register without components, or an
    // unknown number, pages through an empty list and the real list is not copied.
    static const std::vector<uint32_t> none;
    const auto& list = it == components.end() ? none : it->second;
    return page(list.size(), start, desired, actual, out, [&list](size_t i) { return list[i]; });
}

XOBAReturn_t HostTargetModel::getSpaces(uint32_t start, uint32_t desired, uint32_t* actual, XOBAMemSpaceInfo_t* out)
{
    TQ_TRACE("XOBAMemGetSpaces(%u, %u, %p, %p)", start, desired, static_cast<void*>(actual), static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return page(spaces.size(), start, desired, actual, out, [this](size_t i) { return spaces[i].record; });
}

XOBAReturn_t HostTargetModel::getBlocks(uint32_t space, uint32_t start, uint32_t desired, uint32_t* actual,
                                        XOBAMemBlockInfo_t* out)
{
    TQ_TRACE("XOBAMemGetBlocks(%u, %u, %u, %p, %p)", space, start, desired, static_cast<void*>(actual),
             static_cast<void*>(out));
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    if (space >= spaces.size())
        return XOBA_STATUS_IllegalArgument;
    // Follows the map, so blocks come out by rising end address and not by id. If 0x1000 to 0x1fff
    // was added first and 0x0 to 0xfff second, ids 1 and 0 are returned in that order.
    std::vector<uint32_t> order;
    for (const auto& [end, id] : spaces[space].blocksByEnd)
        order.push_back(id);
    return page(order.size(), start, desired, actual, out, [this, &order](size_t i) { return blocks[order[i]]; });
}

// Look-ups of the access parts.

HostTargetModel::RegPath HostTargetModel::regPath(uint32_t reg)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    RegPath path;
    if (reg >= registers.size())
        return path;
    path.found = true;
    path.attribute = registers[reg].attribute;
    path.width = registers[reg].bitsWide;
    path.haltCore = reg == haltCoreReg;
    path.extFeatures = reg == extFeaturesReg;
    path.pcMemspace = reg == pcMemspaceReg;
    uint32_t current = reg;
    // Parents are always created before their components, so the chain ends.
    for (auto it = parents.find(current); it != parents.end(); it = parents.find(current)) {
        // Each offset counts from the lowest bit of the direct parent, so nested ones add up: a
        // field at bit 4 of a field at bit 8 lies at bit 12 of the top register.
        path.offset += registers[current].lsbOffset;
        current = it->second;
        path.component = true;
    }
    // For a register that is no component the loop does not run, and top is the register itself.
    path.top = current;
    path.topAttribute = registers[current].attribute;
    return path;
}

uint32_t HostTargetModel::pcRegister()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return features.nPCRegNum;
}

bool HostTargetModel::programSpaceVirtual()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return isProgramSpaceVirtual;
}

bool HostTargetModel::executesSoftware()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // modelLock is enough for this read: registerIsPc, which sets the flag, holds it as well as
    // the record's mutex.
    return info.executesSoftware;
}

size_t HostTargetModel::resetLevelCount()
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return resetLevels.size();
}

bool HostTargetModel::hasRegister(uint32_t reg)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return reg < registers.size();
}

bool HostTargetModel::hasSpace(uint32_t space)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return space < spaces.size();
}

// Finds the block covering an address by its last byte. With blocks 0x0 to 0xff and 0x200 to
// 0x2ff, address 0x150 leads to the second, which starts above it, so the gap gives null. The
// caller has tested the space number, and may use the pointer just while it holds the lock, since
// a new block can move the vector.
const XOBAMemBlockInfo_t* HostTargetModel::blockAtLocked(uint32_t space, uint64_t address)
{
    const auto& index = spaces[space].blocksByEnd;
    auto it = index.lower_bound(address);
    if (it == index.end() || blocks[it->second].startAddr > address)
        return nullptr;
    return &blocks[it->second];
}

bool HostTargetModel::hasBlockAt(uint32_t space, uint64_t address, bool programOnly)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Has to come before the look-ups below, which index spaces without a test of their own.
    if (space >= spaces.size())
        return false;
    if (programOnly && !spaces[space].record.isProgramMemory)
        return false;
    return blockAtLocked(space, address) != nullptr;
}

// Checks the start of a transfer and tells the caller what the block allows. The order of the
// tests decides the status when several things are wrong: a bad space is named before a missing
// host interface. The result is filled in when OK is returned.
XOBAReturn_t HostTargetModel::checkTransfer(uint32_t space, uint64_t address, uint32_t unitSize, bool hostPresent,
                                            Transfer& out)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    if (space >= spaces.size() || unitSize == 0)
        return XOBA_STATUS_IllegalArgument;
    if (!hostPresent)
        return XOBA_STATUS_CmdNotSupported;
    uint32_t mauBytes = vq::xobaMauBytes(spaces[space].record.bitsPerMau);
    // A zero here would be a division by zero in the remainder below.
    if (mauBytes == 0)
        mauBytes = 1;
    // A unit must be a whole number of the space's smallest units: with 4 bytes each, 8 passes
    // while 2 and 6 are refused.
    if (unitSize < mauBytes || unitSize % mauBytes != 0)
        return XOBA_STATUS_ArgNotSupported;
    const XOBAMemBlockInfo_t* b = blockAtLocked(space, address);
    if (!b)
        return XOBA_STATUS_IllegalArgument;
    const uint32_t m = unitSize / mauBytes;
    // One smallest unit is accepted even when the block does not list it. An unlisted multiple is
    // no failure here; memAccess refuses it after its own test for the debug point.
    out.multipleOk = m == 1 ||
        std::find(std::begin(b->supportedMultiplesOfMAU), std::end(b->supportedMultiplesOfMAU), m) !=
            std::end(b->supportedMultiplesOfMAU);
    out.readWrite = b->readWrite;
    return XOBA_STATUS_OK;
}

bool HostTargetModel::paramById(uint32_t id, XOBAParameterInfo_t& out)
{
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // An id is a position in the table, so the range test is the whole look-up; on false the
    // caller's record is left as it was.
    if (id >= params.size())
        return false;
    out = params[id];
    return true;
}

} // namespace pyx
