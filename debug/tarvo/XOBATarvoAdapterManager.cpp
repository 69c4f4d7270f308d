// Gives every debuggable component its Tarvo instance and adapter.
#include "debug/tarvo/XOBATarvoAdapterManager.h"

#include "component/registry/ComponentRegistry.h"
#include "component/scheduler/SchedulerInterface.h"
#include "debug/component/CATarvoInterface.h"
#include "debug/tarvo/XOBATarvoAdapter.h"
#include "interfaces/xoba/XOBABroker.h"
#include "interfaces/yrb/ComponentTraceInterface.h"
#include "interfaces/yrb/SystemTraceInterface.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace vq {

using namespace tarvo::r0main;

namespace {

// Builds the Tarvo instances and adapters in one pass during construction and drops them in the
// destructor. The constructor collects the instance names already registered, the XOBA targets and
// the trace paths, and derives one naming rule from the last two. Targets come first: a free name
// goes to registerOwned, a taken one to attachable, which yields an instance only if it lives in
// this process. Trace paths follow and fill in names that no target covered. A component that
// fails is skipped or reported, and the loops go on with the next one.
const char* const kPrefix = "component.";

using N = U64JsonMemberName;
// The instance name is the parameter that attachable sends; the other names are the members it
// reads back from the interface-pointer answer.
constexpr N kInstName = N::make("instName");
constexpr N kPointer = N::make("pointer");
constexpr N kTypeidName = N::make("typeidName");
constexpr N kTypeidHashCode = N::make("typeidHashCode");
constexpr N kSizeof = N::make("sizeof");
constexpr N kPid = N::make("pid");

// Both calls reach instances of this process, which answer at once; the
// bound keeps a stalled registry from holding the simulation's start.
constexpr double kAttachCallSeconds = 10;

// A null text gives an empty field. strncpy writes no terminator when the text fills the space, so
// the last byte is set by hand: of a text of 2000 characters the first 1023 are kept.
void copyField(char (&field)[1024], const char* text)
{
    field[0] = '\0';
    if (text != nullptr) {
        std::strncpy(field, text, sizeof field - 1);
        field[sizeof field - 1] = '\0';
    }
}

// strnlen stops at the end of the field, so a record whose 1024 bytes hold no terminator is still
// read within its bounds.
std::string fieldText(const char (&field)[1024]) { return std::string(field, strnlen(field, sizeof field)); }

// The prefix rule: with a single trace root, target names that do not start
// below rootName get it put in front.
struct Naming {
    bool oneTraceRoot = false;
    // Stays empty unless there is exactly one trace root and at least one target.
    std::string rootName;

    Naming(const std::vector<std::string>& tracePaths, const std::vector<std::string>& targets)
    {
        // Sets, because the rule depends on how many different roots there are and not on how many
        // paths: "top.cpu0" and "top.mem" count as one root, "top".
        std::unordered_set<std::string> traceRoots;
        std::unordered_set<std::string> xobaRoots;
        for (const std::string& p : tracePaths)
            traceRoots.insert(XOBATarvoAdapterManager::rootOf(p));
        for (const std::string& t : targets)
            xobaRoots.insert(XOBATarvoAdapterManager::rootOf(t));
        oneTraceRoot = traceRoots.size() == 1;
        if (oneTraceRoot) {
            // If the targets share one root, each name is that root or lies below it, so name()
            // adds nothing but the fixed prefix. With several roots the full name of the first
            // target is taken, which makes the order of the targets matter.
            if (xobaRoots.size() == 1)
                rootName = *xobaRoots.begin();
            else if (!targets.empty())
                rootName = targets.front();
        }
    }

    std::string name(const std::string& instanceName) const
    {
        std::string n = kPrefix;
        // The dot belongs to the test, so that a mere common beginning does not count as being
        // below the root. For targets "top" and "top2" under one trace root, rootName is "top":
        // "top" becomes "component.top", and "top2" becomes "component.top.top2". The rfind from
        // position 0 is a plain starts-with test.
        if (oneTraceRoot && rootName != instanceName && instanceName.rfind(rootName + ".", 0) != 0)
            n += rootName + ".";
        return n + instanceName;
    }
};

} // namespace

// A name without a dot is its own root, since find then gives npos and substr takes the whole
// text.
std::string XOBATarvoAdapterManager::rootOf(const std::string& name) { return name.substr(0, name.find('.')); }

std::vector<std::string> XOBATarvoAdapterManager::targetNames(const std::vector<std::string>& tracePaths,
                                                              const std::vector<std::string>& targetInstanceNames)
{
    // Uses the same Naming as the constructor, so the names given here are those the constructor
    // works with for the same two lists.
    const Naming naming(tracePaths, targetInstanceNames);
    std::vector<std::string> out;
    for (const std::string& t : targetInstanceNames)
        out.push_back(naming.name(t));
    return out;
}

XOBATarvoAdapterManager::XOBATarvoAdapterManager(mdlapi::CAInterface* global)
{
    uint32_t rev = 0;
    // May be null: the check below does not cover the scheduler, and the adapters receive it as it
    // was found.
    scheduler = static_cast<v1_scheduler::SchedulerInterfaceForComponents*>(
        findComponentInRegistry(global, "scheduler", "vq.SchedulerInterfaceForComponents", 1, &rev, nullptr));
    auto* simulation = static_cast<mdlapi::XOBASimulation*>(
        findComponentInRegistry(global, "xobaSimulation", mdlapi::XOBASimulation::IFNAME(), 0, &rev, nullptr));
    auto* traceRegistry = static_cast<YRB::v1::SystemTraceInterface*>(
        findComponentInRegistry(global, "yrbRegistry", "SystemTraceInterface1", 0, &rev, nullptr));
    connection = obtainTarvoInterface(global);
    // Only a missing connection ends the construction. Without the simulation the target list
    // stays empty, and without the trace registry the trace count is 0, so the matching loop below
    // does nothing.
    if (connection == nullptr || simulation == nullptr || traceRegistry == nullptr) {
        std::fprintf(stderr, "Warning: XOBATarvoAdapterManager: no %s: components %s Tarvo instances.\n",
                     connection == nullptr       ? "Tarvo connection"
                         : simulation == nullptr ? "component \"xobaSimulation\""
                                                 : "component \"yrbRegistry\"",
                     connection == nullptr ? "are not made" : "are made only from what is there as");
        if (connection == nullptr)
            return;
    }

    // Names that are taken: those listed by the registry and those registered for targets below.
    // The second set holds the names that got an adapter on an existing instance in this run.
    std::unordered_set<std::string> registeredSet;
    std::unordered_set<std::string> attachedSet;
    // Lives until the targets are done: attaching calls through it.
    TarvoInstance temporary(connection, "framework.XOBATarvoAdapterManager", TarvoInstance::THROW_ON_ERROR);
    try {
        // Names only: a list with properties asks every instance, a TCP
        // client's too, and a client that does not read then holds the
        // simulation's start for the call time-out.
        std::vector<InstanceInfo> list;
        temporary.throwingCallHandle.instanceRegistry_getList(list, "component", false);
        for (const InstanceInfo& info : list)
            registeredSet.insert(info.instName);
    } catch (const std::exception& e) {
        // Construction goes on with an empty set. Names that are in fact taken then look free and
        // go to registerOwned instead of attachable.
        std::fprintf(stderr, "Warning: XOBATarvoAdapterManager: the instance list failed: %s\n", e.what());
    }

    std::vector<mdlapi::XOBATargetInfo_t> targets;
    if (simulation != nullptr) {
        std::vector<mdlapi::XOBATargetInfo_t> page(XOBATarvoAdapter::kPageSize);
        // Reads page by page until one comes back short: 250 targets arrive as 100, 100 and 50,
        // while 200 need a third, empty page to end the loop. A failing call also ends it, and the
        // pages read so far are kept.
        for (uint32_t start = 0;;) {
            uint32_t got = 0;
            if (simulation->GetTargetInfos(start, XOBATarvoAdapter::kPageSize, page.data(), &got) !=
                mdlapi::XOBA_STATUS_OK)
                break;
            // Bounds the reported count by the page, because the insert below would otherwise run
            // past the end of the vector.
            got = std::min(got, XOBATarvoAdapter::kPageSize);
            targets.insert(targets.end(), page.begin(), page.begin() + got);
            if (got < XOBATarvoAdapter::kPageSize)
                break;
            start += got;
        }
    }
    std::vector<std::string> tracePaths;
    const uint32_t traceCount = traceRegistry ? traceRegistry->getNumTraceComponents() : 0;
    for (uint32_t i = 0; i < traceCount; ++i) {
        const char* path = traceRegistry->getComponentTracePath(static_cast<int32_t>(i));
        // A null path is kept as an empty one so that the index still matches the registry's. It
        // also counts as a root of its own in the naming rule.
        tracePaths.push_back(path ? path : "");
    }
    std::vector<std::string> targetInstanceNames;
    for (const mdlapi::XOBATargetInfo_t& t : targets)
        targetInstanceNames.push_back(fieldText(t.instanceName));
    // Needs both complete lists, because a single further path or target can change the root and
    // with it the names of the others.
    const Naming naming(tracePaths, targetInstanceNames);

    for (size_t i = 0; i < targets.size(); ++i) {
        const mdlapi::XOBATargetInfo_t& info = targets[i];
        const std::string name = naming.name(targetInstanceNames[i]);
        // simulation cannot be null here, since targets is filled only when it exists.
        mdlapi::CAInterface* xoba = simulation->GetTarget(info.id);
        if (registeredSet.count(name) == 0) {
            // The name is marked as taken only on success. After a failure a later target or trace
            // path of the same name gets another try.
            if (registerOwned(name, xoba, &info))
                registeredSet.insert(name);
        } else if (attachedSet.count(name) == 0 && !info.executesSoftware) {
            // Reached only for a target that does not execute software; one that does, and whose
            // name is taken, gets no adapter from this manager.
            TarvoInstance* existing = attachable(temporary, name);
            if (existing == nullptr || existing->adapterAttached)
                continue;
            try {
                // The adapter is made before the entry is added, so a throwing constructor leaves
                // neither an entry in the list nor a mark in attachedSet.
                attached.emplace_back(name, std::make_unique<XOBATarvoAdapter>(existing, xoba, scheduler, &info));
                attachedSet.insert(name);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Warning: XOBATarvoAdapterManager: cannot attach to '%s': %s\n", name.c_str(),
                             e.what());
            }
        }
    }

    for (uint32_t i = 0; i < traceCount; ++i) {
        // Trace paths get the fixed prefix but not the root rule. A name that a target already
        // covers is skipped, so one component does not get two instances.
        const std::string name = kPrefix + tracePaths[i];
        if (registeredSet.count(name) != 0)
            continue;
        YRB::v1::ComponentTraceInterface* trace = traceRegistry->getComponentTrace(static_cast<int32_t>(i));
        if (trace != nullptr) {
            uint32_t actual = 0;
            // The registry's pointer is exchanged for one that answers to revision 2; a component
            // that does not offer it is left out.
            trace = static_cast<YRB::v1::ComponentTraceInterface*>(
                trace->ObtainInterface("ComponentTraceInterface1", 2, &actual));
        }
        if (trace == nullptr)
            continue;
        auto info = std::make_unique<mdlapi::XOBATargetInfo_t>();
        // Only the type name and version are known for a trace-only component. Zeroing makes the
        // rest defined, so the instance name reads as empty.
        std::memset(info.get(), 0, sizeof *info);
        copyField(info->targetName, trace->getComponentTypeName());
        copyField(info->version, trace->getComponentTypeVersion());
        // Not added to the registered names: a repeated trace path is tried
        // again and refused by the instance registry (with a warning).
        registerOwned(name, trace, info.get());
    }
}

// Asks twice: first the registry for the id behind the name, then that instance for its own
// pointer. A null result means "do not attach", whatever the reason.
TarvoInstance* XOBATarvoAdapterManager::attachable(TarvoInstance& caller, const std::string& name)
{
    try {
        TarvoCallRequest byName;
        byName.beginRequest("instanceRegistry_getInstanceInfoByName", 0);
        {
            auto params = byName.params();
            params.member(kInstName, name);
        }
        if (!caller.callContext.callFunction(byName, false, kAttachCallSeconds))
            return nullptr;
        InstanceInfo found;
        {
            TarvoU64JsonReader reader(byName.resultBegin, byName.resultEnd);
            tarvo_decode_instance_info(reader, found);
        }
        // The pointer that the instance's answer carries is not trusted
        // because its record looks right: a peer's instance can answer with
        // the right type name, size and even this process's id, and any
        // address. A pointer is taken only from an instance of this process,
        // and only when it is that instance (a peer is then not asked at all).
        TarvoInstance* local = findLocalInstance(found.instId);
        if (local == nullptr)
            return nullptr;
        TarvoCallRequest ask;
        ask.beginRequest(std::string("instance_getCppInterface") + "TarvoInstance", found.instId);
        if (!caller.callContext.callFunction(ask, false, kAttachCallSeconds))
            return nullptr;
        CppInterfacePointer p;
        {
            TarvoU64JsonReader reader(ask.resultBegin, ask.resultEnd);
            ObjectReader result;
            reader.openObject(result);
            tarvo_read_member(result, kPointer, p.pointer);
            tarvo_read_member(result, kTypeidName, p.typeidName);
            tarvo_read_member(result, kTypeidHashCode, p.typeidHashCode);
            tarvo_read_member(result, kSizeof, p.sizeof_);
            tarvo_read_member(result, kPid, p.pid);
        }
        // Type name, hash, size and process id must all match before the address is compared. The
        // reported address is never dereferenced; the caller gets the pointer that
        // findLocalInstance found.
        const bool compatible = p.typeidName == typeid(TarvoInstance).name() &&
            p.typeidHashCode == typeid(TarvoInstance).hash_code() && p.sizeof_ == sizeof(TarvoInstance) &&
            p.pid == static_cast<uint64_t>(tarvo_getpid());
        if (!compatible || p.pointer != reinterpret_cast<uint64_t>(local))
            return nullptr;
        return local;
    } catch (const std::exception&) {
        // A failing call or an answer that does not decode skips the component.
        return nullptr;
    }
}

bool XOBATarvoAdapterManager::registerOwned(const std::string& name, mdlapi::CAInterface* component,
                                            const mdlapi::XOBATargetInfo_t* info)
{
    try {
        // The instance comes first because the adapter is built on it. If the adapter's
        // constructor throws, unwinding destroys the instance again and neither list is changed.
        // THROW_ON_ERROR is what brings a refused name to the handler below.
        auto instance = std::make_unique<TarvoInstance>(connection, name, TarvoInstance::THROW_ON_ERROR);
        auto adapter = std::make_unique<XOBATarvoAdapter>(instance.get(), component, scheduler, info);
        owned.push_back(Owned{std::move(instance), std::move(adapter)});
        registered.push_back(name);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Warning: XOBATarvoAdapterManager: cannot register '%s': %s\n", name.c_str(), e.what());
        return false;
    }
}

TarvoInstance* XOBATarvoAdapterManager::findLocalInstance(uint64_t id)
{
    // With a connection of another kind there are no channels to look into, so no existing
    // instance is ever attached to.
    auto* gi = dynamic_cast<TarvoGlobalInstance*>(connection);
    if (gi == nullptr || id == ~uint64_t{0})
        return nullptr;
    auto entry = gi->findInstanceChannel(id);
    // Only a channel of an in-process instance leads to an object of this process.
    auto* local = dynamic_cast<tarvo::impl::TarvoChannelRegistry::TarvoInterfaceChannel*>(entry.get());
    if (local == nullptr || local->owner != nullptr || local->connectionInfo != "local")
        return nullptr;
    auto* decoder = dynamic_cast<TarvoFunctionDecoder*>(local->target);
    if (decoder == nullptr)
        return nullptr;
    // The id is compared once more on the object itself, so a channel that leads to a different
    // instance is turned down. The result is not owned here.
    auto* instance = dynamic_cast<TarvoInstance*>(decoder->owner);
    if (instance == nullptr || instance->getInstId() != id)
        return nullptr;
    return instance;
}

XOBATarvoAdapterManager::~XOBATarvoAdapterManager()
{
    // The explicit resets set the order. Left to itself, Owned would destroy its members in
    // reverse order of declaration, the adapter before the instance.
    for (Owned& o : owned) {
        o.instance.reset();
        o.adapter.reset();
    }
    owned.clear();
    attached.clear();
}

} // namespace vq
