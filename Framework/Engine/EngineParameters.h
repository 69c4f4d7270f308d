// The engine's parameters by full name, whoever owns them: a loaded plug-in,
// an external XOBA target or an exported subsystem; the listings over all of
// them, parameter files, and the parameters as Tarvo instantiation
// parameters.
#pragma once

#include "interfaces/xoba/XOBA.h"
#include "tarvo/core/TarvoErrorCode.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvo::r0main {
struct ResourceInfo;
struct InstantiationParameterValue;
} // namespace tarvo::r0main

namespace pyx {

class ExportedVirtualSubsystem;
class SimulationEngine;

class EngineParameters {
public:
    explicit EngineParameters(SimulationEngine& engine);
    EngineParameters(const EngineParameters&) = delete;
    EngineParameters& operator=(const EngineParameters&) = delete;

    bool setParameter(const std::string& name, const std::string& value);
    bool getParameter(const std::string& name, std::string& value);
    std::vector<mdlapi::XOBAParameterInfo_t> queryParameterInfos(std::ostream& errors,
                                                                 const std::map<std::string, std::string>& overrides);
    std::vector<mdlapi::XOBAParameterInfo_t> getParameterInfos();
    std::map<std::string, std::string> getParameterList();
    // Exits the process (status 1) after reading a file with bad lines.
    void loadParamsFile(const std::string& file);
    bool getExternalParameter(const std::string& name, std::string& value);
    bool setExternalParameter(const std::string& name, const std::string& value);
    bool processSubsystemParameters();
    tarvo::r0main::TarvoErrorCode getInstantiationParameterInfo(std::vector<tarvo::r0main::ResourceInfo>& out);
    tarvo::r0main::TarvoErrorCode
    setInstantiationParameterValue(const tarvo::r0main::InstantiationParameterValue& entry, std::string& message);

    // The subsystem a full name begins with, by the name rule of the engine
    // (a subsystem's name, then the end or a "."; in the single-subsystem
    // mode also a name that begins with no subsystem name); name loses the
    // subsystem's name and its dot. Null: none.
    ExportedVirtualSubsystem* findSubsystem(std::string& name);

private:
    void rebuildExternalParameterTables();
    bool findExternal(const std::string& name, mdlapi::XOBA*& xoba, mdlapi::XOBAParameterInfo_t& info);

    SimulationEngine& engine;
    // External parameters, rebuilt when the target manager's targets change.
    std::unordered_map<std::string, mdlapi::XOBAParameterInfo_t> externalParameterInfos;
    std::map<std::string, std::string> externalParameterValues;
    uint64_t externalGeneration = ~uint64_t(0);
};

} // namespace pyx
