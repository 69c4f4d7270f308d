// The system trace handed to trace plug-ins: every component trace of the
// simulation (nested systems flattened) under its dotted path, sorted by path.
// Publishes itself, and the first model-to-model trace interface, in the
// interface registries of the top-level components.
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/Export.h"
#include "interfaces/yrb/SystemTraceInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vq {

class PYX_EXPORT VQTraceManager : public YRB::v1::SystemTraceInterface {
public:
    // components: component name to its interface, in name order. Nothing is owned.
    explicit VQTraceManager(const std::map<std::string, mdlapi::CAInterface*>& components);
    // Disconnects every source of every collected trace: the components must still live.
    ~VQTraceManager() override;

    VQTraceManager(const VQTraceManager&) = delete;
    VQTraceManager& operator=(const VQTraceManager&) = delete;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t getNumTraceComponents() override;
    const char* getComponentTracePath(int32_t index) override;
    YRB::v1::ComponentTraceInterface* getComponentTrace(int32_t index) override;
    YRB::v1::ComponentTraceInterface* getComponentTraceByPath(const char* path) override;

private:
    struct Entry {
        std::string path;
        YRB::v1::ComponentTraceInterface* trace;
    };

    void collect(const std::string& path, YRB::v1::ComponentTraceInterface* trace);

    std::map<std::string, YRB::v1::ComponentTraceInterface*> m_traceByPath; // first entry of a path stays
    std::vector<Entry> m_traces;
    mdlapi::CAInterfaceRegistryIF* m_registry = nullptr; // not owned
};

} // namespace vq
