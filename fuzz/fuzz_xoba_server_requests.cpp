// The remote XOBA server's request handling: byte 0 picks the channel's peer
// version and whether the rest is a call for a target (dispatcher) or a
// request of an unbound channel (connection server); the rest is the payload.
#include "debug/xoba/remote/PortmapDb.h"
#include "debug/xoba/remote/XBIRegistry.h"
#include "debug/xoba/remote/XOBAConnServer.h"
#include "debug/xoba/remote/XOBAServer.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Stands in for a peer connection, so that one process can push fuzz input through the server. The
// entry point gives each input a fresh channel with a chosen version, hands the payload to a
// long-lived server, and gets answers back through Responses, which calls sendData on the channel
// named in the response. Sender and Target fill the server's other two roles: calls going out, and
// the object being debugged.
class Channel : public mdlapi::IChannel {
public:
    uint32_t getProtocolVersion() override { return version; }
    void setProtocolVersion(uint32_t v) override { version = v; }
    void* getConnection() override { return nullptr; }
    bool send(uint32_t, const void*) override { return true; }
    // Checks answers instead of sending them: the trap kills the process, which the fuzzer records
    // as a crash for that input.
    bool sendData(uint32_t size, const void* data) override
    {
        // Every answer starts with a kind or the wrapper.
        if (size < 4 || data == nullptr)
            __builtin_trap();
        return true;
    }
    bool isConnected() override { return true; }
    void disconnect() override {}
    uint32_t version = 0;
};

class Responses : public mdlapi::IResponseReceiver {
public:
    bool sendResponse(const mdlapi::IPCResponse& r) override { return r.channel->sendData(r.size, r.data); }
};

class Sender : public mdlapi::ICallSender {
public:
    void abort() override {}
    // Yields an empty answer, zero bytes at a null pointer, as no peer exists to reply. Both
    // outputs are set, so the caller never reads stale values.
    void sendCall(mdlapi::OutgoingMessage&, mdlapi::IChannel*, uint32_t& size, const uint8_t*& data) override
    {
        size = 0;
        data = nullptr;
    }
    bool send(mdlapi::OutgoingMessage&, mdlapi::IChannel*) override { return true; }
    void receiveResponse(uint32_t, const uint8_t*, mdlapi::IChannel*) override {}
    void channelClosed(mdlapi::IChannel*) override {}
};

// Claims more than it was asked for, so that the dispatcher's bounds matter.
class Target : public XOBAAllUnsupported {
public:
    // Has to be defined here because XOBAAllUnsupported leaves it pure virtual.
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    XOBAReturn_t XOBAXfaceAddCallback(mdlapi::XOBACallbackObj*, char*) override { return mdlapi::XOBA_STATUS_OK; }
    XOBAReturn_t XOBAXfaceRemoveCallback(mdlapi::XOBACallbackObj*) override { return mdlapi::XOBA_STATUS_OK; }
    // Reports seven units too many and leaves the data buffer alone: a request for 10 units
    // answers 17, with OK as the status. A caller that sizes its answer by this count would run
    // past its buffer unless it clamps.
    XOBAReturn_t XOBAMemRead(mdlapi::XOBAAddrComplete_t, uint32_t units, uint32_t, uint8_t*, uint32_t* actual,
                             uint8_t) override
    {
        *actual = units + 7;
        return mdlapi::XOBA_STATUS_OK;
    }
    // A request for 4 registers answers 7, and no register value is filled in.
    XOBAReturn_t XOBARegRead(uint32_t count, mdlapi::XOBAReg_t*, uint32_t* done, uint8_t) override
    {
        *done = count + 3;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t XOBABptGetList(uint32_t, uint32_t desired, uint32_t* actual, mdlapi::XOBABptDescription_t*) override
    {
        *actual = desired + 1;
        return mdlapi::XOBA_STATUS_OK;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const uint32_t kVersions[] = {0, 0x20000, 0x30000, 0x60000, 0x70000, 0x70001, 0x80000, 0x70002};
    // These objects are built on the first input and serve all later ones, so server state can
    // carry over between inputs. Responses, sender and target come before the server because it is
    // given their addresses.
    static Responses responses;
    static Sender sender;
    static Target target;
    static mdlapi::XOBAServer* server = [] {
        auto* s = new mdlapi::XOBAServer(&responses, &sender);
        s->setTarget(&target, nullptr);
        return s;
    }();
    static mdlapi::PortmapDb db;
    static mdlapi::XOBAConnServer* conn = [] {
        db.add(new mdlapi::PortmapInstance("toycore", std::string(70, 'i'), "7000"));
        return new mdlapi::XOBAConnServer(&db);
    }();
    Channel channel;
    // The low three bits index the eight versions: 0x05 picks 0x70001. Bits 3 to 6 have no effect.
    channel.version = kVersions[data[0] & 7];
    // The connection server gets only bytes, so the version chosen above matters only in the other
    // branch.
    if (data[0] & 0x80) {
        (void)conn->handleRequest(data + 1, size - 1);
    } else {
        // An input of one byte gives an empty payload: the size is 0 and the pointer is one past
        // the end, which may be formed but not read.
        const mdlapi::IPCRequest request{static_cast<uint32_t>(size - 1), data + 1, &channel};
        server->handleRequest(request);
        // Must come before the return: the channel lives on this stack frame, while the server
        // outlives it.
        server->connectionClosed(&channel);
    }
    return 0;
}
