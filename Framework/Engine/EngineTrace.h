// The engine's system trace: the trace manager handed to trace plug-ins, and
// the engine's subscription to every core's exit-code trace source.
#pragma once

#include "Framework/Runtime/pyx_simconfig.h"
#include "interfaces/yrb/EventClass.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mdlapi {
class CAInterface;
}

namespace vq {
class VQTraceManager;
}

namespace pyx {

class SimulationEngine;

class EngineTrace {
public:
    explicit EngineTrace(SimulationEngine& engine);
    EngineTrace(const EngineTrace&) = delete;
    EngineTrace& operator=(const EngineTrace&) = delete;
    ~EngineTrace();

    void initTrace();
    void registerExitCodeTrace();
    void unregisterExitCodeTrace();
    void endTrace();
    // "SystemTraceInterface1" never answers a freed manager.
    void dropTraceManager();
    const std::vector<pyx_exitcode_info>& getExitcodeList() const { return exitcodes; }

private:
    struct ExitCodeContext {
        EngineTrace* trace;
        int32_t component;
    };
    static void exitCodeCallback(void* context, const YRB::v1::EventClass* eventClass,
                                 const YRB::v1::EventRecord* record);

    SimulationEngine& engine;
    std::unique_ptr<vq::VQTraceManager> traceManager;
    std::map<std::string, mdlapi::CAInterface*> traceComponents;
    std::vector<pyx_exitcode_info> exitcodes;
    std::vector<std::unique_ptr<ExitCodeContext>> exitCodeContexts;
    std::vector<std::pair<YRB::v1::EventClass*, ExitCodeContext*>> exitCodeRegistrations;
};

} // namespace pyx
