// The process-wide connection server: listens for debuggers, answers the
// requests of unbound channels and binds a channel to a target by name.
#pragma once

#include "debug/xoba/remote/IPCReceiver.h"
#include "debug/xoba/remote/MarshallingContext.h"
#include "debug/xoba/remote/XOBACallTransport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace mdlapi {

class PortmapDb;

// Connection request ids (kind 0 on an unbound channel).
enum : uint32_t {
    XBI_CONN_GET_TARGETS_SHORT = 1,
    XBI_CONN_GET_TARGETS_LONG = 2,
    XBI_CONN_HEARTBEAT = 3,
    XBI_CONN_GET_TARGETS_PROCESS = 4,
    XBI_CONN_SHUTDOWN = 5,
    XBI_CONN_GET_TARGETS_OWN_PORT = 6,
    XBI_CONN_GET_FEATURES = 9,
    XBI_CONN_GET_FACTORIES = 11,
};
constexpr uint32_t XBI_CONN_BIND = 7;
constexpr const char* XOBA_BROKER_CHANNEL = "_BROKER_CHANNEL_";

class ConnServer : public IUpdateConnectionCB, public IReceiveMessageCB {
public:
    static ConnServer* getInstance();
    static void destroyInstance();

    ~ConnServer() override;
    bool initialize(const std::string& address, uint32_t firstPort, uint32_t lastPort, IConnectionCB* connectionCB);
    bool start();
    bool stop();
    void setPending();
    void clearPending();
    uint32_t getPort() const;
    void setEntry(const std::string& name, IRequestServer* server);

    void connectionAdded(IChannel* channel) override;
    void connectionClosed(IChannel* channel) override;
    void receiveMessage(IChannel* channel, MessageBuffer& frame) override;
    void receiveRefused(IChannel* channel, MessageBuffer& head) override;
    size_t queuedCallBytes(IChannel* channel) override;

    IPCReceiver* receiver() const { return m_ipcReceiver.get(); }

private:
    ConnServer() = default;

    std::string m_listenAddress;
    uint32_t m_startPort = 0;
    uint32_t m_endPort = 0;
    IConnectionCB* m_connectionCB = nullptr;
    std::unique_ptr<IPCReceiver> m_ipcReceiver;
    std::map<std::string, IRequestServer*> m_table;
};

class XOBAConnServer {
public:
    // The database is not owned.
    explicit XOBAConnServer(PortmapDb* db);
    // The reply's bytes (a payload for one frame).
    std::vector<uint8_t> handleRequest(const uint8_t* data, size_t size);
    PortmapDb* portmapDb() const { return m_db; }
    uint32_t debugLevel() const { return m_debug; }

    // The process-wide one, made by the registry's startServer.
    static XOBAConnServer* instance();
    static void setInstance(XOBAConnServer* server);

private:
    PortmapDb* m_db;
    MarshallingContext m_context;
    uint32_t m_debug = 0;
};

} // namespace mdlapi
