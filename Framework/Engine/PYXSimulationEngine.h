// The one simulation engine of a process: a component with two control
// ports, the XOBA simulation and broker through which debuggers find the
// targets, the Tarvo connection, and the callbacks through which the host's
// simulation control reports run and stop. The SystemC phases of the host
// drive its steps connect, init, reset and end.
#pragma once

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

namespace vq {

// Work queued for the simulation thread. run or reject is called once; the
// event then belongs to whoever called it.
class PYX_EXPORT AsyncEvent {
public:
    virtual ~AsyncEvent();
    virtual uint32_t run() = 0;
    virtual void reject() = 0;
};

} // namespace vq

// An event a caller may wait for. Waitable events belong to the waiter,
// which destroys them once they are done or rejected; one the waiter gave up
// (abandoned) is destroyed by whichever of run or reject meets it. Events
// that are not waitable destroy themselves in run or reject.
class PYX_EXPORT VQAsyncEvent : public vq::AsyncEvent {
public:
    enum : uint32_t { Queued = 0, Done = 1, Rejected = 2, Abandoned = 3 };

    explicit VQAsyncEvent(bool waitable);
    ~VQAsyncEvent() override;
    uint32_t run() override;
    void reject() override;
    // Milliseconds: > 0 at most that long, 0 without limit, < 0 not at all.
    // 0: the event finished (done or rejected) and is destroyed; 1: the
    // caller gave up and the processing side destroys it.
    virtual uint32_t wait(int32_t timeoutMs);
    // As wait; finalState receives Done or Rejected when the result is 0.
    uint32_t wait(int32_t timeoutMs, uint32_t* finalState);
    // The work; 0 is success.
    virtual uint32_t execute() = 0;

    bool waitable;
    uint32_t state = Queued;
    std::mutex mutex;
    vq::Event done;
};

// A debugger's runnable, run on the simulation thread while its caller waits.
class PYX_EXPORT VQRunnableXOBAEvent : public VQAsyncEvent {
public:
    explicit VQRunnableXOBAEvent(vq::Runnable* r) : VQAsyncEvent(true), runnable(r) {}
    uint32_t execute() override;

    vq::Runnable* runnable;
};

namespace tarvo::r0main {
class TarvoInterface;
class TarvoQueuedBytes;
struct SimulationResetContext;
struct InstantiationParameterValue;
} // namespace tarvo::r0main

namespace pyx {

class EngineTarvoServices;

// A Tarvo message for a receiver, delivered on the simulation thread.
class PYX_EXPORT TarvoMessageAsyncEvent : public vq::AsyncEvent {
public:
    // Copies words words of message.
    TarvoMessageAsyncEvent(tarvo::r0main::TarvoInterface* receiver, const uint64_t* message, size_t words);
    ~TarvoMessageAsyncEvent() override;
    uint32_t run() override;
    void reject() override;

    tarvo::r0main::TarvoInterface* receiver;
    uint64_t* message = nullptr;
    // Where a refused request's error answer goes (the global instance);
    // without one a refused message is dropped.
    tarvo::r0main::TarvoInterface* router = nullptr;

    // The delivering channel's account (tarvo/events/TarvoQueuedBytes.h): its
    // transport stops reading while too many of its bytes wait here.
    std::shared_ptr<tarvo::r0main::TarvoQueuedBytes> queuedBytes;
    uint64_t queuedByteCount = 0;
    // Keeps the receiver's channel entry alive while the message waits: a
    // channel closed meanwhile refuses it instead of being used after free.
    std::shared_ptr<void> receiverHold;
};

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
        explicit SchedulerCallback(SimulationEngine& engine) : m_engine(engine) {}
        const char* getName() override;
        void schedulerCallback() override;

    private:
        SimulationEngine& m_engine;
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
    void processDebug(bool reject);
    tarvo::r0main::TarvoErrorCode processPendingMessages(bool wait);
    bool isSynchronousThread();
    void registerSynchronousThread(std::thread::id threadId);
    // While the engine is not idle, only its simulation threads may act at
    // once; any other thread's work has to be left to them.
    bool mustDeferToSimulationThread();

    // Delegates of the engine's simulation service ("simulation_reset",
    // "simulation_setInstantiationParameterValues").
    tarvo::r0main::TarvoErrorCode resetForTarvo(const tarvo::r0main::SimulationResetContext& context);
    tarvo::r0main::TarvoErrorCode
    setInstantiationParameterForTarvo(const tarvo::r0main::InstantiationParameterValue& value);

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
    const std::vector<pyx_exitcode_info>& getExitcodeList() const { return m_exitcodes; }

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
    void setXOBAServer(bool on) { m_xobaServer = on; }
    void setDebugEnabled(bool on) { m_debugEnabled = on; }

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
    int runSimulation();
    int stopSimulationRun();
    int requestShutdown();
    bool forwardToTargetList(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned);

    SimulationContext& getSimulationContext() { return m_context; }
    vq::v1_scheduler::SchedulerInterfaceForComponents* getScheduler() const { return m_scheduler; }
    XOBATargetManager& getTargetManager() { return m_targetManager; }
    const std::unordered_map<std::string, ExportedVirtualSubsystem*>& getSubsystems() const { return m_subsystems; }
    const std::vector<std::string>& getPluginRequests() const { return m_pluginRequests; }
    // The engine's Tarvo instance with its services; null after the end.
    EngineTarvoServices* getTarvoServices() const { return m_tarvoServices.get(); }
    bool isMarshalling() const { return m_marshalling; }
    bool isStopRequested() const { return m_stopRequested; }
    void setSingleEVS(bool single) { m_singleEVS = single; }
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool m_componentMessage = false;

    // ---- debug support (EngineDebug.cpp)
    void enableDebug(bool xobaServer, bool runSimulation, bool debugOnly);
    void enableLogging(bool on);
    // True when the last environment write succeeded (on); false when off.
    bool printPortNumber(bool on);
    void initDebug();
    void startDebug();
    void endDebug();
    void AddErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj);
    void addSimulationClient();
    bool isDebugEnabled() const { return m_debugEnabled; }
    bool isXOBAServerEnabled() const { return m_xobaServer; }
    bool isXOBALogEnabled() const { return m_xobaLog; }
    // Forwarded to the debug-target controller.
    void registerControlTarget(pyx_debug_control_if* target, const std::string& instanceName);
    void unregisterControlTarget(pyx_debug_control_if* target);
    bool broadcastRun();
    bool broadcastStep(pyx_debug_control_if* target, uint32_t count);
    bool requestTargetStop(pyx_debug_control_if* target);
    void controlTargetHalted(pyx_debug_control_if* target, bool atDebug);
    bool isStoppedAtDebug(pyx_debug_control_if* target);
    // The controller starts and runs its timeout thread itself.
    void endStopTimeoutThread();
    void startStopTimer();
    void resetStopTimer();
    // Forwarded to the target manager and the XOBA simulation.
    bool registerXOBATarget(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned);
    void unregisterXOBATarget(const std::string& instanceName);
    mdlapi::XOBAReturn_t getTargetInfos(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                        mdlapi::XOBATargetInfo_t* infos);
    void addSimulationCallback(mdlapi::XOBASimulationCallback* callback, const char* enable);
    void publishSubsystemTargets();

    // ---- engine checkpoint (EngineCheckpoint.cpp)
    void setRestoreCheckpointPath(const std::string& directory);
    void setSaveCheckpointPath(const std::string& directory);
    void restoreCheckpoints();
    void saveCheckpoints();
    tarvo::r0main::TarvoErrorCode saveEngineCheckpoint(const std::string& directory);
    tarvo::r0main::TarvoErrorCode restoreEngineCheckpoint(const std::string& directory);
    // ---- Tarvo server control and the engine's Tarvo instance
    // Run once by the constructor: the proxy, the log handler, the instance
    // with its services, and the server when the environment asks for it.
    void initializeTarvo();
    // An empty specification uses the port range. Only a help request ends
    // the process; other failures are reported.
    void startTarvoServer(const std::string& connectionSpec);
    void stopTarvoServer();
    uint16_t getTarvoServerPort() const { return m_tarvoPort; }
    // A Tarvo TCP server runs for this process (started by the API, the
    // command line or the environment).
    bool isTarvoServerRunning() const;
    void setTarvoServerPortRange(uint16_t minPort, uint16_t maxPort);
    void enableTarvoLog(uint32_t level);
    // The "Simulation" group: "ThreadIdSimulation" and "ThreadIdResourceRd".
    tarvo::r0main::TarvoErrorCode readResource(const tarvo::r0main::ResourceInfo& resource,
                                               tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeResource(const tarvo::r0main::ResourceInfo& resource,
                                                const tarvo::r0main::ResourceWriteValue& value);
    // The components' Tarvo instances, from the init step to the end step.
    vq::XOBATarvoAdapterManager* getComponentTarvoRegistration() const { return m_componentTarvo.get(); }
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

private:
    SimulationEngine(const std::string& name, pyx_simcontrol_if* simcontrol);

    class EngineLink;
    void destructSimulationEngine(bool fromDestructor);
    bool isRegistered(ExportedVirtualSubsystem* evs) const;
    void connect_begin();
    void connect_impl();
    void connect_impl(ExportedVirtualSubsystem* evs);
    void connectThreadCheck(const char* text);
    void connect_end();
    void reset_impl(ExportedVirtualSubsystem* evs);
    void initialReset();
    void start();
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
    void wakeForEvent();

    struct ExitCodeContext {
        SimulationEngine* engine;
        int32_t component;
    };
    static void exitCodeCallback(void* context, const YRB::v1::EventClass* eventClass,
                                 const YRB::v1::EventRecord* record);
    ExportedVirtualSubsystem* findSubsystem(std::string& name);
    void rebuildExternalParameterTables();
    bool findExternal(const std::string& name, mdlapi::XOBA*& xoba, mdlapi::XOBAParameterInfo_t& info);
    void dropTraceManager();

    // Services that later parts of the engine fill; each does nothing yet.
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
    std::vector<ExportedVirtualSubsystem*> sortedSubsystems() const;
    ExportedVirtualSubsystem* subsystemFor(const std::string& spec, std::string& rest) const;
    std::vector<std::string> softwareTargets() const;
    bool singleCore(const std::string& instance, std::string& name, const char* id, const char* many,
                    const char* none) const;
    std::vector<BreakpointRequest> m_breakpointRequests;
    std::vector<StartPCRequest> m_startPCRequests;
    void writeMemoryDumps() { dumpMemory(); }
    void stopTimeoutThreadEnd() { m_debugTargetController.endStopTimeoutThread(); }
    bool runListings();

    // 2, 29: pending requests and listings of later services
    std::string m_restoreDirectory;
    std::string m_saveDirectory;
    // 3
    std::vector<std::thread::id> m_synchronousThreads;
    std::mutex m_syncThreadsMutex;
    // 4, 6 (public), 7
    bool m_destroyed = false;
    bool m_singleEVS = false;
    // 8: not owned
    std::unordered_map<std::string, ExportedVirtualSubsystem*> m_subsystems;
    // 9, 10
    SimulationContext m_context;
    vq::SimpleComponentRegistry m_componentRegistry;
    mdlapi::CAInterfaceRegistry m_xobaSimulationInterfaceRegistry;
    mdlapi::CAInterfaceRegistry m_yrbInterfaceRegistry;
    mdlapi::CAInterfaceRegistry m_schedulerInterfaceRegistry;
    // 11, 12: not owned
    pyx_simcontrol_if* m_simcontrol;
    vq::v1_scheduler::SchedulerInterfaceForComponents* m_scheduler = nullptr;
    // 14: the subsystems' XOBA interfaces by dotted instance name
    XOBAMap m_xobaMap;
    // 15
    vq::XOBAExecutionControlProtocolQuarn m_xobaExecPort;
    vq::SimExecutionControlProtocolQuarn m_simExecPort;
    // 16
    XOBASimulationCallbackList m_simulationCallbacks;
    std::vector<mdlapi::XOBAErrorCallback*> m_errorCallbacks;
    std::mutex m_simulationCallbacksMutex;
    std::mutex m_errorCallbacksMutex;
    std::vector<std::string> m_pluginRequests;
    // 18
    std::unique_ptr<tarvo::r0main::TarvoGlobalInstance> m_tarvoGlobalInstance;
    // Destroyed before the global instance it is registered with.
    std::unique_ptr<EngineTarvoServices> m_tarvoServices;
    // 19: read by the Tarvo server control once it exists
    uint16_t m_tarvoPortMin = 7100;
    uint16_t m_tarvoPortMax = 7163;
    uint16_t m_tarvoPort = 0;
    // 21
    bool m_connected = false;
    bool m_initDone = false;
    bool m_resetDone = false;
    // Read by threads that post events.
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_stopRequested{false};
    uint64_t m_resetCount = 0;
    uint64_t m_connectCount = 0;
    bool m_debugEnabled = false;
    bool m_runSimulation = false;
    bool m_xobaServer = false;
    // 22, 23
    std::thread::id m_simulationThread;
    bool m_simulationStarted = false;
    // 24
    std::deque<vq::AsyncEvent*> m_queue;
    std::string m_queueText;
    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    SchedulerCallback m_schedulerCallback;
    // Held while a runnable runs at once on a debugger's thread, and by the
    // engine's host callbacks: the simulation cannot resume mid-runnable.
    std::recursive_mutex m_simStateMutex;
    // 25 - 28
    bool m_marshalling = true;
    bool m_xobaLog = false;
    [[maybe_unused]] bool m_statEnabled = false;
    [[maybe_unused]] bool m_performanceIndex = false;
    bool m_simShutdown = false;
    bool m_quiet = false;
    bool m_validation = false;
    // 29
    bool m_listInstances = false;
    bool m_listRegisters = false;
    bool m_listMemory = false;
    std::string m_listInstancesFile;
    std::string m_listRegistersFile;
    std::string m_listMemoryFile;
    // 30
    uint32_t m_debugClients = 0;
    std::mutex m_debugClientsMutex;
    // 31
    [[maybe_unused]] double m_cpuLimit = -1.0;
    [[maybe_unused]] uint64_t m_cycleLimit = 0;
    [[maybe_unused]] double m_runLimit = -1.0;
    // 32
    // The limit thread counts too.
    std::atomic<uint64_t> m_errorCount{0};
    bool m_singleThreaded = false;
    // 33, 34
    XOBATargetManager m_targetManager;
    std::unique_ptr<EngineLink> m_link;
    XOBASimulationImpl m_xobaSimulation;
    XOBABrokerImpl m_xobaBroker;
    DebugTargetController m_debugTargetController;

    // Plug-ins
    std::unique_ptr<vq::TracePluginManagerImpl> m_pluginManager;
    std::unordered_map<std::string, mdlapi::XOBAParameterInfo_t> m_pluginParameterInfos;
    std::map<std::string, std::string> m_pluginParameterValues;
    std::unique_ptr<vq::TracePluginInstancesManager> m_pluginInstancesManager;
    // Parameter adapters of the plug-in targets (ours once handed out).
    std::vector<std::pair<std::string, mdlapi::XOBA*>> m_pluginTargets;
    // Trace
    std::unique_ptr<vq::VQTraceManager> m_traceManager;
    std::map<std::string, mdlapi::CAInterface*> m_traceComponents;
    std::vector<pyx_exitcode_info> m_exitcodes;
    std::vector<std::unique_ptr<ExitCodeContext>> m_exitCodeContexts;
    std::vector<std::pair<YRB::v1::EventClass*, ExitCodeContext*>> m_exitCodeRegistrations;
    // External parameters, rebuilt when the target manager's targets change.
    std::unordered_map<std::string, mdlapi::XOBAParameterInfo_t> m_externalParameterInfos;
    std::map<std::string, std::string> m_externalParameterValues;
    uint64_t m_externalGeneration = ~uint64_t(0);

    // ------------------------------------------------ run limits and statistics
public:
    // Limits in seconds (< 0: none) and instructions (0: none); set before
    // the start step.
    void setCpuLimit(double seconds) { m_cpuLimit = seconds; }
    void setRunLimit(double seconds) { m_runLimit = seconds; }
    void setCycleLimit(uint64_t cycles) { m_cycleLimit = cycles; }
    double getCpuLimit() const { return m_cpuLimit; }
    double getRunLimit() const { return m_runLimit; }
    uint64_t getCycleLimit() const { return m_cycleLimit; }
    // Statistics are switched on only before the init step.
    void setStatEnabled(bool on) { m_statEnabled = on && !m_initDone; }
    bool isStatEnabled() const { return m_statEnabled; }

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
    const std::map<std::string, uint64_t>& getInstructionCounts() const { return m_instructionCounts; }
    // The host's simulation control (not owned).
    pyx_simcontrol_if* getSimControl() const { return m_simcontrol; }

private:
    struct LimitEvent {
        LimitEvent() { vq::Event::init(&event, true, false); }
        ~LimitEvent() { vq::Event::destroy(&event); }
        vq::Event event;
    };
    void limitThreadEnd();
    LimitEvent m_limitEvent;
    std::thread m_limitThread;
    uint64_t m_statUserStart = 0, m_statSystemStart = 0, m_statWallStart = 0;
    uint64_t m_statUserEnd = 0, m_statSystemEnd = 0, m_statWallEnd = 0;
    uint64_t m_hostInstStart = 0, m_hostInstEnd = 0;
    std::map<std::string, uint64_t> m_instructionCounts;
    // ---- debug support and engine checkpoint
    void createEngineCheckpoint();
    // Drops the callback objects and loggers made by initDebug.
    void releaseDebugObjects();
    struct DebugCallback {
        std::string instanceName;
        mdlapi::XOBA* target; // the logger when there is one
        // The engine's callback object (pyx::XOBACallbackObj).
        std::unique_ptr<mdlapi::XOBACallbackObj> callback;
    };
    // Declared first, destroyed last: a callback object detaches through its logger.
    std::vector<std::unique_ptr<XOBA2Logger::XOBALogger>> m_xobaLoggers;
    std::vector<DebugCallback> m_debugCallbacks;
    std::unique_ptr<PYXSimulationEngineCP> m_checkpoint;
    // ---- Tarvo server control
    // A call of a global-instance function through the engine's instance;
    // false with code and text when it failed.
    bool callGlobalInstance(tarvo::r0main::TarvoCallRequest& request);
    void registerComponentTarvo();
    void endComponentTarvo();
    // The end step: in-process instances (id > 1) end the streams they serve.
    void destroyInProcessEventStreams();
    // Stops the server and hands the global instance its default proxy
    // before the engine's parts go.
    void endTarvo();
    std::unique_ptr<vq::XOBATarvoAdapterManager> m_componentTarvo;
    // Listings and memory dumps
    struct DumpRequest {
        std::string instance;
        std::string file;
        std::string memorySpace;
        uint64_t address;
        uint64_t size;
    };
    struct RegisterListing;
    void listGroupRegisters(RegisterListing& l, uint32_t groupID, uint32_t count);
    void listRegister(RegisterListing& l, const mdlapi::XOBARegInfo_t& reg, const std::string& indent);
    bool m_checkRegisters = false;
    std::vector<DumpRequest> m_dumpRequests;
    // Of the target whose registers are being listed.
    std::vector<mdlapi::XOBARegInfo_t> m_allRegisters;
    std::set<uint32_t> m_printedChildren;
    // Host gate: other threads (Tarvo events and call workers, debuggers)
    // reach the scheduler and sim control only under m_hostMutex and only
    // until the end step or destruction begins; releaseHost() waits for a
    // call in progress, so the host may go once it returns.
    void releaseHost();
    bool hostSimulationRunning();
    std::mutex m_hostMutex;
    bool m_hostReleased = false;
};

} // namespace pyx
