// The system trace handed to plug-ins: every component trace of the simulation under its dotted path.
#include "trace/VQTraceManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vq {

namespace {

const char kHint[] = "You need a newer release of the tool to work with this plugin.\n";

template <class T>
T* obtain(mdlapi::CAInterface* object, const char* name, uint32_t revision)
{
    return static_cast<T*>(object->ObtainInterface(name, revision, nullptr));
}

} // namespace

VQTraceManager::VQTraceManager(const std::map<std::string, mdlapi::CAInterface*>& components)
{
    std::vector<mdlapi::CAInterface*> topLevel;
    for (const auto& [name, component] : components)
        if (component && name.find('.') == std::string::npos)
            topLevel.push_back(component);

    mdlapi::CAInterface* modelModel = nullptr;
    for (const auto& [name, component] : components) {
        if (!component)
            continue;
        if (auto* nested = obtain<YRB::v1::SystemTraceInterface>(component, IFNAME(), 0)) {
            const uint32_t n = nested->getNumTraceComponents();
            for (uint32_t j = 0; j < n; ++j) {
                const char* p = nested->getComponentTracePath(static_cast<int32_t>(j));
                collect(p && *p ? name + "." + p : name, nested->getComponentTrace(static_cast<int32_t>(j)));
            }
            continue;
        }
        if (auto* trace =
                obtain<YRB::v1::ComponentTraceInterface>(component, YRB::v1::ComponentTraceInterface::IFNAME(),
                                                         YRB::v1::ComponentTraceInterface::IFREVISION())) {
            collect(name, trace);
            continue;
        }
        if (!modelModel)
            modelModel = component->ObtainInterface("ModelModelTraceInterface", 0, nullptr);
    }

    // std::string compares bytes as unsigned: a path sorts before its extensions.
    std::stable_sort(m_traces.begin(), m_traces.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    for (mdlapi::CAInterface* component : topLevel) {
        auto* registry = obtain<mdlapi::CAInterfaceRegistryIF>(component, "mdlapi.CAInterfaceRegistry", 0);
        if (!registry)
            continue;
        registry->EnableRevisionErrors(kHint);
        registry->RegisterInterface(IFNAME(), IFREVISION(), this);
        if (modelModel)
            registry->RegisterInterface("ModelModelTraceInterface", 0, modelModel);
        if (!m_registry)
            m_registry = registry;
    }
}

// A null trace (a nested system's answer for an index it does not fill) is
// not listed: plug-ins walking the list would call through it.
void VQTraceManager::collect(const std::string& path, YRB::v1::ComponentTraceInterface* trace)
{
    if (!trace)
        return;
    m_traceByPath.emplace(path, trace);
    m_traces.push_back({path, trace});
}

VQTraceManager::~VQTraceManager()
{
    for (const Entry& e : m_traces) {
        if (!e.trace)
            continue;
        auto* trace = obtain<YRB::v1::ComponentTraceInterface>(e.trace, YRB::v1::ComponentTraceInterface::IFNAME(),
                                                               YRB::v1::ComponentTraceInterface::IFREVISION());
        if (!trace)
            continue;
        const uint32_t n = trace->getNumTraceSources();
        for (uint32_t i = 0; i < n; ++i)
            if (YRB::v1::TraceSource* source = trace->getTraceSource(i))
                source->disconnectAll();
    }
}

mdlapi::CAInterface* VQTraceManager::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (m_registry)
        return m_registry->ObtainInterface(ifName, minRev, actualRev);
    if (!ifName)
        return nullptr;
    const bool self = std::strcmp(ifName, IFNAME()) == 0;
    if (!self && std::strcmp(ifName, "mdlapi.CAInterface") != 0)
        return nullptr;
    if (minRev > IFREVISION()) {
        if (self)
            std::fprintf(
                stderr,
                "Error: Newer revision '%u' of interface '%s' requested than available (%u).\nYou need a newer "
                "release of the tool to work with this trace plugin.\n",
                minRev, IFNAME(), IFREVISION());
        return nullptr;
    }
    if (actualRev)
        *actualRev = IFREVISION();
    return this;
}

uint32_t VQTraceManager::getNumTraceComponents() { return static_cast<uint32_t>(m_traces.size()); }

const char* VQTraceManager::getComponentTracePath(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_traces.size())
        return nullptr;
    return m_traces[static_cast<size_t>(index)].path.c_str();
}

YRB::v1::ComponentTraceInterface* VQTraceManager::getComponentTrace(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_traces.size())
        return nullptr;
    return m_traces[static_cast<size_t>(index)].trace;
}

YRB::v1::ComponentTraceInterface* VQTraceManager::getComponentTraceByPath(const char* path)
{
    if (!path)
        return nullptr;
    auto it = m_traceByPath.find(path);
    return it == m_traceByPath.end() ? nullptr : it->second;
}

} // namespace vq
