// The XOBA face of a plug-in's parameter interface: its own registry with the
// model hint, the four forwarded operations, the rest not supported.
#include "debug/xoba/ParameterIFtoXOBA2Adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace mdlapi;

class RecordingParameters : public YRB::v0::ParameterInterface {
public:
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return this; }
    XOBAReturn_t GetParameters(uint32_t start, uint32_t desired, uint32_t* actual, XOBAParameterInfo_t* p) override
    {
        calls.push_back("GetParameters " + std::to_string(start) + " " + std::to_string(desired) +
                        (actual && p ? "" : " null"));
        return XOBA_STATUS_ArgNotSupported;
    }
    XOBAReturn_t GetParameterInfo(const char* name, XOBAParameterInfo_t*) override
    {
        calls.push_back(std::string("GetParameterInfo ") + (name ? name : "null"));
        return XOBA_STATUS_OK;
    }
    XOBAReturn_t GetParameterValues(uint32_t count, uint32_t* read, XOBAParameterValue_t*) override
    {
        calls.push_back("GetParameterValues " + std::to_string(count));
        if (read)
            *read = 5;
        return XOBA_STATUS_GeneralError;
    }
    XOBAReturn_t SetParameters(uint32_t count, XOBAParameterValue_t*, XOBAFactoryErrorMessage_t* error) override
    {
        calls.push_back("SetParameters " + std::to_string(count) + (error ? "" : " null"));
        return XOBA_STATUS_BufferSize;
    }
    std::vector<std::string> calls;
};

TEST(ParameterIFtoXOBA2Adapter, AnswersFromItsOwnRegistry)
{
    RecordingParameters params;
    ParameterIFtoXOBA2Adapter adapter(&params);
    uint32_t rev = 9;
    EXPECT_EQ(adapter.ObtainInterface("mdlapi.XOBA2", 0, &rev), &adapter);
    EXPECT_EQ(rev, 0u);
    auto* registry =
        static_cast<CAInterfaceRegistryIF*>(adapter.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr));
    ASSERT_NE(registry, nullptr);
    EXPECT_NE(static_cast<CAInterface*>(registry), static_cast<CAInterface*>(&params));
    EXPECT_STREQ(registry->GetName(), "ParameterIFtoXOBA2Adapter");
    EXPECT_EQ(adapter.ObtainInterface("mdlapi.CAInterface", 0, nullptr), registry);
    EXPECT_EQ(adapter.ObtainInterface("ParameterInterface0", 0, nullptr), nullptr);
    EXPECT_EQ(adapter.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(adapter.ObtainInterface(nullptr, 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(adapter.ObtainInterface("mdlapi.XOBA2", 1, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'mdlapi.XOBA2' requested than available (0).\n"
              "       You need a newer release of the model to work with this plugin.\n");
    EXPECT_TRUE(params.calls.empty());
}

TEST(ParameterIFtoXOBA2Adapter, ForwardsTheParameterOperationsUnchanged)
{
    RecordingParameters params;
    ParameterIFtoXOBA2Adapter adapter(&params);
    XOBAParameterInfo_t info{};
    XOBAParameterValue_t value{};
    XOBAFactoryErrorMessage_t error{};
    uint32_t n = 0;
    EXPECT_EQ(adapter.XOBAGetParameters(3, 4, &n, &info), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.XOBAGetParameters(0, 1, nullptr, nullptr), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(adapter.XOBAGetParameterInfo("speed", &info), XOBA_STATUS_OK);
    EXPECT_EQ(adapter.XOBAGetParameterValues(0, &n, nullptr), XOBA_STATUS_GeneralError);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(adapter.XOBASetParameters(2, &value, &error), XOBA_STATUS_BufferSize);
    EXPECT_EQ(params.calls,
              (std::vector<std::string>{"GetParameters 3 4", "GetParameters 0 1 null", "GetParameterInfo speed",
                                        "GetParameterValues 0", "SetParameters 2"}));

    XOBATargetInfo_t target{};
    XOBATargetFeatures_t features{};
    EXPECT_EQ(adapter.XOBAGetTargetInfo(&target), XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(adapter.XOBAXfaceGetFeatures(&features), XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(adapter.XOBAExecStop(), XOBA_STATUS_CmdNotSupported);

    adapter.detach();
    params.calls.clear();
    EXPECT_EQ(adapter.XOBAGetParameterValues(0, &n, nullptr), XOBA_STATUS_TargetNotResponding);
    EXPECT_EQ(adapter.XOBASetParameters(2, &value, &error), XOBA_STATUS_TargetNotResponding);
    EXPECT_TRUE(params.calls.empty());
}

} // namespace
