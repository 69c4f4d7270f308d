// The user XOBA implementation port: its behaviours in order, bound
// behaviours called with the caller's arguments, and the unbound answers the
// debug base falls back from.
#include "debug/xoba/UserXOBAImplementationProtocol.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mdlapi::XOBAReturn_t;

template <class F>
std::string quietStderr(F&& f)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    f();
    testing::internal::GetCapturedStdout();
    return testing::internal::GetCapturedStderr();
}

TEST(UserXOBAImplementationProtocol, BehavioursInOrder)
{
    vq::UserXOBAImplementationProtocol port;
    const std::vector<std::string> names = {"XOBABptGetList",      "XOBABptRead",
                                            "XOBABptSet",          "XOBABptClear",
                                            "XOBABptConfigure",    "XOBAModifyTargetFeatures",
                                            "XOBAGetDisassembler", "XOBAExecSingleStep",
                                            "callbackModeChange",  "XOBAGetInstructionCount",
                                            "XOBAGetCycleCount"};
    const auto& list = port.getBehaviours();
    ASSERT_EQ(list.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(list[i].name, names[i]);
        EXPECT_EQ(list[i].connector->getName(), names[i]);
        EXPECT_EQ(list[i].connector->getParent(), &port);
        ASSERT_NE(list[i].connector->asDirectedConnectorBase(), nullptr);
        EXPECT_EQ(list[i].connector->asDirectedConnectorBase()->getDirection(),
                  vq::DirectedConnectorBase::kSlaveBehaviour);
        EXPECT_TRUE(dynamic_cast<vq::ConnectorBase*>(list[i].connector)->isUnbound()) << names[i];
    }
    EXPECT_EQ(port.getProtocolName(), "");
}

// A component's own breakpoint bookkeeping and hooks, bound by name.
struct UserComponent {
    std::vector<std::string> log;
    mdlapi::XOBADisassembler* disassembler = reinterpret_cast<mdlapi::XOBADisassembler*>(0x1000);

    XOBAReturn_t bptSet(mdlapi::XOBABptRequest_t* request, uint32_t* id)
    {
        log.push_back(std::string("set ") + (request ? "request" : "null") + (id ? " id" : " null"));
        if (id)
            *id = 21;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t bptList(uint32_t start, uint32_t desired, uint32_t* actual, mdlapi::XOBABptDescription_t* out)
    {
        log.push_back("list " + std::to_string(start) + " " + std::to_string(desired));
        out->bptNumber = 21;
        *actual = 1;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t configure(uint32_t id, mdlapi::XOBABptConfigure_t c)
    {
        log.push_back("configure " + std::to_string(id) + " " + std::to_string(c));
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t features(mdlapi::XOBATargetFeatures_t* f)
    {
        f->nrBreakpointsAvailable = 64;
        return mdlapi::XOBA_STATUS_GeneralError;
    }
    mdlapi::XOBADisassembler* getDisassembler() { return disassembler; }
    XOBAReturn_t step(uint32_t count, int8_t cycle, int8_t over)
    {
        log.push_back("step " + std::to_string(count) + " " + std::to_string(cycle) + " " + std::to_string(over));
        return mdlapi::XOBA_STATUS_TargetBusy;
    }
    void modeChange(uint32_t mode, uint32_t bpt)
    {
        log.push_back("mode " + std::to_string(mode) + " " + std::to_string(bpt));
    }
    XOBAReturn_t instructions(uint64_t& n)
    {
        n = 1ull << 40;
        return mdlapi::XOBA_STATUS_OK;
    }
    XOBAReturn_t cycles(uint64_t& n, bool system)
    {
        n = system ? 7 : 3;
        return mdlapi::XOBA_STATUS_OK;
    }
};

TEST(UserXOBAImplementationProtocol, BoundBehavioursGetTheCallersArguments)
{
    UserComponent c;
    vq::UserXOBAImplementationProtocol port;
    port.XOBABptSet.addBinding(vq::Binding(&c, &UserComponent::bptSet));
    port.XOBABptGetList.addBinding(vq::Binding(&c, &UserComponent::bptList));
    port.XOBABptConfigure.addBinding(vq::Binding(&c, &UserComponent::configure));
    port.XOBAModifyTargetFeatures.addBinding(vq::Binding(&c, &UserComponent::features));
    port.XOBAGetDisassembler.addBinding(vq::Binding(&c, &UserComponent::getDisassembler));
    port.XOBAExecSingleStep.addBinding(vq::Binding(&c, &UserComponent::step));
    port.callbackModeChange.addBinding(vq::Binding(&c, &UserComponent::modeChange));
    port.XOBAGetInstructionCount.addBinding(vq::Binding(&c, &UserComponent::instructions));
    port.XOBAGetCycleCount.addBinding(vq::Binding(&c, &UserComponent::cycles));

    uint32_t id = 0;
    mdlapi::XOBABptRequest_t request{};
    EXPECT_EQ(port.XOBABptSet(&request, &id), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(id, 21u);
    EXPECT_EQ(port.XOBABptSet(nullptr, nullptr), mdlapi::XOBA_STATUS_OK); // null pointers reach it as they are
    uint32_t actual = 0;
    mdlapi::XOBABptDescription_t list[2]{};
    EXPECT_EQ(port.XOBABptGetList(0, 2, &actual, list), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(list[0].bptNumber, 21u);
    EXPECT_EQ(port.XOBABptConfigure(21, mdlapi::XOBA_BPT_Disable), mdlapi::XOBA_STATUS_OK);
    mdlapi::XOBATargetFeatures_t features{};
    EXPECT_EQ(port.XOBAModifyTargetFeatures(&features), mdlapi::XOBA_STATUS_GeneralError);
    EXPECT_EQ(features.nrBreakpointsAvailable, 64u);
    EXPECT_EQ(port.XOBAGetDisassembler(), c.disassembler);
    EXPECT_EQ(port.XOBAExecSingleStep(2, 1, -1), mdlapi::XOBA_STATUS_TargetBusy);
    port.callbackModeChange(mdlapi::XOBA_EXECMODE_Bpt, 21);
    uint64_t n = 0;
    EXPECT_EQ(port.XOBAGetInstructionCount(n), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(n, 1ull << 40);
    EXPECT_EQ(port.XOBAGetCycleCount(n, true), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(c.log,
              (std::vector<std::string>{"set request id", "set null null", "list 0 2", "configure 21 0", "step 2 1 -1",
                                        "mode 2 21"}));
    EXPECT_FALSE(port.XOBABptSet.isUnbound());
    EXPECT_TRUE(port.XOBABptRead.isUnbound());
}

// Unbound: the report, then XOBA_STATUS_CmdNotSupported, a null
// disassembler or nothing; outputs stay as they were.
TEST(UserXOBAImplementationProtocol, UnboundBehavioursReportAndAnswer)
{
    vq::UserXOBAImplementationProtocol port;
    uint32_t id = 99;
    uint64_t n = 5;
    mdlapi::XOBABptRequest_t request{};
    mdlapi::XOBATargetFeatures_t features{};
    const std::string report = "*** Call to undefined behaviour:\n";
    XOBAReturn_t r = mdlapi::XOBA_STATUS_OK;
    EXPECT_EQ(quietStderr([&] { r = port.XOBABptSet(&request, &id); }), report);
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(quietStderr([&] { r = port.XOBABptRead(1, &request); }), report);
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(quietStderr([&] { r = port.XOBABptClear(1); }), report);
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(quietStderr([&] { r = port.XOBAModifyTargetFeatures(&features); }), report);
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(quietStderr([&] { r = port.XOBAExecSingleStep(1, 0, 0); }), report);
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(quietStderr([&] { r = port.XOBAGetCycleCount(n, false); }), report);
    EXPECT_EQ(r, mdlapi::XOBA_STATUS_CmdNotSupported);
    mdlapi::XOBADisassembler* d = reinterpret_cast<mdlapi::XOBADisassembler*>(0x1);
    EXPECT_EQ(quietStderr([&] { d = port.XOBAGetDisassembler(); }), report);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(quietStderr([&] { port.callbackModeChange(0, 0); }), report);
    EXPECT_EQ(id, 99u);
    EXPECT_EQ(n, 5u);
}

// Two such ports connect behaviour by behaviour, like any port of one class.
TEST(UserXOBAImplementationProtocol, ConnectsToItsOwnKind)
{
    UserComponent c;
    vq::UserXOBAImplementationProtocol caller, implementer;
    implementer.XOBABptConfigure.addBinding(vq::Binding(&c, &UserComponent::configure));
    EXPECT_TRUE(caller.canConnectTo(&implementer));
    ASSERT_TRUE(caller.connectTo(&implementer));
    EXPECT_FALSE(caller.XOBABptConfigure.isUnbound());
    EXPECT_TRUE(caller.XOBABptClear.isUnbound());
    EXPECT_EQ(caller.XOBABptConfigure(4, mdlapi::XOBA_BPT_Enable), mdlapi::XOBA_STATUS_OK);
    EXPECT_EQ(c.log, (std::vector<std::string>{"configure 4 1"}));
}

} // namespace
