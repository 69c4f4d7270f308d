// Breakpoints a debugger sets on a host-written debug target and the checks
// the model makes while it runs.
#include "Framework/Runtime/HostTargetFixture.h"

using namespace pyxtest;
using namespace mdlapi;

namespace {

// Adds a log of breakpoint notices to the recorded memory. Addresses appear in decimal, so 0x100
// in space 1 is logged as "set 1:256".
class BptMemory : public RecordingMemory {
public:
    void set_memory_bpt(uint32_t space, uint64_t address) override { events.push_back(ev("set", space, address)); }
    void clear_memory_bpt(uint32_t space, uint64_t address) override { events.push_back(ev("clear", space, address)); }
    static std::string ev(const char* what, uint32_t space, uint64_t address)
    {
        return std::string(what) + " " + std::to_string(space) + ":" + std::to_string(address);
    }
    std::vector<std::string> events;
};

// The same log for registers, with the register number alone.
class BptRegisters : public RecordingRegisters {
public:
    void set_register_bpt(uint32_t reg) override { events.push_back("set " + std::to_string(reg)); }
    void clear_register_bpt(uint32_t reg) override { events.push_back("clear " + std::to_string(reg)); }
    std::vector<std::string> events;
};

// Stands in for the simulation engine, so that a hit can be observed without a running simulation:
// stop requests and halt notices are merely counted, and the simulation always reports itself as
// not running.
class NoStopEngine : public pyx::HostTargetEngine {
public:
    void registerControlTarget(pyx::pyx_debug_control_if*, const std::string&) override {}
    void unregisterControlTarget(pyx::pyx_debug_control_if*) override {}
    void broadcastRun() override {}
    bool broadcastStep(pyx::pyx_debug_control_if*, uint32_t) override { return true; }
    void requestStop(pyx::pyx_debug_control_if*) override { ++stops; }
    void controlTargetHalted(pyx::pyx_debug_control_if*, bool) override { ++halts; }
    bool simulationRunning() override { return false; }
    XOBAReturn_t reset(uint32_t) override { return XOBA_STATUS_OK; }
    int stops = 0, halts = 0;
};

// Fixture with a program space, a data space and a register, all watched through recording
// interfaces. Tests write the spaces as 0 and 1, the order in which they are added, and set
// breakpoints through the debugger's interface before playing the model with the check calls.
class Breakpoints : public HostTargetTest {
protected:
    Breakpoints()
    {
        // Installed before the target is made, and removed only after it is gone.
        pyx::setHostTargetEngine(&runEngine);
        auto& t = make();
        t.set_memory_if(&mem);
        t.set_registers_if(&regs);
        t.set_control_if(&control);
        prog = t.add_space("code", "", 8, 0xFFFF, 0, true, false, 1);
        t.add_block("text", "", 0x0, 0xfff, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        data = t.add_space("data", "", 8, 0xFFFF, 0, false, false, 1);
        t.add_block("ram", "", 0x100, 0x1ff, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        r1 = t.add_register("R1", "", 32, pyx::PYX_DEBUG_ACCESS_READ_WRITE);
        char en[16] = {};
        en[XOBA_CB_ModeChange] = 1;
        xoba->XOBAXfaceAddCallback(&listener, en);
    }
    ~Breakpoints() override
    {
        // The target belongs to the base class and would otherwise outlive mem, regs and control,
        // whose addresses it holds. Resetting it here ends it while they and the engine still
        // exist.
        target.reset();
        pyx::setHostTargetEngine(nullptr);
    }

    // All fields not set here are zero: not temporary, no ignore count, stops on a hit. For a
    // register breakpoint the caller has to fill in regNumber afterwards.
    static XOBABptRequest_t request(uint32_t type, uint32_t space, uint64_t address, uint8_t trigger = 2)
    {
        XOBABptRequest_t r{};
        r.type = type;
        r.address.location.space = space;
        r.address.location.address = address;
        r.enabled = 1;
        r.useFormalCondition = true;
        r.triggerType = trigger;
        return r;
    }
    uint32_t set(XOBABptRequest_t r, XOBAReturn_t expected = XOBA_STATUS_OK)
    {
        // The odd start value shows whether the call stored a number. On refusal it must become 0,
        // which is never a valid breakpoint.
        uint32_t n = 77;
        EXPECT_EQ(xoba->XOBABptSet(&r, &n), expected);
        return n;
    }

    NoStopEngine runEngine;
    BptMemory mem;
    BptRegisters regs;
    RecordingControl control;
    RecordingCallback listener;
    uint32_t prog = 0, data = 0, r1 = 0;
};

} // namespace

TEST_F(Breakpoints, SetRefusesWhatTheTargetCannotServe)
{
    struct Case {
        const char* what;
        XOBABptRequest_t req;
        XOBAReturn_t status;
    };
    // Each request below differs in one point from one that would be accepted, so the status
    // belongs to that point.
    auto noFormal = request(XOBA_BPT_MEMORY, 1, 0x100);
    noFormal.useFormalCondition = false;
    auto conditional = request(XOBA_BPT_MEMORY, 1, 0x100);
    conditional.formalCondition.conditionOperator = XOBA_BPT_COND_EQUALS;
    auto overlay = request(XOBA_BPT_MEMORY, 1, 0x100);
    overlay.address.overlay = 1;
    auto badReg = request(XOBA_BPT_REGISTER, 0, 0);
    badReg.regNumber = 999;
    const Case cases[] = {
        {"no formal condition", noFormal, XOBA_STATUS_ArgNotSupported},
        {"conditional", conditional, XOBA_STATUS_ArgNotSupported},
        {"overlay", overlay, XOBA_STATUS_ArgNotSupported},
        {"no space", request(XOBA_BPT_MEMORY, 9, 0x100), XOBA_STATUS_IllegalArgument},
        {"program outside program memory", request(XOBA_BPT_PROGRAM, 1, 0x100), XOBA_STATUS_IllegalArgument},
        {"address in no block", request(XOBA_BPT_MEMORY, 1, 0x300), XOBA_STATUS_IllegalArgument},
        {"unknown register", badReg, XOBA_STATUS_IllegalArgument},
        {"other type", request(XOBA_BPT_EXCEPTION, 0, 0), XOBA_STATUS_ArgNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(c.req, c.status), 0u);
    }
    EXPECT_EQ(xoba->XOBABptSet(nullptr, nullptr), XOBA_STATUS_IllegalArgument);
    // Numbers start at 1 and are never reused.
    EXPECT_EQ(set(request(XOBA_BPT_PROGRAM, 0, 0x10)), 1u);
    // Shares its address with the breakpoint set after it; duplicates are allowed and get their
    // own numbers.
    EXPECT_EQ(set(request(XOBA_BPT_MEMORY, 1, 0x100)), 2u);
    EXPECT_EQ(xoba->XOBABptClear(1), XOBA_STATUS_OK);
    EXPECT_EQ(set(request(XOBA_BPT_MEMORY, 1, 0x100)), 3u);
    EXPECT_EQ(xoba->XOBABptClear(99), XOBA_STATUS_IllegalArgument);
    // Just the two memory breakpoints reach the memory interface. Setting and clearing the program
    // breakpoint leaves no entry, nor do the refused requests.
    EXPECT_EQ(mem.events, (std::vector<std::string>{"set 1:256", "set 1:256"}));
}

TEST_F(Breakpoints, ListReadConfigureAndTemporaryClear)
{
    auto temp = request(XOBA_BPT_MEMORY, 1, 0x100);
    temp.temporary = 1;
    auto reg = request(XOBA_BPT_REGISTER, 0, 0);
    reg.regNumber = r1;
    // a and c watch the same address, and only a is temporary. The numbers are stored because the
    // later calls name breakpoints by them.
    uint32_t a = set(temp), b = set(reg), c = set(request(XOBA_BPT_MEMORY, 1, 0x100));
    XOBABptDescription_t list[10];
    uint32_t n = 0;
    // The first argument is a start position, not a breakpoint number: 1 skips a and leaves b and
    // c.
    ASSERT_EQ(xoba->XOBABptGetList(1, 10, &n, list), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(list[0].bptNumber, b);
    EXPECT_EQ(list[1].bptNumber, c);

    EXPECT_TRUE(target->has_register_bpt(r1));
    ASSERT_EQ(xoba->XOBABptConfigure(b, XOBA_BPT_Disable), XOBA_STATUS_OK);
    EXPECT_FALSE(target->has_register_bpt(r1));
    // Disabling happens inside the target: the register interface gets no clear notice, though
    // has_register_bpt now says no.
    EXPECT_EQ(regs.events, std::vector<std::string>{"set " + std::to_string(r1)});
    XOBABptRequest_t back{};
    ASSERT_EQ(xoba->XOBABptRead(b, &back), XOBA_STATUS_OK);
    EXPECT_EQ(back.enabled, 0u);
    EXPECT_EQ(xoba->XOBABptRead(99, &back), XOBA_STATUS_IllegalArgument);

    // Two on one address: clearing one leaves the other.
    ASSERT_EQ(xoba->XOBABptClear(0xFFFFFFFF), XOBA_STATUS_OK);
    EXPECT_TRUE(target->has_memory_bpt(1, 0x100));
    EXPECT_EQ(mem.events, (std::vector<std::string>{"set 1:256", "set 1:256", "clear 1:256"}));
    ASSERT_EQ(xoba->XOBABptGetList(0, 10, &n, list), XOBA_STATUS_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(xoba->XOBABptRead(a, &back), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(xoba->XOBABptClear(0xFFFFFFFF), XOBA_STATUS_OK); // none left to remove
}

TEST_F(Breakpoints, HitsIgnoreCountsAndTriggers)
{
    // A write watch with ignore count 2: every access counts against the
    // ignore count before the trigger is looked at, so two reads use it up,
    // later reads do not hit, and the first write does.
    auto watch = request(XOBA_BPT_MEMORY, 1, 0x100, XOBA_BPT_TRIGGER_ON_WRITE);
    watch.formalCondition.ignoreCount = 2;
    uint32_t w = set(watch);
    // Reads one and two use up the ignore count; three to five are refused by the trigger, so none
    // of the five hits.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(target->memory_bpt_check(1, 0x100, true));
    EXPECT_TRUE(target->memory_bpt_check(1, 0x100, false));
    // A hit is announced with the breakpoint's number, so the debugger can tell which one fired.
    EXPECT_EQ(listener.modes, (std::vector<std::pair<uint32_t, uint32_t>>{{2, w}}));
    EXPECT_EQ(runEngine.halts, 1);
    EXPECT_EQ(runEngine.stops, 1);
    // Another address inside the block does not hit.
    EXPECT_FALSE(target->memory_bpt_check(1, 0x101, false));

    // Two program breakpoints at one address, one continuing: both reported, one stop.
    listener.modes.clear();
    // A continuing breakpoint is announced like others, but does not by itself make the check
    // return true.
    auto goOn = request(XOBA_BPT_PROGRAM, 0, 0x40);
    goOn.continueExecution = 1;
    uint32_t p1 = set(goOn);
    uint32_t p2 = set(request(XOBA_BPT_PROGRAM, 0, 0x40));
    EXPECT_TRUE(target->has_program_bpt(0, 0x40));
    // True because of p2. Being asked to continue by p1 does not cancel the stop.
    EXPECT_TRUE(target->program_bpt_check(0, 0x40));
    EXPECT_EQ(listener.modes, (std::vector<std::pair<uint32_t, uint32_t>>{{2, p1}, {2, p2}}));
    xoba->XOBABptClear(p2);
    listener.modes.clear();
    EXPECT_FALSE(target->program_bpt_check(0, 0x40)); // only the continuing one is left
    EXPECT_EQ(listener.modes.size(), 1u);

    // Unknown spaces and registers count as no hit, and each leaves one warning, so a faulty model
    // call does not stop the simulation.
    EXPECT_FALSE(target->memory_bpt_check(9, 0x100, true));
    EXPECT_FALSE(target->program_bpt_check(9, 0x0));
    EXPECT_FALSE(target->register_bpt_check(999, true));
    EXPECT_EQ(
        lines("warning"),
        (std::vector<std::string>{"memory space 9 not found", "program space 9 not found", "register 999 not found"}));
}

TEST_F(Breakpoints, CountIsBounded)
{
    regs.events.reserve(pyx::PyxXOBATargetImpl::kMaxBreakpoints);
    auto reg = request(XOBA_BPT_REGISTER, 0, 0);
    reg.regNumber = r1;
    report.clear();
    // All on the same register: duplicates count towards the limit one by one.
    for (size_t i = 0; i < pyx::PyxXOBATargetImpl::kMaxBreakpoints; ++i) {
        uint32_t n = 0;
        ASSERT_EQ(xoba->XOBABptSet(&reg, &n), XOBA_STATUS_OK);
    }
    // Preset so that the check below proves the refused call stored 0.
    uint32_t n = 5;
    EXPECT_EQ(xoba->XOBABptSet(&reg, &n), XOBA_STATUS_InsufficientResources);
    EXPECT_EQ(n, 0u);
}
