// The one simulation engine of a process: a component with two control
// ports, the XOBA simulation and broker through which debuggers find the
// targets, the Tarvo connection, and the callbacks through which the host's
// simulation control reports run and stop. The SystemC phases of the host
// drive its steps connect, init, reset and end.
#pragma once

#include "Framework/Engine/AsyncEvents.h"
#include "Framework/Engine/EngineCheckpoint.h"
#include "Framework/Engine/EngineDebug.h"
#include "Framework/Engine/EngineLimits.h"
#include "Framework/Engine/EngineListings.h"
#include "Framework/Engine/EngineLoading.h"
#include "Framework/Engine/EngineParameters.h"
#include "Framework/Engine/EnginePlugins.h"
#include "Framework/Engine/EngineRunControl.h"
#include "Framework/Engine/EngineStatistics.h"
#include "Framework/Engine/EngineTarvoServer.h"
#include "Framework/Engine/EngineTrace.h"
#include "Framework/Engine/SimulationPhases.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "Framework/pyx/DebugTargetController.h"
#include "Framework/pyx/XOBABrokerImpl.h"
#include "Framework/pyx/XOBAEngineLink.h"
#include "Framework/pyx/XOBATargetManager.h"
#include "component/ComponentWithPorts.h"
#include "component/context/SimulationContext.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "component/protocols/Runnable.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "component/registry/ComponentRegistry.h"
#include "component/scheduler/SchedulerInterface.h"
#include "debug/component/CATarvoInterface.h"
#include "foundation/env/Event.h"
#include "interfaces/Export.h"
#include "interfaces/xoba/XOBABroker.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/protocol/TarvoConnectionInterface.h"
#include "interfaces/yrb/EventClass.h"
#include "interfaces/xoba/XOBARecords.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarvo::r0main {
class TarvoGlobalInstance;
}

namespace XOBA2Logger {
class XOBALogger;
}

namespace tarvo::r0main {
struct ResourceInfo;
struct ResourceReadResult;
struct ResourceWriteValue;
struct InstantiationParameterValue;
class TarvoCallRequest;
} // namespace tarvo::r0main

namespace vq {
class XOBATarvoAdapterManager;
class TracePluginManagerImpl;
class TracePluginInstancesManager;
class VQTraceManager;
} // namespace vq

namespace tarvo::r0main {
class TarvoInterface;
class TarvoQueuedBytes;
struct SimulationResetContext;
struct InstantiationParameterValue;
} // namespace tarvo::r0main

namespace pyx {

class EngineTarvoServices;

class ExportedVirtualSubsystem;
class SimulationEngine;
class PYXSimulationEngineCP;

// The engine's context: the process's interface registry, the global
// interface through which components find services.
class PYX_EXPORT SimulationContext : public vq::SimulationContext {
public:
    SimulationContext();
    ~SimulationContext() override;
    vq::ComponentWithPorts* getSimulationEngine() override;
    mdlapi::CAInterface* getGlobalInterface() override;

    SimulationEngine* engine = nullptr;
    mdlapi::CAInterfaceRegistry m_interfaceRegistry;
};

class PYX_EXPORT SimulationEngine : public vq::ComponentWithPorts,
                                    public mdlapi::XOBASimulation,
                                    public mdlapi::XOBABroker,
                                    public vq::CATarvoInterface,
                                    public tarvo::r0main::TarvoProxyInterface,
                                    public pyx_simcallback_if {
public:
    // Runs processDebug() on the simulation thread when the scheduler calls it.
    class SchedulerCallback : public vq::v1_scheduler::SchedulerCallback {
    public:
        explicit SchedulerCallback(SimulationEngine& e) : engine(e) {}
        const char* getName() override;
        void schedulerCallback() override;

    private:
        SimulationEngine& engine;
    };

    // Runs the XOBA reset on the simulation thread.
    class ResetXOBAEvent : public VQAsyncEvent {
    public:
        explicit ResetXOBAEvent(SimulationEngine* e) : VQAsyncEvent(false), engine(e) {}
        uint32_t execute() override;

        SimulationEngine* engine;
    };

    // Builds the engine on first call (a function-local static object,
    // destroyed at process exit); later calls only trace.
    static void create(const std::string& name, pyx_simcontrol_if* simcontrol);
    // The engine; without one the fatal "did you forget to call
    // pyx_initialize()?" text and exit status 1.
    static SimulationEngine* instance();
    // The engine or null (for code that may run before or after it).
    static SimulationEngine* instanceOrNull();
    // The subsystem wrapper's form: nothing while a subsystem is registered.
    // Runs the end step and the release once.
    static void destroy();
    // The exit hook's and the signal path's form: also with subsystems.
    static void destroy(bool withSubsystems);

    // What the host-instruction counter reports at its set-up: a warning
    // with the id "initHostInstCount".
    static void reportHostInstCount(const std::string& text);

    ~SimulationEngine() override;
    SimulationEngine(const SimulationEngine&) = delete;
    SimulationEngine& operator=(const SimulationEngine&) = delete;

    // pyx_simcallback_if (host reports)
    void notify_stopped() override;
    void notify_running() override;
    void processDebug() override;
    void notify_idle() override;

    // The answer of the XOBA simulation registry, with its revision rule.
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t revision, uint32_t* actualRevision) override;
    tarvo::r0main::TarvoConnectionInterface* getTarvoConnectionInterface() override;

    // tarvo::r0main::TarvoProxyInterface
    void deliverMessage(tarvo::r0main::TarvoInterface* receiver, uint64_t arg, const uint64_t* message) override;
    tarvo::r0main::TarvoErrorCode processAsyncMessages(bool wait) override;

    // mdlapi::XOBASimulation, forwarded to m_xobaSimulation
    void Release(bool shutdown) override;
    void AddCallbackObject(mdlapi::XOBASimulationCallback* callbackObj) override;
    void RemoveCallbackObject(mdlapi::XOBASimulationCallback* callbackObj) override;
    mdlapi::XOBAReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                        mdlapi::XOBATargetInfo_t* targetInfos,
                                        uint32_t* actualNumberOfTargetInfos) override;
    mdlapi::CAInterface* GetTarget(uint32_t id) override;

    // mdlapi::XOBABroker, forwarded to m_xobaBroker
    void Release() override;
    mdlapi::XOBAReturn_t GetSimulationFactories(uint32_t startIndex, uint32_t desiredNumberOfFactories,
                                                mdlapi::XOBASimulationFactory** factories,
                                                uint32_t* actualNumberOfFactories) override;
    mdlapi::XOBAReturn_t GetSimulationInfos(uint32_t startIndex, uint32_t desiredNumberOfSimulations,
                                            mdlapi::XOBASimulationInfo_t* simInfos,
                                            uint32_t* actualNumberOfSimulations) override;
    mdlapi::XOBASimulation* SelectSimulation(uint32_t simulationId, mdlapi::XOBAErrorCallback* errorCallbackObj,
                                             mdlapi::XOBASimulationCallback* simulationCallbackObj,
                                             const char* simCallbackEnableFlags) override;

    // The release of the XOBA simulation: empties the callback lists and the
    // debugger count.
    void ReleaseImpl();

    // Phases driven by the host (through pyx_module_base / pyx_evs_base).
    void registerSubsystem(ExportedVirtualSubsystem* evs);
    void unregisterSubsystem(ExportedVirtualSubsystem* evs);
    void connect(ExportedVirtualSubsystem* evs);
    void init();
    void reset(ExportedVirtualSubsystem* evs);
    void end();
    void notifySimPhase(uint32_t phase);

    // Run control.
    bool stopSimulation();
    void requestStop();
    mdlapi::XOBAReturn_t xobaExecPortRun();
    mdlapi::XOBAReturn_t xobaExecPortStop();
    mdlapi::XOBAReturn_t xobaExecPortReset(unsigned int level);
    mdlapi::XOBAReturn_t xobaExecPortRunRunnable(vq::Runnable& runnable);
    bool xobaExecPortGetProxyingOK();
    void message(const std::string& text, int severity);
    // The Tarvo forms: a severity word (DEBUG, INFO, WARNING, ERROR,
    // FATAL_ERROR), and a reset request whose first argument word's bit 0
    // allows a partial reset.
    tarvo::r0main::TarvoErrorCode messageFromTarvo(const std::string& text, const std::string& severityWord);
    tarvo::r0main::TarvoErrorCode resetFromTarvo(uint64_t firstArgument);
    void resetSimulation();
    DebugTargetController& getDebugTargetController() { return m_debugTargetController; }

    // Thread marshalling.
    void postEvent(vq::AsyncEvent* event);
    // Runs fn on the simulation thread (at once on a synchronous thread).
    void runOnSimulationThread(std::function<void()> fn);
    // The same for a stop of the run (a signal, a limit): it also runs while
    // the simulation thread waits in the middle of an instruction.
    void runStopOnSimulationThread(std::function<void()> fn);
    void processDebug(bool reject);
    tarvo::r0main::TarvoErrorCode processPendingMessages(bool wait);
    bool isSynchronousThread();
    // True once a wait held a change for the next point between
    // instructions, until the queue was served there: a core model ends its
    // quantum after the current instruction then, so that the change does
    // not wait through the rest of the quantum and every wait in it.
    bool changesWaitForBoundary() const { return runControl.changesWaitForBoundary(); }
    // fn is called on the waiting thread each time a wait holds such a
    // change: a core model that runs quanta ends its quantum there without
    // asking at every instruction. It only marks the model's own state.
    uint64_t addHeldChangeListener(std::function<void()> fn);
    void removeHeldChangeListener(uint64_t id);
    void registerSynchronousThread(std::thread::id threadId);
    // While the engine is not idle, only its simulation threads may act at
    // once; any other thread's work has to be left to them.
    bool mustDeferToSimulationThread();

    // Delegates of the engine's simulation service ("simulation_reset",
    // "simulation_setInstantiationParameterValues").
    tarvo::r0main::TarvoErrorCode resetForTarvo(const tarvo::r0main::SimulationResetContext& context);
    tarvo::r0main::TarvoErrorCode
    setInstantiationParameterForTarvo(const tarvo::r0main::InstantiationParameterValue& value);
    // Delegates of the engine's own resources (its thread ids): readResource
    // and writeResource under the names the Tarvo glue gives them.
    tarvo::r0main::TarvoErrorCode readEngineResource(const tarvo::r0main::ResourceInfo& resource,
                                                     tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeEngineResource(const tarvo::r0main::ResourceInfo& resource,
                                                      const tarvo::r0main::ResourceWriteValue& value);

    // Plug-ins: requests go to KV_PLUGINS until loadPlugins closes the list.
    void loadPlugin(const std::string& request);
    void loadPlugins();
    bool instantiatePlugins();
    bool registerPlugins();
    void releasePlugins();
    void deletePlugins(bool quiet);

    // The system trace and the exit codes the cores report through it.
    void initTrace();
    void registerExitCodeTrace();
    void unregisterExitCodeTrace();
    void endTrace();
    const std::vector<pyx_exitcode_info>& getExitcodeList() const { return systemTrace.getExitcodeList(); }

    // Parameters by full name: plug-in, external target or subsystem.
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
    // The parameters as Tarvo instantiation parameters, and one value set by
    // a Tarvo client (message: the text of a refusal).
    tarvo::r0main::TarvoErrorCode getInstantiationParameterInfo(std::vector<tarvo::r0main::ResourceInfo>& out);
    tarvo::r0main::TarvoErrorCode
    setInstantiationParameterValue(const tarvo::r0main::InstantiationParameterValue& entry, std::string& message);
    void setXOBAServer(bool on) { debug.setXOBAServer(on); }
    void setDebugEnabled(bool on) { debug.setDebugEnabled(on); }

    // Software from outside: loads resolved to a subsystem (or, for
    // applications, an external target), start PCs and breakpoints kept
    // until the start step.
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

    uint64_t getErrorCount() const { return m_errorCount; }
    // Ticks, ticks per second (1 / seconds per tick, nearest, saturating) and
    // whether the simulation runs; 0.
    int getSimulationTime(uint64_t* ticks, uint64_t* ticksPerSecond, bool* running);
    // The host's running flag alone, for any thread (false once the host
    // is released): reads no scheduler state.
    bool isSimulationRunning();
    int runSimulation();
    int stopSimulationRun();
    int requestShutdown();
    bool forwardToTargetList(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned);

    SimulationContext& getSimulationContext() { return simulationContext; }
    vq::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() const { return m_scheduler; }
    // For other threads: adds cb to the host's scheduler unless the end step
    // has released the host (false then).
    bool addHostSchedulerCallback(vq::v1_scheduler::SchedulerCallback* cb);
    XOBATargetManager& getTargetManager() { return m_targetManager; }
    const std::unordered_map<std::string, ExportedVirtualSubsystem*>& getSubsystems() const { return m_subsystems; }
    const std::vector<std::string>& getPluginRequests() const { return plugins.getPluginRequests(); }
    // The engine's Tarvo instance with its services; null after the end.
    EngineTarvoServices* getTarvoServices() const { return tarvoServices.get(); }
    bool isMarshalling() const { return m_marshalling; }
    bool isStopRequested() const { return m_stopRequested; }
    void setSingleEVS(bool single) { m_singleEVS = single; }
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool m_componentMessage = false;

    // ---- debug support
    void enableDebug(bool xobaServer, bool runSimulation, bool debugOnly);
    void enableLogging(bool on);
    // True when the last environment write succeeded (on); false when off.
    bool printPortNumber(bool on);
    void initDebug();
    void startDebug();
    void endDebug();
    void AddErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj);
    void addSimulationClient();
    bool isDebugEnabled() const { return debug.isDebugEnabled(); }
    bool isXOBAServerEnabled() const { return debug.isXOBAServerEnabled(); }
    bool isXOBALogEnabled() const { return debug.isXOBALogEnabled(); }
    // Forwarded to the debug-target controller.
    void registerControlTarget(pyx_debug_control_if* target, const std::string& instanceName);
    void unregisterControlTarget(pyx_debug_control_if* target);
    bool broadcastRun();
    bool broadcastStep(pyx_debug_control_if* target, uint32_t count);
    bool requestTargetStop(pyx_debug_control_if* target);
    void controlTargetHalted(pyx_debug_control_if* target, bool atDebug);
    bool isStoppedAtDebug(pyx_debug_control_if* target);
    // The controller starts and runs its timeout thread itself.
    void initializeStopTimeoutThread();
    void endStopTimeoutThread();
    void threadStopTimeout();
    void startStopTimer();
    void resetStopTimer();
    // Forwarded to the target manager and the XOBA simulation.
    bool registerXOBATarget(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned);
    void unregisterXOBATarget(const std::string& instanceName);
    mdlapi::XOBAReturn_t getTargetInfos(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                        mdlapi::XOBATargetInfo_t* infos);
    void addSimulationCallback(mdlapi::XOBASimulationCallback* callback, const char* enable);
    void publishSubsystemTargets();

    // ---- engine checkpoint
    void setRestoreCheckpointPath(const std::string& directory);
    void setSaveCheckpointPath(const std::string& directory);
    void restoreCheckpoints();
    void saveCheckpoints();
    tarvo::r0main::TarvoErrorCode saveEngineCheckpoint(const std::string& directory);
    tarvo::r0main::TarvoErrorCode restoreEngineCheckpoint(const std::string& directory);
    // ---- Tarvo server control and the engine's Tarvo instance
    void initializeTarvo();
    void startTarvoServer(const std::string& connectionSpec);
    void stopTarvoServer();
    uint16_t getTarvoServerPort() const { return tarvoServer.getTarvoServerPort(); }
    // A Tarvo TCP server runs for this process (started by the API, the
    // command line or the environment).
    bool isTarvoServerRunning() const;
    void setTarvoServerPortRange(uint16_t minPort, uint16_t maxPort);
    void enableTarvoLog(uint32_t level);
    tarvo::r0main::TarvoErrorCode readResource(const tarvo::r0main::ResourceInfo& resource,
                                               tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeResource(const tarvo::r0main::ResourceInfo& resource,
                                                const tarvo::r0main::ResourceWriteValue& value);
    vq::XOBATarvoAdapterManager* getComponentTarvoRegistration() const
    {
        return tarvoServer.getComponentTarvoRegistration();
    }
    // ---- settings of the command line and the exported API
    void setSimShutdown(bool on) { m_simShutdown = on; }
    // Listings and memory dumps: the requests only record; the init step
    // writes the listings and the end step the dumps. Each request is true.
    bool requestListInstances(const std::string& file);
    bool requestListRegisters(const std::string& file);
    // Also asks for the register listing.
    bool requestCheckRegisters(const std::string& file);
    bool requestListMemory(const std::string& file);
    void addDump(const std::string& instance, const std::string& file, const std::string& memorySpace, uint64_t address,
                 uint64_t size);
    void listInstances(std::ostream& out);
    void listRegisters(std::ostream& out);
    void listMemory(std::ostream& out);
    void dumpMemory();

    // ---- run limits and statistics
    // Limits in seconds (< 0: none) and instructions (0: none); set before
    // the start step.
    void setCpuLimit(double seconds) { limits.setCpuLimit(seconds); }
    void setRunLimit(double seconds) { limits.setRunLimit(seconds); }
    void setCycleLimit(uint64_t cycles) { limits.setCycleLimit(cycles); }
    double getCpuLimit() const { return limits.getCpuLimit(); }
    double getRunLimit() const { return limits.getRunLimit(); }
    uint64_t getCycleLimit() const { return limits.getCycleLimit(); }
    // Statistics are switched on only before the init step.
    void setStatEnabled(bool on) { statistics.setStatEnabled(on && !m_initDone); }
    bool isStatEnabled() const { return statistics.isStatEnabled(); }

    // The limit thread "KV CPUTimeLimit": started by the start step, ended
    // (signalled and joined) by the end step.
    void initCpuTimeLimits();
    void endCpuTimeLimits(bool quiet);
    // The limit thread's body.
    virtual void runThread();
    // The start step's run when a cycle limit is set.
    void startCycleLimitedRun();

    void initStatistics();
    void collectStatistics();
    // Once; later calls print nothing.
    void printStatistics();
    const std::map<std::string, uint64_t>& getInstructionCounts() const { return statistics.getInstructionCounts(); }
    // The host's simulation control (not owned).
    pyx_simcontrol_if* getSimControl() const { return m_simcontrol; }

private:
    SimulationEngine(const std::string& name, pyx_simcontrol_if* simcontrol);

    class EngineLink;
    void destructSimulationEngine(bool fromDestructor);
    bool isRegistered(ExportedVirtualSubsystem* evs) const;
    void connect_begin();
    void connect_impl();
    void connect_impl(ExportedVirtualSubsystem* evs);
    void connect_end();
    void reset_impl(ExportedVirtualSubsystem* evs);
    void initialReset();
    void endInstantiation();
    void bindMethods();
    void simExecPortStop();
    void simExecPortStopAndFatalError(const std::string& text);
    void simExecPortSimShutdown();
    void simExecPortSimMessage(const char* text);
    void simExecPortSimKilled();
    mdlapi::CAInterface* simExecPortGetGlobalInterface();
    mdlapi::XOBAReturn_t xobaExecPortStepCycle(unsigned long count);
    std::string xobaExecPortGetSystemProperty(const std::string& name);
    mdlapi::XOBAReturn_t xobaExecPortGetTargetInfo(mdlapi::XOBA* xoba, mdlapi::XOBATargetInfo_t* info);
    unsigned int xobaExecPortGetExecMode();
    void* xobaExecPortLockSimState();
    void xobaExecPortReleaseSimState(void* state);

    void stopTimeoutThreadEnd() { m_debugTargetController.endStopTimeoutThread(); }

    // The engine's parts reach the core's state below; each part keeps its
    // own state private. Locks live only in the parts: run control's, whose
    // order is written in EngineRunControl.h (its simulation-state lock is
    // the outermost of the engine's), and the debug part's three leaves,
    // which may be taken while a run-control lock is held but never hold
    // another.
    friend class EngineCheckpoint;
    friend class EngineDebug;
    friend class EngineLimits;
    friend class EngineListings;
    friend class EngineLoading;
    friend class EnginePlugins;
    friend class EngineParameters;
    friend class EngineRunControl;
    friend class EngineStatistics;
    friend class EngineTarvoServer;
    friend class EngineTrace;

    // Set once when destruction starts.
    bool m_destroyed = false;
    // At most one subsystem, and instance names shown without its prefix.
    bool m_singleEVS = false;
    // The registered subsystems by name (not owned).
    std::unordered_map<std::string, ExportedVirtualSubsystem*> m_subsystems;
    // The context with the process's interface registry, the component
    // registry on it, and the engine's own registries.
    SimulationContext simulationContext;
    vq::SimpleComponentRegistry componentRegistry;
    mdlapi::CAInterfaceRegistry m_xobaSimulationInterfaceRegistry;
    mdlapi::CAInterfaceRegistry m_yrbInterfaceRegistry;
    mdlapi::CAInterfaceRegistry m_schedulerInterfaceRegistry;
    // The host's simulation control and scheduler (not owned).
    pyx_simcontrol_if* m_simcontrol;
    vq::v1_scheduler::SchedulerInterfaceForComponents* m_scheduler = nullptr;
    // The subsystems' XOBA interfaces by dotted instance name.
    XOBAMap m_xobaMap;
    // The control ports "xobaExec" and "simExec".
    vq::XOBAExecutionControlProtocolQuarn xobaExecPort;
    vq::SimExecutionControlProtocolQuarn simExecPort;
    // The debuggers' callbacks and count, the switches, and the objects
    // made for debugging at the init step.
    EngineDebug debug;
    std::unique_ptr<tarvo::r0main::TarvoGlobalInstance> m_tarvoGlobalInstance;
    // Destroyed before the global instance it is registered with.
    std::unique_ptr<EngineTarvoServices> tarvoServices;
    EngineTarvoServer tarvoServer;
    // Progress through the phases.
    bool m_connected = false;
    bool m_initDone = false;
    // Written by the reset step, read by debugger threads deciding whether
    // their call must go to the simulation thread.
    std::atomic<bool> m_resetDone{false};
    // Read by threads that post events.
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_stopRequested{false};
    uint64_t m_resetCount = 0;
    uint64_t m_connectCount = 0;
    // The queue, the synchronous threads and the host gate, with their locks.
    EngineRunControl runControl;
    SchedulerCallback m_schedulerCallback;
    // Switches of the environment and the exported API.
    bool m_marshalling = true;
    // Written by the end step, read by a debugger's release on its thread.
    std::atomic<bool> m_simShutdown{false};
    bool m_quiet = false;
    bool m_validation = false;
    // Errors reported; the limit thread counts too.
    std::atomic<uint64_t> m_errorCount{0};
    bool m_singleThreaded = false;
    // The debug targets, and the XOBA simulation and broker on them.
    XOBATargetManager m_targetManager;
    std::unique_ptr<EngineLink> engineLink;
    XOBASimulationImpl m_xobaSimulation;
    XOBABrokerImpl m_xobaBroker;
    DebugTargetController m_debugTargetController;

    EnginePlugins plugins;
    EngineTrace systemTrace;
    EngineParameters parameters;
    EngineLimits limits;
    EngineStatistics statistics;
    EngineCheckpoint checkpoint;
    EngineListings listings;
    EngineLoading loading;
};

} // namespace pyx
