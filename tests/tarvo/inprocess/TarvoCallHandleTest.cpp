// The typed client calls against the global instance and stand-ins.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

using namespace tarvotest;

namespace {

// Serves a few functions with fixed results and keeps the last request's words.
struct Server {
    // The decoder is given this object's address with each function, so a Server has to stay where
    // it was built for as long as calls can reach it. A refused registration raises here, before a
    // test gets to use the object.
    explicit Server(TarvoGlobalInstance& gi) : instance(&gi, "component.server", TarvoInstance::THROW_ON_ERROR)
    {
        auto& d = instance.functionDecoder;
        d.registerFunction(this, "simulationTime_get", &Server::time, "{}", "Server");
        d.registerFunction(this, "eventStream_create", &Server::create, "{}", "Server");
        d.registerFunction(this, "resource_write", &Server::write, "{}", "Server");
    }
    // Copies the words out, as the tests parse them after the call has returned. The low 48 bits
    // of word 0 are the length of the whole message, header included: 0xE120000000000006 means six
    // words.
    void keep(TarvoReceivedRequest& request)
    {
        last.assign(request.messageWords, request.messageWords + (request.messageWords[0] & 0xFFFFFFFFFFFFull));
    }
    void time(TarvoReceivedRequest& request)
    {
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            // The inner block ends the object before finishResponse() closes the message around
            // it; write() does the same with an explicit end().
            auto o = w.beginObject();
            o.member(N::make("ticks"), uint64_t{500});
            o.member(N::make("tickHz"), uint64_t{1000});
            o.member(N::make("running"), true);
        }
        request.finishResponse();
        instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    void create(TarvoReceivedRequest& request)
    {
        keep(request);
        TarvoU64JsonWriter& w = request.beginResponse();
        // The bare number is the whole result; the typed call hands it back as the event stream
        // id.
        w.putU64(9);
        request.finishResponse();
        instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    void write(TarvoReceivedRequest& request)
    {
        keep(request);
        TarvoU64JsonWriter& w = request.beginResponse();
        // An empty object names no errors, which the typed call turns into an empty error list.
        w.beginObject().end();
        request.finishResponse();
        instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    TarvoInstance instance;
    std::vector<uint64_t> last;
};

struct Port {
    void handle(TarvoReceivedRequest& request)
    {
        TarvoU64JsonWriter& w = request.beginResponse();
        // Two above 65535, so the result cannot fit the uint16_t that the typed call fills.
        w.putU64(65537);
        request.finishResponse();
        // The function sits in the global instance's own decoder, so the answer has to go out
        // through that one too.
        gi->instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    TarvoGlobalInstance* gi;
};

} // namespace

TEST(TarvoCallHandle, TypedCalls)
{
    TarvoGlobalInstance gi;
    Port port{&gi};
    // The stand-in takes the place of the server's own function.
    auto& functions = gi.instance.functionDecoder.functionMap;
    functions.erase("tcpServer_getPort");
    gi.instance.functionDecoder.registerFunction(&port, "tcpServer_getPort", &Port::handle, "{}", "Port");
    Server server(gi);
    TarvoInstance me(&gi, "client.me", TarvoInstance::THROW_ON_ERROR);
    // This handle returns error codes instead of raising them, so each outcome can be compared
    // directly.
    const TarvoCallHandle& h = me.nonThrowingCallHandle;

    uint16_t p = 0;
    EXPECT_EQ(h.tcpServer_getPort(p), E_ok);
    // 65537 is 0x10001; its low 16 bits leave 1, and the call still reports E_ok.
    EXPECT_EQ(p, 1u);

    std::vector<InstanceInfo> list;
    // The prefix leaves out client.me and framework.GlobalInstance. The last argument asks for the
    // properties, without which the look at "instName" below would have nothing to find.
    EXPECT_EQ(h.instanceRegistry_getList(list, "component", true), E_ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].instName, "component.server");
    EXPECT_EQ(list[0].properties["instName"].toString(), "component.server");

    SimulationTimeObject t;
    EXPECT_EQ(h.simulationTime_get(server.instance.getInstId(), t), E_ok);
    EXPECT_EQ(t.ticks, 500u);
    EXPECT_EQ(t.tickHz, 1000u);
    EXPECT_TRUE(t.running);
    // No instance has id 77, so routing answers and the server's function is not entered.
    EXPECT_EQ(h.simulationTime_get(77, t), E_unknown_instance_id);

    uint64_t esId = 0;
    // Passed by address below: a pointer to an empty list still writes "fields", while a null
    // pointer leaves the member out.
    const std::vector<std::string> none;
    EventCounterMode mode;
    TarvoCallRequest create;
    EXPECT_EQ(h.eventStream_create(create, server.instance.getInstId(), esId, 3, me.getInstId(), &none, "ec_x", false,
                                   0, &mode, false, false, nullptr, 0, false),
              E_ok);
    EXPECT_EQ(esId, 9u);
    // Reads the words in place, so the checks on it have to be done before the next create call
    // refills server.last.
    TarvoReceivedRequest seen(server.last.data());
    ObjectReader& params = seen.header.params;
    EXPECT_EQ(params.memberCount, 6u); // instId, evSrcId, ecInstId, fields, ecFunc, counterMode
    ASSERT_TRUE(seen.reader.seekMember(params, N::make("fields")));
    EXPECT_EQ(*seen.reader.pos, 0xA000000000000002ull); // empty array
    ASSERT_TRUE(seen.reader.seekMember(params, N::make("counterMode")));
    EXPECT_EQ(*seen.reader.pos, 0xB000000000000002ull); // empty object

    // The form with its own request and the function name as a character range.
    const char name[] = "ec_ranged_and_more";
    uint64_t second = 0;
    // True and 16 add "counter" and "startVal", which the false and 0 of the first call left out;
    // the two null pointers drop "fields" and "counterMode". The range ends before name + 9, so
    // nine characters are sent: "ec_ranged".
    EXPECT_EQ(h.eventStream_create(server.instance.getInstId(), second, 4, me.getInstId(), nullptr, name, name + 9,
                                   true, 16, nullptr, false, false, nullptr, 0, false),
              E_ok);
    EXPECT_EQ(second, 9u);
    {
        TarvoReceivedRequest again(server.last.data());
        ObjectReader& p2 = again.header.params;
        EXPECT_EQ(p2.memberCount, 6u); // instId, evSrcId, ecInstId, ecFunc, counter, startVal
        std::string ecFunc;
        ASSERT_TRUE(again.reader.seekMember(p2, N::make("ecFunc")));
        again.reader.readString(ecFunc);
        EXPECT_EQ(ecFunc, "ec_ranged");
        EXPECT_FALSE(again.reader.seekMember(p2, N::make("fields")));
    }

    // Starts with an old entry, so an empty list afterwards shows that the call cleared it.
    std::vector<uint64_t> errors{1};
    TarvoCallRequest write;
    EXPECT_EQ(h.resource_write(write, server.instance.getInstId(), errors, {1, 2}, {10, 20}, nullptr), E_ok);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(h.eventStream_destroy(77, 1), E_unknown_instance_id);
}

namespace {

// Answers with an Array that claims far more elements than it holds.
struct HugeCountPeer : TarvoInterface {
    // Answers from inside the send itself, so the response is in the pending set before the caller
    // starts to wait.
    void tarvoHandleMessage(const uint64_t* m) override
    {
        // Six words marked as a response: the caller's request id, its upper half as the
        // destination, error code 0, then an array whose header spans two words while its count
        // claims 2^40 elements.
        const uint64_t reply[6] = {0xE220000000000006ull, m[1], m[1] >> 32, 0, 0xA000000000000002ull, 1ull << 40};
        pending->tarvoHandleMessage(reply);
    }
    TarvoPendingRequestSet* pending = nullptr;
};

} // namespace

TEST(TarvoCallHandle, InstanceListCountIsCheckedAgainstTheWordsSent)
{
    TarvoCallContext context;
    HugeCountPeer peer;
    // The context sends to the peer and the peer answers into the context's pending set, so the
    // round trip needs no global instance.
    peer.pending = &context.pendingRequests;
    context.sendInterface = &peer;
    // Puts instance id 2 in the upper half of the request ids, the half the peer copies into its
    // answer as the destination.
    context.requestIdBase = 2ull << 32;
    std::vector<InstanceInfo> list;
    try {
        TarvoCallHandle{&context, true}.instanceRegistry_getList(list, "", false);
        FAIL() << "no error";
    } catch (const TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, E_u64json_encoding_error);
        EXPECT_EQ(e.getMessage(), "Array length exceeds data length.");
    }
    // The count must not size the list before it is checked; at most one element may have been
    // started.
    EXPECT_TRUE(list.size() < 2u);
}
