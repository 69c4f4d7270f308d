// The construction of an instance against a stand-in registry: the order of
// its steps, and the warning when the shutdown-leave stream cannot be made.
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvo::r0main;

namespace {

// Registers every instance as id 5, answers unregistration with Null and
// refuses every other request, the event-source lookup included.
class RefusingRegistry : public TarvoConnectionInterface, public TarvoInterface {
public:
    uint64_t registerChannel(TarvoInterface* r, const std::string&) override
    {
        receiver = static_cast<TarvoFunctionDecoder*>(r);
        return 7;
    }
    TarvoInterface* getTarvoInterface() override { return this; }
    void tarvoHandleMessage(const uint64_t* message) override
    {
        TarvoReceivedRequest request(message);
        methods.push_back(request.method);
        if (request.method == "instanceRegistry_registerInstance") {
            // What the instance had registered when it announced itself.
            ecFunctionsAtRegistration = receiver->functionMap.count("ec_TarvoInstance_TARVO_SHUTDOWN_LEAVE");
            propertiesAtRegistration = receiver->functionMap.count("instance_getProperties");
            InstanceInfo info;
            info.instId = 5;
            info.instName = "client.warned";
            info.connectionInfo = "local";
            tarvo::impl::writeInstanceInfo(request.beginResponse(), info);
            request.finishResponse();
            receiver->tarvoHandleMessage(request.response.begin);
        } else if (request.method == "instanceRegistry_unregisterInstance") {
            receiver->tarvoHandleMessage(request.nullResponse());
        } else {
            receiver->tarvoHandleMessage(request.errorResponse(E_unknown_event_source, "no such source", ""));
        }
    }
    TarvoFunctionDecoder* receiver = nullptr;
    std::vector<std::string> methods;
    size_t ecFunctionsAtRegistration = 99;
    size_t propertiesAtRegistration = 99;
};

} // namespace

TEST(TarvoInstanceInit, RegistersBeforeTheEventCallbacksAndWarnsWhenShutdownLeaveFails)
{
    RefusingRegistry registry;
    testing::internal::CaptureStdout();
    auto instance = std::make_unique<TarvoInstance>(&registry, "client.warned", 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Its own functions first, then the registration, then the callbacks.
    EXPECT_EQ(registry.propertiesAtRegistration, 1u);
    EXPECT_EQ(registry.ecFunctionsAtRegistration, 0u);
    EXPECT_EQ(instance->functionDecoder.functionMap.count("ec_TarvoInstance_TARVO_SHUTDOWN_LEAVE"), 1u);
    // The stream could not be made: the registration holds, with a warning.
    EXPECT_TRUE(instance->registered);
    EXPECT_EQ(instance->getInstId(), 5u);
    EXPECT_EQ(instance->shutdownLeaveStreamId, ~uint64_t{0});
    EXPECT_EQ(out,
              "client.warned:Warning:Failed to create event stream for global event TARVO_SHUTDOWN_LEAVE. This may "
              "lead to problems if this instance is still registered when the Tarvo system shuts down.");
    EXPECT_EQ(registry.methods,
              (std::vector<std::string>{"instanceRegistry_registerInstance", "event_getEventSource"}));
    instance.reset();
    EXPECT_EQ(registry.methods.back(), "instanceRegistry_unregisterInstance");
}
