// XOBABase: the component's description (registers, fields, groups,
// memory spaces and blocks, parameters), the once-only set-up and the merge
// of sub-component interfaces.
#include "debug/xoba/XOBABase.h"

#include "debug/xoba/XOBABaseText.h"
#include "foundation/params/ParamAccessors.h"
#include "foundation/params/Params.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vq {

using namespace mdlapi;

namespace {

// Cuts white space from both ends, so " FP " becomes "FP". A text of nothing but white space gives
// an empty string, which addRegisterToGroups takes as "no group here".
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

// Builds the accessor for a register that has storage but no function of its own. Widths 1, 8, 16,
// 32 and 64 are served; another width, 12 for example, gives an empty function, which AddRegister
// tests for and reports. The returned functions keep no pointer to the storage, they get it with
// each call.
RegisterStorageFunc defaultCopy(uint32_t bits, bool write)
{
    switch (bits) {
    case 1:
        // A one-bit register takes up a whole byte of storage. Both directions reduce it to 0 or
        // 1, so a stored 4 reads as 1 and writing 4 stores 1.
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
                // The first n bytes of the 64-bit value are copied. On a little-endian host these
                // are the low-order ones: for 16 bits, 0x12345 is stored as 0x2345.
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

// A read-only parameter's value: 1 for an id the store does not hold.
template <class Value>
AccessFuncResult storedValue(const std::map<uint32_t, Value>& values, uint32_t id, Value& out)
{
    // On a miss out keeps what the caller had in it. Numbers and texts are in separate maps, so
    // asking for a text parameter as a number is a miss too.
    auto it = values.find(id);
    if (it == values.end())
        return 1;
    out = it->second;
    return 0;
}

} // namespace

// Fills the register and parameter tables once, in the order of the descriptions. Access records
// are matched by order, not by name or id: the k-th description with hasAccess set takes the k-th
// record.
void XOBABase::construct(const RegisterDescription* descriptions, uint32_t count, const RegisterAccess* accessRecords,
                         uint32_t accessRecordCount, const ParameterAccess* access, uint32_t parameterCount,
                         const XOBAParameterInfo_t* infos, uint32_t infoCount)
{
    // Held for the whole set-up, as in ensureSetUp, so a query from another thread can't merge
    // sub-components into tables that are still being filled.
    std::lock_guard<std::mutex> lock(setUpMutex);
    // pcMemSpaceRegister is not reset before the once-only test: a second
    // construct (which adds nothing) would lose it.
    resetPCCache();
    // The flag is also set by ensureSetUp. A features or table query that comes before construct
    // therefore closes the set-up, and construct then adds neither registers nor parameters.
    if (constructed)
        return;
    markConstructed();
    uint32_t nextAccess = 0;
    bool surplusReported = false;
    for (uint32_t i = 0; descriptions && i < count; ++i) {
        const RegisterDescription& d = descriptions[i];
        RegisterAccess a;
        if (d.hasAccess) {
            // The count is looked at before the next record is taken:
            // otherwise descriptions that ask for more records than the
            // caller's array holds would read past its end.
            if (accessRecords && nextAccess < accessRecordCount) {
                a = accessRecords[nextAccess];
            } else if (!surplusReported) {
                fprintf(stderr,
                        "XOBABase::construct, component '%s': register '%s' and later ones ask for more access "
                        "records than the %u given; they get none.\n",
                        nameForMessages(), d.name ? d.name : "", accessRecordCount);
                surplusReported = true;
            }
            // Advanced before AddRegister can reject the description, so a rejected register still
            // uses up its record and the ones after it keep theirs. It also runs on past the end
            // of the array, which keeps the later ones without a record.
            ++nextAccess;
        }
        // Taken before the call because AddRegister appends at exactly this index. When it returns
        // 0 nothing was appended, and the number is not used.
        uint32_t number = static_cast<uint32_t>(registerDescriptions.size());
        if (AddRegister(d, a) && d.name && std::strcmp(d.name, "PC_MEMSPACE") == 0)
            pcMemSpaceRegister = number;
    }
    addParameters(access, parameterCount, infos, infoCount);
    portsChanged();
}

// Adds one register or field and returns 1, or returns 0 with the tables unchanged when a field's
// parent is not known. The name and group texts stay in the table as bare pointers, so the
// caller's strings must live as long as the component uses them.
int XOBABase::AddRegister(const RegisterDescription& din, const RegisterAccess& a)
{
    RegisterDescription d = din;
    // A function from the access record wins over the one in the description, but an empty member
    // of the record leaves the description's function in place.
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
    // A field needs its parent in the table already, so compound registers have to be added before
    // their fields. The lookup uses find and not the index operator, which would create an empty
    // entry for an unknown id.
    if (d.parentRegisterId != kNoRegister) {
        auto it = registersById.find(d.parentRegisterId);
        if (it == registersById.end() || it->second.empty()) {
            printf("XOBABase::construct, component '%s':  Component register '%s' references no existing compound "
                   "register with registerId %d. The register is not added.\n",
                   nameForMessages(), d.name ? d.name : "", static_cast<int>(d.parentRegisterId));
            return 0;
        }
        // The first number filed under an id is the compound register itself, its fields follow.
        // With register id 5 at number 3 and two fields at 4 and 5, the list is 3, 4, 5 and
        // details.count of entry 3 is 2.
        uint32_t parent = it->second.front();
        // This reference points into registerInfos and is good only until appendRegister makes the
        // vector grow, so the parent is updated here, before the field is appended.
        XOBARegInfo_t& pi = registerInfos[parent];
        pi.details.type = XOBA_REGTYPE_Compound;
        pi.details.count += 1;
        it->second.push_back(n);
        // A field takes its parent's groups and pipe stage flag, whatever its own description
        // says. It thus lands in the same groups as the parent and counts in their totals.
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
    copyXobaText(info.name, sizeof info.name, d.name);
    copyXobaText(info.description, sizeof info.description, d.description);
    if (d.display == XOBA_REGTYPE_FLOAT && d.fpFormat)
        copyXobaText(info.fpFormat, sizeof info.fpFormat, d.fpFormat);
    // The symbol array is handed on by pointer, not copied, so it has to outlive the register
    // table.
    if (d.display == XOBA_REGTYPE_SYMBOL) {
        info.symbols.numSymbols = static_cast<uint32_t>(d.symbolCount);
        info.symbols.symbols = d.symbols;
    }
    info.lsbOffset = d.lsbOffset;
    info.dwarfIndex = d.dwarfIndex;
    info.isPipeStageField = d.isPipeStageField != 0;
    info.attribute = d.attribute;

    // Without storage the access goes to the component's own RegisterRead and RegisterWrite
    // family. Just the missing functions are filled in, so those given by the description or the
    // access record stay. The lambdas hold this, which ties the table to this object's address.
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
        // Pass 0 looks at the read function, pass 1 at the write function. A default exists only
        // for a value that starts at bit 0, as defaultCopy moves whole bytes and does no shifting.
        // If none fits, the register is still added, with a message and that function left empty.
        // Text registers are left out, since these copies handle numbers.
        for (int w = 0; w < 2; ++w) {
            RegisterStorageFunc& f = w ? d.writeFunc : d.readFunc;
            if (f)
                continue;
            if (d.lsbOffset == 0 && (f = defaultCopy(d.bitsWide, w != 0)))
                continue;
            const bool offset = d.lsbOffset != 0;
            fprintf(stderr,
                    "XOBABase::AddRegister: Cannot assign default register access %s function for register "
                    "table entry %d, %s %d\n",
                    w ? "write" : "read", static_cast<int>(n), offset ? "LSB offset" : "bitwidth",
                    static_cast<int>(offset ? d.lsbOffset : d.bitsWide));
        }
    }

    // The append has to come first: addRegisterToGroups reads the description back from the table
    // at index n. The empty ForwardEntry marks a register of this component, not one of a
    // sub-component.
    appendRegister(info, std::move(d), ForwardEntry{});
    addRegisterToGroups(n);
    return 1;
}

// The one place where the four per-register tables grow. They share the register number as index,
// so an entry added to one alone would shift every later register in the others.
void XOBABase::appendRegister(const XOBARegInfo_t& info, RegisterDescription d, ForwardEntry forward)
{
    registerInfos.push_back(info);
    registerDescriptions.push_back(std::move(d));
    stringValues.emplace_back();
    registerForwarding.push_back(std::move(forward));
}

// The same as a description without an access record, spelled out as arguments. The functions
// passed in go into the description, and the empty RegisterAccess overrides none of them.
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
    // Just a placeholder: AddRegister replaces it with the parent's groups.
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
    // The field has the same id as its compound register, which is how AddRegister finds the
    // parent and why both share one list in registersById.
    d.parentRegisterId = registerId;
    d.dwarfIndex = 0xFFFFFFFFu;
    // No access of its own: RegisterRead and RegisterWrite serve it, with the
    // register's id and the whole register's value (the field's bits are
    // taken from it at lsbOffset); a model whose fields are to be readable
    // overrides them.
    return AddRegister(d, RegisterAccess{});
}

// Files register n under each name in its comma-separated group text and creates groups on first
// use. A register with no group text is in no group.
void XOBABase::addRegisterToGroups(uint32_t n)
{
    const RegisterDescription& d = registerDescriptions[n];
    std::string text = d.groups ? d.groups : "";
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string part = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // One past the end stops the loop. For "Core, FP", 8 characters long, the first pass takes
        // "Core" and sets start to 5; the second finds no comma, takes "FP" after trimming and
        // sets start to 9. Start may equal the length after a trailing comma: substr allows that
        // and gives an empty part, which is skipped.
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        if (part.empty())
            continue;
        // The first group of that name: a local group is created before
        // any merged one.
        auto it = groupsByName.lower_bound(part);
        if (it == groupsByName.end() || it->first != part) {
            XOBARegGroup_t g{};
            copyXobaText(g.description, sizeof g.description, part);
            // The new group already counts this register, since the branch for existing groups
            // does not run for it. The number is added to the list below in both cases.
            g.numRegsInGroup = 1;
            g.isPseudo = d.groupFlag != 0;
            GroupEntry e = addGroup(g, part, ForwardEntry{}, 0);
            e.registerCount = 1;
            it = groupsByName.emplace(part, e);
        } else {
            it->second.group.numRegsInGroup++;
            it->second.registerCount++;
        }
        // listIndex leads to the group's own list in groupRegisters. The counts above and this
        // list have to change together.
        groupRegisters[it->second.listIndex].push_back(n);
    }
}

// The next group number, with an empty list of registers: the group tables
// grow together. The caller files the entry under its name.
XOBABase::GroupEntry XOBABase::addGroup(const XOBARegGroup_t& group, const std::string& name, ForwardEntry forward,
                                        uint32_t remoteIndex)
{
    GroupEntry e;
    e.group = group;
    // Group numbers come from the features counter, so the number of groups reported and the next
    // free id are the same value. The id is set on the copy, leaving the caller's group untouched,
    // which the merge relies on.
    e.group.groupID = features.nrRegisterGroups++;
    copyXobaText(e.group.name, sizeof e.group.name, name);
    e.listIndex = static_cast<uint32_t>(groupRegisters.size());
    groupRegisters.emplace_back();
    groupForwarding.push_back(std::move(forward));
    groupRemoteIndex.push_back(remoteIndex);
    return e;
}

// Appends copies of both arrays; either may be null and is then skipped. Accessors are found by id
// through parametersById, infos are just listed in order. If an id comes twice, the map leads to
// the later accessor.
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
    // The first space with an id stays. Replacing its entry would cut its blocks off from later
    // lookups by id.
    if (spacesById.count(memSpaceId)) {
        fprintf(stderr, "XOBABase::AddMemorySpace(): a memory space with id %d already exists\n",
                static_cast<int>(memSpaceId));
        return;
    }
    // The map holds the position in memorySpaces, not the id, so it has to be noted before the
    // push. A space with id 7 added first is found at position 0.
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
    // Before the set-up nothing needs to be done here, because markConstructed counts the spaces
    // added so far.
    if (constructed)
        features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size());
}

MemoryBlock* XOBABase::AddMemoryBlock(uint32_t memSpaceId, const char* name, const char* description, uint16_t parentID,
                                      uint64_t startAddr, uint64_t size, uint32_t cyclesToAccess, uint32_t readWrite,
                                      uint64_t context, MemoryBulkFunc bulkWrite, MemoryUnitFunc unitWrite,
                                      MemoryBulkFunc bulkRead, MemoryUnitFunc unitRead, MemoryTranslateFunc translate,
                                      const uint32_t* multiples, uint8_t endianness, uint8_t invariance)
{
    // The space has to be added before its blocks; an unknown id gives a null pointer and no
    // message, so callers must check the result.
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
    // A given array must hold at least 32 entries, as that many are read. With null the block
    // keeps the default of its type.
    if (multiples)
        std::copy(multiples, multiples + 32, b.supportedMultiplesOfMAU.begin());
    b.endianness = endianness;
    b.invariance = invariance;
    auto& blocks = memorySpaces[it->second].blocks;
    blocks.push_back(std::move(b));
    return &blocks.back();
}

// Notes a sub-component for the later merge; a second one under the same name replaces the first.
// The pointer is not owned and goes on into the forwarding entries, so the interface must outlive
// their use. The merge runs once, so sub-components have to be added before the first features or
// table query.
void XOBABase::AddSubComponentInterface(XOBA* iface, const std::string& relativeName)
{
    if (!iface)
        return;
    subInterfaces[componentName + "." + relativeName] = iface;
}

// Turns a set of values into parameters that can be read but not set. Each value is worked out
// once, here, so later changes to the set don't show.
void XOBABase::initReadOnlyParameters(const std::vector<XOBAParameterInfo_t>& infos, const Params& values)
{
    // The component owns the store, while the accessors below hold a bare pointer to it. They must
    // not be called once the store is gone.
    readOnlyParameters = std::make_unique<ReadOnlyParameterStore>();
    ReadOnlyParameterStore* store = readOnlyParameters.get();
    std::vector<ParameterAccess> access;
    for (const XOBAParameterInfo_t& info : infos) {
        // Through the shared accessors, so "true" reads as 1 here as everywhere;
        // a parameter absent from the set keeps its default.
        const ParamValueRef ref(values, info.name);
        if (info.dataType == XOBA_PARAM_STRING) {
            // The default goes in first, as the accessor changes it only when the set has a value
            // it can give.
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
        a.getInt = [store](uint32_t id, uint64_t& out) { return storedValue(store->intValues, id, out); };
        a.getString = [store](uint32_t id, std::string& out) { return storedValue(store->stringValues, id, out); };
        // Both setters refuse at once, so a debugger gets an error and not a write that seems to
        // work.
        a.setInt = [](uint32_t, const uint64_t&) -> AccessFuncResult { return XOBA_STATUS_IllegalArgument; };
        a.setString = [](uint32_t, const std::string&) -> AccessFuncResult { return XOBA_STATUS_IllegalArgument; };
        access.push_back(std::move(a));
    }
    // The local vectors may go after this call because addParameters copies their elements.
    addParameters(access.data(), static_cast<uint32_t>(access.size()), infos.data(),
                  static_cast<uint32_t>(infos.size()));
}

void XOBABase::addRegister(const XOBAAdapterDescriptions& d)
{
    uint32_t accessCount = 0;
    // The adapter's descriptions carry no length for the access array, so it is derived: one
    // record for each register with hasAccess set. The array must hold that many. With 10
    // registers of which 4 have the flag, construct is told 4.
    for (uint32_t i = 0; d.registers && i < d.registerCount; ++i)
        accessCount += d.registers[i].hasAccess ? 1 : 0;
    construct(d.registers, d.registerCount, d.registerAccess, d.registerAccess ? accessCount : 0, nullptr, 0,
              d.parameters, d.parameterCount);
}

// The first features or table query completes the set-up; a remote
// server's receiver thread may be the one asking.
void XOBABase::ensureSetUp()
{
    {
        std::lock_guard<std::mutex> lock(setUpMutex);
        // Merging happens at most once and only if enabled. The test is under the lock, so of two
        // threads asking at the same time one merges and the other waits, then finds it done.
        if (mergeEnabled && !merged)
            mergeSubComponents();
        markConstructed();
    }
    portsChanged();
}

// Later calls of construct add nothing; the spaces added so far are counted.
void XOBABase::markConstructed()
{
    if (constructed)
        return;
    constructed = true;
    features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size());
}

// Copies the groups and registers of each sub-component into the local tables under prefixed
// names, and gives its memory spaces local numbers. Values are not copied: the forwarding entries
// keep the interface and the remote number to ask. The caller must hold setUpMutex.
void XOBABase::mergeSubComponents()
{
    // Set before any sub-component is asked, so one that fails is left out for good and not tried
    // again at the next query.
    merged = true;
    // pcMemSpaceRegister is kept here as well: the merge adds no local
    // register, so the number construct found stays valid, and clearing it
    // would send the component's internal step breakpoint to space 0.
    resetPCCache();
    markConstructed();
    for (auto& [key, sub] : subInterfaces) {
        if (key == componentName)
            continue;
        // The part up to the first dot is the component's own name: for component "top", the key
        // "top.cpu0" gives the prefix "cpu0".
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
            // The last argument is the local number that the group's first register will get, so
            // it has to be taken before the loop below appends any.
            GroupEntry e =
                addGroup(rg, gname, ForwardEntry{prefix, g, sub, 1}, static_cast<uint32_t>(registerInfos.size()));
            std::vector<XOBARegInfo_t> infos(rg.numRegsInGroup);
            uint32_t count = 0;
            // The sub-component is asked with its own group id, still in rg; the new local id is
            // only in e. An empty group skips the call, and a failed call counts as no registers,
            // but in both cases the group itself stays in the table.
            if (!infos.empty() &&
                sub->XOBARegGetMap(rg.groupID, 0, rg.numRegsInGroup, &count, infos.data()) != XOBA_STATUS_OK)
                count = 0;
            e.registerCount = count;
            e.group.numRegsInGroup = count;
            for (uint32_t r = 0; r < count && r < infos.size(); ++r) {
                uint32_t local = static_cast<uint32_t>(registerInfos.size());
                XOBARegInfo_t ri = infos[r];
                // Saved before regNumber is overwritten. Remote register 2 may become local 40:
                // callers see 40, the forwarding entry asks for 2.
                uint32_t remote = ri.regNumber;
                ri.regNumber = local;
                copyXobaText(ri.name, sizeof ri.name, prefix + "." + infos[r].name);
                RegisterDescription d;
                // The description holds only a pointer and the prefixed name is a temporary
                // string, so the name is kept in the info's own buffer instead.
                d.name = nullptr;
                d.bitsWide = ri.bitsWide;
                d.display = ri.display;
                d.attribute = ri.attribute;
                appendRegister(ri, d, ForwardEntry{prefix, remote, sub, 1});
                // The last list is the one addGroup has just created for this group, as nothing
                // else adds groups in this loop.
                groupRegisters.back().push_back(local);
            }
            // Filed only now because the map takes a copy of e, which had to have its final counts
            // first.
            groupsByName.emplace(gname, e);
        }
        for (uint32_t s = 0; s < f.nrMemSpaces; ++s) {
            // Remote spaces are numbered after the local ones and across sub-components, since
            // spaceForwarding grows with each pass. With 2 local spaces, a first sub-component
            // with 3 gets 2, 3 and 4, and the next one starts at 5.
            uint32_t local = static_cast<uint32_t>(memorySpaces.size() + spaceForwarding.size());
            spaceForwarding[local] = ForwardEntry{prefix, s, sub, 1};
        }
    }
    features.nrMemSpaces = static_cast<uint32_t>(memorySpaces.size() + spaceForwarding.size());
}

} // namespace vq
