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
#include <ostream>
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
    bool setParameter(const std::string& name, const std::string& value, bool wildcardAllowed = true);
    bool getParameter(const std::string& name, std::string& value);
    std::map<std::string, std::string> getParameterList();
    std::vector<mdlapi::XOBAParameterInfo_t> queryParameterInfos(std::ostream& errors,
                                                                 const std::map<std::string, std::string>& overrides);
    // Turns the wildcard families into ordinary parameters and applies the
    // values given for them; false (reported) on a generator message or a
    // refused value.
    bool processParameters();
    bool setRunTimeParam(const std::string& name, const std::string& value);
    bool getRunTimeParam(const std::string& name, std::string& value);
    mdlapi::XOBA* findParameterTarget(const std::string& name);
    std::vector<mdlapi::XOBAParameterInfo_t> expandWildcardParameters(std::ostream& errors, const vq::Params& values,
                                                                      const vq::Params& wildcardValues);

    // "*" any run of characters, "?" one character; nothing else is special.
    static bool globMatch(const std::string& pattern, const std::string& text);
    // The key with each "$<x>" placeholder replaced by x, matched by globMatch.
    static bool matchesWildcardPattern(const std::string& key, const std::string& name);

    vq::ComponentBase* getComponent() const { return m_component; }
    // Every component's interface by instance name; users obtain "mdlapi.XOBA2".
    const ComponentInterfaceMap& getXobaMap() const { return m_xobaMap; }
    bool isResetDone() const { return m_resetDone; }

private:
    mdlapi::XOBA* findXoba(const std::string& name) const;
    void buildParameterTables();
    std::vector<mdlapi::XOBAParameterInfo_t> expandWildcardEntry(std::ostream& errors, const vq::TargetInfo& entry,
                                                                 const vq::Params& values,
                                                                 const vq::Params& wildcardValues);
    bool getWildcardParameter(const std::string& name, std::string& value);
    std::string prefixed(const std::string& name) const;

    vq::Params m_params;
    std::unordered_map<std::string, mdlapi::XOBAParameterInfo_t> m_parameterInfos;
    std::unordered_map<std::string, mdlapi::XOBAParameterValue_t> m_runTimeValues;
    std::unordered_map<std::string, vq::TargetInfo*> m_wildcardParameters;
    vq::Params m_wildcardValues;
    SimulationEngine* m_engine;
    vq::ComponentFactory* m_factory;
    vq::ComponentBase* m_component = nullptr;
    vq::VQControlProtocol m_controlPort;
    ComponentInterfaceMap m_xobaMap;
    std::vector<std::pair<std::string, std::string>> m_pendingApplications;
    std::vector<std::vector<std::string>> m_pendingData;
    bool m_resetDone = false;
    bool m_terminated = false;
    bool m_targetsPublished = false;
};

} // namespace pyx
