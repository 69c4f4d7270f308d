#include "examples/toy/ToyXOBA.h"

#include "examples/toy/ToyCore.h"

#include <algorithm>
#include <cstring>

namespace toy {

using mdlapi::XOBA_STATUS_BufferSize;
using mdlapi::XOBA_STATUS_GeneralError;
using mdlapi::XOBA_STATUS_IllegalArgument;
using mdlapi::XOBA_STATUS_OK;
using mdlapi::XOBA_STATUS_UnknownCommand;

mdlapi::CAInterface* ToyXOBA::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName)
        return nullptr;
    if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 || std::strcmp(ifName, "vq.ComponentTrace") == 0)
        return m_core.trace().ObtainInterface(ifName, minRev, actualRev);
    if (minRev > 0)
        return nullptr;
    if (std::strcmp(ifName, "mdlapi.XOBA2") != 0 && std::strcmp(ifName, "mdlapi.CAInterface") != 0)
        return nullptr;
    if (actualRev)
        *actualRev = 0;
    return this;
}

mdlapi::XOBAReturn_t ToyXOBA::fail(XOBAReturn_t status, std::string text)
{
    m_error = std::move(text);
    return status;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actualMessageLength,
                                                char* errorMessage)
{
    if (actualMessageLength)
        *actualMessageLength = static_cast<uint32_t>(m_error.size() + 1);
    if (!errorMessage || maxMessageLength == 0)
        return XOBA_STATUS_BufferSize;
    const size_t n = std::min<size_t>(m_error.size(), maxMessageLength - 1);
    std::memcpy(errorMessage, m_error.data(), n);
    errorMessage[n] = '\0';
    return n == m_error.size() ? XOBA_STATUS_OK : XOBA_STATUS_BufferSize;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceAddCallback(mdlapi::XOBACallbackObj* callback, char* enable)
{
    if (!callback)
        return XOBA_STATUS_IllegalArgument;
    const bool strings = !enable || enable[mdlapi::XOBA_CB_String] == 1;
    m_callbacks.emplace_back(callback, strings);
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj* callback)
{
    const auto before = m_callbacks.size();
    m_callbacks.erase(
        std::remove_if(m_callbacks.begin(), m_callbacks.end(), [&](const auto& e) { return e.first == callback; }),
        m_callbacks.end());
    return before == m_callbacks.size() ? XOBA_STATUS_IllegalArgument : XOBA_STATUS_OK;
}

bool ToyXOBA::sendString(const std::string& text)
{
    bool sent = false;
    for (const auto& [cb, strings] : m_callbacks)
        if (strings) {
            cb->doString(text.c_str());
            sent = true;
        }
    return sent;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceBypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                              char* response)
{
    ++bypassCalls;
    if (!command || commandLength == 0)
        return fail(XOBA_STATUS_IllegalArgument, "empty command");
    // the length counts the terminating zero; never read past it
    const std::string text(command, strnlen(command, commandLength));
    if (response && maxResponseLength)
        response[0] = '\0';
    static const std::string loadApp = "LoadApp:";
    if (text.compare(0, loadApp.size(), loadApp) != 0)
        return fail(XOBA_STATUS_UnknownCommand, "unknown command '" + text + "'");
    std::string error;
    if (!m_core.loadApp(text.substr(loadApp.size()), error))
        return fail(XOBA_STATUS_GeneralError, error);
    return XOBA_STATUS_OK;
}

// One register group, one memory space, the PC as register 4.
mdlapi::XOBAReturn_t ToyXOBA::XOBAXfaceGetFeatures(mdlapi::XOBATargetFeatures_t* features)
{
    if (!features)
        return XOBA_STATUS_IllegalArgument;
    std::memset(static_cast<void*>(features), 0, sizeof *features);
    std::strncpy(features->targetName, "toy4", sizeof features->targetName - 1);
    std::strncpy(features->targetVersion, "1.0", sizeof features->targetVersion - 1);
    features->nrMemSpaces = 1;
    features->nrRegisterGroups = 1;
    features->nPCRegNum = 4;
    features->nrOfHWThreads = 1;
    features->nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* info)
{
    if (!info)
        return XOBA_STATUS_IllegalArgument;
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    std::strncpy(info->targetName, "toy4", sizeof info->targetName - 1);
    std::strncpy(info->instanceName, m_core.getHierarchicalName().c_str(), sizeof info->instanceName - 1);
    std::strncpy(info->description, m_core.idText().c_str(), sizeof info->description - 1);
    info->executesSoftware = true;
    return XOBA_STATUS_OK;
}

// Registers of the one group "Core": R0-R3, PC, PSR (compound of N and Z:
// bit 31 N, bit 30 Z), N, Z, V0 (128 bits), ID (the id_text, 32 bytes).
namespace {

struct RegDef {
    const char* name;
    const char* description;
    uint32_t bits;
    uint32_t display;
    bool compound;
};

const RegDef kRegs[] = {
    {"R0", "general register 0", 32, mdlapi::XOBA_REGTYPE_HEX, false},
    {"R1", "general register 1", 32, mdlapi::XOBA_REGTYPE_HEX, false},
    {"R2", "general register 2", 32, mdlapi::XOBA_REGTYPE_HEX, false},
    {"R3", "general register 3", 32, mdlapi::XOBA_REGTYPE_HEX, false},
    {"PC", "program counter", 64, mdlapi::XOBA_REGTYPE_PC, false},
    {"PSR", "status: N (bit 31) and Z (bit 30)", 32, mdlapi::XOBA_REGTYPE_HEX, true},
    {"N", "negative flag", 1, mdlapi::XOBA_REGTYPE_BOOL, false},
    {"Z", "zero flag", 1, mdlapi::XOBA_REGTYPE_BOOL, false},
    {"V0", "128-bit vector register", 128, mdlapi::XOBA_REGTYPE_HEX, false},
    {"ID", "identification text", 256, mdlapi::XOBA_REGTYPE_STRING, false},
};
constexpr uint32_t kRegCount = sizeof kRegs / sizeof kRegs[0];
constexpr uint32_t kPSR = 5, kN = 6, kZ = 7, kV0 = 8, kID = 9;

void setText(char* field, size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

uint64_t low64(const mdlapi::XOBAReg_t& r)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | r.bytes[i];
    return v;
}

void putLow64(mdlapi::XOBAReg_t& r, uint64_t v)
{
    std::memset(r.bytes, 0, sizeof r.bytes);
    for (int i = 0; i < 8; ++i)
        r.bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

mdlapi::XOBAReturn_t ToyXOBA::XOBARegGetGroups(uint32_t groupIndex, uint32_t desired, uint32_t* actual,
                                               mdlapi::XOBARegGroup_t* groups)
{
    if (!actual || (desired && !groups))
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (groupIndex > 0 || desired == 0)
        return XOBA_STATUS_OK;
    mdlapi::XOBARegGroup_t& g = groups[0];
    std::memset(static_cast<void*>(&g), 0, sizeof g);
    g.groupID = 0;
    g.numRegsInGroup = kRegCount;
    setText(g.name, sizeof g.name, "Core");
    setText(g.description, sizeof g.description, "toy4 core registers");
    *actual = 1;
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBARegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                            mdlapi::XOBARegInfo_t* regs)
{
    if (!actual || (desired && !regs) || groupID != 0)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    for (uint32_t i = start; i < kRegCount && *actual < desired; ++i) {
        mdlapi::XOBARegInfo_t& r = regs[(*actual)++];
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        setText(r.name, sizeof r.name, kRegs[i].name);
        setText(r.description, sizeof r.description, kRegs[i].description);
        r.regNumber = i;
        r.bitsWide = kRegs[i].bits;
        r.display = kRegs[i].display;
        r.details.type = kRegs[i].compound ? mdlapi::XOBA_REGTYPE_Compound : mdlapi::XOBA_REGTYPE_Simple;
        r.details.count = kRegs[i].compound ? 2 : 0;
        r.canonicalRegisterNumber = i;
    }
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBARegGetCompound(uint32_t reg, uint32_t componentIndex, uint32_t desired,
                                                 uint32_t* actual, uint32_t* components)
{
    if (reg != kPSR || !actual || (desired && !components))
        return XOBA_STATUS_IllegalArgument;
    const uint32_t parts[] = {kN, kZ};
    *actual = 0;
    for (uint32_t i = componentIndex; i < 2 && *actual < desired; ++i)
        components[(*actual)++] = parts[i];
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBARegRead(uint32_t regCount, mdlapi::XOBAReg_t* regs, uint32_t* numRead, uint8_t)
{
    ++regReadCalls;
    if (numRead)
        *numRead = 0;
    if (regCount && !regs)
        return XOBA_STATUS_IllegalArgument;
    ToyState& s = m_core.state();
    for (uint32_t i = 0; i < regCount; ++i) {
        mdlapi::XOBAReg_t& r = regs[i];
        r.isUndefined = false;
        const uint32_t n = r.regNumber;
        if (n >= kRegCount || (r.offset128 > 0 && n != kID))
            return fail(XOBA_STATUS_IllegalArgument,
                        "no register " + std::to_string(n) + " slice " + std::to_string(r.offset128));
        if (n < 4)
            putLow64(r, s.r[n]);
        else if (n == 4)
            putLow64(r, s.pc);
        else if (n == kPSR)
            putLow64(r, (s.n ? 1u << 31 : 0u) | (s.z ? 1u << 30 : 0u));
        else if (n == kN)
            putLow64(r, s.n);
        else if (n == kZ)
            putLow64(r, s.z);
        else if (n == kV0)
            std::memcpy(r.bytes, s.v0, 16);
        else {
            std::memset(r.bytes, 0, 16);
            const std::string& id = m_core.idText();
            const size_t from = r.offset128 * 16u;
            if (r.offset128 > 1)
                return fail(XOBA_STATUS_IllegalArgument, "register ID has two slices");
            if (from < id.size())
                std::memcpy(r.bytes, id.data() + from, std::min<size_t>(16, id.size() - from));
        }
        if (numRead)
            ++*numRead;
    }
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBARegWrite(uint32_t regCount, mdlapi::XOBAReg_t* regs, uint32_t* numWritten, uint8_t)
{
    ++regWriteCalls;
    if (numWritten)
        *numWritten = 0;
    if (regCount && !regs)
        return XOBA_STATUS_IllegalArgument;
    ToyState& s = m_core.state();
    for (uint32_t i = 0; i < regCount; ++i) {
        const mdlapi::XOBAReg_t& r = regs[i];
        const uint32_t n = r.regNumber;
        if (n >= kRegCount || n == kID || r.offset128 > 0)
            return fail(XOBA_STATUS_IllegalArgument, "register " + std::to_string(n) + " cannot be written");
        const uint64_t v = low64(r);
        if (n < 4)
            s.r[n] = static_cast<uint32_t>(v);
        else if (n == 4)
            s.pc = v;
        else if (n == kPSR) {
            s.n = (v >> 31) & 1;
            s.z = (v >> 30) & 1;
        } else if (n == kN)
            s.n = v & 1;
        else if (n == kZ)
            s.z = v & 1;
        else
            std::memcpy(s.v0, r.bytes, 16);
        if (numWritten)
            ++*numWritten;
    }
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAExecSingleStep(uint32_t instructionCount, int8_t, int8_t)
{
    for (uint32_t i = 0; i < instructionCount; ++i)
        if (!m_core.step())
            break;
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAGetInstructionCount(uint64_t& instructionCount)
{
    instructionCount = m_core.instructionCount();
    return XOBA_STATUS_OK;
}

uint64_t ToyXOBA::XOBAGetPC() { return m_core.state().pc; }

uint64_t ToyXOBA::XOBAGetPC(bool* isVirtual)
{
    if (isVirtual)
        *isVirtual = false;
    return m_core.state().pc;
}

// One space "mem" (id 0, 8-bit units, little-endian, program memory) in two
// blocks: ROM in the lower half, RAM in the upper. Debugger writes reach both.
mdlapi::XOBAReturn_t ToyXOBA::XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                               mdlapi::XOBAMemSpaceInfo_t* spaces)
{
    if (!actual || (desired && !spaces))
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (start > 0 || desired == 0)
        return XOBA_STATUS_OK;
    mdlapi::XOBAMemSpaceInfo_t& m = spaces[0];
    std::memset(static_cast<void*>(&m), 0, sizeof m);
    setText(m.name, sizeof m.name, "mem");
    setText(m.description, sizeof m.description, "memory of the core: ROM, then RAM");
    m.bitsPerMau = 8;
    m.maxAddress = m_core.memorySize() - 1;
    m.nrMemBlocks = 2;
    m.isProgramMemory = 1;
    m.endianness = 1;
    *actual = 1;
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAMemGetBlocks(uint32_t space, uint32_t index, uint32_t desired, uint32_t* actual,
                                               mdlapi::XOBAMemBlockInfo_t* blocks)
{
    if (!actual || (desired && !blocks) || space != 0)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    const uint64_t half = m_core.memorySize() / 2;
    for (uint32_t i = index; i < 2 && *actual < desired; ++i) {
        mdlapi::XOBAMemBlockInfo_t& b = blocks[(*actual)++];
        std::memset(static_cast<void*>(&b), 0, sizeof b);
        setText(b.name, sizeof b.name, i == 0 ? "ROM" : "RAM");
        setText(b.description, sizeof b.description, i == 0 ? "read-only half" : "read-write half");
        b.id = static_cast<uint16_t>(i);
        b.parentID = 0xFFFF;
        b.startAddr = i == 0 ? 0 : half;
        b.endAddr = i == 0 ? half - 1 : m_core.memorySize() - 1;
        b.readWrite = i == 0 ? mdlapi::XOBA_MEM_ReadOnly : mdlapi::XOBA_MEM_ReadWrite;
        b.supportedMultiplesOfMAU[0] = 1;
        b.endianness = 1;
    }
    return XOBA_STATUS_OK;
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAMemWrite(mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                           const uint8_t* data, uint32_t* written, uint8_t)
{
    ++memWriteCalls;
    if (written)
        *written = 0;
    if (unitSize != 1 || !data || start.location.space != 0)
        return fail(XOBA_STATUS_IllegalArgument, "memory \"mem\" has 8-bit units in space 0");
    const uint32_t n = m_core.writeMemory(start.location.address, data, units);
    if (written)
        *written = n;
    return n == units ? XOBA_STATUS_OK : fail(XOBA_STATUS_IllegalArgument, "write outside memory");
}

mdlapi::XOBAReturn_t ToyXOBA::XOBAMemRead(mdlapi::XOBAAddrComplete_t start, uint32_t units, uint32_t unitSize,
                                          uint8_t* data, uint32_t* read, uint8_t)
{
    if (read)
        *read = 0;
    if (unitSize != 1 || !data || start.location.space != 0)
        return fail(XOBA_STATUS_IllegalArgument, "memory \"mem\" has 8-bit units in space 0");
    const uint32_t n = m_core.readMemory(start.location.address, data, units);
    if (read)
        *read = n;
    return n == units ? XOBA_STATUS_OK : fail(XOBA_STATUS_IllegalArgument, "read outside memory");
}

} // namespace toy
