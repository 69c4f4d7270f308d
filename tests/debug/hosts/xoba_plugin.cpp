// A plug-in built from the public XOBA headers alone (and C++17): a target
// that implements every operation of mdlapi::XOBA and notes each call with
// its arguments, one that keeps every default, a disassembler and the
// entry points the test looks up with dlsym.
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBADisassembler.h"
#include "interfaces/xoba/XOBARecords.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace mdlapi;

namespace {

void copyText(char* dst, std::size_t size, const char* src) { std::snprintf(dst, size, "%s", src); }

// The names this plug-in answers, all at revision 0.
CAInterface* lookup(CAInterface* self, const char* const* names, const char* ifName, uint32_t minRev,
                    uint32_t* actualRev)
{
    if (!ifName || !*ifName || minRev > 0)
        return nullptr;
    for (; *names; ++names) {
        if (std::strcmp(*names, ifName) == 0) {
            if (actualRev)
                *actualRev = 0;
            return self;
        }
    }
    return nullptr;
}

// Plug-in side stand-ins for the host's callback objects, as a transport
// would keep them; every call is passed on unchanged.
class CallbackRelay : public XOBACallbackObj {
public:
    CAInterface* ObtainInterface(const char* n, uint32_t r, uint32_t* a) override
    {
        return to->ObtainInterface(n, r, a);
    }
    uint32_t appliOpen(const char* f, const char* m) override { return to->appliOpen(f, m); }
    void appliInput(uint32_t s, uint32_t c, uint32_t* a, char* b) override { to->appliInput(s, c, a, b); }
    void appliOutput(uint32_t s, uint32_t c, uint32_t* a, char* b) override { to->appliOutput(s, c, a, b); }
    uint32_t appliClose(uint32_t s) override { return to->appliClose(s); }
    void doString(const char* t) override { to->doString(t); }
    void modeChange(uint32_t m, uint32_t b) override { to->modeChange(m, b); }
    void reset(uint32_t l) override { to->reset(l); }
    void cycleTick() override { to->cycleTick(); }
    void killInterface() override { to->killInterface(); }
    uint32_t bypass(uint32_t l, const char* c, uint32_t m, char* r) override { return to->bypass(l, c, m, r); }
    uint32_t lookupSymbol(uint32_t l, const char* s, uint32_t m, char* r) override
    {
        return to->lookupSymbol(l, s, m, r);
    }
    void refresh(uint32_t r) override { to->refresh(r); }

    XOBACallbackObj* to = nullptr;
};

class ReceiverRelay : public XOBADisassemblerCB {
public:
    explicit ReceiverRelay(XOBADisassemblerCB* t) : to(t) {}
    CAInterface* ObtainInterface(const char* n, uint32_t r, uint32_t* a) override
    {
        return to->ObtainInterface(n, r, a);
    }
    void ReceiveModeName(uint32_t m, const char* n) override { to->ReceiveModeName(m, n); }
    void ReceiveSourceReference(const XOBAAddr_t& a, const char* f, uint32_t l) override
    {
        to->ReceiveSourceReference(a, f, l);
    }
    void ReceiveDisassembly(const XOBAAddr_t& a, const char* o, const char* d) override
    {
        to->ReceiveDisassembly(a, o, d);
    }

private:
    XOBADisassemblerCB* to;
};

class TestDisassembler : public XOBADisassembler {
public:
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        static const char* const names[] = {"mdlapi.CAInterface", XOBADisassembler::IFNAME(), nullptr};
        return lookup(this, names, ifName, minRev, actualRev);
    }
    XOBADisassemblerType_t GetType() override { return XOBA_DISASSEMBLER_TYPE_SOURCELEVEL; }
    uint32_t GetModeCount() override { return 2; }
    void GetModeNames(XOBADisassemblerCB* cb) override
    {
        cb->ReceiveModeName(0, "h32");
        cb->ReceiveModeName(1, "quib");
    }
    uint32_t GetCurrentMode() override { return 1; }
    XOBADisassemblerStatus_t GetSourceReferenceForAddress(XOBADisassemblerCB* cb, const XOBAAddr_t& a) override
    {
        cb->ReceiveSourceReference(a, "main.c", static_cast<uint32_t>(a.address / 4));
        return XOBA_DISASSEMBLER_STATUS_OK;
    }
    XOBADisassemblerStatus_t GetAddressForSourceReference(const char* file, uint32_t line, XOBAAddr_t* a) override
    {
        if (std::strcmp(file, "main.c") != 0)
            return XOBA_DISASSEMBLER_STATUS_ILLEGAL_ADDRESS;
        a->space = 3;
        a->address = 4ull * line;
        return XOBA_DISASSEMBLER_STATUS_OK;
    }
    XOBADisassemblerStatus_t GetDisassembly(XOBADisassemblerCB* receiver, const XOBAAddr_t& a, XOBAAddr_t* next,
                                            uint32_t mode, uint32_t count) override
    {
        ReceiverRelay relay(receiver);
        XOBADisassemblerCB* cb = &relay;
        XOBAAddr_t at = a;
        for (uint32_t i = 0; i < count; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "insn%u.%u", mode, i);
            cb->ReceiveDisassembly(at, "c0de0001", text);
            at.address += 4;
        }
        *next = at;
        return XOBA_DISASSEMBLER_STATUS_OK;
    }
    XOBADisassemblerStatus_t GetInstructionType(const XOBAAddr_t& a, uint32_t* type) override
    {
        *type =
            a.address == 0x100 ? XOBA_DISASSEMBLER_INSTRUCTION_TYPE_CALL : XOBA_DISASSEMBLER_INSTRUCTION_TYPE_NOCALL;
        return XOBA_DISASSEMBLER_STATUS_OK;
    }
};

// Notes "<operation> <arguments>" for every call; XOBAXfaceGetError hands
// the last note back.
class FullTarget : public XOBA {
public:
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        static const char* const names[] = {"mdlapi.CAInterface", XOBA::IFNAME(), nullptr};
        return lookup(this, names, ifName, minRev, actualRev);
    }

    XOBAReturn_t XOBAXfaceGetFeatures(XOBATargetFeatures_t* f) override
    {
        note("XOBAXfaceGetFeatures");
        std::memset(f, 0, sizeof *f);
        copyText(f->targetName, sizeof f->targetName, "plugin-core");
        f->nrMemSpaces = 2;
        f->nrRegisterGroups = 1;
        f->nPCRegNum = 15;
        f->handledBreakpoints = XOBA_TARGET_FEATURE_BPT_PROGRAM | XOBA_TARGET_FEATURE_BPT_MEMORY;
        f->nExtendedTargetFeaturesRegNumValid = true;
        f->nExtendedTargetFeaturesRegNum = 99;
        copyText(f->canonicalMemoryDescription, sizeof f->canonicalMemoryDescription, "mem");
        f->canCompleteMultipleInstructionsPerCycle = true;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceGetError(uint32_t max, uint32_t* actual, char* message) override
    {
        if (!actual || !message || max == 0)
            return XOBA_STATUS_IllegalArgument;
        copyText(message, max, last);
        *actual = static_cast<uint32_t>(std::strlen(message));
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceAddCallback(XOBACallbackObj* cb, char* enable) override
    {
        note("XOBAXfaceAddCallback %d%d", enable[XOBA_CB_ModeChange], enable[XOBA_CB_Reset]);
        relay.to = cb;
        callback = cb ? &relay : nullptr;
        std::memcpy(flags, enable, XOBA_CB_EnableCount);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceRemoveCallback(XOBACallbackObj* cb) override
    {
        note("XOBAXfaceRemoveCallback %s", callback && cb == relay.to ? "known" : "unknown");
        if (cb == relay.to)
            callback = nullptr;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAXfaceBypass(uint32_t length, const char* command, uint32_t max, char* response) override
    {
        note("XOBAXfaceBypass %u %.*s %u", length, static_cast<int>(length), command, max);
        copyText(response, max, "bypassed");
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetTargetInfo(XOBATargetInfo_t* t) override
    {
        note("XOBAGetTargetInfo");
        std::memset(t, 0, sizeof *t);
        t->id = 7;
        copyText(t->targetName, sizeof t->targetName, "plugin-core");
        copyText(t->instanceName, sizeof t->instanceName, "top.cpu");
        copyText(t->componentType, sizeof t->componentType, "Core");
        t->numberOfParameters = 3;
        t->executesSoftware = true;
        t->isHardwareModel = 1;
        copyText(t->systemName, sizeof t->systemName, "sys");
        t->systemID = 42;
        t->canRunInBackground = true;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   XOBAParameterInfo_t* params) override
    {
        note("XOBAGetParameters %u %u", start, desired);
        *actual = 0;
        if (start == 0 && desired > 0) {
            std::memset(params, 0, sizeof *params);
            params->id = 1;
            copyText(params->name, sizeof params->name, "cpi");
            params->dataType = XOBA_PARAM_INT;
            params->minValue = -5;
            params->maxValue = 5;
            params->defaultValue = 1;
            *actual = 1;
        }
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetParameterInfo(const char* name, XOBAParameterInfo_t*) override
    {
        note("XOBAGetParameterInfo %s", name);
        return XOBA_STATUS_ArgNotSupported;
    }
    XOBAReturn_t XOBAGetParameterValues(uint32_t count, uint32_t* actual, XOBAParameterValue_t* values) override
    {
        note("XOBAGetParameterValues %u id=%u", count, count ? values[0].parameterID : 0);
        for (uint32_t i = 0; i < count; ++i) {
            values[i].dataType = XOBA_PARAM_STRING;
            copyText(values[i].stringValue, sizeof values[i].stringValue, "value");
        }
        *actual = count;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBASetParameters(uint32_t count, XOBAParameterValue_t* values, XOBAFactoryErrorMessage_t* e) override
    {
        note("XOBASetParameters %u %lld", count, count ? static_cast<long long>(values[0].intValue) : 0);
        e->errorCode = 5;
        e->erroneousParameterId = count ? values[0].parameterID : 0;
        copyText(e->message, sizeof e->message, "value is out of range");
        e->severity = XOBAFACT_SEVERITY_ERROR;
        return XOBA_STATUS_IllegalArgument;
    }
    XOBAReturn_t XOBAExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* m) override
    {
        note("XOBAExecGetModes %u %u", start, desired);
        *actual = 0;
        if (start == 0 && desired > 0) {
            m->number = XOBA_EXECMODE_Run;
            copyText(m->name, sizeof m->name, "Run");
            *actual = 1;
        }
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual, XOBAResetLevel_t*) override
    {
        note("XOBAExecGetResetLevels %u %u", start, desired);
        *actual = 0;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecSetMode(uint32_t mode) override
    {
        note("XOBAExecSetMode %u", mode);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecGetMode(uint32_t* mode) override
    {
        note("XOBAExecGetMode");
        *mode = XOBA_EXECMODE_Bpt;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecSingleStep(uint32_t count, int8_t cycle, int8_t over) override
    {
        note("XOBAExecSingleStep %u %d %d", count, cycle, over);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecReset(uint32_t level) override
    {
        note("XOBAExecReset %u", level);
        if (callback && flags[XOBA_CB_Reset])
            callback->reset(level);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecContinue() override
    {
        note("XOBAExecContinue");
        if (callback && flags[XOBA_CB_ModeChange])
            callback->modeChange(XOBA_EXECMODE_Run, 0);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecStop() override
    {
        note("XOBAExecStop");
        if (callback && flags[XOBA_CB_ModeChange])
            callback->modeChange(XOBA_EXECMODE_Bpt, 9);
        return XOBA_STATUS_TargetBusy;
    }
    XOBAReturn_t XOBAExecGetExceptions(uint32_t start, uint32_t desired, uint32_t* actual, XOBAException_t*) override
    {
        note("XOBAExecGetExceptions %u %u", start, desired);
        *actual = 0;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecAssertException(uint32_t exception, XOBAExceptionAction_t action) override
    {
        note("XOBAExecAssertException %u %u", exception, static_cast<unsigned>(action));
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecGetPipeStages(uint32_t start, uint32_t desired, uint32_t* actual, XOBAPipeStage_t*) override
    {
        note("XOBAExecGetPipeStages %u %u", start, desired);
        *actual = 0;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecGetPipeStageFields(uint32_t start, uint32_t desired, uint32_t* actual,
                                            XOBAPipeStageField_t*) override
    {
        note("XOBAExecGetPipeStageFields %u %u", start, desired);
        *actual = 0;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecLoadApplication(const char* file, bool loadData, bool verbose, const char* params) override
    {
        note("XOBAExecLoadApplication %s %d %d %s", file, loadData, verbose, params);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecUnloadApplication(const char* file) override
    {
        note("XOBAExecUnloadApplication %s", file);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAExecGetLoadedApplications(uint32_t start, uint32_t desired, uint32_t* actual, char* names,
                                               uint32_t nameLength, char* params, uint32_t paramLength) override
    {
        note("XOBAExecGetLoadedApplications %u %u %u %u", start, desired, nameLength, paramLength);
        copyText(names, nameLength, "app.axf");
        copyText(params, paramLength, "-v");
        *actual = 1;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetInstructionCount(uint64_t& count) override
    {
        note("XOBAGetInstructionCount");
        count = 0x123456789ull;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetCycleCount(uint64_t& count, bool system) override
    {
        note("XOBAGetCycleCount %d", system);
        count = system ? 2000 : 1000;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, XOBARegGroup_t*) override
    {
        note("XOBARegGetGroups %u %u", index, desired);
        *actual = 0;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                               XOBARegInfo_t* reg) override
    {
        note("XOBARegGetMap %u %u %u", group, start, desired);
        static const char* symbols[] = {"USR", "SVC"};
        std::memset(reg, 0, sizeof *reg);
        copyText(reg->name, sizeof reg->name, "MODE");
        reg->regNumber = 16;
        reg->bitsWide = 5;
        reg->display = XOBA_REGTYPE_SYMBOL;
        reg->symbols.numSymbols = 2;
        reg->symbols.symbols = symbols;
        reg->attribute = XOBA_REG_READ_ONLY;
        reg->canonicalRegisterNumber = 0x10;
        *actual = 1;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                    uint32_t* components) override
    {
        note("XOBARegGetCompound %u %u %u", reg, index, desired);
        components[0] = 1;
        components[1] = 2;
        *actual = 2;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegWrite(uint32_t count, XOBAReg_t* reg, uint32_t* written, uint8_t side) override
    {
        note("XOBARegWrite %u r%u=%02x%02x o%u %u", count, reg->regNumber, reg->bytes[1], reg->bytes[0], reg->offset128,
             side);
        *written = count;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBARegRead(uint32_t count, XOBAReg_t* reg, uint32_t* read, uint8_t side) override
    {
        note("XOBARegRead %u r%u %u", count, reg->regNumber, side);
        for (uint32_t i = 0; i < 16; ++i)
            reg->bytes[i] = static_cast<uint8_t>(reg->regNumber + i);
        reg->isUndefined = false;
        reg->attribute = XOBA_REG_READ_WRITE;
        *read = count;
        return XOBA_STATUS_OK;
    }
    uint64_t XOBAGetPC() override
    {
        note("XOBAGetPC");
        return 0x80000000ull;
    }
    uint64_t XOBAGetPC(bool* isVirtual) override
    {
        note("XOBAGetPC bool");
        *isVirtual = true;
        return 0xffffffff00001000ull;
    }
    XOBAReturn_t XOBAGetCommitedPCs(uint32_t start, uint32_t desired, uint32_t* actual, uint64_t* pcs) override
    {
        note("XOBAGetCommitedPCs %u %u", start, desired);
        pcs[0] = 0x100;
        *actual = 1;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                  XOBAMemSpaceInfo_t* spaces) override
    {
        note("XOBAMemGetSpaces %u %u", start, desired);
        std::memset(spaces, 0, sizeof *spaces);
        copyText(spaces->name, sizeof spaces->name, "Memory");
        spaces->memSpaceId = 3;
        spaces->bitsPerMau = 8;
        spaces->maxAddress = ~0ull;
        spaces->endianness = 2;
        spaces->canonicalMemoryNumber = 0x1000;
        *actual = 1;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemGetBlocks(uint32_t space, uint32_t index, uint32_t desired, uint32_t* actual,
                                  XOBAMemBlockInfo_t* blocks) override
    {
        note("XOBAMemGetBlocks %u %u %u", space, index, desired);
        std::memset(blocks, 0, sizeof *blocks);
        blocks->id = 1;
        blocks->endAddr = 0xffff;
        blocks->supportedMultiplesOfMAU[0] = 1;
        blocks->supportedMultiplesOfMAU[1] = 4;
        blocks->invariance = 8;
        *actual = 1;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemWrite(XOBAAddrComplete_t a, uint32_t units, uint32_t unitSize, const uint8_t* data,
                              uint32_t* written, uint8_t side) override
    {
        note("XOBAMemWrite o%u s%u 0x%llx %u %u %02x %u", a.overlay, a.location.space,
             static_cast<unsigned long long>(a.location.address), units, unitSize, data[0], side);
        *written = units;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemRead(XOBAAddrComplete_t a, uint32_t units, uint32_t unitSize, uint8_t* data, uint32_t* read,
                             uint8_t side) override
    {
        note("XOBAMemRead o%u s%u 0x%llx %u %u %u", a.overlay, a.location.space,
             static_cast<unsigned long long>(a.location.address), units, unitSize, side);
        for (uint32_t i = 0; i < units * unitSize; ++i)
            data[i] = static_cast<uint8_t>(a.location.address + i);
        *read = units;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAMemGetOverlays(uint32_t index, uint32_t desired, uint32_t* actual, uint32_t*) override
    {
        note("XOBAMemGetOverlays %u %u", index, desired);
        *actual = 0;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptGetList(uint32_t start, uint32_t desired, uint32_t* actual, XOBABptDescription_t* bpts) override
    {
        note("XOBABptGetList %u %u", start, desired);
        std::memset(bpts, 0, sizeof *bpts);
        bpts->bptNumber = 11;
        bpts->bptInfo = stored;
        *actual = 1;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptRead(uint32_t id, XOBABptRequest_t* out) override
    {
        note("XOBABptRead %u", id);
        *out = stored;
        return id == 11 ? XOBA_STATUS_OK : XOBA_STATUS_IllegalArgument;
    }
    XOBAReturn_t XOBABptSet(XOBABptRequest_t* request, uint32_t* id) override
    {
        note("XOBABptSet type%u 0x%llx %s cond%u=%llu trig%u", request->type,
             static_cast<unsigned long long>(request->address.location.address), request->conditions,
             request->formalCondition.conditionOperator,
             static_cast<unsigned long long>(request->formalCondition.comparisonValue), request->triggerType);
        stored = *request;
        *id = 11;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptClear(uint32_t id) override
    {
        note("XOBABptClear %u", id);
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptConfigure(uint32_t id, XOBABptConfigure_t configuration) override
    {
        note("XOBABptConfigure %u %u", id, static_cast<unsigned>(configuration));
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBAGetCacheInfo(uint32_t space, XOBACacheInfo_t* info) override
    {
        note("XOBAGetCacheInfo %u", space);
        info->cacheLineSize = 32;
        info->cacheTagBits = 20;
        info->associativity = 4;
        info->writeThrough = true;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBACacheRead(XOBAAddr_t a, uint32_t lines, uint8_t*, uint8_t*, bool* dirty, bool* valid,
                               uint32_t* read, uint8_t side) override
    {
        note("XOBACacheRead s%u 0x%llx %u %u", a.space, static_cast<unsigned long long>(a.address), lines, side);
        dirty[0] = true;
        valid[0] = false;
        *read = lines;
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBACacheWrite(XOBAAddr_t a, uint32_t lines, const uint8_t*, const uint8_t*, const bool* dirty,
                                const bool* valid, uint32_t* written, uint8_t side) override
    {
        note("XOBACacheWrite s%u 0x%llx %u %d%d %u", a.space, static_cast<unsigned long long>(a.address), lines,
             dirty[0], valid[0], side);
        *written = lines;
        return XOBA_STATUS_OK;
    }
    XOBADisassembler* XOBAGetDisassembler() override
    {
        note("XOBAGetDisassembler");
        return &disassembler;
    }
    XOBAAddrComplete_t XOBAVirtualToPhysical(XOBAAddrComplete_t v) override
    {
        note("XOBAVirtualToPhysical 0x%llx", static_cast<unsigned long long>(v.location.address));
        v.location.address &= 0xfffffff;
        v.location.space += 1;
        return v;
    }
    XOBAAddrComplete_t XOBAPhysicalToVirtual(XOBAAddrComplete_t p) override
    {
        note("XOBAPhysicalToVirtual 0x%llx", static_cast<unsigned long long>(p.location.address));
        p.location.address |= 0xc0000000ull;
        p.overlay = 2;
        return p;
    }

private:
    __attribute__((format(printf, 2, 3))) void note(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(last, sizeof last, format, args);
        va_end(args);
    }

    char last[512] = "";
    CallbackRelay relay;
    XOBACallbackObj* callback = nullptr;
    char flags[XOBA_CB_EnableCount] = {};
    XOBABptRequest_t stored = {};
    TestDisassembler disassembler;
};

// Overrides only what a target must.
class DefaultsTarget : public XOBAAllUnsupported {
public:
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        static const char* const names[] = {"mdlapi.CAInterface", XOBA::IFNAME(), nullptr};
        return lookup(this, names, ifName, minRev, actualRev);
    }
};

} // namespace

// kind 0: the full target, 1: the defaults; the caller deletes the object
// through its virtual destructor.
extern "C" __attribute__((visibility("default"))) CAInterface* xoba_test_create(int kind)
{
    if (kind == 0)
        return new FullTarget();
    if (kind == 1)
        return new DefaultsTarget();
    return nullptr;
}
