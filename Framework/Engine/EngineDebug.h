// The engine's debug support: the switches set before the init step, the
// debuggers' simulation and error callbacks and their count, a callback
// object (and optionally a XOBA call logger) for every component from the
// init step to the end step.
#pragma once

#include "Framework/pyx/XOBABrokerImpl.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBACallbackObj.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace XOBA2Logger {
class XOBALogger;
}

namespace pyx {

class SimulationEngine;

class EngineDebug {
public:
    explicit EngineDebug(SimulationEngine& engine);
    EngineDebug(const EngineDebug&) = delete;
    EngineDebug& operator=(const EngineDebug&) = delete;
    ~EngineDebug();

    void enableDebug(bool xobaServer, bool runSimulation, bool debugOnly);
    void enableLogging(bool on);
    // True when the last environment write succeeded (on); false when off.
    bool printPortNumber(bool on);
    void initDebug();
    void startDebug();
    void endDebug();

    bool isDebugEnabled() const { return m_debugEnabled; }
    void setDebugEnabled(bool on) { m_debugEnabled = on; }
    bool isXOBAServerEnabled() const { return m_xobaServer; }
    void setXOBAServer(bool on) { m_xobaServer = on; }
    bool isXOBALogEnabled() const { return m_xobaLog; }
    // Run at the start step although debug support is on.
    bool runsSimulation() const { return m_runSimulation; }

    // The debuggers' callbacks and count; the notices work on copies.
    void AddErrorCallbackObject(mdlapi::XOBAErrorCallback* errorCallbackObj);
    void addSimulationClient();
    XOBASimulationCallbackList simulationCallbacks();
    std::vector<mdlapi::XOBAErrorCallback*> errorCallbacks();
    bool hasDebugClients();
    // The release of the XOBA simulation: no callback, no client.
    void releaseClients();
    // Drops the callback objects and loggers made by initDebug; they detach
    // through the engine's link and target manager, so before those go.
    void releaseDebugObjects();

private:
    // The XOBA simulation is built on the callback list and the client
    // count, each with its lock.
    friend class SimulationEngine;

    SimulationEngine& engine;
    bool m_debugEnabled = false;
    bool m_runSimulation = false;
    bool m_xobaServer = false;
    bool m_xobaLog = false;

    // Three leaves: none of these is held while another lock is taken or a
    // callback runs (callbacks are called on copies).
    XOBASimulationCallbackList m_simulationCallbacks;
    std::mutex simulationCallbacksMutex;
    std::vector<mdlapi::XOBAErrorCallback*> m_errorCallbacks;
    std::mutex errorCallbacksMutex;
    uint32_t m_debugClients = 0;
    std::mutex debugClientsMutex;

    struct DebugCallback {
        std::string instanceName;
        mdlapi::XOBA* target; // the logger when there is one
        // The engine's callback object (pyx::XOBACallbackObj).
        std::unique_ptr<mdlapi::XOBACallbackObj> callback;
    };
    // Declared first, destroyed last: a callback object detaches through its logger.
    std::vector<std::unique_ptr<XOBA2Logger::XOBALogger>> xobaLoggers;
    std::vector<DebugCallback> debugCallbacks;
};

} // namespace pyx
