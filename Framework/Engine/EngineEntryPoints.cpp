// The engine's entry points that its owned parts carry out.
#include "Framework/Engine/PYXSimulationEngine.h"

#include "Framework/Engine/PYXExportedVirtualSubsystem.h"

namespace pyx {

// Gives callers one engine interface and passes nearly each call on, with its arguments and
// result, to the member object that does the work. The parts call back through the engine as well:
// EngineLimits starts its thread on runThread, which leads straight back into its own loop.
// Strings go on by reference and callbacks are moved, so these bodies add no copies, locks or
// state. The exception is publishSubsystemTargets, which walks the subsystems itself and watches
// the stop request. A change in behaviour belongs in the part, while a change of signature has to
// be made in both places.
void SimulationEngine::runThread() { limits.runLimitLoop(); }
void SimulationEngine::notify_stopped() { runControl.notify_stopped(); }
void SimulationEngine::notify_running() { runControl.notify_running(); }
void SimulationEngine::notify_idle() { runControl.notify_idle(); }
void SimulationEngine::processDebug() { runControl.processDebug(); }
void SimulationEngine::processDebug(bool reject) { runControl.processDebug(reject); }
void SimulationEngine::postEvent(vq::AsyncEvent* event) { runControl.postEvent(event); }
// The limit thread uses this one for its stop, not runOnSimulationThread, because a wait in the
// middle of an instruction serves an event posted as a stop.
void SimulationEngine::runStopOnSimulationThread(std::function<void()> fn)
{
    // fn is taken by value and moved on, so whatever the callback captured is not copied a second
    // time.
    runControl.runStopOnSimulationThread(std::move(fn));
}
void SimulationEngine::runOnSimulationThread(std::function<void()> fn)
{
    runControl.runOnSimulationThread(std::move(fn));
}
tarvo::r0main::TarvoErrorCode SimulationEngine::processPendingMessages(bool wait)
{
    return runControl.processPendingMessages(wait);
}
bool SimulationEngine::isSynchronousThread() { return runControl.isSynchronousThread(); }
// The returned id is the handle that removeHeldChangeListener takes, so a caller that wants to
// remove its listener later has to keep it.
uint64_t SimulationEngine::addHeldChangeListener(std::function<void()> fn)
{
    return runControl.addHeldChangeListener(std::move(fn));
}
void SimulationEngine::removeHeldChangeListener(uint64_t id) { runControl.removeHeldChangeListener(id); }
void SimulationEngine::registerSynchronousThread(std::thread::id threadId)
{
    runControl.registerSynchronousThread(threadId);
}
bool SimulationEngine::mustDeferToSimulationThread() { return runControl.mustDeferToSimulationThread(); }
mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortReset(unsigned int level)
{
    return runControl.xobaExecPortReset(level);
}
mdlapi::XOBAReturn_t SimulationEngine::xobaExecPortRunRunnable(vq::Runnable& runnable)
{
    return runControl.xobaExecPortRunRunnable(runnable);
}
bool SimulationEngine::xobaExecPortGetProxyingOK() { return runControl.xobaExecPortGetProxyingOK(); }

void SimulationEngine::loadApplication(const std::string& spec, const std::string& file)
{
    loading.loadApplication(spec, file);
}

void SimulationEngine::loadApplicationAll(const std::string& file) { loading.loadApplicationAll(file); }

void SimulationEngine::loadData(const std::string& spec, const std::string& file, const std::string& address)
{
    loading.loadData(spec, file, address);
}

void SimulationEngine::loadDataAll(const std::string& file, const std::string& address)
{
    loading.loadDataAll(file, address);
}

void SimulationEngine::setStartPC(const std::string& instance, uint64_t address)
{
    loading.setStartPC(instance, address);
}

void SimulationEngine::addBreakpoint(const std::string& instance, uint64_t address, bool condThreadID,
                                     uint32_t threadID, const std::string& memorySpace)
{
    loading.addBreakpoint(instance, address, condThreadID, threadID, memorySpace);
}

void SimulationEngine::applyBreakpoints() { loading.applyBreakpoints(); }

void SimulationEngine::applyStartPCs() { loading.applyStartPCs(); }

// A negative result means that the instance has no space of that name: dumpMemory tests for it and
// gives up that request.
int64_t SimulationEngine::memorySpaceId(mdlapi::XOBA* xoba, const std::string& instance, const std::string& space)
{
    return loading.memorySpaceId(xoba, instance, space);
}

// The request methods just note the wish and the file name, and the text is written when the
// listings are run. A second request for the same listing replaces the file name of the first.
bool SimulationEngine::requestListInstances(const std::string& file) { return listings.requestListInstances(file); }

bool SimulationEngine::requestListRegisters(const std::string& file) { return listings.requestListRegisters(file); }

// Asks for the register listing too, since the checks are made while that listing is written.
bool SimulationEngine::requestCheckRegisters(const std::string& file) { return listings.requestCheckRegisters(file); }

bool SimulationEngine::requestListMemory(const std::string& file) { return listings.requestListMemory(file); }

// Queues the request without looking at the instance or the file, so a wrong name shows up only
// when dumpMemory works through the queue.
void SimulationEngine::addDump(const std::string& instance, const std::string& file, const std::string& memorySpace,
                               uint64_t address, uint64_t size)
{
    listings.addDump(instance, file, memorySpace, address, size);
}

// The three stream versions write at once to the stream given, whether or not a listing was
// requested.
void SimulationEngine::listInstances(std::ostream& out) { listings.listInstances(out); }

void SimulationEngine::listRegisters(std::ostream& out) { listings.listRegisters(out); }

void SimulationEngine::listMemory(std::ostream& out) { listings.listMemory(out); }

void SimulationEngine::dumpMemory() { listings.dumpMemory(); }

// Does nothing in single-threaded mode or when the limit thread has already been started, so a
// repeated call does not replace a running thread.
void SimulationEngine::initCpuTimeLimits() { limits.initCpuTimeLimits(); }

// Signals the limit thread and waits until it has ended. Called on the limit thread itself it
// detaches instead, because a thread cannot join itself. quiet leaves out the trace line and
// changes nothing else.
void SimulationEngine::endCpuTimeLimits(bool quiet) { limits.endCpuTimeLimits(quiet); }

// Starts the run as well as limiting it: the first target that executes software is told to step
// the given count. With no such target a warning is printed and the simulation runs without a
// limit.
void SimulationEngine::startCycleLimitedRun() { limits.startCycleLimitedRun(); }

void SimulationEngine::initStatistics() { statistics.initStatistics(); }

void SimulationEngine::collectStatistics() { statistics.collectStatistics(); }

void SimulationEngine::printStatistics() { statistics.printStatistics(); }

void SimulationEngine::loadPlugin(const std::string& request) { plugins.loadPlugin(request); }
void SimulationEngine::loadPlugins() { plugins.loadPlugins(); }
bool SimulationEngine::instantiatePlugins() { return plugins.instantiatePlugins(); }
bool SimulationEngine::registerPlugins() { return plugins.registerPlugins(); }
void SimulationEngine::releasePlugins() { plugins.releasePlugins(); }
void SimulationEngine::deletePlugins(bool quiet) { plugins.deletePlugins(quiet); }

bool SimulationEngine::setParameter(const std::string& name, const std::string& value)
{
    return parameters.setParameter(name, value);
}
bool SimulationEngine::getParameter(const std::string& name, std::string& value)
{
    return parameters.getParameter(name, value);
}
// Takes its own error stream and a map of overrides, where getParameterInfos works without either.
std::vector<mdlapi::XOBAParameterInfo_t>
SimulationEngine::queryParameterInfos(std::ostream& errors, const std::map<std::string, std::string>& overrides)
{
    return parameters.queryParameterInfos(errors, overrides);
}
std::vector<mdlapi::XOBAParameterInfo_t> SimulationEngine::getParameterInfos()
{
    return parameters.getParameterInfos();
}
std::map<std::string, std::string> SimulationEngine::getParameterList() { return parameters.getParameterList(); }
void SimulationEngine::loadParamsFile(const std::string& file) { parameters.loadParamsFile(file); }
bool SimulationEngine::getExternalParameter(const std::string& name, std::string& value)
{
    return parameters.getExternalParameter(name, value);
}
bool SimulationEngine::setExternalParameter(const std::string& name, const std::string& value)
{
    return parameters.setExternalParameter(name, value);
}
bool SimulationEngine::processSubsystemParameters() { return parameters.processSubsystemParameters(); }
tarvo::r0main::TarvoErrorCode
SimulationEngine::getInstantiationParameterInfo(std::vector<tarvo::r0main::ResourceInfo>& out)
{
    return parameters.getInstantiationParameterInfo(out);
}
tarvo::r0main::TarvoErrorCode
SimulationEngine::setInstantiationParameterValue(const tarvo::r0main::InstantiationParameterValue& entry,
                                                 std::string& message)
{
    return parameters.setInstantiationParameterValue(entry, message);
}

void SimulationEngine::initTrace() { systemTrace.initTrace(); }
void SimulationEngine::registerExitCodeTrace() { systemTrace.registerExitCodeTrace(); }
void SimulationEngine::unregisterExitCodeTrace() { systemTrace.unregisterExitCodeTrace(); }
void SimulationEngine::endTrace() { systemTrace.endTrace(); }

void SimulationEngine::initializeTarvo() { tarvoServer.initializeTarvo(); }
void SimulationEngine::startTarvoServer(const std::string& connectionSpec)
{
    tarvoServer.startTarvoServer(connectionSpec);
}
void SimulationEngine::stopTarvoServer() { tarvoServer.stopTarvoServer(); }
bool SimulationEngine::isTarvoServerRunning() const { return tarvoServer.isTarvoServerRunning(); }
void SimulationEngine::setTarvoServerPortRange(uint16_t minPort, uint16_t maxPort)
{
    tarvoServer.setTarvoServerPortRange(minPort, maxPort);
}
void SimulationEngine::enableTarvoLog(uint32_t level) { tarvoServer.enableTarvoLog(level); }
tarvo::r0main::TarvoErrorCode SimulationEngine::readResource(const tarvo::r0main::ResourceInfo& resource,
                                                             tarvo::r0main::ResourceReadResult& result)
{
    return tarvoServer.readResource(resource, result);
}
tarvo::r0main::TarvoErrorCode SimulationEngine::writeResource(const tarvo::r0main::ResourceInfo& resource,
                                                              const tarvo::r0main::ResourceWriteValue& value)
{
    return tarvoServer.writeResource(resource, value);
}

void SimulationEngine::setRestoreCheckpointPath(const std::string& directory)
{
    checkpoint.setRestoreCheckpointPath(directory);
}
void SimulationEngine::setSaveCheckpointPath(const std::string& directory)
{
    checkpoint.setSaveCheckpointPath(directory);
}
void SimulationEngine::restoreCheckpoints() { checkpoint.restoreCheckpoints(); }
void SimulationEngine::saveCheckpoints() { checkpoint.saveCheckpoints(); }
// The directory comes with the call and the outcome goes back as an error code, unlike
// saveCheckpoints, which takes no argument and returns nothing.
tarvo::r0main::TarvoErrorCode SimulationEngine::saveEngineCheckpoint(const std::string& directory)
{
    return checkpoint.saveEngineCheckpoint(directory);
}
tarvo::r0main::TarvoErrorCode SimulationEngine::restoreEngineCheckpoint(const std::string& directory)
{
    return checkpoint.restoreEngineCheckpoint(directory);
}

void SimulationEngine::registerControlTarget(pyx_debug_control_if* target, const std::string& instanceName)
{
    m_debugTargetController.registerControlTarget(target, instanceName);
}

void SimulationEngine::unregisterControlTarget(pyx_debug_control_if* target)
{
    m_debugTargetController.unregisterControlTarget(target);
}

// A run and a step share one path in the controller: the run passes no target and a count of 0,
// the step passes its target and count.
bool SimulationEngine::broadcastRun() { return m_debugTargetController.broadcastRunOrStep(nullptr, 0); }

bool SimulationEngine::broadcastStep(pyx_debug_control_if* target, uint32_t count)
{
    return m_debugTargetController.broadcastRunOrStep(target, count);
}

bool SimulationEngine::requestTargetStop(pyx_debug_control_if* target)
{
    return m_debugTargetController.requestStop(target);
}

void SimulationEngine::controlTargetHalted(pyx_debug_control_if* target, bool atDebug)
{
    m_debugTargetController.controlTargetHalted(target, atDebug);
}

bool SimulationEngine::isStoppedAtDebug(pyx_debug_control_if* target)
{
    return m_debugTargetController.isStoppedAtDebug(target);
}

void SimulationEngine::initializeStopTimeoutThread() { m_debugTargetController.initializeStopTimeoutThread(); }
void SimulationEngine::endStopTimeoutThread() { m_debugTargetController.endStopTimeoutThread(); }
void SimulationEngine::threadStopTimeout() { m_debugTargetController.threadStopTimeout(); }
void SimulationEngine::startStopTimer() { m_debugTargetController.startStopTimer(); }
void SimulationEngine::resetStopTimer() { m_debugTargetController.resetStopTimer(); }

bool SimulationEngine::registerXOBATarget(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned)
{
    return m_targetManager.registerTarget(info, xoba, callerOwned);
}

void SimulationEngine::unregisterXOBATarget(const std::string& instanceName)
{
    m_targetManager.unregisterTarget(instanceName);
}

// The order of the last arguments differs between the two calls: the manager takes infos before
// actual, and is also told whether the engine is in the single-subsystem mode.
mdlapi::XOBAReturn_t SimulationEngine::getTargetInfos(uint32_t startIndex, uint32_t desired, uint32_t* actual,
                                                      mdlapi::XOBATargetInfo_t* infos)
{
    return m_targetManager.GetTargetInfos(startIndex, desired, infos, actual, m_singleEVS);
}

// Goes to the XOBA simulation and not to the debug part, although the simulation is built on the
// callback list which the debug part holds.
void SimulationEngine::addSimulationCallback(mdlapi::XOBASimulationCallback* callback, const char* enable)
{
    m_xobaSimulation.AddCallbackObject(callback, enable);
}

void SimulationEngine::publishSubsystemTargets()
{
    // The loading part decides the order in which the subsystems publish, and the targets are
    // registered in that same order.
    for (ExportedVirtualSubsystem* evs : loading.sortedSubsystems()) {
        // Looked at before each subsystem, because publishing one may take a while and a stop can
        // arrive meanwhile. If it arrives while the second of three is publishing, the second
        // finishes, the third is left out, and nothing already published is taken back here.
        if (m_stopRequested)
            return;
        evs->publishXOBATargets();
    }
}

// This and enableLogging set switches that initDebug goes by, so they have to be called before the
// init step.
void SimulationEngine::enableDebug(bool xobaServer, bool runSimulation, bool debugOnly)
{
    debug.enableDebug(xobaServer, runSimulation, debugOnly);
}
void SimulationEngine::enableLogging(bool on) { debug.enableLogging(on); }
bool SimulationEngine::printPortNumber(bool on) { return debug.printPortNumber(on); }
// Makes the callback objects for the components. They stay until the debug part releases them,
// which has to happen while the target manager still exists, since they detach through it.
void SimulationEngine::initDebug() { debug.initDebug(); }
void SimulationEngine::startDebug() { debug.startDebug(); }
void SimulationEngine::endDebug() { debug.endDebug(); }
void SimulationEngine::AddErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj)
{
    debug.AddErrorCallbackObject(errorCallbackObj);
}
// Raises the count of debuggers under a lock of its own, which is separate from the locks of the
// two callback lists.
void SimulationEngine::addSimulationClient() { debug.addSimulationClient(); }

} // namespace pyx
