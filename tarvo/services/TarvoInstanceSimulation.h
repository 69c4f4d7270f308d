// TarvoInstanceSimulation: the simulation as a whole for Tarvo clients: its
// phases as events, instantiation with its parameters, reset, shutdown and
// the wait for instantiation. Its functions and sources are global (proxied
// through instance 0).
#pragma once

#include "interfaces/Export.h"
#include "tarvo/core/TarvoValue.h"
#include "tarvo/protocol/TarvoFunctionDecoder.h"
#include "tarvo/protocol/TarvoLogger.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/protocol/TarvoSimPhase.h"
#include "tarvo/records/TarvoResourceRecords.h"
#include "tarvo/services/TarvoServiceFrame.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo::r0main {

class TarvoInstance;
class TarvoInstanceEvent;
class TarvoEventEmitter;
class TarvoConnectionInterface;

struct PYX_EXPORT SimulationResetContext {
    bool allowPartialReset = false;
};

struct PYX_EXPORT InstantiationError {
    std::string severity;
    std::string code;
    std::string message;
    std::string parameterName;
};

struct PYX_EXPORT InstantiationResult {
    bool success = true;
    std::vector<InstantiationError> errors;
};

struct PYX_EXPORT InstantiationParameterValue {
    std::string name;
    TarvoValue value;
};

// Members code, message, parameterName (when not empty), severity.
PYX_EXPORT void writeInstantiationError(TarvoU64JsonWriter& writer, const InstantiationError& error);
PYX_EXPORT void writeInstantiationResult(TarvoU64JsonWriter& writer, const InstantiationResult& result);

class PYX_EXPORT TarvoInstanceSimulation {
public:
    using InstantiateDelegate = TarvoDelegate<InstantiationResult&>;
    using ResetDelegate = TarvoDelegate<const SimulationResetContext&>;
    using RequestShutdownDelegate = TarvoDelegate<>;
    using GetInstantiationParameterInfoDelegate = TarvoDelegate<std::vector<ResourceInfo>&>;
    using SetInstantiationParameterValuesDelegate = TarvoDelegate<const InstantiationParameterValue&>;

    // Waits beyond this many are answered E_operation_interrupted. The
    // protocol holds every wait; unbounded, clients could grow the list
    // without end before instantiation.
    static constexpr size_t kMaxPendingWaits = 1024;

    explicit TarvoInstanceSimulation(TarvoInstance* instance = nullptr,
                                     TarvoConnectionInterface* connectionInterface = nullptr);
    TarvoInstanceSimulation(const TarvoInstanceSimulation&) = delete;
    TarvoInstanceSimulation& operator=(const TarvoInstanceSimulation&) = delete;
    ~TarvoInstanceSimulation();

    // TarvoInternalError for null or a second attachment (nothing changes).
    void attachTo(TarvoInstance* instance);
    // Creates the 20 phase sources; TarvoInternalError the second time.
    void setEventHandler(TarvoInstanceEvent* eventHandler);
    void registerSimPhaseProxyEventSources();
    // TarvoInternalError for a phase out of range or before setEventHandler.
    // Phase 11 marks the simulation instantiated and answers the waits.
    void notifySimPhase(uint64_t time, uint32_t phase);
    // Leaves the pre-instantiation functions for simulation_reset.
    void setSimulationInstantiated();
    void setLogLevel(uint32_t level);
    // 0: fetch on every listing; 1: fetch on the next and keep.
    void setParameterInfoCacheMode(uint32_t mode);

    void setInstantiateDelegate(void* object, InstantiateDelegate::Function f) { instantiate.set(object, f); }
    void setResetDelegate(void* object, ResetDelegate::Function f) { reset.set(object, f); }
    void setRequestShutdownDelegate(void* object, RequestShutdownDelegate::Function f)
    {
        requestShutdown.set(object, f);
    }
    // Discards a kept parameter list.
    void setGetInstantiationParameterInfoDelegate(void* object, GetInstantiationParameterInfoDelegate::Function f);
    void setSetInstantiationParameterValuesDelegate(void* object, SetInstantiationParameterValuesDelegate::Function f)
    {
        setInstantiationParameterValues.set(object, f);
    }

    // The waits of a caller instance that has gone; the number dropped.
    size_t dropPendingWaits(uint64_t callerInstId);
    size_t pendingWaitCount();
    bool isInstantiated();

    void impl_simulation_getInstantiationParameterInfo(TarvoReceivedRequest& request);
    void impl_simulation_setInstantiationParameterValues(TarvoReceivedRequest& request);
    void impl_simulation_instantiate(TarvoReceivedRequest& request);
    void impl_simulation_requestShutdown(TarvoReceivedRequest& request);
    void impl_simulation_waitForInstantiation(TarvoReceivedRequest& request);
    void impl_simulation_reset(TarvoReceivedRequest& request);

    TarvoInstance* instance = nullptr;
    TarvoConnectionInterface* connectionInterface = nullptr;
    InstantiateDelegate instantiate;
    ResetDelegate reset;
    RequestShutdownDelegate requestShutdown;
    GetInstantiationParameterInfoDelegate getInstantiationParameterInfo;
    SetInstantiationParameterValuesDelegate setInstantiationParameterValues;
    uint32_t parameterInfoCacheMode = 0;
    std::vector<ResourceInfo> parameterInfos;
    std::mutex mutex;
    std::array<std::unique_ptr<TarvoEventEmitter>, TARVO_SIM_PHASE_NUM> phaseEmitters;
    std::map<uint64_t, uint32_t> phaseOfEventSource;
    TarvoLogger log;
    bool instantiated = false;
    std::vector<uint64_t> pendingWaitIds;
    uint32_t logLevel = 0;

private:
    void registerReset();
    // Entries taken out of the function map, not destroyed at once:
    // simulation_instantiate takes them out from its own handler, which
    // would then run on in a freed entry, so they live as long as the service.
    std::vector<std::unique_ptr<TarvoFunctionDecoder::FunctionMapEntry>> retiredEntries;
    // Cleared by the destructor so that a late registry event does nothing.
    std::shared_ptr<TarvoInstanceSimulation*> alive;
};

} // namespace tarvo::r0main
