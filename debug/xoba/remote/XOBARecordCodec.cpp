// Readers and writers of the XOBA records, most from one field list each.
#include "debug/xoba/remote/XOBARecordCodec.h"

#include "debug/xoba/remote/XOBAProtocolVersion.h"
#include "debug/xoba/remote/XOBARecordFields.h"

#include <cstring>

namespace mdlapi {

namespace {

using namespace recordfields;

constexpr uint32_t kMax = 1024;

// ---- the field lists (V is the record, const when written) ----

template <class IO, class V>
void addrFields(IO& io, V& v)
{
    io.u32(v.space);
    io.longItem(v.address);
}

template <class IO, class V>
void addrCompleteFields(IO& io, V& v)
{
    io.u32(v.overlay);
    io.record(v.location);
}

template <class IO, class V>
void regFields(IO& io, V& v)
{
    io.u32(v.regNumber);
    io.block(v.bytes, sizeof v.bytes);
    if (io.version() >= XOBA_PROTOCOL_6_0)
        io.u16(v.offset128);
    if (io.version() > XOBA_PROTOCOL_2_0)
        io.boolean(v.isUndefined);
    if (io.version() >= XOBA_PROTOCOL_6_0)
        io.u32(v.attribute);
}

template <class IO, class V>
void regDetailsFields(IO& io, V& v)
{
    io.u32(v.type);
    if (v.type == XOBA_REGTYPE_Compound)
        io.u32(v.count);
}

template <class IO, class V>
void cacheInfoFields(IO& io, V& v)
{
    if (io.version() <= XOBA_PROTOCOL_2_0)
        return;
    io.u16(v.cacheLineSize);
    io.u16(v.cacheTagBits);
    io.u16(v.associativity);
    io.boolean(v.writeThrough);
}

template <class IO, class V>
void targetInfoFields(IO& io, V& v)
{
    const uint32_t limit = io.limit();
    io.u32(v.id);
    io.text(v.targetName, limit);
    io.text(v.instanceName, limit);
    io.text(v.version, kMax);
    io.text(v.description, kMax);
    io.text(v.componentType, limit);
    io.u32(v.numberOfParameters);
    io.boolean(v.executesSoftware);
    io.u32(v.isHardwareModel);
    io.text(v.systemName, limit);
    io.u32(v.systemID);
    io.text(v.systemDescription, kMax);
    if (io.version() >= XOBA_PROTOCOL_7_0)
        io.boolean(v.canRunInBackground);
}

template <class IO, class V>
void bptDescriptionFields(IO& io, V& v)
{
    io.u32(v.bptNumber);
    io.record(v.bptInfo);
}

template <class IO, class V>
void execModeFields(IO& io, V& v)
{
    io.u32(v.number);
    io.cText(v.name, io.limit());
}

template <class IO, class V>
void resetLevelFields(IO& io, V& v)
{
    io.u32(v.number);
    io.text(v.name, io.limit());
}

template <class IO, class V>
void exceptionFields(IO& io, V& v)
{
    io.u32(v.number);
    io.text(v.name, io.limit());
    io.record(v.vector);
}

template <class IO, class V>
void pipeStageFields(IO& io, V& v)
{
    if (io.version() < XOBA_PROTOCOL_6_0) {
        io.cText(v.name, io.limit());
        io.u32(v.reserved);
        return;
    }
    io.u32(v.id);
    io.text(v.name, io.limit());
    io.u32(v.reserved);
    io.u32(v.contentInfoRegisterId);
}

template <class IO, class V>
void pipeStageFieldFields(IO& io, V& v)
{
    if (io.version() < XOBA_PROTOCOL_6_0)
        return;
    io.u32(v.pipeStageId);
    io.u32(v.registerId);
}

template <class IO, class V>
void memSpaceInfoFields(IO& io, V& v)
{
    const uint32_t ver = io.version();
    io.cText(v.name, io.limit());
    io.cText(v.description, kMax);
    io.u32(v.memSpaceId);
    io.u32(v.bitsPerMau);
    io.longItem(v.maxAddress);
    io.u32(v.nrMemBlocks);
    io.u32(v.isProgramMemory);
    if (ver <= XOBA_PROTOCOL_2_0)
        return;
    io.u64(v.minAddress);
    io.u32(v.isVirtualMemory);
    if (ver > XOBA_PROTOCOL_3_0)
        io.u32(v.isCache);
    else
        io.u8(v.isCache);
    if (ver < XOBA_PROTOCOL_6_0)
        return;
    io.u8(v.endianness);
    io.u8(v.invariance);
    if (ver < XOBA_PROTOCOL_7_0)
        return;
    io.u32(v.dwarfMemSpaceId);
    io.u32(v.canonicalMemoryNumber);
}

template <class IO, class V>
void memBlockInfoFields(IO& io, V& v)
{
    io.text(v.name, io.limit());
    io.text(v.description, kMax);
    io.u16(v.id);
    io.u16(v.parentID);
    io.longItem(v.startAddr);
    io.longItem(v.endAddr);
    io.u32(v.cyclesToAccess);
    io.u32(v.readWrite);
    if (io.version() < XOBA_PROTOCOL_6_0)
        return;
    io.u32Array(v.supportedMultiplesOfMAU);
    io.u8(v.endianness);
    io.u8(v.invariance);
}

template <class IO, class V>
void parameterInfoFields(IO& io, V& v)
{
    if (io.version() < XOBA_PROTOCOL_6_0)
        return;
    io.u32(v.id);
    io.text(v.name, io.limit());
    io.u32(v.dataType);
    io.text(v.description, kMax);
    io.u32(v.isRunTime);
    io.longItem(v.minValue);
    io.longItem(v.maxValue);
    io.longItem(v.defaultValue);
    io.text(v.defaultString, kMax);
}

template <class IO, class V>
void parameterValueFields(IO& io, V& v)
{
    if (io.version() < XOBA_PROTOCOL_6_0)
        return;
    io.u32(v.parameterID);
    io.u32(v.dataType);
    io.longItem(v.intValue);
    io.text(v.stringValue, kMax);
}

template <class IO, class V>
void factoryErrorFields(IO& io, V& v)
{
    if (io.version() < XOBA_PROTOCOL_6_0)
        return;
    io.u32(v.errorCode);
    io.u32(v.erroneousParameterId);
    io.text(v.message, 16384);
    io.u32(v.severity);
}

} // namespace

// The records with one field list.
PYX_XOBA_FIELD_LIST_RECORD(XOBAAddr_t, addrFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAAddrComplete_t, addrCompleteFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAReg_t, regFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBARegDetails_t, regDetailsFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBACacheInfo_t, cacheInfoFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBATargetInfo_t, targetInfoFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBABptDescription_t, bptDescriptionFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAExecMode_t, execModeFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAResetLevel_t, resetLevelFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAException_t, exceptionFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAPipeStage_t, pipeStageFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAPipeStageField_t, pipeStageFieldFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAMemSpaceInfo_t, memSpaceInfoFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAMemBlockInfo_t, memBlockInfoFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAParameterInfo_t, parameterInfoFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAParameterValue_t, parameterValueFields)
PYX_XOBA_FIELD_LIST_RECORD(XOBAFactoryErrorMessage_t, factoryErrorFields)

// The records below differ between their two directions (fillers, clearing,
// cut names, symbol lists), so each direction is written out.

void WireTextList::assign(std::vector<std::string> texts)
{
    m_texts = std::move(texts);
    m_pointers.clear();
    for (const std::string& t : m_texts)
        m_pointers.push_back(t.c_str());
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

// ---- registers ----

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

} // namespace mdlapi
