// The engine's Tarvo server control: the engine as the global instance's
// proxy and log handler, the TCP server's start and stop through the global
// instance's functions, its port range, port and log level, the engine's two
// read-only resources, and the components' Tarvo instances.
#pragma once

#include "tarvo/core/TarvoErrorCode.h"
#include "tarvo/tcp/TarvoTcpDefaults.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tarvo::r0main {
struct ResourceInfo;
struct ResourceReadResult;
struct ResourceWriteValue;
class TarvoCallRequest;
} // namespace tarvo::r0main

namespace vq {
class XOBATarvoAdapterManager;
}

namespace pyx {

class SimulationEngine;

class EngineTarvoServer {
public:
    explicit EngineTarvoServer(SimulationEngine& engine);
    EngineTarvoServer(const EngineTarvoServer&) = delete;
    EngineTarvoServer& operator=(const EngineTarvoServer&) = delete;
    ~EngineTarvoServer();

    // Run once by the engine's constructor: the proxy, the log handler, the
    // instance with its services, and the server when the environment asks.
    void initializeTarvo();
    // An empty specification uses the port range. Only a help request ends
    // the process; other failures are reported.
    void startTarvoServer(const std::string& connectionSpec);
    void stopTarvoServer();
    uint16_t getTarvoServerPort() const { return m_tarvoPort; }
    bool isTarvoServerRunning() const;
    void setTarvoServerPortRange(uint16_t minPort, uint16_t maxPort);
    void enableTarvoLog(uint32_t level);
    // The "Simulation" group: "ThreadIdSimulation" and "ThreadIdResourceRd".
    tarvo::r0main::TarvoErrorCode readResource(const tarvo::r0main::ResourceInfo& resource,
                                               tarvo::r0main::ResourceReadResult& result);
    tarvo::r0main::TarvoErrorCode writeResource(const tarvo::r0main::ResourceInfo& resource,
                                                const tarvo::r0main::ResourceWriteValue& value);

    // The components' Tarvo instances, from the init step to the end step.
    void registerComponentTarvo();
    void endComponentTarvo();
    vq::XOBATarvoAdapterManager* getComponentTarvoRegistration() const { return componentTarvo.get(); }
    // The end step: in-process instances (id > 1) end the streams they serve.
    void destroyInProcessEventStreams();
    // Stops the server and hands the global instance its default proxy
    // before the engine's parts go.
    void endTarvo();

private:
    // A call of a global-instance function through the engine's instance;
    // false with code and text when it failed.
    bool callGlobalInstance(tarvo::r0main::TarvoCallRequest& request);

    SimulationEngine& engine;
    uint16_t m_tarvoPortMin = tarvo::impl::kDefaultTarvoPort;
    uint16_t m_tarvoPortMax = tarvo::impl::kDefaultTarvoPort + tarvo::impl::kDefaultTarvoPortSpan;
    uint16_t m_tarvoPort = 0;
    std::unique_ptr<vq::XOBATarvoAdapterManager> componentTarvo;
};

} // namespace pyx
