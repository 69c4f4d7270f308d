// The engine's loading of software from outside: application and data loads
// resolved to a subsystem (or, for applications, an external target), and
// the start PCs and breakpoints kept until the start step.
#pragma once

#include "Framework/Engine/EngineReport.h"
#include "interfaces/xoba/XOBA.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pyx {

class ExportedVirtualSubsystem;
class SimulationEngine;

class EngineLoading {
public:
    explicit EngineLoading(SimulationEngine& engine);
    EngineLoading(const EngineLoading&) = delete;
    EngineLoading& operator=(const EngineLoading&) = delete;

    void loadApplication(const std::string& spec, const std::string& file);
    void loadApplicationAll(const std::string& file);
    void loadData(const std::string& spec, const std::string& file, const std::string& address);
    void loadDataAll(const std::string& file, const std::string& address);
    void setStartPC(const std::string& instance, uint64_t address);
    void addBreakpoint(const std::string& instance, uint64_t address, bool condThreadID, uint32_t threadID,
                       const std::string& memorySpace);
    void applyBreakpoints();
    void applyStartPCs();
    // The id of the space named (or, for a number, numbered) space; -1 after
    // a warning when there is none.
    int64_t memorySpaceId(mdlapi::XOBA* xoba, const std::string& instance, const std::string& space);
    // The subsystems by name.
    std::vector<ExportedVirtualSubsystem*> sortedSubsystems() const;
    // The one software-executing target an empty instance means (or the
    // instance itself); false after reporting many or none (a warning unless
    // the caller asks for another kind).
    bool singleCore(const std::string& instance, std::string& name, const char* id, const char* many, const char* none,
                    EngineReportKind kind = EngineReportKind::Warning) const;

private:
    ExportedVirtualSubsystem* subsystemFor(const std::string& spec, std::string& rest) const;
    std::vector<std::string> softwareTargets() const;

    struct BreakpointRequest {
        std::string instance;
        uint64_t address;
        bool condThreadID;
        uint32_t threadID;
        std::string memorySpace;
    };
    struct StartPCRequest {
        std::string instance;
        uint64_t address;
    };

    SimulationEngine& engine;
    std::vector<BreakpointRequest> breakpointRequests;
    std::vector<StartPCRequest> startPCRequests;
};

} // namespace pyx
