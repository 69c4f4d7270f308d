// Run control of a host-written debug target through the engine's controller.
#include "Framework/Runtime/HostTargetFixture.h"

#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"

#include <memory>

using namespace pyxtest;
using namespace mdlapi;

namespace {

class RecordingEngine : public pyx::HostTargetEngine {
public:
    void registerControlTarget(pyx::pyx_debug_control_if* c, const std::string& name) override
    {
        calls.push_back("register " + name + (c ? "" : " null"));
    }
    void unregisterControlTarget(pyx::pyx_debug_control_if*) override { calls.push_back("unregister"); }
    void broadcastRun() override { calls.push_back("run"); }
    bool broadcastStep(pyx::pyx_debug_control_if*, uint32_t count) override
    {
        calls.push_back("step " + std::to_string(count));
        return stepStarts;
    }
    void requestStop(pyx::pyx_debug_control_if* c) override { calls.push_back(c ? "stop" : "stop null"); }
    void controlTargetHalted(pyx::pyx_debug_control_if*, bool at) override
    {
        calls.push_back(at ? "halted debug" : "halted");
    }
    bool simulationRunning() override { return running; }
    XOBAReturn_t reset(uint32_t level) override
    {
        calls.push_back("reset " + std::to_string(level));
        return resetStatus;
    }

    std::vector<std::string> calls;
    bool running = false;
    bool stepStarts = true;
    XOBAReturn_t resetStatus = XOBA_STATUS_OK;
};

class CountingControl : public RecordingControl {
public:
    void reset(uint32_t level) override { resets.push_back(level); }
    bool get_instruction_count(uint64_t& count) override
    {
        count = 1234;
        return true;
    }
    std::vector<uint32_t> resets;
};

class HostRunControl : public HostTargetTest {
protected:
    HostRunControl() { pyx::setHostTargetEngine(&runEngine); }
    ~HostRunControl() override
    {
        target.reset();
        pyx::setHostTargetEngine(nullptr);
    }
    RecordingEngine runEngine;
    CountingControl control;
};

} // namespace

TEST_F(HostRunControl, CallsGoToTheController)
{
    auto& t = make();
    EXPECT_EQ(xoba->XOBAExecStop(), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_CmdNotSupported);
    t.set_control_if(&control);
    EXPECT_EQ(xoba->XOBAExecContinue(), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAExecStop(), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAExecSetMode(1), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAExecSetMode(0), XOBA_STATUS_OK);
    EXPECT_EQ(xoba->XOBAExecSetMode(2), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(xoba->XOBAExecSingleStep(100, 0, 0), XOBA_STATUS_OK);
    EXPECT_EQ(runEngine.calls,
              (std::vector<std::string>{"stop null", "register sys.core", "run", "stop", "run", "stop", "step 100"}));
    runEngine.calls.clear();

    struct Step {
        int8_t cycle, over;
        bool running, starts;
        XOBAReturn_t status;
    };
    const Step steps[] = {
        {1, 0, false, true, XOBA_STATUS_ArgNotSupported},
        {0, 1, false, true, XOBA_STATUS_ArgNotSupported},
        {0, 0, true, true, XOBA_STATUS_TargetBusy},
        {0, 0, false, false, XOBA_STATUS_TargetBusy},
    };
    for (const Step& s : steps) {
        runEngine.running = s.running;
        runEngine.stepStarts = s.starts;
        EXPECT_EQ(xoba->XOBAExecSingleStep(1, s.cycle, s.over), s.status);
    }
    runEngine.running = true;
    uint32_t mode = 9;
    ASSERT_EQ(xoba->XOBAExecGetMode(&mode), XOBA_STATUS_OK);
    EXPECT_EQ(mode, 1u);
    runEngine.running = false;
    ASSERT_EQ(xoba->XOBAExecGetMode(&mode), XOBA_STATUS_OK);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(xoba->XOBAExecGetMode(nullptr), XOBA_STATUS_IllegalArgument);

    uint64_t count = 0;
    EXPECT_EQ(xoba->XOBAGetInstructionCount(count), XOBA_STATUS_OK);
    EXPECT_EQ(count, 1234u);
    EXPECT_EQ(xoba->XOBAGetCycleCount(count, true), XOBA_STATUS_CmdNotSupported);

    target.reset();
    EXPECT_EQ(runEngine.calls.back(), "unregister");
}

TEST_F(HostRunControl, ResetAndAcknowledgements)
{
    auto& t = make();
    t.set_control_if(&control);
    RecordingCallback cb;
    char en[16] = {};
    en[XOBA_CB_Reset] = 1;
    en[XOBA_CB_ModeChange] = 1;
    xoba->XOBAXfaceAddCallback(&cb, en);
    runEngine.calls.clear();

    EXPECT_EQ(xoba->XOBAExecReset(1), XOBA_STATUS_IllegalArgument);
    runEngine.running = true;
    EXPECT_EQ(xoba->XOBAExecReset(0), XOBA_STATUS_TargetBusy);
    runEngine.running = false;
    runEngine.resetStatus = XOBA_STATUS_TargetBusy;
    // The callbacks hear of the reset whatever the engine answers.
    EXPECT_EQ(xoba->XOBAExecReset(0), XOBA_STATUS_TargetBusy);
    EXPECT_EQ(control.resets, std::vector<uint32_t>{0});

    t.stop_acknowledge(true);
    t.step_acknowledge(false);
    EXPECT_EQ(runEngine.calls, (std::vector<std::string>{"reset 0", "halted debug", "stop", "halted", "stop"}));
    EXPECT_EQ(lines("warning"), std::vector<std::string>{"not at a debug-able point"});
}

// On the engine's own controller: an interface that set_control_if replaced
// or cleared is no control target any more, so the host may delete it and a
// later run never reaches it; the destructor leaves none behind.
TEST(HostControlOnTheEngine, AReplacedOrClearedInterfaceIsNeverCalledAgain)
{
    using pyxtest::child::check;
    pyxtest::child::inChild([] {
        struct Counting : RecordingControl {
            bool debug_run() override
            {
                ++runs;
                return true;
            }
            int runs = 0;
        };
        // Outlives the body: the engine and its threads keep using it until the child ends.
        static pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::DebugTargetController& controller = pyx::SimulationEngine::instance()->getDebugTargetController();
        auto first = std::make_unique<Counting>();
        Counting second;
        {
            pyx::pyx_xoba_target t("ToyCore", "sys.core", "Core", "1.0");
            t.set_control_if(first.get());
            t.set_control_if(&second);
            check(controller.stateOf(first.get()) == 0, "the replaced interface left the controller");
            check(controller.stateOf(&second) != 0, "the new one is registered");
            first.reset();
            controller.broadcastRun();
            check(second.runs == 1, "the run reaches the current interface");
            t.set_control_if(nullptr);
            check(controller.stateOf(&second) == 0, "null clears it");
            controller.broadcastRun();
            check(second.runs == 1, "a cleared interface is not run");
            t.set_control_if(&second);
        }
        check(controller.stateOf(&second) == 0, "the destructor unregisters the current one");
    });
}
