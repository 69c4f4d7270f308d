// Joins one component to one Tarvo instance: registers and parameters as
// resources, properties, trace sources as event sources with their streams,
// memory spaces, checkpoints and the interface pointers for in-process clients.
//
// Everything installed on the instance reaches the adapter through a shared
// handle that the adapter's destruction revokes, so an instance that outlives
// its adapter answers E_internal_error instead of calling a dead object.
#pragma once

#include "foundation/checkpoint/CheckpointInterface.h"
#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/yrb/ComponentTraceInterface.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/records/TarvoResourceRecords.h"
#include "tarvo/services/TarvoInstanceMemory.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::r0main {
class TarvoInstance;
class EventStream;
struct EventSourceEntry;
} // namespace tarvo::r0main

namespace vq {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}

class TarvoEventSourceMirror;

class PYX_EXPORT XOBATarvoAdapter {
public:
    // Records read per XOBA list call.
    static constexpr uint32_t kPageSize = 100;

    // info may be null (then no properties are set).
    XOBATarvoAdapter(tarvo::r0main::TarvoInstance* instance, mdlapi::CAInterface* component,
                     v1_scheduler::SchedulerInterfaceForComponents* scheduler, const mdlapi::XOBATargetInfo_t* info);
    XOBATarvoAdapter(const XOBATarvoAdapter&) = delete;
    XOBATarvoAdapter& operator=(const XOBATarvoAdapter&) = delete;
    ~XOBATarvoAdapter();

    mdlapi::XOBA* getXOBA() const { return xoba; }
    YRB::v1::ComponentTraceInterface* getTrace() const { return trace; }
    tarvo::r0main::TarvoInstance* getInstance() const { return instance; }
    // XOBA register number or parameter id of a resource this adapter added.
    bool resourceTag(uint64_t rscId, uint32_t& tag) const;

    // The resource delegates; public for the tests that call them directly.
    tarvo::r0main::TarvoErrorCode readRegister(const tarvo::r0main::ResourceInfo& info,
                                               tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeRegister(const tarvo::r0main::ResourceInfo& info,
                                                const tarvo::r0main::ResourceWriteValue& value);
    tarvo::r0main::TarvoErrorCode readEmptyRegister(const tarvo::r0main::ResourceInfo& info,
                                                    tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode readWideRegister(const tarvo::r0main::ResourceInfo& info,
                                                   tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeWideRegister(const tarvo::r0main::ResourceInfo& info,
                                                    const tarvo::r0main::ResourceWriteValue& value);
    tarvo::r0main::TarvoErrorCode readStringRegister(const tarvo::r0main::ResourceInfo& info,
                                                     tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeStringRegister(const tarvo::r0main::ResourceInfo& info,
                                                      const tarvo::r0main::ResourceWriteValue& value);
    tarvo::r0main::TarvoErrorCode readParameter(const tarvo::r0main::ResourceInfo& info,
                                                tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeParameter(const tarvo::r0main::ResourceInfo& info,
                                                 const tarvo::r0main::ResourceWriteValue& value);
    tarvo::r0main::TarvoErrorCode readStringParameter(const tarvo::r0main::ResourceInfo& info,
                                                      tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeStringParameter(const tarvo::r0main::ResourceInfo& info,
                                                       const tarvo::r0main::ResourceWriteValue& value);

    // The event-stream creation delegate: a stream on the named trace source
    // with the requested fields, not yet enabled.
    tarvo::r0main::TarvoErrorCode createEventStream(std::unique_ptr<tarvo::r0main::EventStream>& out,
                                                    const tarvo::r0main::EventSourceEntry& source,
                                                    const std::vector<std::string>& fields);

    // The memory delegates. A space this adapter did not add answers
    // E_unknown_memory_space_id; sizes above the memory service's limit, a
    // width of 0 or more than 0xFFFFFFFF units answer E_data_size_error.
    tarvo::r0main::TarvoErrorCode readMemory(const tarvo::r0main::MemorySpaceInfo& space, uint64_t address,
                                             uint64_t byteWidth, uint64_t count,
                                             const tarvo::r0main::TarvoValueMap& attributes,
                                             tarvo::r0main::MemoryReadResult& result);
    tarvo::r0main::TarvoErrorCode writeMemory(const tarvo::r0main::MemorySpaceInfo& space, uint64_t address,
                                              uint64_t byteWidth, uint64_t count,
                                              const tarvo::r0main::TarvoValueMap& attributes, const uint64_t* data,
                                              tarvo::r0main::MemoryWriteResult& result);
    tarvo::r0main::TarvoErrorCode getSidebandInfo(const tarvo::r0main::MemorySpaceInfo& space, uint64_t address,
                                                  const tarvo::r0main::TarvoValueMap& attributes,
                                                  const std::vector<std::string>& names,
                                                  tarvo::r0main::TarvoValueMap& result);

    // Stores the interface and, when it is not null, installs the two
    // checkpoint hooks on the instance's checkpoint service.
    void setCheckpointInterface(cp::CheckpointInterface* checkpointInterface);
    // The hooks: the component's state into (or from) the streams named after
    // its XOBA target in directory, as the engine's commands name them. A
    // name that is empty or holds "/" or ".." is refused.
    tarvo::r0main::TarvoErrorCode saveCheckpoint(const std::string& directory);
    tarvo::r0main::TarvoErrorCode restoreCheckpoint(const std::string& directory);

    // What the delegates hold: the adapter while it lives.
    struct Handle {
        std::mutex mutex;
        XOBATarvoAdapter* adapter = nullptr;
    };

private:
    void equip(mdlapi::CAInterface* component, const mdlapi::XOBATargetInfo_t* info);
    // Revokes the handle and the mirror; the handle is kept for the delegates left behind.
    void release();
    void buildRegisterResources();
    void buildParameterResources();
    void buildMemorySpaces();
    tarvo::r0main::TarvoErrorCode transferCheckpoint(const std::string& directory, bool save);
    std::string checkpointStreamName() const;
    void setProperties(const mdlapi::XOBATargetInfo_t& info);
    void attachTrace();
    void registerInterfacePointer(const std::string& name, const char* sentence, const void* object,
                                  const std::type_info& type);

    mdlapi::XOBA* xoba = nullptr;
    YRB::v1::ComponentTraceInterface* trace = nullptr;
    tarvo::r0main::TarvoInstance* instance = nullptr;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    std::unordered_map<uint64_t, uint32_t> tags;
    // Tarvo memory-space id to XOBA space id, and to the widths mask.
    std::unordered_map<uint64_t, uint32_t> memorySpaceIds;
    std::unordered_map<uint64_t, uint64_t> memorySpaceWidths;
    cp::CheckpointInterface* checkpoint = nullptr;
    std::shared_ptr<Handle> handle;
    std::shared_ptr<TarvoEventSourceMirror> mirror;
};

} // namespace vq
