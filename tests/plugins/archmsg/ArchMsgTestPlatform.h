// A small platform for the architectural-message plug-ins: components with
// real trace objects and sources, the system trace over them, and the
// simulation face that offers it.
#pragma once

#include "foundation/registry/CAInterfaceRegistry.h"
#include "support/StandInCore.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/VQTraceManager.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace archmsgtest {

struct Component {
    explicit Component(const std::string& p) : path(p), registry(p.c_str())
    {
        registry.RegisterInterface("ComponentTraceInterface1", 2, &trace);
    }
    std::string path;
    vq::ComponentTrace trace;
    mdlapi::CAInterfaceRegistry registry;
};

class Platform {
public:
    Component& component(const std::string& path)
    {
        for (auto& c : components)
            if (c->path == path)
                return *c;
        components.push_back(std::make_unique<Component>(path));
        return *components.back();
    }
    // A source owned by the component's trace.
    template <typename... Args>
    vq::EventSource<Args...>& source(const std::string& path, const std::string& name, const std::string& description)
    {
        auto* s = new vq::EventSource<Args...>(name.c_str(), description.c_str());
        component(path).trace.addOwnedEventSource(s);
        return *s;
    }
    // Once every source exists; the system trace is built at the first call.
    mdlapi::CAInterface* simulation()
    {
        if (manager)
            return &sim;
        std::map<std::string, mdlapi::CAInterface*> map;
        for (auto& c : components)
            map[c->path] = &c->registry;
        manager = std::make_unique<vq::VQTraceManager>(map);
        sim.offer("SystemTraceInterface1", manager.get());
        return &sim;
    }

    std::vector<std::unique_ptr<Component>> components;
    std::unique_ptr<vq::VQTraceManager> manager;
    pyxtest::StandInSimulation sim;
};

} // namespace archmsgtest
