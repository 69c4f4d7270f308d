// TarvoInstanceBuilder: the one owner of an instance's services, creating each
// on first use, with the operations that describe resource groups,
// parameters and registers, and the register read and update events.
#pragma once

#include "interfaces/Export.h"
#include "tarvo/events/TarvoEventStream.h"
#include "tarvo/events/TarvoInstanceEvent.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/services/TarvoInstanceBreakpoint.h"
#include "tarvo/services/TarvoInstanceResource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::r0main {

class TarvoInstanceMemory;
class TarvoInstanceImage;
class TarvoInstanceImage_Callback;
class TarvoInstanceStep;
class TarvoInstancePerInstanceExecution;
class TarvoInstanceTable;
class TarvoInstanceDisassembler;
class TarvoInstanceDebuggableState;
class TarvoInstanceSemihosting;
class TarvoInstanceCheckpoint;
class TarvoInstanceBuilder;

// A slot for a service whose class lives in a later layer: filled by that
// layer's getter together with the matching deleter.
template <class T>
using TarvoServiceSlot = std::unique_ptr<T, void (*)(T*)>;

// The getters' one way of filling a slot: on first use the service is made
// by make (a callable returning std::unique_ptr<T>; with the instance alone
// when none is given), with a deleter of the layer that knows its class (call
// it only where T is complete). A constructor that throws leaves the slot
// empty.
template <class T, class Make>
T& fillServiceSlot(TarvoServiceSlot<T>& slot, Make&& make)
{
    if (!slot) {
        std::unique_ptr<T> created = make();
        slot = TarvoServiceSlot<T>(created.release(), [](T* service) { delete service; });
    }
    return *slot;
}
template <class T>
T& fillServiceSlot(TarvoServiceSlot<T>& slot, TarvoInstance* instance)
{
    return fillServiceSlot(slot, [instance] { return std::make_unique<T>(instance); });
}

// The model's emitter of register read or update events (its streams come
// from the emitter's own creator); it also keeps the register breakpoints on
// its registers in its direction.
class PYX_EXPORT RegisterEventEmitter : public TarvoEventEmitter {
public:
    // TarvoInternalError for an all-ones rscId or an rwMode other than r, w, rw.
    void addRegisterBreakpoint(const BreakpointInfo& record)
    {
        tarvo::r0main::addRegisterBreakpoint(breakpoints, record);
    }
    void removeRegisterBreakpoint(uint64_t bptId) { tarvo::r0main::removeRegisterBreakpoint(breakpoints, bptId); }

    TarvoInstance* instance = nullptr;
    uint64_t evSrcId = kTarvoUnset;
    TarvoInstanceBreakpoint* breakpointService = nullptr;
    std::vector<BreakpointInfo> breakpoints;
};

// A register event source not yet published.
struct PYX_EXPORT RegisterEventRecord : EventSourceEntry {
    std::vector<uint64_t> rscIds;
    RegisterEventEmitter* emitter = nullptr; // not owned
};

// Handles to a register just added; the entry pointer is valid only until the
// next resource is added (field operations refresh it).
struct FieldBuilder;

struct PYX_EXPORT RegisterBuilder {
    FieldBuilder addField(const std::string& name, uint64_t lsbOffset, uint64_t bitWidth,
                          const std::string& description);
    FieldBuilder addLogicalField(const std::string& name, uint64_t bitWidth, const std::string& description);

    ResourceEntry* entry = nullptr;
    TarvoInstanceResource* service = nullptr;
    TarvoInstanceBuilder* builder = nullptr;
};

struct PYX_EXPORT FieldBuilder {
    ResourceEntry* entry = nullptr;
    RegisterBuilder* parent = nullptr;
    TarvoInstanceBuilder* builder = nullptr;
};

// No lock: used during set-up and by the instance's handlers on one thread.
class PYX_EXPORT TarvoInstanceBuilder : public TarvoInstanceServiceContainer {
public:
    // Builds the event service at once and gives the instance a pointer to it.
    explicit TarvoInstanceBuilder(TarvoInstance* instance);
    TarvoInstanceBuilder(const TarvoInstanceBuilder&) = delete;
    TarvoInstanceBuilder& operator=(const TarvoInstanceBuilder&) = delete;
    // Releases the emitter map, the pending register events, then the
    // services from the last slot to the first.
    ~TarvoInstanceBuilder() override;

    // Each creates its service on first use; a constructor that throws leaves the slot empty.
    TarvoInstanceResource& getResourceService();
    TarvoInstanceEvent& getEventService();
    TarvoInstanceBreakpoint& getBreakpointService();

    void beginResourceGroup(const std::string& name, const std::string& description, uint64_t startSubRscId,
                            const std::string& cname);
    ResourceEntry& addParameter(const std::string& name, uint64_t bitWidth, const std::string& description);
    ResourceEntry& addStringParameter(const std::string& name, const std::string& description);
    void setTag(uint64_t rscId, const std::string& tagName);
    // addressOffset and canonicalRn all ones: not set.
    RegisterBuilder addRegister(const std::string& name, uint64_t bitWidth, const std::string& description,
                                uint64_t addressOffset, uint64_t canonicalRn);
    RegisterBuilder addStringRegister(const std::string& name, const std::string& description);
    RegisterBuilder addNoValueRegister(const std::string& name, const std::string& description,
                                       const std::string& format);
    void setRegisterCanonicalRnScheme(const std::string& scheme);
    void setMemoryCanonicalMsnScheme(const std::string& scheme);

    // Register events: find-or-create by name and make current.
    RegisterEventRecord& addRegisterReadEvent(const std::string& name, const std::string& description);
    RegisterEventRecord& addRegisterReadEvent(const std::string& name, RegisterEventEmitter& emitter);
    RegisterEventRecord& addRegisterUpdateEvent(const std::string& name, const std::string& description);
    RegisterEventRecord& addRegisterUpdateEvent(const std::string& name, RegisterEventEmitter& emitter);
    void endRegisterReadEvent() { currentReadEvent = nullptr; }
    void endRegisterUpdateEvent() { currentUpdateEvent = nullptr; }
    static RegisterEventRecord* findRegisterEvent(const std::vector<std::unique_ptr<RegisterEventRecord>>& list,
                                                  const std::string& name);
    // The new register's breakpointSupport: "", "r", "w" or "rw".
    std::string joinRegisterEvents(uint64_t rscId);
    void finalizeRegisterReadEvents();
    void finalizeRegisterUpdateEvents();
    // TarvoInternalError on misuse; a record that fails stays pending.
    void finalizeRegisterEvent(RegisterEventRecord* record, bool isRead);

    // The register-aware breakpoint delegates installed in the breakpoint service.
    TarvoErrorCode setRegisterBreakpoint(BreakpointInfo& bpt);
    TarvoErrorCode deleteRegisterBreakpoint(const BreakpointInfo& bpt);

    // The value field of a register event for a register: its field type,
    // and its size in bytes (rounded up to 1, 2, 4 or 8; 0 for word arrays).
    static std::string registerFieldType(const std::string& resourceType);
    static uint64_t registerValueSize(uint64_t bitWidth);

    TarvoInstance* instance;
    std::unique_ptr<TarvoInstanceResource> resource;
    std::unique_ptr<TarvoInstanceEvent> event;
    std::unique_ptr<TarvoInstanceBreakpoint> breakpoint;
    TarvoServiceSlot<TarvoInstanceMemory> memory{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceImage> image{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceImage_Callback> imageCallback{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceStep> step{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstancePerInstanceExecution> perInstanceExecution{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceTable> table{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceDisassembler> disassembler{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceDebuggableState> debuggableState{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceSemihosting> semihosting{nullptr, nullptr};
    TarvoServiceSlot<TarvoInstanceCheckpoint> checkpoint{nullptr, nullptr};
    ResourceReadDelegate defaultResourceRead;
    ResourceWriteDelegate defaultResourceWrite;
    std::vector<std::unique_ptr<RegisterEventRecord>> registerReadEvents;
    std::vector<std::unique_ptr<RegisterEventRecord>> registerUpdateEvents;
    RegisterEventRecord* currentReadEvent = nullptr;
    RegisterEventRecord* currentUpdateEvent = nullptr;
    std::map<uint64_t, std::pair<RegisterEventEmitter*, RegisterEventEmitter*>> registerEmitters;
    SetBreakpointDelegate defaultSetBreakpoint;
    DeleteBreakpointDelegate defaultDeleteBreakpoint;

private:
    ResourceEntry& addValue(const std::string& type, const std::string& name, const std::string& description);
    RegisterBuilder addRegisterEntry(const std::string& type, const std::string& name, const std::string& description);
    RegisterEventRecord& findOrCreate(std::vector<std::unique_ptr<RegisterEventRecord>>& list, const std::string& name,
                                      bool isRead);
    void attachEmitter(RegisterEventRecord& record, RegisterEventEmitter& emitter);
    void finalizeAll(std::vector<std::unique_ptr<RegisterEventRecord>>& list, bool isRead);
};

} // namespace tarvo::r0main
