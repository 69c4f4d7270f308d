// XOBABase: description, set-up and merging, callbacks, parameters, registers and memory.
#include "debug/xoba/XOBABase.h"

#include "component/Port.h"
#include "debug/xoba/SXOBA.h"
#include "debug/xoba/XOBAMauSize.h"
#include "foundation/params/ParamAccessors.h"
#include "foundation/params/Params.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

namespace vq {

using namespace mdlapi;

namespace {

void copyText(char* dst, size_t size, const char* src)
{
    if (!src)
        src = "";
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void copyText(char* dst, size_t size, const std::string& src) { copyText(dst, size, src.c_str()); }

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

// 64 bits of buf from bit pos on; bits past the buffer read as 0.
uint64_t getBits(const uint64_t* buf, size_t words, uint64_t pos)
{
    uint64_t word = pos / 64, shift = pos % 64;
    uint64_t v = word < words ? buf[word] >> shift : 0;
    if (shift != 0 && word + 1 < words)
        v |= buf[word + 1] << (64 - shift);
    return v;
}

// Replaces count (<= 64) bits of buf from bit pos on; bits past the buffer are dropped.
void setBits(uint64_t* buf, size_t words, uint64_t pos, uint32_t count, uint64_t v)
{
    if (count == 0)
        return;
    uint64_t mask = count == 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    v &= mask;
    uint64_t word = pos / 64, shift = pos % 64;
    if (word < words)
        buf[word] = (buf[word] & ~(mask << shift)) | (v << shift);
    if (shift != 0 && word + 1 < words && count > 64 - shift)
        buf[word + 1] = (buf[word + 1] & ~(mask >> (64 - shift))) | (v >> (64 - shift));
}

uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

RegisterStorageFunc defaultCopy(uint32_t bits, bool write)
{
    switch (bits) {
    case 1:
        if (write)
            return [](void* s, uint64_t* v, bool) -> AccessFuncResult {
                *static_cast<uint8_t*>(s) = *v != 0;
                return 0;
            };
        return [](void* s, uint64_t* v, bool) -> AccessFuncResult {
            *v = *static_cast<uint8_t*>(s) != 0;
            return 0;
        };
    case 8:
    case 16:
    case 32:
    case 64: {
        size_t n = bits / 8;
        if (write)
            return [n](void* s, uint64_t* v, bool) -> AccessFuncResult {
                std::memcpy(s, v, n);
                return 0;
            };
        return [n](void* s, uint64_t* v, bool) -> AccessFuncResult {
            *v = 0;
            std::memcpy(v, s, n);
            return 0;
        };
    }
    default:
        return {};
    }
}

bool isMauSize(uint32_t n) { return n == 1 || n == 2 || n == 4 || n == 8; }

} // namespace

// ---- runnables

XOBAReturn_t XOBARegWriteRunnable::run()
{
    return result = base->XOBARegWriteImpl(regCount, reg, numRegsWritten, doSideEffects);
}
XOBAReturn_t XOBARegReadRunnable::run()
{
    return result = base->XOBARegReadImpl(regCount, reg, numRegsRead, doSideEffects);
}
XOBAReturn_t XOBAMemWriteRunnable::run()
{
    return result = base->XOBAMemWriteImpl(address, unitsToWrite, unitSizeInBytes, data, actualNumOfUnitsWritten,
                                           doSideEffects);
}
XOBAReturn_t XOBAMemReadRunnable::run()
{
    return result =
               base->XOBAMemReadImpl(address, unitsToRead, unitSizeInBytes, data, actualNumOfUnitsRead, doSideEffects);
}
XOBAReturn_t XOBAXfaceBypassRunnable::run()
{
    return result = base->XOBAXfaceBypassImpl(commandLength, command, maxResponseLength, response);
}
XOBAReturn_t XOBAExecLoadApplicationRunnable::run()
{
    return result = base->XOBAExecLoadApplicationImpl(filename, loadData, verbose, parameters);
}

// ---- construction

XOBABase::XOBABase(const std::string& name, ComponentBase* owner)
    : componentName(name), callbacks(this), interfaces(name.c_str()), simulationThread(std::this_thread::get_id())
{
    copyText(features.targetName, sizeof features.targetName, "XOBA");
    copyText(features.targetVersion, sizeof features.targetVersion, "1.0");
    resetLevelNames = {"Hard reset"};
    execModeNames = {"Stop", "Run", "Bpt", "Error", "HighLevelStep", "ResetDone"};
    features.nrResetLevels = static_cast<uint32_t>(resetLevelNames.size());
    features.nrExecModes = static_cast<uint32_t>(execModeNames.size());
    features.nPCRegNum = 0xFFFFFFFFu;
    features.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;

    execControl.callbackModeChangeRun.addBinding(Binding(this, &XOBABase::callbackModeChangeRun));
    execControl.callbackModeChangeStop.addBinding(Binding(this, &XOBABase::callbackModeChangeStop));
    execControl.callbackReset.addBinding(Binding(this, &XOBABase::callbackReset));
    execControl.callbackKillInterface.addBinding(Binding(this, &XOBABase::callbackKillInterface));
    execControl.callbackMessage.addBinding(Binding(this, &XOBABase::callbackMessage));
    componentProtocol.simShutdown.addBinding(Binding(this, &XOBABase::simShutdown));
    componentProtocol.xobaRefresh.addBinding(Binding(this, &XOBABase::xobaRefresh));

    if (owner) {
        Port& exec = owner->findPort("xobaExec");
        if (&exec != NullPort::instance())
            execControl.connectTo(&exec);
        Port& sim = owner->findPort("simExec");
        if (&sim != NullPort::instance())
            simControl.connectTo(&sim);
    }
    sxoba = std::make_unique<SXOBA>(this);
    trace.setParent(this);
    interfaces.RegisterInterface("mdlapi.CAInterface", 0, static_cast<XOBA*>(this));
    interfaces.RegisterInterface("mdlapi.XOBA2", 0, static_cast<XOBA*>(this));
    interfaces.RegisterInterface("ComponentTraceInterface1", 2, &trace);
    interfaces.RegisterInterface("vq.ComponentTrace", 0, &trace);
    interfaces.RegisterInterface("mdlapi.SXOBA2", 0, sxoba.get());
}

XOBABase::~XOBABase() = default;

const char* XOBABase::nameForMessages() const { return componentName.empty() ? "<Unknown>" : componentName.c_str(); }

void XOBABase::resetPCCache()
{
    pcWriteValue = 0xFFFFFFFFFFFFFFFFull;
    pcWriteCycle = 0xFFFFFFFFFFFFFFFEull;
}

void XOBABase::construct(const RegisterDescription* descriptions, uint32_t count, const RegisterAccess* accessRecords,
                         uint32_t accessRecordCount, const ParameterAccess* access, uint32_t parameterCount,
                         const XOBAParameterInfo_t* infos, uint32_t infoCount)
{
    std::lock_guard<std::mutex> lock(setUpMutex);
    // The letter resets pcMemSpaceRegister before the once-only test, so a
    // second construct (which adds nothing) would lose it; it is kept.
    resetPCCache();
    if (constructed)
        return;
    constructed = true;
    features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size());
    uint32_t nextAccess = 0;
    bool surplusReported = false;
    for (uint32_t i = 0; descriptions && i < count; ++i) {
        const RegisterDescription& d = descriptions[i];
        RegisterAccess a;
        if (d.hasAccess) {
            if (accessRecords && nextAccess < accessRecordCount) {
                a = accessRecords[nextAccess];
            } else if (!surplusReported) {
                fprintf(stderr,
                        "XOBABase::construct, component '%s': register '%s' and later ones ask for more access "
                        "records than the %u given; they get none.\n",
                        nameForMessages(), d.name ? d.name : "", accessRecordCount);
                surplusReported = true;
            }
            ++nextAccess;
        }
        uint32_t number = static_cast<uint32_t>(registerDescriptions.size());
        if (AddRegister(d, a) && d.name && std::strcmp(d.name, "PC_MEMSPACE") == 0)
            pcMemSpaceRegister = number;
    }
    addParameters(access, parameterCount, infos, infoCount);
}

int XOBABase::AddRegister(const RegisterDescription& din, const RegisterAccess& a)
{
    RegisterDescription d = din;
    if (a.storage)
        d.storage = a.storage;
    if (a.readFunc)
        d.readFunc = a.readFunc;
    if (a.writeFunc)
        d.writeFunc = a.writeFunc;
    if (a.readRegister)
        d.readRegister = a.readRegister;
    if (a.readRegisterString)
        d.readRegisterString = a.readRegisterString;
    if (a.writeRegister)
        d.writeRegister = a.writeRegister;
    if (a.writeRegisterString)
        d.writeRegisterString = a.writeRegisterString;

    const uint32_t n = static_cast<uint32_t>(registerDescriptions.size());
    if (d.parentRegisterId != kNoRegister) {
        auto it = registersById.find(d.parentRegisterId);
        if (it == registersById.end() || it->second.empty()) {
            printf("XOBABase::construct, component '%s':  Component register '%s' references no existing compound "
                   "register with registerId %d. The register is not added.\n",
                   nameForMessages(), d.name ? d.name : "", static_cast<int>(d.parentRegisterId));
            return 0;
        }
        uint32_t parent = it->second.front();
        XOBARegInfo_t& pi = registerInfos[parent];
        pi.details.type = XOBA_REGTYPE_Compound;
        pi.details.count += 1;
        it->second.push_back(n);
        d.groups = registerDescriptions[parent].groups;
        d.isPipeStageField = registerDescriptions[parent].isPipeStageField;
    } else {
        registersById[d.registerId].push_back(n);
    }

    XOBARegInfo_t info{};
    info.regNumber = n;
    info.bitsWide = d.bitsWide;
    info.hasSideEffects = d.hasSideEffects;
    info.display = d.display;
    copyText(info.name, sizeof info.name, d.name);
    copyText(info.description, sizeof info.description, d.description);
    if (d.display == XOBA_REGTYPE_FLOAT && d.fpFormat)
        copyText(info.fpFormat, sizeof info.fpFormat, d.fpFormat);
    if (d.display == XOBA_REGTYPE_SYMBOL) {
        info.symbols.numSymbols = static_cast<uint32_t>(d.symbolCount);
        info.symbols.symbols = d.symbols;
    }
    info.lsbOffset = d.lsbOffset;
    info.dwarfIndex = d.dwarfIndex;
    info.isPipeStageField = d.isPipeStageField != 0;
    info.attribute = d.attribute;

    if (!d.storage) {
        if (d.display == XOBA_REGTYPE_STRING && !d.readRegisterString)
            d.readRegisterString = [this](uint32_t id, std::string& s, bool se) -> AccessFuncResult {
                return RegisterReadString(id, s, se);
            };
        else if (!d.readRegister)
            d.readRegister = [this](uint32_t id, uint64_t* v, bool se) -> AccessFuncResult {
                return RegisterRead(id, v, se);
            };
        if (d.display == XOBA_REGTYPE_STRING && !d.writeRegisterString)
            d.writeRegisterString = [this](uint32_t id, std::string& s, bool se) -> AccessFuncResult {
                return RegisterWriteString(id, s, se);
            };
        else if (!d.writeRegister)
            d.writeRegister = [this](uint32_t id, uint64_t* v, bool se) -> AccessFuncResult {
                return RegisterWrite(id, v, se);
            };
    } else if (d.display != XOBA_REGTYPE_STRING) {
        for (int w = 0; w < 2; ++w) {
            RegisterStorageFunc& f = w ? d.writeFunc : d.readFunc;
            if (f)
                continue;
            const char* kind = w ? "write" : "read";
            if (d.lsbOffset != 0)
                fprintf(stderr,
                        "XOBABase::AddRegister: Cannot assign default register access %s function for register "
                        "table entry %d, LSB offset %d\n",
                        kind, static_cast<int>(n), static_cast<int>(d.lsbOffset));
            else if (!(f = defaultCopy(d.bitsWide, w != 0)))
                fprintf(stderr,
                        "XOBABase::AddRegister: Cannot assign default register access %s function for register "
                        "table entry %d, bitwidth %d\n",
                        kind, static_cast<int>(n), static_cast<int>(d.bitsWide));
        }
    }

    registerInfos.push_back(info);
    registerDescriptions.push_back(std::move(d));
    stringValues.emplace_back();
    registerForwarding.emplace_back();
    addRegisterToGroups(n);
    return 1;
}

int XOBABase::AddRegister(const char* name, const char* groups, uint32_t registerId, uint32_t bitsWide,
                          uint32_t display, const char* description, uint32_t attribute, RegisterStorageFunc readFunc,
                          RegisterStorageFunc writeFunc, void* storage, uint8_t hasSideEffects,
                          uint8_t isPipeStageField, const char* fpFormat, uint64_t symbolCount, const char** symbols,
                          uint8_t groupFlag, uint8_t hasAccess, RegisterIdFunc readRegister,
                          RegisterStringFunc readRegisterString, RegisterIdFunc writeRegister,
                          RegisterStringFunc writeRegisterString, uint32_t dwarfIndex, uint32_t reserved0,
                          uint32_t reserved1, uint8_t reserved2, uint8_t readBreakpoints, uint8_t writeBreakpoints)
{
    RegisterDescription d;
    d.name = name;
    d.groups = groups;
    d.registerId = registerId;
    d.bitsWide = bitsWide;
    d.display = display;
    d.description = description;
    d.attribute = attribute;
    d.readFunc = std::move(readFunc);
    d.writeFunc = std::move(writeFunc);
    d.storage = storage;
    d.hasSideEffects = hasSideEffects;
    d.isPipeStageField = isPipeStageField;
    d.fpFormat = fpFormat;
    d.symbolCount = symbolCount;
    d.symbols = symbols;
    d.groupFlag = groupFlag;
    d.hasAccess = hasAccess;
    d.readRegister = std::move(readRegister);
    d.readRegisterString = std::move(readRegisterString);
    d.writeRegister = std::move(writeRegister);
    d.writeRegisterString = std::move(writeRegisterString);
    d.dwarfIndex = dwarfIndex;
    d.reserved0 = reserved0;
    d.reserved1 = reserved1;
    d.reserved2 = reserved2;
    d.readBreakpoints = readBreakpoints;
    d.writeBreakpoints = writeBreakpoints;
    return AddRegister(d, RegisterAccess{});
}

int XOBABase::AddRegisterField(const char* name, uint32_t registerId, uint32_t bitsWide, uint32_t display,
                               const char* description, uint32_t lsbOffset, uint8_t hasSideEffects,
                               const char* fpFormat, uint64_t symbolCount, const char** symbols)
{
    RegisterDescription d;
    d.name = name;
    d.groups = "";
    d.registerId = registerId;
    d.bitsWide = bitsWide;
    d.display = display;
    d.description = description;
    d.lsbOffset = lsbOffset;
    d.hasSideEffects = hasSideEffects;
    d.fpFormat = fpFormat;
    d.symbolCount = symbolCount;
    d.symbols = symbols;
    d.parentRegisterId = registerId;
    d.dwarfIndex = 0xFFFFFFFFu;
    // A field reads and writes through its register.
    RegisterAccess a;
    auto it = registersById.find(registerId);
    if (it != registersById.end() && !it->second.empty()) {
        const RegisterDescription& p = registerDescriptions[it->second.front()];
        a.storage = p.storage;
        a.readFunc = p.readFunc;
        a.writeFunc = p.writeFunc;
        a.readRegister = p.readRegister;
        a.writeRegister = p.writeRegister;
    }
    return AddRegister(d, a);
}

void XOBABase::addRegisterToGroups(uint32_t n)
{
    const RegisterDescription& d = registerDescriptions[n];
    std::string text = d.groups ? d.groups : "";
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string part = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (part.empty())
            continue;
        auto it = groupsByName.find(part);
        if (it == groupsByName.end()) {
            GroupEntry e;
            e.group.groupID = features.nrRegisterGroups++;
            copyText(e.group.name, sizeof e.group.name, part);
            copyText(e.group.description, sizeof e.group.description, part);
            e.group.numRegsInGroup = 1;
            e.group.isPseudo = d.groupFlag != 0;
            e.registerCount = 1;
            e.listIndex = static_cast<uint32_t>(groupRegisters.size());
            it = groupsByName.emplace(part, e).first;
            groupForwarding.emplace_back();
            groupRemoteIndex.push_back(0);
        } else {
            it->second.group.numRegsInGroup++;
            it->second.registerCount++;
        }
        if (it->second.listIndex == groupRegisters.size())
            groupRegisters.emplace_back();
        groupRegisters[it->second.listIndex].push_back(n);
    }
}

void XOBABase::addParameters(const ParameterAccess* access, uint32_t count, const XOBAParameterInfo_t* infos,
                             uint32_t infoCount)
{
    for (uint32_t i = 0; access && i < count; ++i) {
        parametersById[access[i].parameterId] = static_cast<uint32_t>(parameterAccess.size());
        parameterAccess.push_back(access[i]);
    }
    for (uint32_t i = 0; infos && i < infoCount; ++i)
        parameterInfos.push_back(infos[i]);
}

void XOBABase::AddMemorySpace(const char* name, const char* description, uint32_t memSpaceId, uint32_t bitsPerMau,
                              uint64_t maxAddress, uint8_t isProgramMemory, uint8_t endianness, uint8_t invariance,
                              uint32_t isVirtualMemory, uint32_t isCache)
{
    if (spacesById.count(memSpaceId)) {
        fprintf(stderr, "XOBABase::AddMemorySpace(): a memory space with id %d already exists\n",
                static_cast<int>(memSpaceId));
        return;
    }
    spacesById[memSpaceId] = static_cast<uint32_t>(memorySpaces.size());
    MemorySpace s;
    s.name = name ? name : "";
    s.description = description ? description : "";
    s.memSpaceId = memSpaceId;
    s.bitsPerMau = bitsPerMau;
    s.maxAddress = maxAddress;
    s.isProgramMemory = isProgramMemory;
    s.endianness = endianness;
    s.invariance = invariance;
    s.isVirtualMemory = isVirtualMemory;
    s.isCache = isCache;
    memorySpaces.push_back(std::move(s));
    if (constructed)
        features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size());
}

MemoryBlock* XOBABase::AddMemoryBlock(uint32_t memSpaceId, const char* name, const char* description, uint16_t parentID,
                                      uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess, uint32_t readWrite,
                                      uint64_t context, MemoryBulkFunc bulkWrite, MemoryUnitFunc unitWrite,
                                      MemoryBulkFunc bulkRead, MemoryUnitFunc unitRead, MemoryTranslateFunc translate,
                                      const uint32_t* multiples, uint8_t endianness, uint8_t invariance)
{
    auto it = spacesById.find(memSpaceId);
    if (it == spacesById.end())
        return nullptr;
    MemoryBlock b;
    b.name = name ? name : "";
    b.description = description ? description : "";
    b.parentID = parentID;
    b.startAddr = startAddr;
    b.size = size;
    b.cyclesToAccess = cyclesToAccess;
    b.readWrite = readWrite;
    b.context = context;
    b.bulkWrite = std::move(bulkWrite);
    b.unitWrite = std::move(unitWrite);
    b.bulkRead = std::move(bulkRead);
    b.unitRead = std::move(unitRead);
    b.translate = std::move(translate);
    if (multiples)
        std::copy(multiples, multiples + 32, b.supportedMultiplesOfMAU.begin());
    b.endianness = endianness;
    b.invariance = invariance;
    auto& blocks = memorySpaces[it->second].blocks;
    blocks.push_back(std::move(b));
    return &blocks.back();
}

void XOBABase::AddSubComponentInterface(XOBA* iface, const std::string& relativeName)
{
    if (!iface)
        return;
    subInterfaces[componentName + "." + relativeName] = iface;
}

void XOBABase::initReadOnlyParameters(const std::vector<XOBAParameterInfo_t>& infos, const Params& values)
{
    readOnlyParameters = std::make_unique<ReadOnlyParameterStore>();
    ReadOnlyParameterStore* store = readOnlyParameters.get();
    std::vector<ParameterAccess> access;
    for (const XOBAParameterInfo_t& info : infos) {
        // Through the shared accessors, so "true" reads as 1 here as everywhere;
        // a parameter absent from the set keeps its default.
        const ParamValueRef ref(values, info.name);
        if (info.dataType == XOBA_PARAM_STRING) {
            std::string text(info.defaultString);
            ref.tryGetString(text);
            store->stringValues[info.id] = text;
        } else {
            uint64_t number = static_cast<uint64_t>(info.defaultValue);
            ref.tryGetUnsigned64(number);
            store->intValues[info.id] = number;
        }
        ParameterAccess a;
        a.parameterId = info.id;
        a.getInt = [store](uint32_t id, uint64_t& out) -> AccessFuncResult {
            auto it = store->intValues.find(id);
            if (it == store->intValues.end())
                return 1;
            out = it->second;
            return 0;
        };
        a.getString = [store](uint32_t id, std::string& out) -> AccessFuncResult {
            auto it = store->stringValues.find(id);
            if (it == store->stringValues.end())
                return 1;
            out = it->second;
            return 0;
        };
        a.setInt = [](uint32_t, const uint64_t&) -> AccessFuncResult { return XOBA_STATUS_IllegalArgument; };
        a.setString = [](uint32_t, const std::string&) -> AccessFuncResult { return XOBA_STATUS_IllegalArgument; };
        access.push_back(std::move(a));
    }
    addParameters(access.data(), static_cast<uint32_t>(access.size()), infos.data(),
                  static_cast<uint32_t>(infos.size()));
}

void XOBABase::ReportError(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    errorMessage = std::string("Error in XOBA: ") + buf;
}

void XOBABase::ReportWarning(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::string text = std::string("Warning: ") + buf;
    callbacks.doString(text.c_str());
}

void XOBABase::addRegister(const XOBAAdapterDescriptions& d)
{
    uint32_t accessCount = 0;
    for (uint32_t i = 0; d.registers && i < d.registerCount; ++i)
        accessCount += d.registers[i].hasAccess ? 1 : 0;
    construct(d.registers, d.registerCount, d.registerAccess, d.registerAccess ? accessCount : 0, nullptr, 0,
              d.parameters, d.parameterCount);
}

void XOBABase::notifyModeChange(uint32_t value) { modeChange(value, 0); }

// The first features or table query completes the set-up; a remote
// server's receiver thread may be the one asking.
void XOBABase::ensureSetUp()
{
    std::lock_guard<std::mutex> lock(setUpMutex);
    if (mergeEnabled && !merged)
        mergeSubComponents();
    if (!constructed) {
        constructed = true;
        features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size());
    }
}

void XOBABase::mergeSubComponents()
{
    merged = true;
    // The letter resets pcMemSpaceRegister here as well; the merge adds no
    // local register, so the number construct found stays valid, and
    // clearing it sent the component's internal step breakpoint to space 0.
    resetPCCache();
    if (!constructed) {
        constructed = true;
        features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size());
    }
    for (auto& [key, sub] : subInterfaces) {
        if (key == componentName)
            continue;
        size_t dot = key.find('.');
        std::string prefix = dot == std::string::npos ? key : key.substr(dot + 1);
        XOBATargetFeatures_t f{};
        if (sub->XOBAXfaceGetFeatures(&f) != XOBA_STATUS_OK)
            continue;
        for (uint32_t g = 0; g < f.nrRegisterGroups; ++g) {
            XOBARegGroup_t rg{};
            uint32_t got = 0;
            if (sub->XOBARegGetGroups(g, 1, &got, &rg) != XOBA_STATUS_OK || got != 1)
                continue;
            std::string gname = prefix + "." + rg.name;
            GroupEntry e;
            e.group = rg;
            e.group.groupID = features.nrRegisterGroups++;
            copyText(e.group.name, sizeof e.group.name, gname);
            e.listIndex = static_cast<uint32_t>(groupRegisters.size());
            groupRegisters.emplace_back();
            groupForwarding.push_back(ForwardEntry{prefix, g, sub, 1});
            groupRemoteIndex.push_back(static_cast<uint32_t>(registerInfos.size()));
            std::vector<XOBARegInfo_t> infos(rg.numRegsInGroup);
            uint32_t count = 0;
            if (!infos.empty() &&
                sub->XOBARegGetMap(rg.groupID, 0, rg.numRegsInGroup, &count, infos.data()) != XOBA_STATUS_OK)
                count = 0;
            e.registerCount = count;
            e.group.numRegsInGroup = count;
            for (uint32_t r = 0; r < count && r < infos.size(); ++r) {
                uint32_t local = static_cast<uint32_t>(registerInfos.size());
                XOBARegInfo_t ri = infos[r];
                uint32_t remote = ri.regNumber;
                ri.regNumber = local;
                copyText(ri.name, sizeof ri.name, prefix + "." + infos[r].name);
                RegisterDescription d;
                d.name = nullptr;
                d.bitsWide = ri.bitsWide;
                d.display = ri.display;
                d.attribute = ri.attribute;
                registerInfos.push_back(ri);
                registerDescriptions.push_back(d);
                stringValues.emplace_back();
                registerForwarding.push_back(ForwardEntry{prefix, remote, sub, 1});
                groupRegisters.back().push_back(local);
            }
            groupsByName.emplace(gname, e);
        }
        for (uint32_t s = 0; s < f.nrMemSpaces; ++s) {
            uint32_t local = static_cast<uint32_t>(memorySpaces.size() + spaceForwarding.size());
            spaceForwarding[local] = ForwardEntry{prefix, s, sub, 1};
        }
    }
    features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size() + spaceForwarding.size());
}

// ---- interfaces

CAInterface* XOBABase::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || !*ifName)
        return nullptr;
    if (CAInterface* i = interfaces.ObtainInterface(ifName, minRev, actualRev))
        return i;
#define PYX_TRACE_REVISION_TEXT                                                                                        \
    "Error: Newer revision '%u' of interface '%s' requested than available (%u).\nYou need a newer release of "        \
    "the model to work with this trace plugin.\n"
    if (std::strcmp(ifName, "SystemTraceInterface1") == 0 && minRev > 0)
        fprintf(stderr, PYX_TRACE_REVISION_TEXT, minRev, ifName, 0u);
    else if (std::strcmp(ifName, "ComponentTraceInterface1") == 0 && minRev > 2)
        fprintf(stderr, PYX_TRACE_REVISION_TEXT, minRev, ifName, 2u);
#undef PYX_TRACE_REVISION_TEXT
    return nullptr;
}

XOBAReturn_t XOBABase::XOBAXfaceGetError(uint32_t maxMessageLength, uint32_t* actual, char* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    // The letter copies up to maxMessageLength characters without a
    // terminator when the text is cut, so a caller's buffer can end in no NUL
    // and be read past its end; the copy keeps the last byte for the NUL (and
    // a buffer of 0 bytes gets nothing).
    if (maxMessageLength == 0) {
        *actual = 0;
        return XOBA_STATUS_BufferSize;
    }
    size_t n = std::min<size_t>(errorMessage.size(), maxMessageLength - 1);
    std::memcpy(out, errorMessage.data(), n);
    out[n] = '\0';
    *actual = static_cast<uint32_t>(n);
    errorMessage.clear();
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAXfaceAddCallback(XOBACallbackObj* cb, char* enable)
{
    if (!cb || !enable)
        return XOBA_STATUS_IllegalArgument;
    return callbacks.add(cb, enable);
}

XOBAReturn_t XOBABase::XOBAXfaceRemoveCallback(XOBACallbackObj* cb)
{
    if (!cb)
        return XOBA_STATUS_ArgNotSupported;
    return callbacks.remove(cb);
}

XOBAReturn_t XOBABase::XOBAGetTargetInfo(XOBATargetInfo_t* info)
{
    if (!info)
        return XOBA_STATUS_IllegalArgument;
    if (execControl.getTargetInfo.isUnbound())
        return XOBA_STATUS_CmdNotSupported;
    return execControl.getTargetInfo(this, info);
}

XOBAReturn_t XOBABase::XOBAExecGetModes(uint32_t start, uint32_t desired, uint32_t* actual, XOBAExecMode_t* modes)
{
    if (!actual || !modes)
        return XOBA_STATUS_IllegalArgument;
    uint32_t n = 0;
    for (uint32_t i = 0; i < desired && uint64_t(start) + i < execModeNames.size(); ++i, ++n) {
        modes[i].number = start + i;
        copyText(modes[i].name, sizeof modes[i].name, execModeNames[start + i]);
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecGetResetLevels(uint32_t start, uint32_t desired, uint32_t* actual,
                                              XOBAResetLevel_t* levels)
{
    if (!actual || !levels)
        return XOBA_STATUS_IllegalArgument;
    uint32_t n = 0;
    for (uint32_t i = 0; i < desired && uint64_t(start) + i < resetLevelNames.size(); ++i, ++n) {
        levels[i].number = start + i;
        copyText(levels[i].name, sizeof levels[i].name, resetLevelNames[start + i]);
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecSetMode(uint32_t mode)
{
    if (mode == XOBA_EXECMODE_Run)
        return XOBAExecContinue();
    if (mode == XOBA_EXECMODE_Stop)
        return XOBAExecStop();
    return XOBA_STATUS_ArgNotSupported;
}

XOBAReturn_t XOBABase::XOBAExecGetMode(uint32_t* mode)
{
    if (!mode)
        return XOBA_STATUS_IllegalArgument;
    if (execControl.getExecMode.isUnbound())
        return XOBA_STATUS_CmdNotSupported;
    *mode = execControl.getExecMode();
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecReset(uint32_t level)
{
    if (level >= features.nrResetLevels)
        return XOBA_STATUS_ArgNotSupported;
    XOBAReturn_t r = execControl.reset(level);
    if (r != XOBA_STATUS_OK)
        return r;
    endPendingStep();
    refreshBreakpointValues();
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAExecContinue()
{
    if (!execControl.getExecMode.isUnbound() && execControl.getExecMode() == XOBA_EXECMODE_Run)
        return XOBA_STATUS_TargetBusy;
    return execControl.run();
}

XOBAReturn_t XOBABase::XOBAExecStop() { return execControl.stop(); }

XOBAReturn_t XOBABase::XOBAGetInstructionCount(uint64_t& count)
{
    if (!userImpl.XOBAGetInstructionCount.isUnbound())
        return userImpl.XOBAGetInstructionCount(count);
    if (!componentProtocol.GetInstructionCount.isUnbound()) {
        unsigned long n = 0;
        XOBAReturn_t r = componentProtocol.GetInstructionCount(n);
        count = n;
        return r;
    }
    return XOBA_STATUS_CmdNotSupported;
}

XOBAReturn_t XOBABase::XOBAGetCycleCount(uint64_t& count, bool systemCycles)
{
    if (!userImpl.XOBAGetCycleCount.isUnbound())
        return userImpl.XOBAGetCycleCount(count, systemCycles);
    if (!componentProtocol.GetCycleCount.isUnbound()) {
        unsigned long n = 0;
        XOBAReturn_t r = componentProtocol.GetCycleCount(n, systemCycles);
        count = n;
        return r;
    }
    return XOBA_STATUS_CmdNotSupported;
}

XOBADisassembler* XOBABase::XOBAGetDisassembler()
{
    if (!userImpl.XOBAGetDisassembler.isUnbound())
        return userImpl.XOBAGetDisassembler();
    return nullptr;
}

XOBAReturn_t XOBABase::XOBAExecGetExceptions(uint32_t, uint32_t, uint32_t*, XOBAException_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAExecAssertException(uint32_t, XOBAExceptionAction_t) { return XOBA_STATUS_CmdNotSupported; }
XOBAReturn_t XOBABase::XOBAExecGetPipeStages(uint32_t, uint32_t, uint32_t*, XOBAPipeStage_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAExecGetPipeStageFields(uint32_t, uint32_t, uint32_t*, XOBAPipeStageField_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAExecUnloadApplication(const char*) { return XOBA_STATUS_CmdNotSupported; }
XOBAReturn_t XOBABase::XOBAGetCommitedPCs(uint32_t, uint32_t, uint32_t*, uint64_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAMemGetOverlays(uint32_t, uint32_t, uint32_t*, uint32_t*)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBAGetCacheInfo(uint32_t, XOBACacheInfo_t*) { return XOBA_STATUS_CmdNotSupported; }
XOBAReturn_t XOBABase::XOBACacheRead(XOBAAddr_t, uint32_t, uint8_t*, uint8_t*, bool*, bool*, uint32_t*, uint8_t)
{
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::XOBACacheWrite(XOBAAddr_t, uint32_t, const uint8_t*, const uint8_t*, const bool*, const bool*,
                                      uint32_t*, uint8_t)
{
    return XOBA_STATUS_CmdNotSupported;
}

// ---- own operations

void XOBABase::callbackModeChangeRun() { modeChange(XOBA_EXECMODE_Run, 0); }
void XOBABase::callbackModeChangeStop() { modeChange(XOBA_EXECMODE_Stop, 0); }
void XOBABase::callbackKillInterface() { callbacks.killInterface(); }
void XOBABase::callbackMessage(const std::string& text)
{
    if (callbacks.anyEnabled(XOBA_CB_String))
        callbacks.doString(text.c_str());
}
void XOBABase::callbackReset(unsigned int) { modeChange(XOBA_EXECMODE_ResetDone, 0); }

void XOBABase::modeChange(uint32_t mode, uint32_t breakpoint)
{
    // A stop of any kind ends a pending step; otherwise every later step would be refused.
    if (mode == XOBA_EXECMODE_Stop || mode == XOBA_EXECMODE_Bpt || mode == XOBA_EXECMODE_ResetDone)
        endPendingStep();
    callbacks.modeChange(mode, breakpoint);
}

void XOBABase::simShutdown() { simControl.simShutdown(); }
void XOBABase::simulationStop() { simControl.stop(); }

void XOBABase::xobaRefresh(unsigned int reason)
{
    if (refreshDepth >= 1)
        return;
    ++refreshDepth;
    uint32_t mode = 0;
    if (XOBAExecGetMode(&mode) == XOBA_STATUS_OK && mode == XOBA_EXECMODE_Stop)
        callbacks.refresh(reason);
    --refreshDepth;
}

void XOBABase::breakpointHit(uint32_t id)
{
    if (id != stepBreakpoint)
        modeChange(XOBA_EXECMODE_Bpt, id);
}

XOBAReturn_t XOBABase::reservedOperation() { return XOBA_STATUS_CmdNotSupported; }

XOBAReturn_t XOBABase::RegisterRead(uint32_t, uint64_t*, bool)
{
    printf("XOBABase::RegisterRead not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::RegisterReadString(uint32_t, std::string&, bool)
{
    printf("XOBABase::RegisterReadString not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::RegisterWrite(uint32_t, uint64_t*, bool)
{
    printf("XOBABase::RegisterWrite not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}
XOBAReturn_t XOBABase::RegisterWriteString(uint32_t, std::string&, bool)
{
    printf("XOBABase::RegisterWriteString not implemented for component '%s'\n", nameForMessages());
    return XOBA_STATUS_CmdNotSupported;
}

bool XOBABase::isDirectCallThread() const { return std::this_thread::get_id() == simulationThread; }

XOBAReturn_t XOBABase::AccessFuncResultToXobaStatus(AccessFuncResult result)
{
    if (result <= 11)
        return static_cast<XOBAReturn_t>(result);
    fprintf(stderr, "XOBABase::AccessFuncResultToXobaStatus(): unknown AccessFuncResult value '%d'\n",
            static_cast<int>(result));
    return XOBA_STATUS_GeneralError;
}

void XOBABase::widenBytes(void* buf, uint32_t n)
{
    uint8_t* b = static_cast<uint8_t*>(buf);
    for (uint32_t i = n; i-- > 0;) {
        uint64_t v = b[i];
        std::memcpy(b + 8 * uint64_t(i), &v, 8);
    }
}

// ---- registers

bool XOBABase::proxying() { return !execControl.getProxyingOK.isUnbound() && execControl.getProxyingOK(); }

XOBAReturn_t XOBABase::XOBARegWrite(uint32_t regCount, XOBAReg_t* reg, uint32_t* done, uint8_t se)
{
    if (proxying()) {
        XOBARegWriteRunnable r(this, regCount, reg, done, se);
        if (XOBAReturn_t s = execControl.runRunnable(r))
            return s;
        return r.result;
    }
    return XOBARegWriteImpl(regCount, reg, done, se);
}

XOBAReturn_t XOBABase::XOBARegRead(uint32_t regCount, XOBAReg_t* reg, uint32_t* done, uint8_t se)
{
    if (proxying()) {
        XOBARegReadRunnable r(this, regCount, reg, done, se);
        if (XOBAReturn_t s = execControl.runRunnable(r))
            return s;
        return r.result;
    }
    return XOBARegReadImpl(regCount, reg, done, se);
}

uint32_t XOBABase::topBitsOf(uint32_t n) const
{
    const RegisterDescription& d = registerDescriptions[n];
    if (d.parentRegisterId != kNoRegister) {
        auto it = registersById.find(d.parentRegisterId);
        if (it != registersById.end() && !it->second.empty())
            return std::max(registerDescriptions[it->second.front()].bitsWide, d.lsbOffset + d.bitsWide);
    }
    return d.bitsWide;
}

// The whole register that n is or belongs to, with room for any slice.
// The words of one register value: inline for the usual widths.
struct XOBABase::ValueBuffer {
    uint64_t local[8];
    std::vector<uint64_t> heap;
    uint64_t* data = local;
    size_t words = 0;
    void assign(size_t n)
    {
        if (n <= 8) {
            // All eight cleared: room for an accessor that writes a little more than it should.
            data = local;
            std::fill(local, local + 8, 0);
        } else {
            heap.assign(n, 0);
            data = heap.data();
        }
        words = n;
    }
};

XOBAReturn_t XOBABase::readValueBuffer(uint32_t n, ValueBuffer& buf, uint8_t se)
{
    const RegisterDescription& d = registerDescriptions[n];
    uint32_t top = topBitsOf(n);
    buf.assign(std::max<size_t>((top + 63) / 64, 1));
    AccessFuncResult r = 0;
    if (d.readRegister)
        r = d.readRegister(d.registerId, buf.data, se != 0);
    else if (d.readFunc)
        r = d.readFunc(d.storage, buf.data, se != 0);
    // The letter ignores the reader's result and reports the buffer as read;
    // a reader that failed left no value, so the call ends with its status
    // instead of handing the debugger zeros as the register's contents.
    if (r != 0)
        return AccessFuncResultToXobaStatus(r);
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::readStringRegister(uint32_t n, uint8_t se)
{
    const RegisterDescription& d = registerDescriptions[n];
    std::string& s = stringValues[n];
    s.clear();
    if (d.readRegisterString) {
        AccessFuncResult r = d.readRegisterString(d.registerId, s, se != 0);
        if (r != 0)
            return AccessFuncResultToXobaStatus(r);
    } else if (d.readFunc) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint64_t chunk[2] = {0, 0};
            uint8_t* bytes = reinterpret_cast<uint8_t*>(chunk);
            bytes[15] = static_cast<uint8_t>(i);
            AccessFuncResult r = d.readFunc(d.storage, chunk, se != 0);
            if (r != 0)
                return AccessFuncResultToXobaStatus(r);
            if (bytes[15] != i)
                break;
            size_t len = strnlen(reinterpret_cast<char*>(bytes), 15);
            s.append(reinterpret_cast<char*>(bytes), len);
            if (len != 15)
                break;
        }
    } else if (d.storage) {
        s = *static_cast<std::string*>(d.storage);
    } else {
        return XOBA_STATUS_GeneralError;
    }
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBARegReadImpl(uint32_t regCount, XOBAReg_t* regs, uint32_t* numRegsRead, uint8_t se)
{
    if (!numRegsRead || !regs || se > 1)
        return XOBA_STATUS_IllegalArgument;
    *numRegsRead = 0;
    const uint32_t local = static_cast<uint32_t>(registerDescriptions.size());
    uint32_t i = 0;
    ValueBuffer buf;
    while (i < regCount) {
        XOBAReg_t& e = regs[i];
        // Beyond the table the call ends: OK, and the count says how far it got.
        if (e.regNumber >= local) {
            *numRegsRead = i;
            return XOBA_STATUS_OK;
        }
        const ForwardEntry& fw = registerForwarding[e.regNumber];
        if (fw.target) {
            // A run of registers of the same sub-component in one call.
            uint32_t j = i;
            while (j < regCount && regs[j].regNumber < local &&
                   registerForwarding[regs[j].regNumber].target == fw.target)
                ++j;
            std::vector<uint32_t> locals;
            for (uint32_t k = i; k < j; ++k) {
                locals.push_back(regs[k].regNumber);
                regs[k].regNumber = registerForwarding[regs[k].regNumber].remoteNumber;
            }
            uint32_t got = 0;
            XOBAReturn_t r = fw.target->XOBARegRead(j - i, regs + i, &got, se);
            for (uint32_t k = i; k < j; ++k)
                regs[k].regNumber = locals[k - i];
            *numRegsRead = i + std::min(got, j - i);
            if (r != XOBA_STATUS_OK || got != j - i)
                return r;
            i = j;
            continue;
        }
        const RegisterDescription& d = registerDescriptions[e.regNumber];
        // The table decides the access right, never the caller's record: the
        // letter checks the attribute the caller put in its own record, so a
        // write-only register would read for anyone who leaves it out.
        if (d.attribute == XOBA_REG_WRITE_ONLY || d.attribute == XOBA_REG_WRITE_ONLY_RESTRICTED) {
            *numRegsRead = i;
            return XOBA_STATUS_PermissionDenied;
        }
        if (d.display == XOBA_REGTYPE_STRING) {
            if (e.offset128 == 0) {
                XOBAReturn_t r = readStringRegister(e.regNumber, se);
                if (r != XOBA_STATUS_OK) {
                    *numRegsRead = i;
                    return r;
                }
            }
            const std::string& s = stringValues[e.regNumber];
            std::memset(e.bytes, 0, 16);
            size_t pos = size_t(16) * e.offset128;
            if (pos < s.size())
                std::memcpy(e.bytes, s.data() + pos, std::min<size_t>(16, s.size() - pos));
        } else {
            XOBAReturn_t r = readValueBuffer(e.regNumber, buf, se);
            if (r != XOBA_STATUS_OK) {
                *numRegsRead = i;
                return r;
            }
            uint64_t pos = uint64_t(d.lsbOffset) + 128ull * e.offset128;
            uint64_t lo = getBits(buf.data, buf.words, pos);
            uint64_t hi = getBits(buf.data, buf.words, pos + 64);
            if (d.bitsWide < 64) {
                lo &= d.bitsWide ? (uint64_t(1) << d.bitsWide) - 1 : 0;
                hi = 0;
            } else if (d.bitsWide < 128) {
                hi &= d.bitsWide == 64 ? 0 : (uint64_t(1) << (d.bitsWide - 64)) - 1;
            }
            store64(e.bytes, lo);
            store64(e.bytes + 8, hi);
        }
        ++i;
        *numRegsRead = i;
    }
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBARegWriteImpl(uint32_t regCount, XOBAReg_t* regs, uint32_t* done, uint8_t se)
{
    if (!done || !regs || se > 1)
        return XOBA_STATUS_IllegalArgument;
    *done = 0;
    if (regCount == 0) {
        callbacks.refresh(2);
        return XOBA_STATUS_OK;
    }
    const uint32_t local = static_cast<uint32_t>(registerDescriptions.size());
    bool wrotePC = false;
    ValueBuffer buf;
    uint32_t i = 0;
    while (i < regCount) {
        XOBAReg_t& e = regs[i];
        // Beyond the table the call ends as a complete one (refresh, OK);
        // the count says how far it got.
        if (e.regNumber >= local)
            break;
        const ForwardEntry& fw = registerForwarding[e.regNumber];
        if (fw.target) {
            uint32_t j = i;
            while (j < regCount && regs[j].regNumber < local &&
                   registerForwarding[regs[j].regNumber].target == fw.target)
                ++j;
            std::vector<uint32_t> locals;
            for (uint32_t k = i; k < j; ++k) {
                locals.push_back(regs[k].regNumber);
                regs[k].regNumber = registerForwarding[regs[k].regNumber].remoteNumber;
            }
            uint32_t got = 0;
            XOBAReturn_t r = fw.target->XOBARegWrite(j - i, regs + i, &got, se);
            for (uint32_t k = i; k < j; ++k)
                regs[k].regNumber = locals[k - i];
            *done = i + std::min(got, j - i);
            if (r != XOBA_STATUS_OK || got != j - i)
                return r;
            i = j;
            continue;
        }
        RegisterDescription& d = registerDescriptions[e.regNumber];
        if (d.attribute == XOBA_REG_READ_ONLY || d.attribute == XOBA_REG_READ_ONLY_RESTRICTED) {
            *done = i;
            return XOBA_STATUS_PermissionDenied;
        }
        if (e.regNumber == features.nPCRegNum)
            wrotePC = true;
        if (d.display == XOBA_REGTYPE_STRING) {
            std::string& s = stringValues[e.regNumber];
            if (e.offset128 == 0)
                s.clear();
            size_t len = strnlen(reinterpret_cast<const char*>(e.bytes), 16);
            if (s.size() + len > kMaxStringRegister) {
                s.clear();
                *done = i;
                return XOBA_STATUS_IllegalArgument;
            }
            s.append(reinterpret_cast<const char*>(e.bytes), len);
            if (len < 16) {
                AccessFuncResult r = 0;
                if (d.writeRegisterString)
                    r = d.writeRegisterString(d.registerId, s, se != 0);
                else if (d.writeFunc)
                    r = d.writeFunc(d.storage, reinterpret_cast<uint64_t*>(s.data()), se != 0);
                else if (d.storage)
                    *static_cast<std::string*>(d.storage) = s;
                else {
                    *done = i;
                    return XOBA_STATUS_GeneralError;
                }
                if (r != 0) {
                    *done = i;
                    return AccessFuncResultToXobaStatus(r);
                }
            }
        } else if (d.writeRegister || d.writeFunc) {
            XOBAReturn_t r = readValueBuffer(e.regNumber, buf, 0);
            if (r != XOBA_STATUS_OK) {
                *done = i;
                return r;
            }
            uint32_t width = d.bitsWide < 128 ? d.bitsWide : 128;
            uint64_t pos = uint64_t(d.lsbOffset) + 128ull * e.offset128;
            uint32_t top = topBitsOf(e.regNumber);
            uint64_t lo = load64(e.bytes), hi = load64(e.bytes + 8);
            // Bits past the register stay untouched (and absent).
            uint64_t room = pos < top ? top - pos : 0;
            uint32_t w = static_cast<uint32_t>(std::min<uint64_t>(width, room));
            setBits(buf.data, buf.words, pos, std::min<uint32_t>(w, 64), lo);
            if (w > 64)
                setBits(buf.data, buf.words, pos + 64, w - 64, hi);
            AccessFuncResult ar = d.writeRegister ? d.writeRegister(d.registerId, buf.data, se != 0)
                                                  : d.writeFunc(d.storage, buf.data, se != 0);
            if (ar != 0) {
                *done = i;
                return AccessFuncResultToXobaStatus(ar);
            }
        }
        ++i;
        *done = i;
    }
    if (wrotePC) {
        pcWriteValue = XOBAGetPC();
        uint64_t c = 0;
        if (XOBAGetCycleCount(c, true) == XOBA_STATUS_OK)
            pcWriteCycle = c;
    }
    callbacks.refresh(2);
    return XOBA_STATUS_OK;
}

uint64_t XOBABase::XOBAGetPC()
{
    XOBATargetFeatures_t f{};
    if (XOBAXfaceGetFeatures(&f) != XOBA_STATUS_OK)
        return 0;
    XOBAReg_t r{};
    r.regNumber = f.nPCRegNum;
    uint32_t n = 0;
    if (XOBARegRead(1, &r, &n, 0) != XOBA_STATUS_OK || n != 1)
        return 0;
    return load64(r.bytes);
}

uint64_t XOBABase::XOBAGetPC(bool* is_virtual)
{
    if (is_virtual)
        *is_virtual = true;
    return XOBAGetPC();
}

XOBAReturn_t XOBABase::XOBARegGetGroups(uint32_t index, uint32_t desired, uint32_t* actual, XOBARegGroup_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    uint32_t n = 0;
    for (uint32_t g = index; g < features.nrRegisterGroups && n < desired; ++g) {
        for (auto& [name, e] : groupsByName)
            if (e.group.groupID == g) {
                out[n] = e.group;
                out[n].numRegsInGroup = e.registerCount;
                ++n;
                break;
            }
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBARegGetMap(uint32_t groupID, uint32_t start, uint32_t desired, uint32_t* actual,
                                     XOBARegInfo_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    *actual = 0;
    std::vector<uint32_t> all;
    const std::vector<uint32_t>* list = nullptr;
    if (groupID == 0xFFFFFFFFu) {
        for (auto& l : groupRegisters)
            all.insert(all.end(), l.begin(), l.end());
        list = &all;
    } else {
        for (auto& [name, e] : groupsByName)
            if (e.group.groupID == groupID && e.listIndex < groupRegisters.size())
                list = &groupRegisters[e.listIndex];
        if (!list)
            return XOBA_STATUS_OK;
    }
    uint32_t n = 0;
    for (size_t k = start; k < list->size() && n < desired; ++k)
        out[n++] = registerInfos[(*list)[k]];
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBARegGetCompound(uint32_t reg, uint32_t index, uint32_t desired, uint32_t* actual,
                                          uint32_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    *actual = 0;
    if (reg >= registerDescriptions.size())
        return XOBA_STATUS_OK;
    const ForwardEntry& fw = registerForwarding[reg];
    if (fw.target) {
        XOBAReturn_t r = fw.target->XOBARegGetCompound(fw.remoteNumber, index, desired, actual, out);
        for (uint32_t k = 0; k < *actual; ++k)
            out[k] = out[k] - fw.remoteNumber + reg;
        return r;
    }
    auto it = registersById.find(registerDescriptions[reg].registerId);
    if (it == registersById.end() || it->second.front() != reg)
        return XOBA_STATUS_OK;
    uint32_t n = 0;
    for (size_t k = 1 + size_t(index); k < it->second.size() && n < desired; ++k)
        out[n++] = it->second[k];
    *actual = n;
    return XOBA_STATUS_OK;
}

// ---- memory

XOBAReturn_t XOBABase::XOBAMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual, XOBAMemSpaceInfo_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    uint32_t n = 0;
    const uint64_t total = memorySpaces.size() + spaceForwarding.size();
    for (uint64_t s = start; s < total && n < desired; ++s) {
        XOBAMemSpaceInfo_t& o = out[n];
        if (s < memorySpaces.size()) {
            const MemorySpace& m = memorySpaces[s];
            o.memSpaceId = static_cast<uint32_t>(s);
            copyText(o.name, sizeof o.name, m.name);
            copyText(o.description, sizeof o.description, m.description);
            o.bitsPerMau = m.bitsPerMau;
            o.maxAddress = m.maxAddress;
            o.nrMemBlocks = static_cast<uint32_t>(m.blocks.size());
            o.isProgramMemory = m.isProgramMemory;
            o.minAddress = 0;
            o.isVirtualMemory = m.isVirtualMemory;
            o.isCache = m.isCache;
            o.endianness = m.endianness;
            o.invariance = m.invariance;
        } else {
            auto it = spaceForwarding.find(static_cast<uint32_t>(s));
            if (it == spaceForwarding.end())
                break;
            uint32_t got = 0;
            if (it->second.target->XOBAMemGetSpaces(it->second.remoteNumber, 1, &got, &o) != XOBA_STATUS_OK || got != 1)
                break;
            std::string name = it->second.name + "." + o.name;
            copyText(o.name, sizeof o.name, name);
            o.memSpaceId = static_cast<uint32_t>(s);
        }
        ++n;
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAMemGetBlocks(uint32_t space, uint32_t index, uint32_t desired, uint32_t* actual,
                                        XOBAMemBlockInfo_t* out)
{
    if (!actual || !out)
        return XOBA_STATUS_IllegalArgument;
    ensureSetUp();
    resetPCCache();
    *actual = 0;
    if (space >= memorySpaces.size()) {
        auto it = spaceForwarding.find(space);
        if (it == spaceForwarding.end())
            return XOBA_STATUS_OK;
        return it->second.target->XOBAMemGetBlocks(it->second.remoteNumber, index, desired, actual, out);
    }
    const auto& blocks = memorySpaces[space].blocks;
    uint32_t n = 0;
    for (size_t b = index; b < blocks.size() && n < desired; ++b) {
        const MemoryBlock& m = blocks[b];
        XOBAMemBlockInfo_t& o = out[n++];
        copyText(o.name, sizeof o.name, m.name);
        copyText(o.description, sizeof o.description, m.description);
        o.id = static_cast<uint16_t>(b);
        o.parentID = m.parentID;
        o.startAddr = m.startAddr;
        o.endAddr = m.startAddr + m.size - 1;
        o.cyclesToAccess = m.cyclesToAccess;
        o.readWrite = m.readWrite;
        std::copy(m.supportedMultiplesOfMAU.begin(), m.supportedMultiplesOfMAU.end(), o.supportedMultiplesOfMAU);
        o.endianness = m.endianness;
        o.invariance = m.invariance;
    }
    *actual = n;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAMemWrite(XOBAAddrComplete_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                    uint32_t* actual, uint8_t se)
{
    if (proxying()) {
        XOBAMemWriteRunnable r(this, a, units, size, data, actual, se);
        if (XOBAReturn_t s = execControl.runRunnable(r))
            return s;
        return r.result;
    }
    return XOBAMemWriteImpl(a, units, size, data, actual, se);
}

XOBAReturn_t XOBABase::XOBAMemRead(XOBAAddrComplete_t a, uint32_t units, uint32_t size, uint8_t* data, uint32_t* actual,
                                   uint8_t se)
{
    if (proxying()) {
        XOBAMemReadRunnable r(this, a, units, size, data, actual, se);
        if (XOBAReturn_t s = execControl.runRunnable(r))
            return s;
        return r.result;
    }
    return XOBAMemReadImpl(a, units, size, data, actual, se);
}

namespace {

// Shared by read and write; data is the caller's buffer.
struct MemAccess {
    bool write;
    uint8_t* data;
};

} // namespace

static XOBAReturn_t memAccess(XOBABase& x, const XOBAAddrComplete_t& a, uint32_t units, uint32_t unitSize,
                              MemAccess acc, uint32_t* actual, uint8_t se)
{
    if (!acc.data || !actual || se > 1)
        return XOBA_STATUS_IllegalArgument;
    *actual = 0;
    if (units == 0)
        return XOBA_STATUS_OK;
    if (unitSize == 0)
        return XOBA_STATUS_IllegalArgument;
    uint32_t space = a.location.space;
    if (space >= x.memorySpaces.size()) {
        auto it = x.spaceForwarding.find(space);
        if (x.mergeEnabled && it != x.spaceForwarding.end()) {
            XOBAAddrComplete_t remote = a;
            remote.location.space = it->second.remoteNumber;
            return acc.write ? it->second.target->XOBAMemWrite(remote, units, unitSize, acc.data, actual, se)
                             : it->second.target->XOBAMemRead(remote, units, unitSize, acc.data, actual, se);
        }
        return XOBA_STATUS_ArgNotSupported;
    }
    const MemorySpace& s = x.memorySpaces[space];
    const uint32_t mau = xobaMauBytes(s.bitsPerMau);
    if (mau == 0 || unitSize < mau || unitSize % mau != 0)
        return XOBA_STATUS_ArgNotSupported;
    const uint64_t addr = a.location.address;
    size_t bi = 0;
    for (; bi < s.blocks.size(); ++bi)
        if (addr >= s.blocks[bi].startAddr && addr - s.blocks[bi].startAddr < s.blocks[bi].size)
            break;
    if (bi == s.blocks.size())
        return XOBA_STATUS_ArgNotSupported;
    const MemoryBlock& b = s.blocks[bi];
    const uint32_t multiple = unitSize / mau;
    if (multiple != 1 &&
        std::find(b.supportedMultiplesOfMAU.begin(), b.supportedMultiplesOfMAU.end(), multiple) ==
            b.supportedMultiplesOfMAU.end())
        return XOBA_STATUS_ArgNotSupported;
    if (acc.write ? !(b.readWrite == XOBA_MEM_WriteOnly || b.readWrite == XOBA_MEM_ReadWrite)
                  : !(b.readWrite == XOBA_MEM_ReadOnly || b.readWrite == XOBA_MEM_ReadWrite))
        return XOBA_STATUS_PermissionDenied;
    const MemoryBulkFunc& bulk = acc.write ? b.bulkWrite : b.bulkRead;
    const MemoryUnitFunc& unit = acc.write ? b.unitWrite : b.unitRead;
    if (!bulk && !unit)
        return XOBA_STATUS_GeneralError;
    if (bulk && !isMauSize(mau))
        return XOBA_STATUS_ArgNotSupported;
    const uint64_t blockEnd = b.size; // offsets below this are in the block
    const MemoryBlockFunc& many = acc.write ? b.blockWrite : b.blockRead;
    if (!bulk && many) {
        // The units that lie wholly inside the block, in one call; the rest
        // fail as they would unit by unit.
        const uint64_t offset = addr - b.startAddr;
        const uint32_t fit = static_cast<uint32_t>(std::min<uint64_t>(units, (blockEnd - offset) / multiple));
        uint32_t done = 0;
        const AccessFuncResult r =
            fit ? many(b.context, offset, b.startAddr, acc.data, unitSize, fit, &done, se != 0) : 0;
        // an operation that claims more than it was given is not believed
        *actual = std::min(done, fit);
        if (r != 0)
            return r <= 11 ? static_cast<XOBAReturn_t>(r) : XOBA_STATUS_GeneralError;
        if (*actual < units)
            return XOBA_STATUS_GeneralError;
        if (acc.write)
            x.callbacks.refresh(1);
        return XOBA_STATUS_OK;
    }
    std::vector<uint64_t> values(multiple);
    uint32_t done = 0;
    for (uint32_t u = 0; u < units; ++u) {
        uint64_t offset = addr - b.startAddr;
        uint64_t step = uint64_t(u) * multiple;
        // No wrap: the unit must lie wholly inside the block.
        if (offset > blockEnd || step > blockEnd - offset || multiple > blockEnd - offset - step)
            break;
        offset += step;
        uint8_t* p = acc.data + size_t(u) * unitSize;
        AccessFuncResult r;
        if (bulk) {
            if (acc.write)
                for (uint32_t m = 0; m < multiple; ++m) {
                    values[m] = 0;
                    std::memcpy(&values[m], p + size_t(m) * mau, mau);
                }
            r = bulk(s.memSpaceId, static_cast<uint32_t>(bi), offset, multiple, values.data(), se != 0);
            if (!acc.write && r == 0)
                for (uint32_t m = 0; m < multiple; ++m)
                    std::memcpy(p + size_t(m) * mau, &values[m], mau);
        } else {
            r = unit(b.context, offset, b.startAddr, p, unitSize, se != 0);
        }
        if (r != 0) {
            *actual = done;
            return r <= 11 ? static_cast<XOBAReturn_t>(r) : XOBA_STATUS_GeneralError;
        }
        ++done;
    }
    *actual = done;
    if (done < units)
        return XOBA_STATUS_GeneralError;
    if (acc.write)
        x.callbacks.refresh(1);
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBABase::XOBAMemWriteImpl(const XOBAAddrComplete_t& a, uint32_t units, uint32_t size, const uint8_t* data,
                                        uint32_t* actual, uint8_t se)
{
    return memAccess(*this, a, units, size, MemAccess{true, const_cast<uint8_t*>(data)}, actual, se);
}

XOBAReturn_t XOBABase::XOBAMemReadImpl(const XOBAAddrComplete_t& a, uint32_t units, uint32_t size, uint8_t* data,
                                       uint32_t* actual, uint8_t se)
{
    return memAccess(*this, a, units, size, MemAccess{false, data}, actual, se);
}

XOBAAddrComplete_t XOBABase::XOBAVirtualToPhysical(XOBAAddrComplete_t v)
{
    XOBAAddrComplete_t none{0, {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull}};
    uint32_t space = v.location.space;
    if (space < memorySpaces.size()) {
        for (const MemoryBlock& b : memorySpaces[space].blocks) {
            if (v.location.address >= b.startAddr && v.location.address - b.startAddr < b.size) {
                uint64_t result = 0;
                if (b.translate && b.translate(v.location.address, space, &result, nullptr, b.context) == 0)
                    return XOBAAddrComplete_t{0, {space, result}};
                break;
            }
        }
        return none;
    }
    auto it = spaceForwarding.find(space);
    if (it != spaceForwarding.end()) {
        XOBAAddrComplete_t remote = v;
        remote.location.space = it->second.remoteNumber;
        return it->second.target->XOBAVirtualToPhysical(remote);
    }
    return none;
}

XOBAAddrComplete_t XOBABase::XOBAPhysicalToVirtual(XOBAAddrComplete_t)
{
    return XOBAAddrComplete_t{0, {0xFFFFFFFFu, 0}};
}

} // namespace vq
