// The built-in plug-in that exports the simulation's XOBA targets to
// debuggers in other processes over TCP.
#pragma once

#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBACallLanes.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/yrb/PluginFactory.h"
#include "interfaces/yrb/PluginInstance.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace XOBAIPCRemoteConnection {

// The static factory; the plug-in manager's built-in table maps
// "XOBAIPCRemoteConnection" to it.
mdlapi::CAInterface* getPluginFactory();
// Enters getPluginFactory in the built-in table.
void registerBuiltin();

class PluginFactory : public YRB::v1::PluginFactory {
public:
    ~PluginFactory() override {}
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t getNumberOfParameters() override { return 4; }
    mdlapi::XOBAReturn_t getParameterInfos(mdlapi::XOBAParameterInfo_t* infos) override;
    mdlapi::CAInterface* instantiate(const char* instanceName, uint32_t numberOfValues,
                                     const mdlapi::XOBAParameterValue_t* values) override;
    void release() override {}
    const char* getName() override { return "REMOTE_CONNECTION"; }
};

// Registered with every target so that the target knows a debugger side is
// there; enables nothing.
class XOBACallback : public mdlapi::XOBACallbackObj {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t* actualCount, char*) override
    {
        if (actualCount)
            *actualCount = 0;
    }
    void appliOutput(uint32_t, uint32_t, uint32_t* actualCount, char*) override
    {
        if (actualCount)
            *actualCount = 0;
    }
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t, uint32_t) override {}
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
};

class XOBAWrapperHostInterface : public mdlapi::XOBAWrapperHostInterface {
public:
    explicit XOBAWrapperHostInterface(mdlapi::XOBA* target) : m_target(target) {}
    void setServer(mdlapi::XOBAServer*) override {}
    mdlapi::XOBA* getTarget() override { return m_target; }
    mdlapi::XOBAReturn_t addRef(uint16_t&) override { return mdlapi::XOBA_STATUS_OK; }
    mdlapi::XOBAReturn_t release(uint16_t&) override { return mdlapi::XOBA_STATUS_OK; }
    void released() override {}
    void setPeerVersion(uint32_t) override {}
    mdlapi::XOBAReturn_t setApplication(const char*) override { return mdlapi::XOBA_STATUS_OK; }
    void consoleOutput(const char*) override {}
    void consoleInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) override;

private:
    mdlapi::XOBA* m_target;
};

// Runs the debuggers' calls on a pool of threads, one lane per connection
// (XOBACallLanes), so that the receiver thread keeps delivering callback
// answers while a call waits, and a call that waits holds up no other
// debugger.
class HostInterface : public mdlapi::XOBAHostInterface {
public:
    void simulationSelected() override {}
    void shutdown(uint32_t) override {}
    bool executeRequest(const mdlapi::IPCRequest& request, mdlapi::IRequestServer* server) override
    {
        return m_lanes.submit(request, server);
    }
    void getTargetInfo(const mdlapi::PortmapInstance& instance, mdlapi::XOBATargetInfo_t* info) override;
    void channelClosed(mdlapi::IChannel* channel) override { m_lanes.channelClosed(channel); }
    size_t queuedBytes(mdlapi::IChannel* channel) override { return m_lanes.queuedBytes(channel); }
    // Drops waiting calls and ends the pool; calls after it are refused.
    void stopDispatch() { m_lanes.stop(); }

    std::map<std::string, mdlapi::XOBATargetInfo_t>& targets() { return m_targets; }

private:
    std::map<std::string, mdlapi::XOBATargetInfo_t> m_targets;
    mdlapi::XOBACallLanes m_lanes;
};

class Plugin : public YRB::v1::PluginInstance {
public:
    Plugin(const char* instanceName, uint32_t numberOfValues, const mdlapi::XOBAParameterValue_t* values);
    ~Plugin() override;
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::XOBAReturn_t RegisterSimulation(mdlapi::CAInterface* simulation) override;
    void release() override { Release(); }
    const char* getName() override { return GetName(); }
    void Release();
    const char* GetName() const { return m_instanceName.c_str(); }

    int32_t serverPort() const { return m_serverPort; }
    bool remoteEnabled() const { return m_remote; }
    const std::string& listenAddress() const { return m_listenAddress; }
    uint32_t port() const { return m_port; }
    uint32_t range() const { return m_range; }

private:
    mdlapi::XOBAReturn_t reportError(const std::string& message);

    HostInterface* m_host = nullptr;
    std::vector<XOBACallback*> m_callbacks;
    std::vector<XOBAWrapperHostInterface*> m_wrappers;
    std::string m_instanceName;
    bool m_remote = false;
    std::string m_listenAddress;
    uint32_t m_port = 31627;
    uint32_t m_range = 0;
    int32_t m_serverPort = -1;
    // A value outside its parameter's range: RegisterSimulation refuses to start.
    std::string m_refusal;
    std::vector<std::pair<mdlapi::XOBA*, XOBACallback*>> m_registered;
    std::vector<mdlapi::XOBA*> m_loggers;
};

} // namespace XOBAIPCRemoteConnection
