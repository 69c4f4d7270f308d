// The wrapper around one generated platform (an exported virtual subsystem):
// it registers with the engine, instantiates the platform at the connect
// step and forwards every engine phase to the platform's "$control" port.
#pragma once

#include "Framework/Engine/ComponentFactory.h"
#include "Framework/pyx/XOBATargetManager.h"
#include "component/ComponentWithPorts.h"
#include "component/protocols/VQControlProtocol.h"
#include "interfaces/Export.h"
#include "foundation/params/Params.h"

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pyx {

class SimulationEngine;

class PYX_EXPORT ExportedVirtualSubsystem : public vq::ComponentWithPorts {
public:
    // Registers with the engine (which must exist). A null factory is a fatal
    // report; the wrapper then builds nothing from it.
    ExportedVirtualSubsystem(const std::string& name, vq::ComponentFactory* factory);
    // Unregisters, ends a platform that was reset and not terminated, deletes
    // the platform and releases the factory.
    ~ExportedVirtualSubsystem() override;

    uint32_t getTargetCount();
    vq::TargetInfo* getTarget(uint32_t index);
    void publishXOBATargets();

    // Engine phases.
    void instantiate();
    void configure();
    void init();
    void interconnect();
    void populateXobaMap();
    void reset();
    void interrupt();
    void disconnect();
    void terminate();
    void controlPortCall();
    // From the platform through "$control".
    void controlPortQuit();
    void controlPortMessage(const std::string& text, int severity);

    // Loads asked for before the reset wait for it; after it they go to the
    // target at once.
    void loadApplication(const std::string& instance, const std::string& file);
    void loadData(const std::string& instance, const std::string& file, const std::string& address);
    void loadPendingApplicationsAndData();
    // Names inside the subsystem: a plain name when it has a target, else the
    // software-executing entries whose path matches the "*" pattern.
    std::vector<std::string> matchInstances(const std::string& spec);

    // Parameters of the platform by their names inside the subsystem.
    bool setParameter(const std::string& name, const std::string& value);
    bool getParameter(const std::string& name, std::string& value) const;
    std::map<std::string, std::string> getParameterList() const;

    vq::ComponentBase* getComponent() const { return m_component; }
    const XOBAMap& getXobaMap() const { return m_xobaMap; }
    bool isResetDone() const { return m_resetDone; }

private:
    bool processParameters() { return true; }
    mdlapi::XOBA* findXoba(const std::string& name) const;

    vq::Params m_params;
    SimulationEngine* m_engine;
    vq::ComponentFactory* m_factory;
    vq::ComponentBase* m_component = nullptr;
    vq::VQControlProtocol m_controlPort;
    std::map<std::string, mdlapi::CAInterface*> m_platformMap;
    XOBAMap m_xobaMap;
    std::vector<std::pair<std::string, std::string>> m_pendingApplications;
    std::vector<std::vector<std::string>> m_pendingData;
    bool m_resetDone = false;
    bool m_terminated = false;
    bool m_targetsPublished = false;
};

} // namespace pyx
