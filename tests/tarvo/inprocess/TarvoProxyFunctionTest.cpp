// Proxy functions: registration against a target, forwarding with the
// caller's request id, and who may remove them.
#include "InProcessTestSupport.h"

#include <gtest/gtest.h>

using namespace tarvotest;

namespace {

constexpr N kName = N::make("name");
constexpr N kTargetInstId = N::make("targetInstId");
// The calls to the proxy below carry no such argument, yet the handler is expected to see the
// target's id under this name.
constexpr N kInstId = N::make("instId");

// Answers with the request id it received and notes the instId argument.
struct IdEcho {
    // Runs as a function of the target. Its result is the request id as it arrived there, so a
    // caller can compare that with the id it sent.
    void handle(TarvoReceivedRequest& request)
    {
        tarvo_read_optional_argument(request, kInstId, seenInstId);
        TarvoU64JsonWriter& w = request.beginResponse();
        w.putU64(request.requestId());
        request.finishResponse();
        instance->functionDecoder.sendResponse(request, request.response.begin);
    }
    // Not owned, and handle() uses it without a check: set it before the first call can arrive.
    TarvoInstance* instance = nullptr;
    uint64_t seenInstId = 0;
};

const char* const kEchoInfo =
    R"({"description":"Echo.","args":{"instId":{"description":"Target.","type":"NumberU64"}},)"
    R"("errors":[],"retval":{"description":"Request id.","type":"NumberU64"}})";

// Returns the error code of the registration, E_ok included. A target of all ones leaves
// targetInstId out of the request; 0 could not mark that, being the id that addresses the global
// instance.
TarvoErrorCode registerProxy(TarvoInstance& caller, uint64_t proxy, const std::string& name, uint64_t target,
                             std::string* message = nullptr)
{
    TarvoCallRequest r;
    r.beginRequest("instance_registerProxyFunction", proxy);
    {
        auto p = r.params();
        p.member(kName, name);
        if (target != ~uint64_t{0})
            p.member(kTargetInstId, target);
    }
    // The result is dropped because the code in the request tells the outcome. The non-throwing
    // handle matters: the tests expect refusals here, from callers created with THROW_ON_ERROR.
    caller.nonThrowingCallHandle.call(r);
    if (message)
        *message = r.errorMessage;
    return r.errorCode;
}

TarvoErrorCode unregisterProxy(TarvoInstance& caller, uint64_t proxy, const std::string& name)
{
    TarvoCallRequest r;
    r.beginRequest("instance_unregisterProxyFunction", proxy);
    r.params().member(kName, name);
    caller.nonThrowingCallHandle.call(r);
    return r.errorCode;
}

} // namespace

TEST(TarvoProxyFunction, ForwardedCallsKeepTheCallersRequestId)
{
    // Declared first so that it is destroyed last: the instances below are built on its address.
    TarvoGlobalInstance gi;
    TarvoInstance target(&gi, "client.target", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance proxy(&gi, "client.proxy", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance caller(&gi, "client.caller", TarvoInstance::THROW_ON_ERROR);
    IdEcho echo;
    echo.instance = &target;
    target.functionDecoder.registerFunction(&echo, "test_echoId", &IdEcho::handle, kEchoInfo, "IdEcho");
    ASSERT_EQ(registerProxy(caller, proxy.getInstId(), "test_echoId", target.getInstId()), E_ok);
    std::string message;
    EXPECT_EQ(registerProxy(caller, proxy.getInstId(), "test_echoId", target.getInstId(), &message),
              E_function_already_registered);
    EXPECT_EQ(message, "function was already registered, either as a proxy or a non-proxy function");
    // No proxy of this name was registered here; the proxy instance's own function already takes
    // the name.
    EXPECT_EQ(registerProxy(caller, proxy.getInstId(), "instance_ping", target.getInstId()),
              E_function_already_registered);
    // The target has test_echoId but not test_echo: a name that is merely the beginning of a known
    // one does not count.
    EXPECT_EQ(registerProxy(caller, proxy.getInstId(), "test_echo", target.getInstId(), &message),
              E_unknown_function_name);
    EXPECT_EQ(message, "proxy function test_echo not known in target instance");
    EXPECT_EQ(registerProxy(caller, proxy.getInstId(), "test_other", 77, &message), E_unknown_instance_id);
    EXPECT_EQ(message, "error getting function info for proxy function");

    TarvoCallRequest call;
    call.beginRequest("test_echoId", proxy.getInstId());
    ASSERT_TRUE(caller.throwingCallHandle.call(call));
    EXPECT_EQ(resultU64(call), call.requestId);
    // The upper half of a request id is the sender's instance id: sender 3 with number 5 gives
    // 0x300000005, and the shift yields 3 again.
    EXPECT_EQ(call.requestId >> 32, caller.getInstId());
    EXPECT_EQ(echo.seenInstId, target.getInstId());

    // The proxy describes the function as the target does.
    TarvoCallRequest infoCall;
    infoCall.beginRequest("instance_getFunctionInfo", proxy.getInstId());
    infoCall.params().member(N::make("prefix"), std::string("test_"));
    ASSERT_TRUE(caller.throwingCallHandle.call(infoCall));
    TarvoU64JsonReader reader(infoCall.resultBegin, infoCall.resultEnd);
    ObjectReader map;
    reader.openObject(map);
    // This leaves the reader at the member's value, which the next openObject enters, so nothing
    // may be read in between.
    ASSERT_TRUE(reader.seekMember(map, N::make("test_echoId")));
    ObjectReader entry;
    reader.openObject(entry);
    // kEchoInfo has four members, with errors an empty list; the entry is expected to hold three.
    EXPECT_EQ(entry.memberCount, 3u);

    // Only the registering caller removes it.
    TarvoInstance other(&gi, "client.other", TarvoInstance::THROW_ON_ERROR);
    // A stranger gets the same code as for a name that is no proxy at all.
    EXPECT_EQ(unregisterProxy(other, proxy.getInstId(), "test_echoId"), E_unknown_function_name);
    EXPECT_EQ(unregisterProxy(caller, proxy.getInstId(), "instance_ping"), E_unknown_function_name);
    EXPECT_EQ(unregisterProxy(caller, proxy.getInstId(), "test_echoId"), E_ok);
    TarvoCallRequest after;
    after.beginRequest("test_echoId", proxy.getInstId());
    // The target still has the function; only the way through the proxy is gone.
    EXPECT_FALSE(caller.nonThrowingCallHandle.call(after));
    EXPECT_EQ(after.errorCode, E_function_not_supported_by_instance);
}

TEST(TarvoProxyFunction, WithoutTargetTheCallerIsTheTarget)
{
    TarvoGlobalInstance gi;
    TarvoInstance target(&gi, "client.target", TarvoInstance::THROW_ON_ERROR);
    IdEcho echo;
    echo.instance = &target;
    target.functionDecoder.registerFunction(&echo, "test_echoId", &IdEcho::handle, kEchoInfo, "IdEcho");
    // The global instance offers the function; the target implements it.
    ASSERT_EQ(registerProxy(target, 0, "test_echoId", ~uint64_t{0}), E_ok);
    // Not the instance that registered the proxy: others may call through it too.
    TarvoInstance caller(&gi, "client.caller", TarvoInstance::THROW_ON_ERROR);
    TarvoCallRequest call;
    call.beginRequest("test_echoId", 0);
    ASSERT_TRUE(caller.throwingCallHandle.call(call));
    // The id was made for a request to instance 0 and is expected unchanged at the target.
    EXPECT_EQ(resultU64(call), call.requestId);
}
