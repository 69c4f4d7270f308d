// The process-wide registry of the XOBA targets that the remote server
// exports, the host interfaces the plug-in gives it, and the environment
// lookups of the server's settings.
#pragma once

#include "debug/xoba/remote/XOBACallTransport.h"
#include "interfaces/xoba/XOBA.h"
#include "interfaces/xoba/XOBABroker.h"

#include <cstdint>
#include <map>
#include <memory>
#include <semaphore.h>
#include <string>
#include <vector>

namespace mdlapi {

class PortmapInstance;
class XOBAServer;
class ConnServer;

// The host side of the whole server: runs requests and fills target records.
class XOBAHostInterface {
public:
    virtual void simulationSelected() = 0;
    virtual void shutdown(uint32_t code) = 0;
    // Runs server->handleRequest(request) on a thread of the host's choice.
    // The request's bytes are only valid during the call.
    virtual bool executeRequest(const IPCRequest& request, IRequestServer* server) = 0;
    virtual void getTargetInfo(const PortmapInstance& instance, XOBATargetInfo_t* info) = 0;
    virtual ~XOBAHostInterface() = default;
    // The channel has left the receiver's table; never waits. A request of
    // it that still runs or waits keeps the channel (IChannel::retain).
    virtual void channelClosed(IChannel* /*channel*/) {}
    // Bytes of the channel's calls that wait for the host; from any thread.
    virtual size_t queuedBytes(IChannel* /*channel*/) { return 0; }
};

// The host side of one exported target.
class XOBAWrapperHostInterface {
public:
    virtual ~XOBAWrapperHostInterface() = default;
    virtual void setServer(XOBAServer* server) = 0;
    virtual XOBA* getTarget() = 0;
    virtual XOBAReturn_t addRef(uint16_t& refCount) = 0;
    virtual XOBAReturn_t release(uint16_t& refCount) = 0;
    virtual void released() = 0;
    virtual void setPeerVersion(uint32_t version) = 0;
    virtual XOBAReturn_t setApplication(const char* text) = 0;
    virtual void consoleOutput(const char* text) = 0;
    virtual void consoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) = 0;
};

// Unnamed, process-private counting semaphore.
class Semaphore {
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    void post();
    void wait();
    // 0 once a token was taken.
    int waitResult();

private:
    std::unique_ptr<sem_t> m_sem;
};

// Every call for a target passes here on its way to the target's server, so
// that the host decides where it runs.
class XOBAFrontEndCallReceiver : public IRequestServer {
public:
    explicit XOBAFrontEndCallReceiver(IRequestServer* inner) : m_inner(inner) {}
    bool handleRequest(const IPCRequest& request) override;
    void connectionClosed(IChannel* channel) override;

private:
    IRequestServer* m_inner;
};

class XBIRegistry {
public:
    virtual ~XBIRegistry() = default;
    virtual void setBroker(XOBABroker* broker) = 0;
    virtual XOBABroker* getBroker() = 0;
    virtual void addTarget(const std::string& instanceName, XOBAWrapperHostInterface* wrapper,
                           const std::string& targetName) = 0;
    virtual void removeTarget(const std::string& instanceName) = 0;
    virtual XOBA* getTarget(const std::string& instanceName) = 0;
    virtual const std::string& getTargetName(const std::string& instanceName) = 0;
    virtual void createServers() = 0;
    virtual int32_t startServer(const std::string& address, uint32_t firstPort, uint32_t lastPort) = 0;
    virtual void shutdown() = 0;
    virtual void enableConnections() = 0;
    virtual void waitForStop() = 0;
    virtual void stop() = 0;
    virtual void stopServers(XOBAServer* except) = 0;
    virtual void releaseBrokerServer() = 0;
    virtual void releaseCallbacks() = 0;
    virtual void setHostInterface(XOBAHostInterface* hostInterface) = 0;
    virtual XOBAHostInterface* getHostInterface() = 0;
    virtual const std::vector<XOBAWrapperHostInterface*>& getWrappers() = 0;
    virtual void consoleOutput(const char* text, XOBAServer* server) = 0;
};

class DefaultXBIRegistry : public XBIRegistry {
public:
    static DefaultXBIRegistry* getInstance();
    static void destroyInstance();
    // The port the connection server listens on, 0 before a start.
    static int32_t serverPort();
    static uint32_t debugLevel();

    ~DefaultXBIRegistry() override;

    void setBroker(XOBABroker* broker) override { m_broker = broker; }
    XOBABroker* getBroker() override { return m_broker; }
    void addTarget(const std::string& instanceName, XOBAWrapperHostInterface* wrapper,
                   const std::string& targetName) override;
    void removeTarget(const std::string& instanceName) override;
    XOBA* getTarget(const std::string& instanceName) override;
    const std::string& getTargetName(const std::string& instanceName) override;
    void createServers() override;
    int32_t startServer(const std::string& address, uint32_t firstPort, uint32_t lastPort) override;
    void shutdown() override;
    void enableConnections() override;
    void waitForStop() override;
    void stop() override;
    void stopServers(XOBAServer* except) override;
    void releaseBrokerServer() override;
    void releaseCallbacks() override;
    void setHostInterface(XOBAHostInterface* hostInterface) override { m_hostInterface = hostInterface; }
    XOBAHostInterface* getHostInterface() override { return m_hostInterface; }
    const std::vector<XOBAWrapperHostInterface*>& getWrappers() override { return m_wrappers; }
    void consoleOutput(const char* text, XOBAServer* server) override;

    XOBAServer* brokerServer() const { return m_brokerServer; }
    const std::vector<XOBAServer*>& servers() const { return m_servers; }
    XOBACallSender* callSender() const { return m_callSender.get(); }

private:
    DefaultXBIRegistry();

    XOBABroker* m_broker = nullptr;
    XOBAServer* m_brokerServer = nullptr;
    std::map<std::string, XOBAWrapperHostInterface*> m_wrapperMap;
    std::map<std::string, std::string> m_targetNames;
    std::vector<XOBAWrapperHostInterface*> m_wrappers;
    std::vector<XOBAServer*> m_servers;
    std::string m_portmapFile = "target.xml";
    XOBAHostInterface* m_hostInterface = nullptr;
    std::unique_ptr<MarshallingContext> m_context;
    std::unique_ptr<XOBACallSender> m_callSender;
    std::unique_ptr<XOBACallReceiver> m_callReceiver;
    std::unique_ptr<XOBAFrontEndCallReceiver> m_frontEnd;
    std::unique_ptr<XOBAConnectionCB> m_connectionCB;
    ConnServer* m_connServer = nullptr;
    Semaphore m_stopSemaphore;
};

// Reads the variable prefix_name; true (and value replaced) when it is set.
bool getEnvString(const std::string& prefix, const std::string& name, std::string& value);
// value = def, or the variable's decimal value when set (no digits: 0).
bool getEnvInt(const std::string& prefix, const std::string& name, uint32_t& value, uint32_t def);

} // namespace mdlapi
