// A component as one Tarvo instance: its resources, properties, event sources, memory, checkpoints and pointers.
#include "debug/tarvo/XOBATarvoAdapter.h"

#include "component/scheduler/SchedulerInterface.h"
#include "foundation/checkpoint/CheckpointDirectory.h"
#include "debug/tarvo/TarvoEventSourceMirror.h"
#include "debug/tarvo/TarvoMemorySpaceRules.h"
#include "debug/tarvo/TarvoYrbEventStream.h"
#include "interfaces/yrb/TraceSource.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/services/TarvoInstanceAddons.h"
#include "tarvo/services/TarvoInstanceBuilder.h"
#include "trace/ComponentTrace.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <typeinfo>

namespace vq {

using namespace tarvo::r0main;

namespace {

// A string register longer than this many 16-byte records is cut, and a
// longer text is not written: were records read only until one holds fewer
// than 16 characters, a target that never ends its text would keep the
// reader looping (and growing the text) for ever.
constexpr uint32_t kMaxStringRecords = 4096;

// registerInterfacePointer joins these texts into one JSON description: the opening and a
// sentence, then kPointerCommon, then kPointerTail, which begins with the quote that closes the
// description. They are pasted in without escaping, so they must already be valid inside a JSON
// string; that is why the line breaks are written as a backslash and an n.
const char* const kPointerPrefix = "instance_getCppInterface";
const char* const kPointerCommon =
    "\\nIf this function is present it always returns a non-null pointer.\\nThe caller of this function must make "
    "sure that the caller and callee use the same C++ interface class layout and run in the same process. This "
    "effectively means that they both must be compiled using the same compiler using the same header files. The "
    "returned pointer is only meaningful if caller and callee run in the same process.\\nThe meta-information "
    "provided alongside the returned pointer in CppInterfacePointer can (and should) be used to do minimal "
    "compatibility checking between caller and callee.";
const char* const kPointerTail =
    R"(","args":{"instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"}},)"
    R"("errors":["E_unknown_instance_id"],"retval":{"description":"Pointer to the requested C++ interface (and )"
    R"(associated meta-information) of this instance. Use 'CppInterfacePointer::isCompatibleWith()' to do a minimal )"
    R"(compatibility check before using the pointer.","type":"CppInterfacePointer"}})";

// Text of a fixed-size record field, never past its end.
template <size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Cuts the text to N - 1 characters so that the terminator fits. A caller for whom a cut text
// would be wrong checks the length first, as writeStringParameter does.
template <size_t N>
void copyText(char (&field)[N], const std::string& s)
{
    const size_t n = std::min(s.size(), N - 1);
    std::memcpy(field, s.data(), n);
    field[n] = '\0';
}

// Rounds up to whole 64-bit words: 0 bits need 0 words, 64 need 1 and 65 need 2.
uint64_t words(uint64_t bitWidth) { return (bitWidth + 63) / 64; }

// A list read page by page while each call succeeds and fills its page.
template <class T, class Call>
std::vector<T> readPaged(Call call)
{
    // A failing call ends the list but keeps the pages read before it, so callers get what the
    // target could deliver and cannot tell a failure from a short list. A list that fills its last
    // page exactly costs one more call, which then returns 0 entries.
    std::vector<T> all;
    std::vector<T> page(XOBATarvoAdapter::kPageSize);
    for (uint32_t start = 0;;) {
        uint32_t got = 0;
        if (call(start, page.data(), &got) != mdlapi::XOBA_STATUS_OK)
            break;
        // The count comes from the target. Held to the page size, it cannot make the insert below
        // read past the end of page.
        got = std::min(got, XOBATarvoAdapter::kPageSize);
        all.insert(all.end(), page.begin(), page.begin() + got);
        if (got < XOBATarvoAdapter::kPageSize)
            break;
        start += got;
    }
    return all;
}

// The value as bitWidth's words, the last word masked to the bits it holds.
std::vector<uint64_t> widthWords(uint64_t value, uint64_t bitWidth)
{
    std::vector<uint64_t> out(words(bitWidth), 0);
    if (!out.empty()) {
        out[0] = value;
        // A width of 1 gives the mask (1 << 1) - 1 = 1. A width of 64 has remainder 0 and needs no
        // mask, which also avoids building one from a shift by 0.
        if (bitWidth % 64 != 0 && out.size() == 1)
            out[0] &= (uint64_t{1} << (bitWidth % 64)) - 1;
    }
    return out;
}

// Turns a delegate's context back into the adapter, or null once release() has run. The lock is
// handed to the caller, who keeps it until the adapter's method has returned, so the adapter
// cannot be released in the middle of a call. The mutex is not recursive: a method running under
// it must call other methods directly, as getSidebandInfo calls readMemory.
XOBATarvoAdapter* live(void* context, std::unique_lock<std::mutex>& lock)
{
    auto* h = static_cast<XOBATarvoAdapter::Handle*>(context);
    lock = std::unique_lock<std::mutex>(h->mutex);
    return h->adapter;
}

// The method is a template argument, so each instantiation is a plain function that fits a
// delegate's function pointer. The context is the Handle and not the adapter, because the delegate
// may be called after the adapter is gone; it then answers with an error code.
template <TarvoErrorCode (XOBATarvoAdapter::*M)(const ResourceInfo&, ResourceReadResult&)>
TarvoErrorCode readVia(void* context, const ResourceInfo& info, ResourceReadResult& result)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? (a->*M)(info, result) : E_internal_error;
}

template <TarvoErrorCode (XOBATarvoAdapter::*M)(const ResourceInfo&, const ResourceWriteValue&)>
TarvoErrorCode writeVia(void* context, const ResourceInfo& info, const ResourceWriteValue& value)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? (a->*M)(info, value) : E_internal_error;
}

TarvoErrorCode memReadVia(void* context, const MemorySpaceInfo& space, uint64_t address, uint64_t width, uint64_t count,
                          const TarvoValueMap& attributes, MemoryReadResult& result)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? a->readMemory(space, address, width, count, attributes, result) : E_internal_error;
}

TarvoErrorCode memWriteVia(void* context, const MemorySpaceInfo& space, uint64_t address, uint64_t width,
                           uint64_t count, const TarvoValueMap& attributes, const uint64_t* data,
                           MemoryWriteResult& result)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? a->writeMemory(space, address, width, count, attributes, data, result) : E_internal_error;
}

TarvoErrorCode sidebandVia(void* context, const MemorySpaceInfo& space, uint64_t address,
                           const TarvoValueMap& attributes, const std::vector<std::string>& names,
                           TarvoValueMap& result)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? a->getSidebandInfo(space, address, attributes, names, result) : E_internal_error;
}

TarvoErrorCode saveVia(void* context, const std::string& directory)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? a->saveCheckpoint(directory) : E_error_saving_checkpoint;
}

TarvoErrorCode restoreVia(void* context, const std::string& directory)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? a->restoreCheckpoint(directory) : E_error_restoring_checkpoint;
}

// The code of the units a call left undone. Mapped from the status as it is,
// the units a target left undone under XOBA_STATUS_OK would be listed with
// E_ok, which reads as done; they are E_error_memory_abort.
TarvoErrorCode unitCode(mdlapi::XOBAReturn_t status)
{
    const TarvoErrorCode code = memoryStatusCode(status);
    return code == E_ok ? E_error_memory_abort : code;
}

TarvoErrorCode createStreamVia(void* context, std::unique_ptr<EventStream>& out, const EventSourceEntry& source,
                               const std::vector<std::string>& fields)
{
    std::unique_lock<std::mutex> lock;
    XOBATarvoAdapter* a = live(context, lock);
    return a ? a->createEventStream(out, source, fields) : E_internal_error;
}

// Handles of destroyed adapters: an instance of another owner may still call
// them, so they stay (revoked) for the life of the process.
void retire(std::shared_ptr<XOBATarvoAdapter::Handle> handle)
{
    static std::mutex mutex;
    // Allocated and left allocated on purpose: a static vector would be destroyed at process exit
    // and free handles that a late delegate call could still reach through its raw pointer.
    static auto* retired = new std::vector<std::shared_ptr<XOBATarvoAdapter::Handle>>;
    std::lock_guard<std::mutex> lock(mutex);
    retired->push_back(std::move(handle));
}

} // namespace

// The handle has to point at this adapter before equip() runs, since the delegates installed there
// find the adapter through it. A constructor that throws gets no destructor call, so release() is
// called by hand before the exception goes on.
XOBATarvoAdapter::XOBATarvoAdapter(TarvoInstance* inst, mdlapi::CAInterface* component,
                                   v1_scheduler::SchedulerInterfaceForComponents* sched,
                                   const mdlapi::XOBATargetInfo_t* info)
    : instance(inst), scheduler(sched), handle(std::make_shared<Handle>())
{
    handle->adapter = this;
    try {
        equip(component, info);
    } catch (...) {
        // What was installed so far must not reach a freed adapter.
        release();
        throw;
    }
}

// Queries the component's interfaces and installs on the instance whatever they support. Each part
// is optional: without XOBA there are no resources, memory spaces or checkpoints, without a trace
// no event streams, and without an instance nothing is done at all.
void XOBATarvoAdapter::equip(mdlapi::CAInterface* component, const mdlapi::XOBATargetInfo_t* info)
{
    if (instance == nullptr)
        return;
    if (component != nullptr) {
        uint32_t rev = 0;
        xoba = static_cast<mdlapi::XOBA*>(component->ObtainInterface(mdlapi::XOBA::IFNAME(), 0, &rev));
        trace = static_cast<YRB::v1::ComponentTraceInterface*>(
            component->ObtainInterface("ComponentTraceInterface1", 2, &rev));
    }
    if (xoba != nullptr) {
        // Registers come before parameters because both set the builder's default resource
        // delegates, and the later call replaces those of the earlier one.
        buildRegisterResources();
        buildParameterResources();
        buildMemorySpaces();
        uint32_t rev = 0;
        // The component is not null here, as xoba was obtained from it. A component without
        // checkpoints may yield null, which setCheckpointInterface accepts.
        setCheckpointInterface(static_cast<cp::CheckpointInterface*>(component->ObtainInterface(
            cp::CheckpointInterface::IFNAME(), cp::CheckpointInterface::IFREVISION(), &rev)));
    }
    if (info != nullptr)
        setProperties(*info);
    if (trace != nullptr) {
        attachTrace();
        registerInterfacePointer("ComponentTraceInterface",
                                 "Get C++ host-pointer to YRB::ComponentTraceInterface of this instance.", trace,
                                 typeid(YRB::v1::ComponentTraceInterface));
    }
    if (scheduler != nullptr)
        registerInterfacePointer("SchedulerInterfaceForComponents",
                                 "Get C++ host-pointer to vq::SchedulerInterfaceForComponents.", scheduler,
                                 typeid(v1_scheduler::SchedulerInterfaceForComponents));
    instance->adapterAttached = true;
}

XOBATarvoAdapter::~XOBATarvoAdapter() { release(); }

// Cuts every path by which outside code reaches this adapter. It may run twice, since moving the
// handle into retire() leaves it empty and the next call returns at once.
void XOBATarvoAdapter::release()
{
    if (!handle)
        return;
    // The mirror is shared with the trace and is not reached through the handle, so it has to be
    // revoked separately.
    if (mirror)
        mirror->revoke();
    {
        // Taking the mutex waits for a delegate call that is still running. Once the pointer is
        // null, later calls find no adapter in live() and fail with their error code.
        std::lock_guard<std::mutex> lock(handle->mutex);
        handle->adapter = nullptr;
    }
    // The delegates hold the raw address of the handle, so the handle is kept alive after the
    // adapter that owned it.
    retire(std::move(handle));
}

// Translates a Tarvo resource id into the target's own number: a register number or a parameter
// id. One map serves both, because the delegate of a resource already decides which of the two it
// is. An unknown id returns false and leaves tag untouched.
bool XOBATarvoAdapter::resourceTag(uint64_t rscId, uint32_t& tag) const
{
    const auto it = tags.find(rscId);
    if (it == tags.end())
        return false;
    tag = it->second;
    return true;
}

// Adds one resource per register of each group and picks the delegates by its shape. Ordinary
// registers of 1 to 128 bits use the builder's defaults set here; string, empty and wider
// registers need other transfers and get delegates of their own in the loop.
void XOBATarvoAdapter::buildRegisterResources()
{
    TarvoInstanceBuilder& builder = instance->getBuilder();
    builder.defaultResourceRead = {handle.get(), &readVia<&XOBATarvoAdapter::readRegister>};
    builder.defaultResourceWrite = {handle.get(), &writeVia<&XOBATarvoAdapter::writeRegister>};
    const auto groups =
        readPaged<mdlapi::XOBARegGroup_t>([&](uint32_t start, mdlapi::XOBARegGroup_t* out, uint32_t* got) {
            return xoba->XOBARegGetGroups(start, kPageSize, got, out);
        });
    for (const mdlapi::XOBARegGroup_t& group : groups) {
        const auto regs =
            readPaged<mdlapi::XOBARegInfo_t>([&](uint32_t start, mdlapi::XOBARegInfo_t* out, uint32_t* got) {
                return xoba->XOBARegGetMap(group.groupID, start, kPageSize, got, out);
            });
        for (const mdlapi::XOBARegInfo_t& reg : regs) {
            // The group is begun inside the register loop, so a group whose register list is empty
            // adds nothing to the instance.
            builder.beginResourceGroup(text(group.name), text(group.description), kTarvoUnset, "");
            const bool isString = reg.display == mdlapi::XOBA_REGTYPE_STRING;
            RegisterBuilder added = isString
                ? builder.addStringRegister(text(reg.name), text(reg.description))
                : builder.addRegister(text(reg.name), reg.bitsWide, text(reg.description), kTarvoUnset, kTarvoUnset);
            ResourceEntry& entry = *added.entry;
            // Recorded for each register, because the read and write methods get only the Tarvo
            // resource and refuse one whose id has no tag.
            tags[entry.rscId] = reg.regNumber;
            if (reg.display == mdlapi::XOBA_REGTYPE_INT)
                entry.type = "numericSigned";
            else if (reg.display == mdlapi::XOBA_REGTYPE_FLOAT)
                entry.type = "numericFp";
            // The restricted variants are treated like the plain ones. Any other attribute leaves
            // the mode that the builder chose.
            if (reg.attribute == mdlapi::XOBA_REG_READ_ONLY || reg.attribute == mdlapi::XOBA_REG_READ_ONLY_RESTRICTED)
                entry.rwMode = "r";
            else if (reg.attribute == mdlapi::XOBA_REG_WRITE_ONLY ||
                     reg.attribute == mdlapi::XOBA_REG_WRITE_ONLY_RESTRICTED)
                entry.rwMode = "w";
            if (!isString)
                entry.registerInfo.lsbOffset = reg.lsbOffset;
            // The symbol pointers are the target's and valid only for symbol registers.
            if (reg.display == mdlapi::XOBA_REGTYPE_SYMBOL && reg.symbols.symbols != nullptr)
                for (uint32_t i = 0; i < reg.symbols.numSymbols; ++i)
                    if (reg.symbols.symbols[i] != nullptr)
                        entry.enums.push_back({TarvoValue::makeU64(i), reg.symbols.symbols[i], ""});
            // One XOBAReg_t carries 16 bytes, that is 128 bits. Strings and wider registers
            // therefore take several records, told apart by offset128, while a register of 0 bits
            // has nothing to carry. The string test comes first so that the reported width of a
            // string register does not matter.
            if (isString) {
                entry.readDelegate = {handle.get(), &readVia<&XOBATarvoAdapter::readStringRegister>};
                entry.writeDelegate = {handle.get(), &writeVia<&XOBATarvoAdapter::writeStringRegister>};
            } else if (reg.bitsWide == 0) {
                entry.readDelegate = {handle.get(), &readVia<&XOBATarvoAdapter::readEmptyRegister>};
            } else if (reg.bitsWide > 128) {
                entry.readDelegate = {handle.get(), &readVia<&XOBATarvoAdapter::readWideRegister>};
                entry.writeDelegate = {handle.get(), &writeVia<&XOBATarvoAdapter::writeWideRegister>};
            }
        }
    }
}

// Adds the parameters in one group after the registers. When the target has none it returns before
// touching the builder, so neither an empty group nor the parameter defaults appear.
void XOBATarvoAdapter::buildParameterResources()
{
    const auto params =
        readPaged<mdlapi::XOBAParameterInfo_t>([&](uint32_t start, mdlapi::XOBAParameterInfo_t* out, uint32_t* got) {
            return xoba->XOBAGetParameters(start, kPageSize, got, out);
        });
    if (params.empty())
        return;
    TarvoInstanceBuilder& builder = instance->getBuilder();
    // These replace the register defaults set by buildRegisterResources and serve the boolean and
    // integer parameters. String parameters get their own delegates below.
    builder.defaultResourceRead = {handle.get(), &readVia<&XOBATarvoAdapter::readParameter>};
    builder.defaultResourceWrite = {handle.get(), &writeVia<&XOBATarvoAdapter::writeParameter>};
    builder.beginResourceGroup("Parameters", "Group containing parameters of this component.", kTarvoUnset, "");
    for (const mdlapi::XOBAParameterInfo_t& p : params) {
        const std::string name = text(p.name);
        if (name == "null")
            continue;
        ResourceEntry* entry = nullptr;
        if (p.dataType == mdlapi::XOBA_PARAM_STRING) {
            entry = &builder.addStringParameter(name, text(p.description));
            entry->parameterInfo.defaultString = text(p.defaultString);
            entry->readDelegate = {handle.get(), &readVia<&XOBATarvoAdapter::readStringParameter>};
            entry->writeDelegate = {handle.get(), &writeVia<&XOBATarvoAdapter::writeStringParameter>};
        } else if (p.dataType == mdlapi::XOBA_PARAM_BOOL) {
            // A width of 1 does more than describe the value: readParameter and writeParameter
            // recognise a boolean by it and choose the XOBA data type accordingly. The default is
            // reduced to 0 or 1 to fit that width.
            entry = &builder.addParameter(name, 1, text(p.description));
            entry->parameterInfo.defaultData = widthWords(p.defaultValue != 0 ? 1 : 0, 1);
        } else {
            entry = &builder.addParameter(name, 64, text(p.description));
            // Signed when the minimum is negative and below the maximum. A range of -5 to 10
            // compares -5 with min(10, 0) = 0 and is signed; 0 to 100 compares 0 with 0 and is
            // not. A range whose two ends are equal, such as -1 to -1, does not count as signed
            // either.
            if (p.minValue < std::min<int64_t>(p.maxValue, 0))
                entry->type = "numericSigned";
            // The casts keep the bit pattern, so a minimum of -1 is stored as a word with all 64
            // bits set and reads as -1 again in a signed resource.
            entry->parameterInfo.defaultData = widthWords(static_cast<uint64_t>(p.defaultValue), 64);
            entry->parameterInfo.min = widthWords(static_cast<uint64_t>(p.minValue), 64);
            entry->parameterInfo.max = widthWords(static_cast<uint64_t>(p.maxValue), 64);
        }
        tags[entry->rscId] = p.id;
        // A parameter that cannot change at run time is shown as readable and marked as settable
        // at initialisation only.
        if (p.isRunTime == 0) {
            entry->rwMode = "r";
            entry->parameterInfo.initOnly = true;
        }
    }
}

// Copies the target's identity into the instance's properties. The fields are fixed-size arrays
// that may be filled to the last byte, so they go through text(), which stops at the field's end.
void XOBATarvoAdapter::setProperties(const mdlapi::XOBATargetInfo_t& info)
{
    instance->properties["componentName"] = TarvoValue::makeString(text(info.targetName));
    instance->properties["version"] = TarvoValue::makeString(text(info.version));
    instance->properties["componentType"] = TarvoValue::makeString(text(info.componentType));
    instance->properties["description"] = TarvoValue::makeString(text(info.description));
    instance->properties["executesSoftware"] = TarvoValue::makeU64(info.executesSoftware ? 1 : 0);
}

// Publishes a host pointer in two places: a function named after the interface, and a record in
// cppInterfaces under the name without the prefix. "ComponentTraceInterface" thus becomes the
// function "instance_getCppInterfaceComponentTraceInterface". The type must be the static type of
// the pointer passed in, because the caller turns the number back into a pointer of that type.
void XOBATarvoAdapter::registerInterfacePointer(const std::string& name, const char* sentence, const void* object,
                                                const std::type_info& type)
{
    const std::string function = kPointerPrefix + name;
    const std::string functionInfo = std::string(R"({"description":")") + sentence + kPointerCommon + kPointerTail;
    instance->functionDecoder.registerFunction(instance, function, &TarvoInstance::impl_instance_getCppInterface,
                                               functionInfo, "TarvoInstance", TarvoFunctionReach::hostOnly);
    CppInterfacePointer record;
    record.pointer = reinterpret_cast<uint64_t>(object);
    // Type name, hash and process id let a caller check the pointer before using it: an address
    // means nothing in another process, nor to code with a different idea of the type.
    record.typeidName = type.name();
    record.typeidHashCode = type.hash_code();
    record.sizeof_ = 8;
    record.pid = static_cast<uint64_t>(tarvo_getpid());
    instance->cppInterfaces[name] = record;
}

// Registers.

TarvoErrorCode XOBATarvoAdapter::readRegister(const ResourceInfo& info, ResourceReadResult& result)
{
    mdlapi::XOBAReg_t reg{};
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag))
        return E_error_reading_resource;
    reg.regNumber = tag;
    uint32_t got = 0;
    if (xoba->XOBARegRead(1, &reg, &got, 1) != mdlapi::XOBA_STATUS_OK)
        return E_error_reading_resource;
    uint64_t w[2];
    std::memcpy(w, reg.bytes, sizeof w);
    // Appended: one read serves several resources, each after the one before.
    const uint64_t n = words(info.bitWidth);
    // A record holds two words, and the default delegate serves registers of at most 128 bits. A
    // 32-bit register appends one word and a 65-bit one two; the test on i keeps the index inside
    // w whatever the width.
    for (uint64_t i = 0; i < n; ++i)
        result.data.push_back(i < 2 ? w[i] : 0);
    return E_ok;
}

TarvoErrorCode XOBATarvoAdapter::writeRegister(const ResourceInfo& info, const ResourceWriteValue& value)
{
    mdlapi::XOBAReg_t reg{};
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag) || value.data == nullptr)
        return E_error_writing_resource;
    reg.regNumber = tag;
    // The limit of 2 is the size of w and of one record. A 32-bit register takes one word from the
    // caller, and the second stays 0 so that the target gets no stray bytes.
    const uint64_t n = std::min<uint64_t>(words(info.bitWidth), 2);
    uint64_t w[2] = {0, 0};
    for (uint64_t i = 0; i < n; ++i)
        w[i] = value.data[i];
    std::memcpy(reg.bytes, w, sizeof w);
    uint32_t done = 0;
    return xoba->XOBARegWrite(1, &reg, &done, 1) == mdlapi::XOBA_STATUS_OK ? E_ok : E_error_writing_resource;
}

// Asks the target for zero records, so that a target that refuses access still reports its error.
// Nothing is added to the result, which matches the zero words of an empty register.
TarvoErrorCode XOBATarvoAdapter::readEmptyRegister(const ResourceInfo&, ResourceReadResult&)
{
    mdlapi::XOBAReg_t reg{};
    uint32_t got = 0;
    if (xoba->XOBARegRead(0, &reg, &got, 1) != mdlapi::XOBA_STATUS_OK)
        return E_error_reading_resource;
    return E_ok;
}

TarvoErrorCode XOBATarvoAdapter::readWideRegister(const ResourceInfo& info, ResourceReadResult& result)
{
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag))
        return E_error_reading_resource;
    const uint64_t nWords = words(info.bitWidth);
    // Two words go into each 16-byte record, rounded up. A register of 130 bits has 3 words and
    // needs (3 + 1) / 2 = 2 records.
    const uint32_t chunks = static_cast<uint32_t>((nWords + 1) / 2);
    std::vector<mdlapi::XOBAReg_t> regs(chunks);
    for (uint32_t i = 0; i < chunks; ++i) {
        regs[i].regNumber = tag;
        regs[i].offset128 = static_cast<uint16_t>(i);
    }
    uint32_t got = 0;
    if (xoba->XOBARegRead(chunks, regs.data(), &got, 1) != mdlapi::XOBA_STATUS_OK)
        return E_error_reading_resource;
    // The result may already hold the values of other resources, so the new words go behind them.
    // The buffer first grows to whole records, giving the copies room for 16 bytes each, and is
    // then cut to the register's words: 4 back to 3 for a register of 130 bits.
    const size_t at = result.data.size();
    result.data.resize(at + size_t{chunks} * 2, 0);
    for (uint32_t i = 0; i < chunks; ++i)
        std::memcpy(&result.data[at + size_t{i} * 2], regs[i].bytes, 16);
    result.data.resize(at + nWords);
    return E_ok;
}

TarvoErrorCode XOBATarvoAdapter::writeWideRegister(const ResourceInfo& info, const ResourceWriteValue& value)
{
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag) || value.data == nullptr)
        return E_error_writing_resource;
    const uint64_t nWords = words(info.bitWidth);
    const uint32_t chunks = static_cast<uint32_t>((nWords + 1) / 2);
    std::vector<mdlapi::XOBAReg_t> regs(chunks);
    for (uint32_t i = 0; i < chunks; ++i) {
        regs[i].regNumber = tag;
        regs[i].offset128 = static_cast<uint16_t>(i);
        // With an odd number of words the last record has only one to carry. Its other half is 0,
        // because value.data ends before that index.
        const uint64_t w[2] = {value.data[2 * i], 2 * i + 1 < nWords ? value.data[2 * i + 1] : 0};
        std::memcpy(regs[i].bytes, w, 16);
    }
    uint32_t done = 0;
    return xoba->XOBARegWrite(chunks, regs.data(), &done, 1) == mdlapi::XOBA_STATUS_OK ? E_ok
                                                                                       : E_error_writing_resource;
}

TarvoErrorCode XOBATarvoAdapter::readStringRegister(const ResourceInfo& info, ResourceReadResult& result)
{
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag))
        return E_error_reading_resource;
    std::string s;
    // Each record carries up to 16 characters, and one with fewer ends the text. A text of 20
    // characters takes two records, 16 and 4; one of 32 takes three, the last one empty. A fresh
    // record per round keeps bytes of the previous one out of the count.
    for (uint32_t i = 0; i < kMaxStringRecords; ++i) {
        mdlapi::XOBAReg_t reg{};
        reg.regNumber = tag;
        reg.offset128 = static_cast<uint16_t>(i);
        uint32_t got = 0;
        if (xoba->XOBARegRead(1, &reg, &got, 1) != mdlapi::XOBA_STATUS_OK)
            return E_error_reading_resource;
        const size_t n = strnlen(reinterpret_cast<const char*>(reg.bytes), 16);
        s.append(reinterpret_cast<const char*>(reg.bytes), n);
        if (n < 16)
            break;
    }
    // Added after the loop, so a target that fails at a later record leaves no half-read text in
    // the result.
    result.strings.push_back(s);
    return E_ok;
}

TarvoErrorCode XOBATarvoAdapter::writeStringRegister(const ResourceInfo& info, const ResourceWriteValue& value)
{
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag) || value.str == nullptr)
        return E_error_writing_resource;
    const std::string& s = *value.str;
    // Counts one terminator and rounds up. A text of 16 characters needs (16 + 16) / 16 = 2
    // records, the second holding nothing but zeros, which is how readStringRegister finds the
    // end. The longest text accepted has 4096 * 16 - 1 = 65535 characters.
    const size_t chunks = (s.size() + 1 + 15) / 16;
    if (chunks > kMaxStringRecords)
        return E_error_writing_resource;
    std::vector<mdlapi::XOBAReg_t> regs(chunks);
    for (size_t i = 0; i < chunks; ++i) {
        regs[i].regNumber = tag;
        regs[i].offset128 = static_cast<uint16_t>(i);
        const size_t at = i * 16;
        // The records start out zeroed, so a short last piece is terminated by what is not copied.
        // When the length is a multiple of 16 the last copy has 0 bytes, and the source position
        // is then exactly the end of the text, which is valid.
        std::memcpy(regs[i].bytes, s.data() + at, std::min<size_t>(16, s.size() - at));
    }
    uint32_t done = 0;
    return xoba->XOBARegWrite(static_cast<uint32_t>(chunks), regs.data(), &done, 1) == mdlapi::XOBA_STATUS_OK
        ? E_ok
        : E_error_writing_resource;
}

// Parameters.

TarvoErrorCode XOBATarvoAdapter::readParameter(const ResourceInfo& info, ResourceReadResult& result)
{
    mdlapi::XOBAParameterValue_t v{};
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag))
        return E_error_reading_resource;
    v.parameterID = tag;
    // The data type has to be named in the request. The width tells it, since
    // buildParameterResources gives booleans 1 bit and integers 64; string parameters do not come
    // through here.
    v.dataType = info.bitWidth == 1 ? mdlapi::XOBA_PARAM_BOOL : mdlapi::XOBA_PARAM_INT;
    uint32_t got = 0;
    if (xoba->XOBAGetParameterValues(1, &got, &v) != mdlapi::XOBA_STATUS_OK)
        return E_error_reading_resource;
    result.data.push_back(static_cast<uint64_t>(v.intValue));
    return E_ok;
}

TarvoErrorCode XOBATarvoAdapter::writeParameter(const ResourceInfo& info, const ResourceWriteValue& value)
{
    auto v = std::make_unique<mdlapi::XOBAParameterValue_t>();
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag) || value.data == nullptr)
        return E_error_writing_resource;
    v->parameterID = tag;
    v->dataType = info.bitWidth == 1 ? mdlapi::XOBA_PARAM_BOOL : mdlapi::XOBA_PARAM_INT;
    // The caller's word is passed on with its bit pattern unchanged, so a word with all bits set
    // reaches the target as -1.
    v->intValue = static_cast<int64_t>(value.data[0]);
    auto error = std::make_unique<mdlapi::XOBAFactoryErrorMessage_t>();
    return xoba->XOBASetParameters(1, v.get(), error.get()) == mdlapi::XOBA_STATUS_OK ? E_ok : E_error_writing_resource;
}

TarvoErrorCode XOBATarvoAdapter::readStringParameter(const ResourceInfo& info, ResourceReadResult& result)
{
    auto v = std::make_unique<mdlapi::XOBAParameterValue_t>();
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag))
        return E_error_reading_resource;
    v->parameterID = tag;
    v->dataType = mdlapi::XOBA_PARAM_STRING;
    uint32_t got = 0;
    if (xoba->XOBAGetParameterValues(1, &got, v.get()) != mdlapi::XOBA_STATUS_OK)
        return E_error_reading_resource;
    result.strings.push_back(text(v->stringValue));
    return E_ok;
}

TarvoErrorCode XOBATarvoAdapter::writeStringParameter(const ResourceInfo& info, const ResourceWriteValue& value)
{
    auto v = std::make_unique<mdlapi::XOBAParameterValue_t>();
    uint32_t tag = 0;
    if (!resourceTag(info.rscId, tag) || value.str == nullptr)
        return E_error_writing_resource;
    // The record holds 1,023 characters and its end: a longer text is
    // refused, as a string register's is, where cut it would be written
    // other than given and answered as written.
    if (value.str->size() >= sizeof v->stringValue)
        return E_error_writing_resource;
    v->parameterID = tag;
    v->dataType = mdlapi::XOBA_PARAM_STRING;
    copyText(v->stringValue, *value.str);
    auto error = std::make_unique<mdlapi::XOBAFactoryErrorMessage_t>();
    return xoba->XOBASetParameters(1, v.get(), error.get()) == mdlapi::XOBA_STATUS_OK ? E_ok : E_error_writing_resource;
}

// Trace.

void XOBATarvoAdapter::attachTrace()
{
    // Streams are created on demand through the handle, like the other delegates, so a request
    // after the adapter's end gets an error and no stream.
    instance->getBuilder().getEventService().setDefaultEventStreamCreator(handle.get(), &createStreamVia);
    // Only the framework's own trace keeps a mirror of its sources.
    if (auto* own = dynamic_cast<ComponentTrace*>(trace)) {
        // The mirror is shared with the trace, which may keep it longer than this adapter lives.
        // That is why release() revokes the mirror and does not rely on dropping its own
        // reference.
        mirror = std::make_shared<TarvoEventSourceMirror>(instance);
        own->setTarvoInstance(mirror);
    }
}

// Finds the trace source by name, turns the requested field names into a bit mask and makes an
// event class for exactly these fields. The output is set in the last step, so a failure leaves it
// as it was.
TarvoErrorCode XOBATarvoAdapter::createEventStream(std::unique_ptr<EventStream>& out, const EventSourceEntry& source,
                                                   const std::vector<std::string>& fields)
{
    if (trace == nullptr)
        return E_internal_error;
    YRB::v1::TraceSource* src = trace->getTraceSourceByName(source.name.c_str());
    if (src == nullptr)
        return E_internal_error;
    uint32_t mask = 0;
    for (const std::string& name : fields) {
        const YRB::v1::EventFieldType* f = src->getFieldByName(name.c_str());
        // A mask has 32 bits. A shift by the field index would select it mod
        // 32, so field 33 would switch on field 1: a later field is refused.
        if (f == nullptr || f->getIndex() >= 32)
            return E_unknown_event_field;
        // Each field contributes the bit of its index, so fields 0 and 3 give the mask 9. Naming a
        // field twice changes nothing, and the order of the names is lost.
        mask |= uint32_t{1} << f->getIndex();
    }
    YRB::v1::EventClass* eventClass = src->createEventClass(mask);
    if (eventClass == nullptr)
        return E_internal_error;
    out = makeYrbEventStream(eventClass, scheduler);
    return E_ok;
}

} // namespace vq

namespace vq {

// Adds one Tarvo memory space per space of the target and records how to get back from the Tarvo
// id. When the target has no spaces it returns before asking for the memory service.
void XOBATarvoAdapter::buildMemorySpaces()
{
    const std::vector<mdlapi::XOBAMemSpaceInfo_t> found =
        readPaged<mdlapi::XOBAMemSpaceInfo_t>([this](uint32_t start, mdlapi::XOBAMemSpaceInfo_t* page, uint32_t* got) {
            return xoba->XOBAMemGetSpaces(start, kPageSize, got, page);
        });
    if (found.empty())
        return;
    TarvoInstanceMemory& memory = getMemoryService(instance->getBuilder());
    memory.defaultReadDelegate.set(handle.get(), &memReadVia);
    memory.defaultWriteDelegate.set(handle.get(), &memWriteVia);
    for (const mdlapi::XOBAMemSpaceInfo_t& space : found) {
        const std::vector<mdlapi::XOBAMemBlockInfo_t> blocks =
            readPaged<mdlapi::XOBAMemBlockInfo_t>([&](uint32_t start, mdlapi::XOBAMemBlockInfo_t* page, uint32_t* got) {
                return xoba->XOBAMemGetBlocks(space.memSpaceId, start, kPageSize, got, page);
            });
        // The widths are taken from the first block and stand for the whole space. A space without
        // blocks passes null and gets a mask of 0.
        const uint64_t mask = memoryWidthsMask(blocks.empty() ? nullptr : &blocks.front(), space.bitsPerMau);
        MemorySpaceEntry& entry = memory.addMemorySpace(text(space.name));
        entry.description = text(space.description);
        entry.minAddr = space.minAddress;
        entry.maxAddr = space.maxAddress;
        entry.endianness = memoryEndiannessText(space.endianness);
        entry.supportedByteWidths = announcedByteWidths(mask);
        entry.readDelegate.set(handle.get(), &memReadVia);
        entry.writeDelegate.set(handle.get(), &memWriteVia);
        entry.sidebandInfoDelegate.set(handle.get(), &sidebandVia);
        // readMemory and writeMemory need the target's own id, which may differ from the Tarvo
        // one; a space missing from this map is answered as unknown.
        memorySpaceIds[entry.spaceId] = space.memSpaceId;
        // The mask is kept as computed, not as announced. For a mask of 0 all 64 bits are
        // announced, and getSidebandInfo would otherwise probe widths that the target did not
        // list.
        memorySpaceWidths[entry.spaceId] = mask;
    }
}

TarvoErrorCode XOBATarvoAdapter::readMemory(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                                            uint64_t count, const TarvoValueMap&, MemoryReadResult& result)
{
    const auto it = memorySpaceIds.find(space.spaceId);
    if (it == memorySpaceIds.end() || xoba == nullptr)
        return E_unknown_memory_space_id;
    // Has to come before the multiplication and the casts below. Once it has passed, the product
    // stays within kMaxAccessBytes and cannot overflow, and the count fits the 32 bits of the XOBA
    // call.
    if (checkMemoryTransfer(count, byteWidth, TarvoInstanceMemory::kMaxAccessBytes, nullptr) != E_ok)
        return E_data_size_error;
    const uint64_t bytes = count * byteWidth;
    std::vector<uint8_t> buffer(bytes, 0);
    uint32_t done = 0;
    const mdlapi::XOBAReturn_t status = xoba->XOBAMemRead({0, {it->second, address}}, static_cast<uint32_t>(count),
                                                          static_cast<uint32_t>(byteWidth), buffer.data(), &done, 0);
    // Words hold the bytes in ascending order from their least significant end.
    result.data.assign(memoryDataWords(byteWidth, count), 0);
    // Packed by shifting, so the result does not depend on the host's byte order: byte 9 of the
    // transfer lands in word 9 / 8 = 1, shifted left by 8 bits. The words are cleared first
    // because the bytes are combined with OR.
    for (uint64_t i = 0; i < bytes; ++i)
        result.data[i / 8] |= uint64_t{buffer[i]} << (8 * (i % 8));
    // The status alone is not enough, as a target may report success and still do fewer units.
    // With count 8 and done 5, units 5 to 7 are passed on as failed. The count from the target is
    // held to the request so that the range cannot run backwards.
    if (status != mdlapi::XOBA_STATUS_OK || done < count)
        return appendMemoryUnitErrors(result.error, result.data.size(), address, byteWidth,
                                      std::min<uint64_t>(done, count), count, unitCode(status));
    return E_ok;
}

TarvoErrorCode XOBATarvoAdapter::writeMemory(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                                             uint64_t count, const TarvoValueMap&, const uint64_t* data,
                                             MemoryWriteResult& result)
{
    const auto it = memorySpaceIds.find(space.spaceId);
    if (it == memorySpaceIds.end() || xoba == nullptr)
        return E_unknown_memory_space_id;
    // A null data pointer is accepted for a count of 0, where the loop below reads nothing from
    // it.
    if (checkMemoryTransfer(count, byteWidth, TarvoInstanceMemory::kMaxAccessBytes, nullptr) != E_ok ||
        (data == nullptr && count != 0))
        return E_data_size_error;
    const uint64_t bytes = count * byteWidth;
    std::vector<uint8_t> buffer(bytes);
    // The reverse of the packing in readMemory: byte 9 is taken from word 1 after a shift right by
    // 8 bits. Both directions must keep the same order, or data written would read back
    // rearranged.
    for (uint64_t i = 0; i < bytes; ++i)
        buffer[i] = static_cast<uint8_t>(data[i / 8] >> (8 * (i % 8)));
    uint32_t done = 0;
    const mdlapi::XOBAReturn_t status = xoba->XOBAMemWrite({0, {it->second, address}}, static_cast<uint32_t>(count),
                                                           static_cast<uint32_t>(byteWidth), buffer.data(), &done, 0);
    if (status == mdlapi::XOBA_STATUS_OK && done >= count)
        return E_ok;
    // Units below this count reached the target and cannot be taken back. The count goes both into
    // the error list and into the text of the exception below, which names the first address not
    // written as address + written * byteWidth.
    const uint64_t written = std::min<uint64_t>(done, count);
    const TarvoErrorCode listed =
        appendMemoryUnitErrors(result.error, 0, address, byteWidth, written, count, unitCode(status));
    // The units not done are too many to list, but the first ones were
    // written: the refusal says so, or the peer would take them for untouched.
    if (listed == E_data_size_error && written > 0)
        throw TarvoErrorExceptionString(E_data_size_error,
                                        "Failed to write memory: the first " + std::to_string(written) +
                                            " units were written, the " + std::to_string(count - written) +
                                            " from " + tarvo_format_uint(address + written * byteWidth, 0, true, true) +
                                            " on were not (more than an answer lists)",
                                        {});
    return listed;
}

TarvoErrorCode XOBATarvoAdapter::getSidebandInfo(const MemorySpaceInfo& space, uint64_t address,
                                                 const TarvoValueMap& attributes, const std::vector<std::string>& names,
                                                 TarvoValueMap& result)
{
    const auto it = memorySpaceWidths.find(space.spaceId);
    if (it == memorySpaceWidths.end())
        return E_unknown_memory_space_id;
    // An empty list of names asks for everything. A list without this one name asks for nothing
    // that is known here, and returning early spares the target the probing reads.
    if (!names.empty() && std::find(names.begin(), names.end(), "supportedByteWidths") == names.end())
        return E_ok;
    const uint64_t mask = it->second;
    uint64_t widths = 0;
    // Walks the single bits of the mask, each of which is a width in bytes: a mask of 13 tries 1,
    // 4 and 8. A mask of 0 ends the loop at once, and the test for w != 0 stops it should the
    // shift push the bit out of the word.
    for (uint64_t w = 1; w != 0 && w <= mask; w <<= 1) {
        if ((mask & w) == 0)
            continue;
        // Each width is tried with a real read of one unit at the address, so the answer holds for
        // that address and not for the whole space. Both the code and the error list are checked,
        // because a unit that failed can be listed there. The caller already holds the handle's
        // mutex, which is why readMemory is called directly.
        MemoryReadResult probe;
        if (readMemory(space, address, w, 1, attributes, probe) == E_ok && probe.error.empty())
            widths |= w;
    }
    result["supportedByteWidths"] = TarvoValue::makeU64(widths);
    return E_ok;
}

void XOBATarvoAdapter::setCheckpointInterface(cp::CheckpointInterface* checkpointInterface)
{
    checkpoint = checkpointInterface;
    // Without a checkpoint interface no delegates are installed, so the instance does not offer
    // saving and restoring through this adapter.
    if (checkpoint == nullptr || instance == nullptr)
        return;
    TarvoInstanceCheckpoint& service = getCheckpointService(instance->getBuilder());
    service.setSaveCheckpointDelegate(handle.get(), &saveVia);
    service.setRestoreCheckpointDelegate(handle.get(), &restoreVia);
}

TarvoErrorCode XOBATarvoAdapter::saveCheckpoint(const std::string& directory)
{
    return transferCheckpoint(directory, true);
}

TarvoErrorCode XOBATarvoAdapter::restoreCheckpoint(const std::string& directory)
{
    return transferCheckpoint(directory, false);
}

// The streams are named after the component's XOBA target, as the
// engine's save and restore commands name them. Named after the Tarvo
// instance ("component." and the target's name), a directory a debugger
// saved could not be restored from the command line, nor the other way
// round. Without a target name the instance's name less
// "component." is used, which the adapter manager gives the same value.
std::string XOBATarvoAdapter::checkpointStreamName() const
{
    if (xoba != nullptr) {
        mdlapi::XOBATargetInfo_t info;
        // Cleared before the call, so that a field the target leaves alone reads as an empty name
        // and leads to the fallback below.
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        if (xoba->XOBAGetTargetInfo(&info) == mdlapi::XOBA_STATUS_OK) {
            const std::string name(info.instanceName, strnlen(info.instanceName, sizeof info.instanceName));
            if (!name.empty())
                return name;
        }
    }
    const std::string& name = instance->getInstName();
    static const std::string kPrefix = "component.";
    // Removes the prefix only at the very start: "component.cpu0" becomes "cpu0", while a name
    // without it is used whole.
    return name.compare(0, kPrefix.size(), kPrefix) == 0 ? name.substr(kPrefix.size()) : name;
}

// Saving and restoring share this path, so both derive the same stream name and apply the same
// checks to it. They differ in the mode of the directory record and in the error code returned.
TarvoErrorCode XOBATarvoAdapter::transferCheckpoint(const std::string& directory, bool save)
{
    const TarvoErrorCode failed = save ? E_error_saving_checkpoint : E_error_restoring_checkpoint;
    if (checkpoint == nullptr || instance == nullptr)
        return failed;
    // The streams are files named after the target: a name that could
    // leave the directory ("/", "..") is refused: a peer can register
    // instances, and so choose the name.
    const std::string name = checkpointStreamName();
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return failed;
    // One object of the directory's record: a restore takes only streams
    // that a save of this object wrote whole. The reasons go to the host's
    // error stream; the client gets the code only.
    using Directory = cp::CheckpointDirectory;
    // Declared outside the try block because its warnings and its error text are still read after
    // a failure.
    Directory record(directory, save ? Directory::Mode::Save : Directory::Mode::Restore, Directory::Scope::Single);
    bool ok = false;
    try {
        // The order matters and each step needs the one before: the directory is opened, the
        // component's stream is transferred, and end() completes the record. If the transfer
        // fails, end() is not called. An exception from the component's checkpoint code counts as
        // a plain failure, so it does not pass through the delegate.
        ok = record.begin() && record.run(checkpoint, name) && record.end();
    } catch (...) {
        ok = false;
    }
    // Warnings are printed after a success as well, since a transfer can complete and still have
    // something to report.
    for (const std::string& text : record.takeWarnings())
        std::cerr << "Warning: " << text << '\n';
    if (!ok && !record.error().empty())
        std::cerr << "Warning: " << record.error() << '\n';
    return ok ? E_ok : failed;
}

} // namespace vq
