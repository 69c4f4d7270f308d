// Registering a proxy function with a notification: without "targetInstId"
// the target is instance 0, since a notification names no caller.
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequest.h"

#include <gtest/gtest.h>

using namespace tarvo::r0main;
using N = U64JsonMemberName;

namespace {

struct Echo {
    void answer(TarvoReceivedRequest& request)
    {
        instance->functionDecoder.sendResponse(request, request.nullResponse());
    }
    TarvoInstance* instance = nullptr;
};

} // namespace

TEST(TarvoProxyRegistration, ANotificationWithoutTargetNamesInstanceZero)
{
    TarvoGlobalInstance gi;
    TarvoInstance target(&gi, "client.target", TarvoInstance::THROW_ON_ERROR);
    TarvoInstance proxy(&gi, "client.proxy", TarvoInstance::THROW_ON_ERROR);
    Echo echo{&target};
    target.functionDecoder.registerFunction(&echo, "test_only", &Echo::answer,
                                            "{description:'x',args:{},retval:{type:'Null'}}", "Echo");
    const auto registerBy = [&](bool notification) {
        TarvoRequest r;
        r.beginRequest("instance_registerProxyFunction", proxy.getInstId());
        r.params().member(N::make("name"), std::string("test_only"));
        // The id word of the notification names the target's instance, as a
        // request's would; it is not read.
        r.message.begin[1] = (target.getInstId() << 32) | 1;
        r.open.isNotification = notification;
        finishRequest(r.open);
        target.sendMessage(r.message.begin);
    };
    registerBy(true);
    // Instance 0 has no test_only: nothing is registered.
    EXPECT_EQ(proxy.functionDecoder.functionMap.count("test_only"), 0u);
    registerBy(false);
    EXPECT_EQ(proxy.functionDecoder.functionMap.count("test_only"), 1u);
    EXPECT_EQ(proxy.functionDecoder.proxyFunctionTargets.at("test_only"), target.getInstId());
}
