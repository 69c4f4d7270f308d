// Fuzzes the classification of frames arriving on a bound XOBA channel
// (calls, callbacks, responses, the sequence prefix), on the server and the
// debugger side and for peers with and without sequencing.
#include "debug/xoba/remote/XOBACallTransport.h"

#include <cstddef>
#include <cstdint>

using namespace mdlapi;

namespace {

struct Channel : IChannel {
    uint32_t version = 0;
    uint32_t getProtocolVersion() override { return version; }
    void setProtocolVersion(uint32_t v) override { version = v; }
    void* getConnection() override { return nullptr; }
    bool send(uint32_t, const void*) override { return true; }
    bool sendData(uint32_t, const void*) override { return true; }
    bool isConnected() override { return true; }
    void disconnect() override {}
};

struct Server : IRequestServer {
    bool handleRequest(const IPCRequest& request) override
    {
        // The frame's bytes are readable for the whole call.
        for (uint32_t i = 0; i < request.size; ++i)
            sum += request.data[i];
        return true;
    }
    void connectionClosed(IChannel*) override {}
    uint32_t sum = 0;
};

struct Sender : ICallSender {
    void abort() override {}
    void sendCall(OutgoingMessage&, IChannel*, uint32_t& size, const uint8_t*& data) override
    {
        size = 0;
        data = nullptr;
    }
    bool send(OutgoingMessage&, IChannel*) override { return true; }
    void receiveResponse(uint32_t size, const uint8_t* data, IChannel*) override
    {
        for (uint32_t i = 0; i < size; ++i)
            sum += data[i];
    }
    void channelClosed(IChannel*) override {}
    uint32_t sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    MarshallingContext context;
    Channel channel;
    channel.version = (data[0] & 1) ? XOBA_SEQUENCE_VERSION : 0x60000;
    context.setPeerVersion(channel.version);
    Sender sender;
    Server server;
    XOBAConnectionCB cb(&context, &sender, &server, (data[0] & 2) != 0);
    cb.handleMessage(static_cast<uint32_t>(size - 1), data + 1, (data[0] & 4) ? nullptr : &channel);
    return 0;
}
