// Readers and writers of the XOBA records, one pair per record.
#include "debug/xoba/remote/XOBARecordCodec.h"

#include "debug/xoba/remote/XOBAProtocolVersion.h"

#include <cstring>

namespace mdlapi {

namespace {

constexpr uint32_t kMax = 1024;

template <size_t N>
void text(WireReader& r, char (&dest)[N], uint32_t bound)
{
    r.boundedText(dest, N, bound);
}

// A C-text field read back with a bound.
template <size_t N>
void cText(WireReader& r, char (&dest)[N], uint32_t bound)
{
    r.boundedText(dest, N, bound);
}

template <size_t N>
void writeText(WireWriter& w, const char (&src)[N], uint32_t bound)
{
    w.boundedText(src, bound < N ? bound : static_cast<uint32_t>(N));
}

template <size_t N>
void writeCText(WireWriter& w, const char (&src)[N])
{
    // The field holds a NUL within its N bytes; a field without one is cut.
    char copy[N];
    std::memcpy(copy, src, N);
    copy[N - 1] = '\0';
    w.cText(copy);
}

bool above20000(const WireWriter& w) { return w.version() > XOBA_PROTOCOL_2_0; }
bool above20000(const WireReader& r) { return r.version() > XOBA_PROTOCOL_2_0; }

} // namespace

void WireTextList::assign(std::vector<std::string> texts)
{
    m_texts = std::move(texts);
    m_pointers.clear();
    for (const std::string& t : m_texts)
        m_pointers.push_back(t.c_str());
}

// ---- addresses and registers ----

void writeRecord(WireWriter& w, const XOBAAddr_t& v)
{
    w.u32(v.space);
    w.longItem(v.address);
}

void readRecord(WireReader& r, XOBAAddr_t& v)
{
    v.space = r.u32();
    v.address = r.longItem();
}

void writeRecord(WireWriter& w, const XOBAAddrComplete_t& v)
{
    w.u32(v.overlay);
    writeRecord(w, v.location);
}

void readRecord(WireReader& r, XOBAAddrComplete_t& v)
{
    v.overlay = r.u32();
    readRecord(r, v.location);
}

void writeRecord(WireWriter& w, const XOBAReg_t& v)
{
    w.u32(v.regNumber);
    w.block(v.bytes, sizeof v.bytes);
    if (w.version() >= XOBA_PROTOCOL_6_0)
        w.u16(v.offset128);
    if (above20000(w))
        w.boolean(v.isUndefined);
    if (w.version() >= XOBA_PROTOCOL_6_0)
        w.u32(v.attribute);
}

void readRecord(WireReader& r, XOBAReg_t& v)
{
    v.regNumber = r.u32();
    r.block(v.bytes, sizeof v.bytes);
    if (r.version() >= XOBA_PROTOCOL_6_0)
        v.offset128 = r.u16();
    if (above20000(r))
        v.isUndefined = r.boolean();
    if (r.version() >= XOBA_PROTOCOL_6_0)
        v.attribute = r.u32();
}

void writeRecord(WireWriter& w, const XOBARegDetails_t& v)
{
    w.u32(v.type);
    if (v.type == XOBA_REGTYPE_Compound)
        w.u32(v.count);
}

void readRecord(WireReader& r, XOBARegDetails_t& v)
{
    v.type = r.u32();
    if (v.type == XOBA_REGTYPE_Compound)
        v.count = r.u32();
}

void writeRecord(WireWriter& w, const XOBACacheInfo_t& v)
{
    if (!above20000(w))
        return;
    w.u16(v.cacheLineSize);
    w.u16(v.cacheTagBits);
    w.u16(v.associativity);
    w.boolean(v.writeThrough);
}

void readRecord(WireReader& r, XOBACacheInfo_t& v)
{
    if (!above20000(r))
        return;
    v.cacheLineSize = r.u16();
    v.cacheTagBits = r.u16();
    v.associativity = r.u16();
    v.writeThrough = r.boolean();
}

// ---- target description ----

void writeRecord(WireWriter& w, const XOBATargetFeatures_t& v)
{
    const uint32_t ver = w.version();
    const uint32_t limit = w.context().stringLimit();
    if (ver >= XOBA_PROTOCOL_6_0) {
        writeText(w, v.targetName, limit);
        writeText(w, v.targetVersion, limit);
    } else {
        writeCText(w, v.targetName);
        writeCText(w, v.targetVersion);
    }
    w.u32(v.nrBreakpointsAvailable);
    w.boolean(v.fOverlaySupportAvailable);
    w.boolean(v.fProfilingAvailable);
    if (ver == XOBA_PROTOCOL_2_0 || ver == XOBA_PROTOCOL_3_0) {
        uint8_t filler[32];
        std::memset(filler, 0xFF, sizeof filler);
        w.block(filler, sizeof filler);
    }
    for (uint32_t n : {v.nrResetLevels, v.nrExecModes, v.nrExceptions, v.nrMemSpaces, v.nrRegisterGroups,
                       v.nrPipeStages, v.nPCRegNum})
        w.u32(n);
    if (ver < XOBA_PROTOCOL_6_0)
        return;
    w.u16(v.handledBreakpoints);
    w.u32(v.nrOfHWThreads);
    if (ver < XOBA_PROTOCOL_7_0)
        return;
    w.boolean(v.nExtendedTargetFeaturesRegNumValid);
    w.u32(v.nExtendedTargetFeaturesRegNum);
    writeText(w, v.canonicalRegisterDescription, kMax);
    writeText(w, v.canonicalMemoryDescription, kMax);
    w.boolean(v.canCompleteMultipleInstructionsPerCycle);
}

void readRecord(WireReader& r, XOBATargetFeatures_t& v)
{
    const uint32_t ver = r.version();
    const uint32_t limit = r.context().stringLimit();
    text(r, v.targetName, limit);
    text(r, v.targetVersion, limit);
    v.nrBreakpointsAvailable = r.u32();
    v.fOverlaySupportAvailable = r.boolean();
    v.fProfilingAvailable = r.boolean();
    if (ver < XOBA_PROTOCOL_6_0 && (ver == XOBA_PROTOCOL_2_0 || ver == XOBA_PROTOCOL_3_0)) {
        uint8_t filler[32];
        r.block(filler, sizeof filler);
    }
    v.nrResetLevels = r.u32();
    v.nrExecModes = r.u32();
    v.nrExceptions = r.u32();
    v.nrMemSpaces = r.u32();
    v.nrRegisterGroups = r.u32();
    v.nrPipeStages = r.u32();
    v.nPCRegNum = r.u32();
    if (ver < XOBA_PROTOCOL_6_0)
        return;
    v.handledBreakpoints = r.u16();
    v.nrOfHWThreads = r.u32();
    if (ver < XOBA_PROTOCOL_7_0)
        return;
    v.nExtendedTargetFeaturesRegNumValid = r.boolean();
    v.nExtendedTargetFeaturesRegNum = r.u32();
    text(r, v.canonicalRegisterDescription, kMax);
    text(r, v.canonicalMemoryDescription, kMax);
    v.canCompleteMultipleInstructionsPerCycle = r.boolean();
}

void writeRecord(WireWriter& w, const XOBATargetInfo_t& v)
{
    const uint32_t limit = w.context().stringLimit();
    w.u32(v.id);
    writeText(w, v.targetName, limit);
    writeText(w, v.instanceName, limit);
    writeText(w, v.version, kMax);
    writeText(w, v.description, kMax);
    writeText(w, v.componentType, limit);
    w.u32(v.numberOfParameters);
    w.boolean(v.executesSoftware);
    w.u32(v.isHardwareModel);
    writeText(w, v.systemName, limit);
    w.u32(v.systemID);
    writeText(w, v.systemDescription, kMax);
    if (w.version() >= XOBA_PROTOCOL_7_0)
        w.boolean(v.canRunInBackground);
}

void readRecord(WireReader& r, XOBATargetInfo_t& v)
{
    const uint32_t limit = r.context().stringLimit();
    v.id = r.u32();
    text(r, v.targetName, limit);
    text(r, v.instanceName, limit);
    text(r, v.version, kMax);
    text(r, v.description, kMax);
    text(r, v.componentType, limit);
    v.numberOfParameters = r.u32();
    v.executesSoftware = r.boolean();
    v.isHardwareModel = r.u32();
    text(r, v.systemName, limit);
    v.systemID = r.u32();
    text(r, v.systemDescription, kMax);
    if (r.version() >= XOBA_PROTOCOL_7_0)
        v.canRunInBackground = r.boolean();
}

// ---- breakpoints ----

void writeRecord(WireWriter& w, const XOBABptRequest_t& v)
{
    const uint32_t ver = w.version();
    writeRecord(w, v.address);
    if (ver < XOBA_PROTOCOL_6_0) {
        w.u32(v.enabled);
        w.block(v.conditions, 256);
        if (ver > XOBA_PROTOCOL_2_0) {
            w.u32(v.type);
            w.u32(v.regNumber);
            w.u32(v.temporary);
        }
        return;
    }
    w.longItem(v.sizeOfAddressRange);
    w.u32(v.enabled);
    w.block(v.conditions, sizeof v.conditions);
    w.boolean(v.useFormalCondition);
    w.u32(v.formalCondition.conditionOperator);
    w.longItem(v.formalCondition.comparisonValue);
    w.u32(v.formalCondition.threadID);
    w.u32(v.formalCondition.ignoreCount);
    if (ver >= XOBA_PROTOCOL_7_0)
        w.u32(v.formalCondition.bitwidth);
    w.u32(v.type);
    w.u32(v.regNumber);
    w.u32(v.temporary);
    w.u8(v.triggerType);
    w.u32(v.continueExecution);
}

void readRecord(WireReader& r, XOBABptRequest_t& v)
{
    const uint32_t ver = r.version();
    readRecord(r, v.address);
    if (ver < XOBA_PROTOCOL_6_0) {
        v.enabled = r.u32();
        std::memset(v.conditions, 0, sizeof v.conditions);
        r.block(v.conditions, 256);
        if (ver > XOBA_PROTOCOL_2_0) {
            v.type = r.u32();
            v.regNumber = r.u32();
            v.temporary = r.u32();
        }
        return;
    }
    v.sizeOfAddressRange = r.longItem();
    v.enabled = r.u32();
    r.block(v.conditions, sizeof v.conditions);
    v.conditions[sizeof v.conditions - 1] = '\0';
    v.useFormalCondition = r.boolean();
    v.formalCondition.conditionOperator = r.u32();
    v.formalCondition.comparisonValue = r.longItem();
    v.formalCondition.threadID = r.u32();
    v.formalCondition.ignoreCount = r.u32();
    if (ver >= XOBA_PROTOCOL_7_0)
        v.formalCondition.bitwidth = r.u32();
    v.type = r.u32();
    v.regNumber = r.u32();
    v.temporary = r.u32();
    v.triggerType = r.u8();
    v.continueExecution = r.u32();
}

void writeRecord(WireWriter& w, const XOBABptDescription_t& v)
{
    w.u32(v.bptNumber);
    writeRecord(w, v.bptInfo);
}

void readRecord(WireReader& r, XOBABptDescription_t& v)
{
    v.bptNumber = r.u32();
    readRecord(r, v.bptInfo);
}

// ---- execution control ----

void writeRecord(WireWriter& w, const XOBAExecMode_t& v)
{
    w.u32(v.number);
    writeCText(w, v.name);
}

void readRecord(WireReader& r, XOBAExecMode_t& v)
{
    v.number = r.u32();
    cText(r, v.name, r.context().stringLimit());
}

void writeRecord(WireWriter& w, const XOBAResetLevel_t& v)
{
    w.u32(v.number);
    writeText(w, v.name, w.context().stringLimit());
}

void readRecord(WireReader& r, XOBAResetLevel_t& v)
{
    v.number = r.u32();
    text(r, v.name, r.context().stringLimit());
}

void writeRecord(WireWriter& w, const XOBAException_t& v)
{
    w.u32(v.number);
    writeText(w, v.name, w.context().stringLimit());
    writeRecord(w, v.vector);
}

void readRecord(WireReader& r, XOBAException_t& v)
{
    v.number = r.u32();
    text(r, v.name, r.context().stringLimit());
    readRecord(r, v.vector);
}

void writeRecord(WireWriter& w, const XOBAPipeStage_t& v)
{
    if (w.version() < XOBA_PROTOCOL_6_0) {
        writeCText(w, v.name);
        w.u32(v.reserved);
        return;
    }
    w.u32(v.id);
    writeText(w, v.name, w.context().stringLimit());
    w.u32(v.reserved);
    w.u32(v.contentInfoRegisterId);
}

void readRecord(WireReader& r, XOBAPipeStage_t& v)
{
    if (r.version() < XOBA_PROTOCOL_6_0) {
        cText(r, v.name, r.context().stringLimit());
        v.reserved = r.u32();
        return;
    }
    v.id = r.u32();
    text(r, v.name, r.context().stringLimit());
    v.reserved = r.u32();
    v.contentInfoRegisterId = r.u32();
}

void writeRecord(WireWriter& w, const XOBAPipeStageField_t& v)
{
    if (w.version() < XOBA_PROTOCOL_6_0)
        return;
    w.u32(v.pipeStageId);
    w.u32(v.registerId);
}

void readRecord(WireReader& r, XOBAPipeStageField_t& v)
{
    if (r.version() < XOBA_PROTOCOL_6_0)
        return;
    v.pipeStageId = r.u32();
    v.registerId = r.u32();
}

// ---- registers and memory maps ----

void writeRecord(WireWriter& w, const XOBARegGroup_t& v)
{
    w.u32(v.groupID);
    writeText(w, v.description, kMax);
    w.u32(v.numRegsInGroup);
    if (w.version() <= XOBA_PROTOCOL_2_0)
        return;
    char name[sizeof v.name];
    std::memcpy(name, v.name, sizeof name);
    name[sizeof name - 1] = '\0';
    w.textUpTo(name, w.context().stringLimit());
    w.boolean(v.isPseudo);
}

void readRecord(WireReader& r, XOBARegGroup_t& v)
{
    v.groupID = r.u32();
    text(r, v.description, kMax);
    v.numRegsInGroup = r.u32();
    if (r.version() <= XOBA_PROTOCOL_2_0)
        return;
    r.textUpTo(v.name, sizeof v.name, r.context().stringLimit());
    v.isPseudo = r.boolean();
}

void writeRecord(WireWriter& w, const XOBARegInfo_t& v)
{
    const uint32_t ver = w.version();
    writeText(w, v.name, w.context().stringLimit());
    writeText(w, v.description, kMax);
    w.u32(v.regNumber);
    w.u32(v.bitsWide);
    w.u32(v.hasSideEffects);
    writeRecord(w, v.details);
    if (ver <= XOBA_PROTOCOL_2_0)
        return;
    w.u32(v.display);
    if (v.display == XOBA_REGTYPE_SYMBOL) {
        std::vector<std::string> symbols;
        for (uint32_t i = 0; v.symbols.symbols != nullptr && i < v.symbols.numSymbols; ++i)
            symbols.emplace_back(v.symbols.symbols[i] != nullptr ? v.symbols.symbols[i] : "");
        w.textList(symbols);
    } else if (v.display == XOBA_REGTYPE_FLOAT) {
        writeCText(w, v.fpFormat);
    }
    if (ver < XOBA_PROTOCOL_6_0)
        return;
    w.u32(v.lsbOffset);
    w.u32(v.dwarfIndex);
    w.boolean(v.isProfiled);
    w.boolean(v.isPipeStageField);
    w.u32(v.threadID);
    w.u32(v.attribute);
    if (ver >= XOBA_PROTOCOL_7_0)
        w.u32(v.canonicalRegisterNumber);
}

void readRecord(WireReader& r, XOBARegInfo_t& v, WireTextList& symbols)
{
    const uint32_t ver = r.version();
    text(r, v.name, r.context().stringLimit());
    text(r, v.description, kMax);
    v.regNumber = r.u32();
    v.bitsWide = r.u32();
    v.hasSideEffects = r.u32();
    readRecord(r, v.details);
    if (ver <= XOBA_PROTOCOL_2_0)
        return;
    v.display = r.u32();
    if (v.display == XOBA_REGTYPE_SYMBOL) {
        symbols.assign(r.textList());
        v.symbols.numSymbols = symbols.size();
        v.symbols.symbols = symbols.data();
    } else if (v.display == XOBA_REGTYPE_FLOAT) {
        // Read whenever the writer sends it, so that the fields after it line up.
        cText(r, v.fpFormat, r.context().stringLimit());
    }
    if (ver < XOBA_PROTOCOL_6_0)
        return;
    v.lsbOffset = r.u32();
    v.dwarfIndex = r.u32();
    v.isProfiled = r.boolean();
    v.isPipeStageField = r.boolean();
    v.threadID = r.u32();
    v.attribute = r.u32();
    if (ver >= XOBA_PROTOCOL_7_0)
        v.canonicalRegisterNumber = r.u32();
}

void writeRecord(WireWriter& w, const XOBAMemSpaceInfo_t& v)
{
    const uint32_t ver = w.version();
    writeCText(w, v.name);
    writeCText(w, v.description);
    w.u32(v.memSpaceId);
    w.u32(v.bitsPerMau);
    w.longItem(v.maxAddress);
    w.u32(v.nrMemBlocks);
    w.u32(v.isProgramMemory);
    if (ver <= XOBA_PROTOCOL_2_0)
        return;
    w.u64(v.minAddress);
    w.u32(v.isVirtualMemory);
    if (ver > XOBA_PROTOCOL_3_0)
        w.u32(v.isCache);
    else
        w.u8(static_cast<uint8_t>(v.isCache));
    if (ver < XOBA_PROTOCOL_6_0)
        return;
    w.u8(v.endianness);
    w.u8(v.invariance);
    if (ver < XOBA_PROTOCOL_7_0)
        return;
    w.u32(v.dwarfMemSpaceId);
    w.u32(v.canonicalMemoryNumber);
}

void readRecord(WireReader& r, XOBAMemSpaceInfo_t& v)
{
    const uint32_t ver = r.version();
    cText(r, v.name, r.context().stringLimit());
    cText(r, v.description, kMax);
    v.memSpaceId = r.u32();
    v.bitsPerMau = r.u32();
    v.maxAddress = r.longItem();
    v.nrMemBlocks = r.u32();
    v.isProgramMemory = r.u32();
    if (ver <= XOBA_PROTOCOL_2_0)
        return;
    v.minAddress = r.u64();
    v.isVirtualMemory = r.u32();
    v.isCache = ver > XOBA_PROTOCOL_3_0 ? r.u32() : r.u8();
    if (ver < XOBA_PROTOCOL_6_0)
        return;
    v.endianness = r.u8();
    v.invariance = r.u8();
    if (ver < XOBA_PROTOCOL_7_0)
        return;
    v.dwarfMemSpaceId = r.u32();
    v.canonicalMemoryNumber = r.u32();
}

void writeRecord(WireWriter& w, const XOBAMemBlockInfo_t& v)
{
    writeText(w, v.name, w.context().stringLimit());
    writeText(w, v.description, kMax);
    w.u16(v.id);
    w.u16(v.parentID);
    w.longItem(v.startAddr);
    w.longItem(v.endAddr);
    w.u32(v.cyclesToAccess);
    w.u32(v.readWrite);
    if (w.version() < XOBA_PROTOCOL_6_0)
        return;
    uint8_t multiples[sizeof v.supportedMultiplesOfMAU];
    for (size_t i = 0; i < 32; ++i)
        for (size_t b = 0; b < 4; ++b)
            multiples[4 * i + b] = static_cast<uint8_t>(v.supportedMultiplesOfMAU[i] >> (8 * b));
    w.block(multiples, sizeof multiples);
    w.u8(v.endianness);
    w.u8(v.invariance);
}

void readRecord(WireReader& r, XOBAMemBlockInfo_t& v)
{
    text(r, v.name, r.context().stringLimit());
    text(r, v.description, kMax);
    v.id = r.u16();
    v.parentID = r.u16();
    v.startAddr = r.longItem();
    v.endAddr = r.longItem();
    v.cyclesToAccess = r.u32();
    v.readWrite = r.u32();
    if (r.version() < XOBA_PROTOCOL_6_0)
        return;
    for (uint32_t& m : v.supportedMultiplesOfMAU)
        m = r.u32();
    v.endianness = r.u8();
    v.invariance = r.u8();
}

// ---- parameters ----

void writeRecord(WireWriter& w, const XOBAParameterInfo_t& v)
{
    if (w.version() < XOBA_PROTOCOL_6_0)
        return;
    w.u32(v.id);
    writeText(w, v.name, w.context().stringLimit());
    w.u32(v.dataType);
    writeText(w, v.description, kMax);
    w.u32(v.isRunTime);
    w.longItem(static_cast<uint64_t>(v.minValue));
    w.longItem(static_cast<uint64_t>(v.maxValue));
    w.longItem(static_cast<uint64_t>(v.defaultValue));
    writeText(w, v.defaultString, kMax);
}

void readRecord(WireReader& r, XOBAParameterInfo_t& v)
{
    if (r.version() < XOBA_PROTOCOL_6_0)
        return;
    v.id = r.u32();
    text(r, v.name, r.context().stringLimit());
    v.dataType = r.u32();
    text(r, v.description, kMax);
    v.isRunTime = r.u32();
    v.minValue = static_cast<int64_t>(r.longItem());
    v.maxValue = static_cast<int64_t>(r.longItem());
    v.defaultValue = static_cast<int64_t>(r.longItem());
    text(r, v.defaultString, kMax);
}

void writeRecord(WireWriter& w, const XOBAParameterValue_t& v)
{
    if (w.version() < XOBA_PROTOCOL_6_0)
        return;
    w.u32(v.parameterID);
    w.u32(v.dataType);
    w.longItem(static_cast<uint64_t>(v.intValue));
    writeText(w, v.stringValue, kMax);
}

void readRecord(WireReader& r, XOBAParameterValue_t& v)
{
    if (r.version() < XOBA_PROTOCOL_6_0)
        return;
    v.parameterID = r.u32();
    v.dataType = r.u32();
    v.intValue = static_cast<int64_t>(r.longItem());
    text(r, v.stringValue, kMax);
}

void writeRecord(WireWriter& w, const XOBAFactoryErrorMessage_t& v)
{
    if (w.version() < XOBA_PROTOCOL_6_0)
        return;
    w.u32(v.errorCode);
    w.u32(v.erroneousParameterId);
    writeText(w, v.message, 16384);
    w.u32(v.severity);
}

void readRecord(WireReader& r, XOBAFactoryErrorMessage_t& v)
{
    if (r.version() < XOBA_PROTOCOL_6_0)
        return;
    v.errorCode = r.u32();
    v.erroneousParameterId = r.u32();
    text(r, v.message, 16384);
    v.severity = r.u32();
}

} // namespace mdlapi
