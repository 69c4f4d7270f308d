// The default debug base: breakpoints and stepping, run control through the
// engine's port, callbacks, parameters, bypass commands, application loading
// and debugger threads.
#include "tests/debug/xoba/XOBABaseTestSupport.h"

#include "component/Binding.h"
#include "debug/xoba/SXOBA.h"
#include "foundation/params/Params.h"
#include "support/CallbackRemovalCycles.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

using namespace xobatest;
using pyxtest::waitFor;
using vq::XOBABase;

XOBABptRequest_t request(uint32_t type, uint64_t address, uint8_t trigger = 0)
{
    XOBABptRequest_t r{};
    r.type = type;
    r.address = addr(0, address);
    r.enabled = 1;
    r.triggerType = trigger;
    return r;
}

size_t occurrencesOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string lastError(XOBABase& x)
{
    char buf[1200] = {};
    uint32_t n = 0;
    x.XOBAXfaceGetError(sizeof buf, &n, buf);
    return std::string(buf, n);
}

TEST(XOBABaseBreakpoints, SetRefusalsTable)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    struct Case {
        const char* what;
        XOBABptRequest_t r;
        XOBAReturn_t status;
        const char* text;
    };
    XOBABptRequest_t freeForm = request(XOBA_BPT_PROGRAM, 0x4);
    std::strcpy(freeForm.conditions, "r0 == 1");
    XOBABptRequest_t unsignedOp = request(XOBA_BPT_PROGRAM, 0x4);
    unsignedOp.useFormalCondition = true;
    unsignedOp.formalCondition.conditionOperator = XOBA_BPT_COND_LESS_THAN_UNSIGNED;
    XOBABptRequest_t crossing = request(XOBA_BPT_PROGRAM_RANGE, TinyCore::kRomSize - 4);
    crossing.sizeOfAddressRange = 8;
    XOBABptRequest_t wrapping = request(XOBA_BPT_PROGRAM_RANGE, 0x4);
    wrapping.sizeOfAddressRange = ~0ull - 1;
    XOBABptRequest_t badSpace = request(XOBA_BPT_PROGRAM, 0x4);
    badSpace.address.location.space = 3;
    const Case cases[] = {
        {"memory watch with trigger 8", request(XOBA_BPT_MEMORY, TinyCore::kRamBase, 8), XOBA_STATUS_IllegalArgument,
         "Error in XOBA: XOBABptSet(): Unsupported trigger type bit set in 'triggerType' for breakpoint of type "
         "'XOBA_BPT_MEMORY'."},
        {"register watch without trigger", request(XOBA_BPT_REGISTER, 0), XOBA_STATUS_IllegalArgument,
         "Error in XOBA: XOBABptSet(): No trigger type bit set in 'triggerType' for breakpoint of type "
         "'XOBA_BPT_REGISTER'."},
        {"type 6", request(6, 0x4), XOBA_STATUS_IllegalArgument,
         "Error in XOBA: XOBABptSet(): Unknown and unsupported breakpoint type '6'."},
        {"exception", request(XOBA_BPT_EXCEPTION, 0x4), XOBA_STATUS_ArgNotSupported,
         "Error in XOBA: XOBABptSet(): Breakpoint type 'mdlapi::XOBA_BPT_EXCEPTION' is not supported."},
        {"user defined", request(40000, 0x4), XOBA_STATUS_ArgNotSupported,
         "Error in XOBA: XOBABptSet(): There was an attempt to use an unknown user defined breakpoint type in this "
         "model."},
        {"unsigned condition", unsignedOp, XOBA_STATUS_ArgNotSupported,
         "Error in XOBA: XOBABptSet(): Unsupported condition operator set in 'formalCondition.conditionOperator'."},
        {"no such space", badSpace, XOBA_STATUS_GeneralError,
         "Error in XOBA: XOBABptSet(): Cannot find memory space requested by breakpoint."},
        {"address in no block", request(XOBA_BPT_PROGRAM, 0x800), XOBA_STATUS_GeneralError,
         "Error in XOBA: XOBABptSet(): Breakpoint for invalid address requested."},
        {"range crossing its block", crossing, XOBA_STATUS_GeneralError,
         "Error in XOBA: XOBABptSet(): Breakpoint for invalid address requested."},
        {"range wrapping the address space", wrapping, XOBA_STATUS_GeneralError,
         "Error in XOBA: XOBABptSet(): Breakpoint for invalid address requested."},
        {"free-form condition", freeForm, XOBA_STATUS_ArgNotSupported,
         "Error in XOBA: XOBABptSet(): Free form breakpoint conditions are not supported."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        XOBABptRequest_t r = k.r;
        uint32_t id = 77;
        EXPECT_EQ(x.XOBABptSet(&r, &id), k.status);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(lastError(x), k.text);
    }
    EXPECT_EQ(x.breakpointCount(), 0u);
    x.features.handledBreakpoints = XOBA_TARGET_FEATURE_BPT_PROGRAM;
    XOBABptRequest_t r = request(XOBA_BPT_MEMORY, TinyCore::kRamBase, XOBA_BPT_TRIGGER_ON_WRITE);
    uint32_t id = 0;
    EXPECT_EQ(x.XOBABptSet(&r, &id), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(lastError(x),
              "Error in XOBA: XOBABptSet(): Breakpoints of type 'XOBA_BPT_MEMORY' are not supported in this model.");
    EXPECT_EQ(x.XOBABptSet(nullptr, &id), XOBA_STATUS_IllegalArgument);
}

TEST(XOBABaseBreakpoints, ListsIdsMasksAndClearing)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    uint32_t ids[4] = {};
    XOBABptRequest_t p1 = request(XOBA_BPT_PROGRAM, 0x4), p2 = request(XOBA_BPT_PROGRAM, 0x8);
    XOBABptRequest_t rg = request(XOBA_BPT_REGISTER, 0, XOBA_BPT_TRIGGER_ON_MODIFY);
    rg.regNumber = TinyCore::R1;
    ASSERT_EQ(x.XOBABptSet(&p1, &ids[0]), XOBA_STATUS_OK);
    ASSERT_EQ(x.XOBABptSet(&rg, &ids[1]), XOBA_STATUS_OK);
    ASSERT_EQ(x.XOBABptSet(&p2, &ids[2]), XOBA_STATUS_OK);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 2u);
    EXPECT_EQ(ids[2], 3u);
    EXPECT_TRUE(p1.useFormalCondition); // the caller's request is completed too
    EXPECT_EQ(x.findBreakpoint(ids[1])->lastValue, 0x22u);
    EXPECT_EQ(x.findBreakpoint(ids[1])->valueBits, 32u);
    EXPECT_EQ(x.activeMask, 1u);
    EXPECT_EQ(x.modifyMask, 2u);

    XOBABptDescription_t list[10]{};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBABptGetList(2, 10, &n, list), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(list[0].bptNumber, ids[1]); // list 0 first, then the register list
    EXPECT_EQ(x.XOBABptGetList(0, 10, nullptr, list), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(lastError(x), "Error in XOBA: XOBABptGetList(): pointer 'actualNumOfBpts' must not be zero.");

    // The first enabled record of a list decides its bit: with the first
    // program breakpoint disabled the second still keeps bit 0 set.
    ASSERT_EQ(x.XOBABptConfigure(ids[0], XOBA_BPT_Disable), XOBA_STATUS_OK);
    EXPECT_EQ(x.activeMask & 1, 1u);
    ASSERT_EQ(x.XOBABptConfigure(ids[2], XOBA_BPT_Disable), XOBA_STATUS_OK);
    EXPECT_EQ(x.activeMask & 1, 0u);
    EXPECT_EQ(x.modifyMask & 1, 0u);
    ASSERT_EQ(x.XOBABptConfigure(ids[2], XOBA_BPT_Enable), XOBA_STATUS_OK);
    EXPECT_EQ(x.XOBABptConfigure(99, XOBA_BPT_Enable), XOBA_STATUS_GeneralError);
    EXPECT_EQ(lastError(x), "Error in XOBA: XOBABptConfigure(): No breakpoint with id=99 found.");

    XOBABptRequest_t back{};
    ASSERT_EQ(x.XOBABptRead(ids[2], &back), XOBA_STATUS_OK);
    EXPECT_EQ(back.address.location.address, 0x8u);
    EXPECT_EQ(x.XOBABptRead(99, &back), XOBA_STATUS_ArgNotSupported);

    EXPECT_EQ(x.XOBABptClear(0xFFFFFFFFu), XOBA_STATUS_GeneralError); // no temporary one
    EXPECT_EQ(x.breakpointCount(), 3u);
    ASSERT_EQ(x.XOBABptClear(ids[1]), XOBA_STATUS_OK);
    EXPECT_EQ(x.XOBABptClear(ids[1]), XOBA_STATUS_GeneralError);

    // After 0xFFFFFFFE comes 1, or the next free id.
    x.nextBreakpointId = 0xFFFFFFFEu;
    uint32_t id = 0;
    XOBABptRequest_t p3 = request(XOBA_BPT_PROGRAM, 0xC);
    ASSERT_EQ(x.XOBABptSet(&p3, &id), XOBA_STATUS_OK);
    EXPECT_EQ(id, 2u);
}

TEST(XOBABaseBreakpoints, WatchesAndTheCap)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    c.ram[4] = 0x5A;
    XOBABptRequest_t w = request(XOBA_BPT_MEMORY, TinyCore::kRamBase + 4, XOBA_BPT_TRIGGER_ON_WRITE);
    uint32_t id = 0;
    ASSERT_EQ(x.XOBABptSet(&w, &id), XOBA_STATUS_OK);
    vq::Breakpoint* b = x.findBreakpoint(id);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->accessSize, 1u);
    EXPECT_EQ(b->lastValue, 0x5Au);
    c.ram[4] = 0x66;
    x.refreshBreakpointValues();
    EXPECT_EQ(b->lastValue, 0x66u);

    x.memorySpaces[0].writeBreakpoints = 0;
    XOBABptRequest_t w2 = w;
    EXPECT_EQ(x.XOBABptSet(&w2, &id), XOBA_STATUS_ArgNotSupported);

    // A full table refuses further breakpoints instead of searching for an id forever.
    x.breakpointLists[0].resize(XOBABase::kMaxBreakpoints - x.breakpointCount());
    XOBABptRequest_t p = request(XOBA_BPT_PROGRAM, 0x4);
    EXPECT_EQ(x.XOBABptSet(&p, &id), XOBA_STATUS_InsufficientResources);
    x.breakpointLists[0].clear();
}

TEST(XOBABaseBreakpoints, HitsAndStepsGiveOneModeChangeEach)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    RecordingCallback cb;
    auto e = enableAll();
    x.XOBAXfaceAddCallback(&cb, e.data());
    XOBABptRequest_t p = request(XOBA_BPT_PROGRAM, 0x20);
    uint32_t id = 0;
    ASSERT_EQ(x.XOBABptSet(&p, &id), XOBA_STATUS_OK);
    cb.take();
    x.breakpointHit(id);
    EXPECT_EQ(cb.take(), std::vector<std::string>{"mode 2 " + std::to_string(id)});

    // A step by breakpoint: its own hit gives no Bpt, the stop ends it.
    ASSERT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_OK);
    uint32_t step = x.stepBreakpoint;
    ASSERT_NE(step, 0xFFFFFFFFu);
    vq::Breakpoint* sb = x.findBreakpoint(step);
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->request.type, uint32_t(XOBA_BPT_INST_STEP));
    EXPECT_EQ(sb->request.address.location.address, 0x10u);
    EXPECT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_TargetBusy); // running
    x.breakpointHit(step);
    c.engine.enterStop();
    EXPECT_EQ(cb.take(), (std::vector<std::string>{"mode 1 0", "mode 0 0"}));
    EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu);
    EXPECT_EQ(x.findBreakpoint(step), nullptr);

    // A step by count, then another step: the stop ended the first.
    struct Counter {
        XOBAReturn_t count(unsigned long& n)
        {
            n = 1234;
            return XOBA_STATUS_OK;
        }
    } counter;
    x.componentProtocol.GetInstructionCount.addBinding(vq::Binding(&counter, &Counter::count));
    ASSERT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_OK);
    EXPECT_EQ(x.stepBreakpoint, 0u);
    EXPECT_EQ(x.stepStartCount, 1234u);
    c.engine.enterStop();
    EXPECT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_OK);
    c.engine.enterStop();

    EXPECT_EQ(x.XOBAExecSingleStep(1, 0, 1), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(x.XOBAExecSingleStep(2, 0, 0), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(x.XOBAExecSingleStep(5, 1, 0), XOBA_STATUS_OK);
    EXPECT_EQ(c.engine.takeLog().back(), "stepCycle 5");
}

// A register or memory watch refused by the checks that come after the id
// is chosen has used that id; a refusal before it has not.
TEST(XOBABaseBreakpoints, RefusedWatchesUseTheirIds)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    uint32_t id = 0;
    XOBABptRequest_t first = request(XOBA_BPT_PROGRAM, 0x4);
    ASSERT_EQ(x.XOBABptSet(&first, &id), XOBA_STATUS_OK);
    EXPECT_EQ(id, 1u);

    XOBABptRequest_t noSuchRegister = request(XOBA_BPT_REGISTER, 0, XOBA_BPT_TRIGGER_ON_WRITE);
    noSuchRegister.regNumber = 999;
    EXPECT_EQ(x.XOBABptSet(&noSuchRegister, &id), XOBA_STATUS_GeneralError);
    EXPECT_EQ(lastError(x),
              "Error in XOBA: XOBABptSet(): No register with index 999 found when querying registers "
              "for register breakpoint.");
    x.registerDescriptions[TinyCore::R1].readBreakpoints = 0;
    XOBABptRequest_t unreadable = request(XOBA_BPT_REGISTER, 0, XOBA_BPT_TRIGGER_ON_READ);
    unreadable.regNumber = TinyCore::R1;
    EXPECT_EQ(x.XOBABptSet(&unreadable, &id), XOBA_STATUS_ArgNotSupported);
    x.memorySpaces[0].writeBreakpoints = 0;
    XOBABptRequest_t unwritable = request(XOBA_BPT_MEMORY, TinyCore::kRamBase, XOBA_BPT_TRIGGER_ON_WRITE);
    EXPECT_EQ(x.XOBABptSet(&unwritable, &id), XOBA_STATUS_ArgNotSupported);
    XOBABptRequest_t noTrigger = request(XOBA_BPT_REGISTER, 0);
    EXPECT_EQ(x.XOBABptSet(&noTrigger, &id), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(x.breakpointCount(), 1u);

    XOBABptRequest_t next = request(XOBA_BPT_PROGRAM, 0x8);
    ASSERT_EQ(x.XOBABptSet(&next, &id), XOBA_STATUS_OK);
    EXPECT_EQ(id, 5u);
}

// Clearing the step's breakpoint does not end the step: it stays pending
// until the component ends it or a stop does.
TEST(XOBABaseBreakpoints, ClearingTheStepBreakpointLeavesTheStepPending)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    ASSERT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_OK);
    const uint32_t step = x.stepBreakpoint;
    ASSERT_NE(step, 0xFFFFFFFFu);
    ASSERT_NE(step, 0u);
    ASSERT_EQ(x.XOBABptClear(0xFFFFFFFFu), XOBA_STATUS_OK); // takes the temporary step breakpoint
    EXPECT_EQ(x.findBreakpoint(step), nullptr);
    EXPECT_EQ(x.stepBreakpoint, step);
    c.engine.mode = XOBA_EXECMODE_Stop; // stopped, the target not told yet
    EXPECT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_TargetBusy);
    c.engine.enterStop();
    EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu);
    EXPECT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_OK);
}

TEST(XOBABaseBreakpoints, FailedRunRemovesTheStepBreakpoint)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    c.engine.runResult = XOBA_STATUS_TargetNotResponding;
    EXPECT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_TargetNotResponding);
    EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu);
    EXPECT_EQ(x.breakpointCount(), 0u);
}

// A component with its own PC_MEMSPACE register and a merged sub-component:
// the merge and the debugger's features query leave the register known, so
// the internal step breakpoint lands in the space the register names.
TEST(XOBABaseBreakpoints, MergedComponentStepsInTheSpaceItsPcSpaceRegisterNames)
{
    TinyCore sub;
    pyxtest::FakeXOBAExecEngine engine;
    testing::internal::CaptureStdout();
    XOBABase top("sys.top", &engine);
    testing::internal::GetCapturedStdout();
    top.AddMemorySpace("low", "", 0, 8, 0xFFFF, 1, 0, 0, 0, 0);
    top.AddMemorySpace("high", "", 1, 8, 0xFFFF, 1, 0, 0, 0, 0);
    uint64_t pc = 0x24;
    uint32_t space = 1;
    std::vector<vq::RegisterDescription> d(2);
    d[0].name = "PC";
    d[0].groups = "top";
    d[0].bitsWide = 64;
    d[0].storage = &pc;
    d[0].display = XOBA_REGTYPE_PC;
    d[1].name = "PC_MEMSPACE";
    d[1].groups = "top";
    d[1].bitsWide = 32;
    d[1].storage = &space;
    top.construct(d.data(), 2, nullptr, 0, nullptr, 0, nullptr, 0);
    top.features.nPCRegNum = 0;
    top.AddSubComponentInterface(sub.xoba.get(), "core");
    top.EnableSubComponentMerge();
    XOBATargetFeatures_t f{};
    ASSERT_EQ(top.XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
    EXPECT_EQ(f.nrMemSpaces, 3u); // two of its own, one merged
    EXPECT_EQ(top.pcMemSpaceRegister, 1u);

    ASSERT_EQ(top.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_OK);
    vq::Breakpoint* step = top.findBreakpoint(top.stepBreakpoint);
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->request.address.location.space, 1u);
    EXPECT_EQ(step->request.address.location.address, 0x24u);
}

TEST(XOBABaseBreakpoints, UserImplementationTakesPrecedence)
{
    TinyCore c;
    struct User {
        XOBAReturn_t clear(uint32_t) { return XOBA_STATUS_TargetBusy; }
    } user;
    c.xoba->userImpl.XOBABptClear.addBinding(vq::Binding(&user, &User::clear));
    EXPECT_EQ(c.xoba->XOBABptClear(1), XOBA_STATUS_TargetBusy);
}

// A bound list behaviour is never called with a null pointer, and finds the
// count already 0.
TEST(XOBABaseBreakpoints, BoundListBehaviourGetsCheckedArguments)
{
    TinyCore c;
    struct User {
        XOBAReturn_t list(uint32_t, uint32_t, uint32_t* actual, XOBABptDescription_t* out)
        {
            ++calls;
            countOnEntry = actual ? *actual : 0xDEAD;
            sawNull |= !actual || !out;
            return XOBA_STATUS_OK;
        }
        int calls = 0;
        uint32_t countOnEntry = 0;
        bool sawNull = false;
    } user;
    c.xoba->userImpl.XOBABptGetList.addBinding(vq::Binding(&user, &User::list));
    XOBABptDescription_t list[2]{};
    uint32_t n = 77;
    EXPECT_EQ(c.xoba->XOBABptGetList(0, 2, nullptr, list), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(c.xoba->XOBABptGetList(0, 2, &n, nullptr), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(n, 77u);
    EXPECT_EQ(user.calls, 0);
    EXPECT_EQ(c.xoba->XOBABptGetList(0, 2, &n, list), XOBA_STATUS_OK);
    EXPECT_EQ(user.calls, 1);
    EXPECT_EQ(user.countOnEntry, 0u);
    EXPECT_FALSE(user.sawNull);
}

// ---- run control and callbacks

TEST(XOBABaseControl, ExecutionOperations)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    EXPECT_EQ(x.XOBAExecSetMode(2), XOBA_STATUS_ArgNotSupported);
    ASSERT_EQ(x.XOBAExecSetMode(XOBA_EXECMODE_Run), XOBA_STATUS_OK);
    c.engine.takeLog();
    EXPECT_EQ(x.XOBAExecContinue(), XOBA_STATUS_TargetBusy);
    EXPECT_TRUE(c.engine.takeLog().empty());
    uint32_t mode = 0;
    ASSERT_EQ(x.XOBAExecGetMode(&mode), XOBA_STATUS_OK);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(x.XOBAExecSetMode(XOBA_EXECMODE_Stop), XOBA_STATUS_OK);
    EXPECT_EQ(c.engine.takeLog(), std::vector<std::string>{"stop"});
    c.engine.enterStop();
    EXPECT_EQ(x.XOBAExecReset(1), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(x.XOBAExecReset(0), XOBA_STATUS_OK);

    XOBAExecMode_t modes[8]{};
    uint32_t n = 0;
    ASSERT_EQ(x.XOBAExecGetModes(4, 8, &n, modes), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(modes[0].name, "HighLevelStep");
    EXPECT_EQ(modes[1].number, 5u);
    XOBAResetLevel_t levels[2]{};
    ASSERT_EQ(x.XOBAExecGetResetLevels(0, 2, &n, levels), XOBA_STATUS_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(levels[0].name, "Hard reset");
    XOBATargetInfo_t info{};
    ASSERT_EQ(x.XOBAGetTargetInfo(&info), XOBA_STATUS_OK);
    EXPECT_STREQ(info.instanceName, "sys.core");

    TinyCore alone(false);
    EXPECT_EQ(alone.xoba->XOBAExecGetMode(&mode), XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(alone.xoba->XOBAGetTargetInfo(&info), XOBA_STATUS_CmdNotSupported);
    uint64_t count = 0;
    EXPECT_EQ(alone.xoba->XOBAGetInstructionCount(count), XOBA_STATUS_CmdNotSupported);
    EXPECT_EQ(alone.xoba->XOBAGetDisassembler(), nullptr);
    EXPECT_EQ(alone.xoba->XOBAExecGetExceptions(0, 1, &n, nullptr), XOBA_STATUS_CmdNotSupported);
}

TEST(XOBABaseControl, CallbackRegistrationAndForwarding)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    RecordingCallback a, b;
    auto all = enableAll();
    std::array<char, 16> none{};
    EXPECT_EQ(x.XOBAXfaceAddCallback(nullptr, all.data()), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(x.XOBAXfaceRemoveCallback(nullptr), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(x.XOBAXfaceRemoveCallback(&a), XOBA_STATUS_IllegalArgument);
    ASSERT_EQ(x.XOBAXfaceAddCallback(&a, none.data()), XOBA_STATUS_OK);
    ASSERT_EQ(x.XOBAXfaceAddCallback(&a, all.data()), XOBA_STATUS_OK); // same one: new flags
    EXPECT_EQ(x.callbacks.size(), 1u);

    x.ReportWarning("low %s", "battery");
    x.callbackMessage("hello");
    x.callbacks.appliOutput(1, 3, nullptr, nullptr); // nothing to do
    char text[] = "out";
    uint32_t actual = 0;
    x.callbacks.appliOutput(3, 3, &actual, text); // only streams 1 and 2
    x.callbacks.appliOutput(2, 3, &actual, text);
    EXPECT_EQ(a.take(), (std::vector<std::string>{"string Warning: low battery", "string hello", "output 2 3"}));

    // Without an appliOutput listener the text goes out as doString.
    std::array<char, 16> strings{};
    strings[XOBA_CB_String] = 1;
    x.XOBAXfaceAddCallback(&a, strings.data());
    actual = 0;
    x.callbacks.appliOutput(1, 2, &actual, text);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(a.take(), std::vector<std::string>{"string ou"});

    // Two callback objects that list each other end, instead of recursing.
    XOBABase other("o", nullptr);
    x.XOBAXfaceAddCallback(&other.callbacks, all.data());
    other.XOBAXfaceAddCallback(&x.callbacks, all.data());
    other.XOBAXfaceAddCallback(&b, all.data());
    x.callbacks.appliOutput(1, 3, &actual, text);
    EXPECT_GE(b.take().size(), 1u);
    other.XOBAXfaceRemoveCallback(&x.callbacks);
    x.XOBAXfaceRemoveCallback(&other.callbacks);

    a.lookupResult = 5;
    a.bypassResult = 9;
    EXPECT_EQ(x.callbacks.lookupSymbol(1, "s", 0, nullptr), 1u); // a asks for strings only now
    EXPECT_EQ(x.callbacks.bypass(1, "c", 0, nullptr), 0u);
    x.XOBAXfaceAddCallback(&a, all.data());
    EXPECT_EQ(x.callbacks.lookupSymbol(1, "s", 0, nullptr), 5u);
    EXPECT_EQ(x.callbacks.bypass(1, "c", 0, nullptr), 9u);
    EXPECT_EQ(x.callbacks.appliOpen("f", "r"), 7u);
    EXPECT_EQ(x.callbacks.appliOpen(nullptr, "r"), 0xFFFFFFFFu);
    EXPECT_NE(x.callbacks.ObtainInterface("mdlapi.XOBACallbackObj2", 0, nullptr), nullptr);

    // Refresh reaches callbacks only while stopped, and not nested.
    a.take();
    c.engine.mode = XOBA_EXECMODE_Run;
    x.xobaRefresh(16);
    c.engine.mode = XOBA_EXECMODE_Stop;
    x.xobaRefresh(16);
    EXPECT_EQ(a.take(), std::vector<std::string>{"refresh 16"});
    c.engine.xobaExec.callbackKillInterface();
    EXPECT_EQ(a.take(), std::vector<std::string>{"kill"});
    ASSERT_EQ(x.XOBAXfaceRemoveCallback(&a), XOBA_STATUS_OK);
}

TEST(XOBABaseControl, ErrorTextIsTerminatedWhenCut)
{
    XOBABase x("e", nullptr);
    char buf[16];
    uint32_t n = 0;
    x.ReportError("%s", "abcdefgh");
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(x.XOBAXfaceGetError(0, &n, buf), XOBA_STATUS_BufferSize);
    EXPECT_EQ(buf[0], 'X');
    ASSERT_EQ(x.XOBAXfaceGetError(5, &n, buf), XOBA_STATUS_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(buf, "Erro");
    ASSERT_EQ(x.XOBAXfaceGetError(sizeof buf, &n, buf), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(x.XOBAXfaceGetError(5, nullptr, buf), XOBA_STATUS_IllegalArgument);
}

TEST(XOBABaseControl, FeaturesHookAndItsExceptions)
{
    TinyCore c;
    struct User {
        int mode = 0;
        XOBAReturn_t modify(XOBATargetFeatures_t* f)
        {
            if (mode == 1)
                throw std::runtime_error("bad features");
            if (mode == 2)
                throw 3;
            f->nrBreakpointsAvailable = 12;
            return XOBA_STATUS_OK;
        }
    } user;
    c.xoba->userImpl.XOBAModifyTargetFeatures.addBinding(vq::Binding(&user, &User::modify));
    XOBATargetFeatures_t f{};
    ASSERT_EQ(c.xoba->XOBAXfaceGetFeatures(&f), XOBA_STATUS_OK);
    EXPECT_EQ(f.nrBreakpointsAvailable, 12u);
    EXPECT_EQ(c.xoba->features.nrBreakpointsAvailable, 0u);
    user.mode = 1;
    EXPECT_EQ(c.xoba->XOBAXfaceGetFeatures(&f), XOBA_STATUS_GeneralError);
    EXPECT_EQ(lastError(*c.xoba), "bad features");
    user.mode = 2;
    EXPECT_EQ(c.xoba->XOBAXfaceGetFeatures(&f), XOBA_STATUS_GeneralError);
    EXPECT_EQ(lastError(*c.xoba), "Unknown exception occurred.");
}

// ---- parameters

XOBAParameterInfo_t info(uint32_t id, const char* name, uint32_t type)
{
    XOBAParameterInfo_t p{};
    p.id = id;
    std::strcpy(p.name, name);
    p.dataType = type;
    return p;
}

TEST(XOBABaseParameters, ListsValuesAndSetting)
{
    XOBABase x("p", nullptr);
    uint64_t freq = 100;
    std::string label = "core";
    std::vector<XOBAParameterInfo_t> infos;
    for (uint32_t i = 0; i < 7; ++i)
        infos.push_back(info(10 + i, ("p" + std::to_string(i)).c_str(), XOBA_PARAM_INT));
    vq::ParameterAccess acc[2];
    acc[0].parameterId = 10;
    acc[0].getInt = [&](uint32_t, uint64_t& v) -> vq::AccessFuncResult {
        v = freq;
        return 0;
    };
    acc[0].setInt = [&](uint32_t, const uint64_t& v) -> vq::AccessFuncResult {
        freq = v;
        return 0;
    };
    acc[1].parameterId = 11;
    acc[1].getString = [&](uint32_t, std::string& v) -> vq::AccessFuncResult {
        v = label;
        return 0;
    };
    acc[1].setString = [&](uint32_t, const std::string&) -> vq::AccessFuncResult { return 11; };
    uint32_t n = 0;
    XOBAParameterInfo_t out[10]{};
    EXPECT_EQ(x.XOBAGetParameters(0, 10, &n, out), XOBA_STATUS_CmdNotSupported);
    x.construct(nullptr, 0, nullptr, 0, acc, 2, infos.data(), 7);
    ASSERT_EQ(x.XOBAGetParameters(5, 10, &n, out), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(out[0].name, "p5");
    ASSERT_EQ(x.XOBAGetParameters(9, 10, &n, out), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(x.XOBAGetParameterInfo("p3", out), XOBA_STATUS_OK);
    EXPECT_EQ(out[0].id, 13u);
    EXPECT_EQ(x.XOBAGetParameterInfo("nope", out), XOBA_STATUS_GeneralError);

    XOBAParameterValue_t v[2]{};
    v[0].parameterID = 10;
    v[0].dataType = XOBA_PARAM_INT;
    v[1].parameterID = 12; // no access record
    v[1].dataType = XOBA_PARAM_INT;
    EXPECT_EQ(x.XOBAGetParameterValues(2, &n, v), XOBA_STATUS_GeneralError);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(v[0].intValue, 100);
    v[1].parameterID = 11;
    v[1].dataType = XOBA_PARAM_STRING;
    ASSERT_EQ(x.XOBAGetParameterValues(2, &n, v), XOBA_STATUS_OK);
    EXPECT_STREQ(v[1].stringValue, "core");

    auto err = std::make_unique<XOBAFactoryErrorMessage_t>();
    EXPECT_EQ(x.XOBASetParameters(1, nullptr, err.get()), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(err->errorCode, 11u);
    EXPECT_STREQ(err->message, "Argument 'params' must not be NULL");
    v[0].intValue = 250;
    RecordingCallback cb;
    auto all = enableAll();
    x.XOBAXfaceAddCallback(&cb, all.data());
    ASSERT_EQ(x.XOBASetParameters(1, v, err.get()), XOBA_STATUS_OK);
    EXPECT_EQ(freq, 250u);
    EXPECT_EQ(err->erroneousParameterId, 0xFFFFFFFFu);
    EXPECT_EQ(cb.take(), std::vector<std::string>{"refresh 8"});
    EXPECT_EQ(x.XOBASetParameters(2, v, err.get()), XOBA_STATUS_PermissionDenied);
    v[0].parameterID = 99;
    EXPECT_EQ(x.XOBASetParameters(1, v, err.get()), XOBA_STATUS_GeneralError);
    EXPECT_EQ(err->errorCode, 10u);
    EXPECT_EQ(std::string(err->message),
              "Invalid parameter ID 99 (note that the parameter IDs reported by XOBAFactory::GetParameters()       "
              "                   can not be used for XOBA::XOBASetParameters(), instead the ones reported by "
              "XOBA::XOBAGetparameters()                          of the same XOBA interface must be used)\n");
}

TEST(XOBABaseParameters, ReadOnlyParametersFromAParameterSet)
{
    XOBABase x("ro", nullptr);
    vq::Params values;
    values["clock"] = "0x40";
    values["mode"] = "fast";
    std::vector<XOBAParameterInfo_t> infos = {info(1, "clock", XOBA_PARAM_INT), info(2, "mode", XOBA_PARAM_STRING)};
    x.initReadOnlyParameters(infos, values);
    XOBAParameterValue_t v[2]{};
    v[0].parameterID = 1;
    v[0].dataType = XOBA_PARAM_INT;
    v[1].parameterID = 2;
    v[1].dataType = XOBA_PARAM_STRING;
    uint32_t n = 0;
    ASSERT_EQ(x.XOBAGetParameterValues(2, &n, v), XOBA_STATUS_OK);
    EXPECT_EQ(v[0].intValue, 0x40);
    EXPECT_STREQ(v[1].stringValue, "fast");
    auto err = std::make_unique<XOBAFactoryErrorMessage_t>();
    EXPECT_EQ(x.XOBASetParameters(1, v, err.get()), XOBA_STATUS_IllegalArgument);
}

// ---- bypass and applications

struct Props {
    XOBAReturn_t get(const std::string& name, std::string& value)
    {
        value = name == "ten" ? "0123456789" : "";
        return XOBA_STATUS_OK;
    }
    std::vector<std::string> loaded;
    void load(const std::string& f) { loaded.push_back(f); }
    void apps(std::map<std::string, std::string>& m)
    {
        m["b.elf"] = "-v";
        m["a.elf"] = "a very long parameter text";
    }
};

TEST(XOBABaseBypass, CommandsTable)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    Props props;
    x.componentProtocol.GetProperty.addBinding(vq::Binding(&props, &Props::get));
    c.engine.properties["version"] = "1.2";
    struct Case {
        const char* command;
        uint32_t maxResponse;
        XOBAReturn_t status;
        std::string response;
    } cases[] = {
        {"GetProperty:ten", 8, XOBA_STATUS_BufferSize, std::string("0123456\0", 8)},
        {"GetProperty:ten", 11, XOBA_STATUS_OK, std::string("0123456789\0", 11)},
        {"getSystemProperty:version", 8, XOBA_STATUS_OK, std::string("1.2\0", 4)},
        {"GetProfiledRegs", 43, XOBA_STATUS_BufferSize, ""},
        {"GetProfiledRegs", 44, XOBA_STATUS_OK, std::string(4, '\0')},
        {"GetDWARFIndexForRegNumber:0x66", 5, XOBA_STATUS_OK, std::string("\xff\xff\xff\xff\0", 5)},
        {"GetDWARFIndexForRegNumber:7", 5, XOBA_STATUS_ArgNotSupported, ""},
        {"GetDWARFIndexForRegNumber:101", 4, XOBA_STATUS_BufferSize, ""},
        {"Reset", 8, XOBA_STATUS_UnknownCommand, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        char response[64];
        std::memset(response, 0x7F, sizeof response);
        EXPECT_EQ(x.XOBAXfaceBypass(uint32_t(std::strlen(k.command) + 1), k.command, k.maxResponse, response),
                  k.status);
        if (!k.response.empty()) {
            EXPECT_EQ(std::string(response, k.response.size()), k.response);
        }
    }
    // Only commandLength bytes are looked at.
    const char unterminated[4] = {'G', 'e', 't', 'P'};
    char response[8];
    EXPECT_EQ(x.XOBAXfaceBypass(4, unterminated, 8, response), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(x.XOBAXfaceBypass(0, "Reset", 8, response), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(x.XOBAXfaceBypass(6, nullptr, 8, response), XOBA_STATUS_IllegalArgument);
    EXPECT_EQ(x.XOBAXfaceBypass(16, "GetProperty:ten", 8, nullptr), XOBA_STATUS_IllegalArgument);
}

TEST(XOBABaseBypass, ApplicationLoading)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    Props props;
    EXPECT_EQ(x.XOBAExecLoadApplication("app.elf", true, false, nullptr), XOBA_STATUS_CmdNotSupported);
    x.componentProtocol.LoadApplicationFile.addBinding(vq::Binding(&props, &Props::load));
    EXPECT_EQ(x.XOBAExecLoadApplication("app.elf", false, false, nullptr), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(x.XOBAExecLoadApplication("app.elf", true, false, "-x"), XOBA_STATUS_ArgNotSupported);
    EXPECT_EQ(x.XOBAExecLoadApplication(nullptr, true, false, nullptr), XOBA_STATUS_IllegalArgument);
    ASSERT_EQ(x.XOBAExecLoadApplication("app.elf", true, false, nullptr), XOBA_STATUS_OK);
    char response[4];
    ASSERT_EQ(x.XOBAXfaceBypass(16, "LoadApp:two.elf", 4, response), XOBA_STATUS_OK);
    EXPECT_EQ(props.loaded, (std::vector<std::string>{"app.elf", "two.elf"}));
    c.engine.mode = XOBA_EXECMODE_Run;
    EXPECT_EQ(x.XOBAExecLoadApplication("app.elf", true, false, nullptr), XOBA_STATUS_TargetBusy);
    c.engine.mode = XOBA_EXECMODE_Stop;

    char names[2][8], params[2][8];
    uint32_t n = 9;
    ASSERT_EQ(x.XOBAExecGetLoadedApplications(0, 2, &n, names[0], 8, params[0], 8), XOBA_STATUS_OK);
    EXPECT_EQ(n, 0u); // nothing bound: none
    x.componentProtocol.GetApplicationsAndCommandLineParams.addBinding(vq::Binding(&props, &Props::apps));
    ASSERT_EQ(x.XOBAExecGetLoadedApplications(0, 2, &n, names[0], 8, params[0], 8), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(names[0], "a.elf");
    EXPECT_STREQ(params[0], "a very ");
    EXPECT_STREQ(names[1], "b.elf");
    ASSERT_EQ(x.XOBAExecGetLoadedApplications(1, 5, &n, names[0], 8, params[0], 8), XOBA_STATUS_OK);
    EXPECT_EQ(n, 1u);
    // no parameters asked for: the file names, and nothing written to the parameters
    std::memset(names, 0, sizeof names);
    std::memset(params, 'p', sizeof params);
    ASSERT_EQ(x.XOBAExecGetLoadedApplications(0, 2, &n, names[0], 8, params[0], 0), XOBA_STATUS_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(names[0], "a.elf");
    EXPECT_STREQ(names[1], "b.elf");
    EXPECT_EQ(std::string(params[0], sizeof params), std::string(sizeof params, 'p'));
    EXPECT_EQ(x.XOBAExecGetLoadedApplications(0, 2, &n, names[0], 0, params[0], 8), XOBA_STATUS_IllegalArgument);
}

// ---- debugger threads

TEST(XOBABaseThreads, DebuggerReadsAreDeferredAndRefusedWhileRunning)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    XOBA* view = x.sxoba.get();
    std::atomic<bool> stop{false};
    std::atomic<int> busy{0}, busyView{0}, data{0}, bad{0};
    std::atomic<bool> running{true};
    c.engine.mode = XOBA_EXECMODE_Run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::thread debugger([&] {
        for (int i = 0; i < 100000 && !stop && std::chrono::steady_clock::now() < deadline; ++i) {
            uint8_t bytes[4] = {};
            uint32_t n = 0;
            bool wasRunning = running.load();
            XOBAReturn_t s = x.XOBAMemRead(addr(0, TinyCore::kRamBase), 4, 1, bytes, &n, 0);
            XOBAReturn_t v = view->XOBAMemRead(addr(0, TinyCore::kRamBase), 4, 1, bytes, &n, 0);
            if (wasRunning && running.load()) {
                busy += s == XOBA_STATUS_TargetBusy;
                busyView += v == XOBA_STATUS_TargetBusy;
            } else if (!wasRunning) {
                if (s == XOBA_STATUS_OK && v == XOBA_STATUS_OK && bytes[0] == 0x77)
                    ++data;
                else if (s != XOBA_STATUS_OK || v != XOBA_STATUS_OK)
                    ++bad;
            }
            if (data >= 20)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        stop = true;
    });
    // The simulation thread: runs the model for a while, then stops and serves requests.
    const auto until = deadline;
    for (int step = 0; step < 2000 && std::chrono::steady_clock::now() < until; ++step) {
        c.ram[0] = static_cast<uint8_t>(step);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (busy > 5 && busyView > 5)
            break;
    }
    c.ram[0] = 0x77;
    running = false;
    c.engine.enterStop();
    while (!stop && std::chrono::steady_clock::now() < until) {
        c.engine.pump();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    stop = true;
    c.engine.pump();
    debugger.join();
    EXPECT_GT(busy.load(), 0);
    EXPECT_GT(busyView.load(), 0);
    EXPECT_GE(data.load(), 20);
    EXPECT_EQ(bad.load(), 0);
}

// A debugger that removes its callback object while the application's
// output is reaching it waits for that call to end: after the removal the
// object is never called again, and may be freed.
TEST(XOBABaseThreads, RemovingACallbackWaitsForOutputReachingIt)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    struct Slow : RecordingCallback {
        void appliOutput(uint32_t, uint32_t count, uint32_t* actual, char*) override
        {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (gone)
                ++callsAfterRemoval;
            *actual = count;
        }
        std::atomic<bool> entered{false}, gone{false};
        std::atomic<int> callsAfterRemoval{0};
    } slow;
    auto all = enableAll();
    ASSERT_EQ(x.XOBAXfaceAddCallback(&slow, all.data()), XOBA_STATUS_OK);
    std::thread output([&] {
        char text[] = "hello";
        uint32_t actual = 0;
        x.callbacks.appliOutput(1, 5, &actual, text);
    });
    while (!slow.entered)
        std::this_thread::yield();
    EXPECT_EQ(x.XOBAXfaceRemoveCallback(&slow), XOBA_STATUS_OK);
    slow.gone = true;
    output.join();
    EXPECT_EQ(slow.callsAfterRemoval.load(), 0);
}

// Each notice kind a component's debug base forwards to every callback
// that asked for it, sent through the base as the engine and the model send
// them.
struct Notice {
    const char* name;
    std::function<void(TinyCore&)> send;
};
std::vector<Notice> everyNotice()
{
    return {
        {"modeChange", [](TinyCore& c) { c.engine.xobaExec.callbackModeChangeStop(); }},
        {"refresh",
         [](TinyCore& c) {
             c.engine.mode = XOBA_EXECMODE_Stop;
             c.xoba->xobaRefresh(2);
         }},
        {"doString", [](TinyCore& c) { c.xoba->callbackMessage("note"); }},
        {"killInterface", [](TinyCore& c) { c.engine.xobaExec.callbackKillInterface(); }},
        {"reset", [](TinyCore& c) { c.xoba->callbacks.reset(0); }},
        {"cycleTick", [](TinyCore& c) { c.xoba->callbacks.cycleTick(); }},
        {"appliOutput",
         [](TinyCore& c) {
             char text[] = "out";
             uint32_t actual = 0;
             c.xoba->callbacks.appliOutput(1, 3, &actual, text);
         }},
        {"bypass", [](TinyCore& c) { c.xoba->callbacks.bypass(1, "c", 0, nullptr); }},
    };
}

// Counts every notice it hears; runs onNotice inside each.
struct Listener : RecordingCallback {
    void heard()
    {
        ++notices;
        if (onNotice)
            onNotice();
    }
    void appliOutput(uint32_t, uint32_t c, uint32_t* a, char*) override
    {
        *a = c;
        heard();
    }
    void doString(const char*) override { heard(); }
    void modeChange(uint32_t, uint32_t) override { heard(); }
    void reset(uint32_t) override { heard(); }
    void cycleTick() override { heard(); }
    void killInterface() override { heard(); }
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override
    {
        heard();
        return 0;
    }
    void refresh(uint32_t) override { heard(); }
    std::function<void()> onNotice;
    std::atomic<int> notices{0};
};

// Three callbacks; inside its notice one removes itself or another, which
// its debugger then frees: every callback still registered when its turn
// comes hears the notice once, one removed before its turn is never called,
// and the walk goes on with the others. Every notice kind, every pair.
TEST(XOBABaseCallbacks, RemovalsInsideANoticeLeaveTheOthersTheirNotice)
{
    for (const Notice& notice : everyNotice())
        for (int removes = 0; removes < 3; ++removes)
            for (int removed = 0; removed < 3; ++removed) {
                SCOPED_TRACE(std::string(notice.name) + ": callback " + std::to_string(removes) + " removes " +
                             std::to_string(removed));
                TinyCore c;
                XOBABase& x = *c.xoba;
                auto all = enableAll();
                std::vector<Listener*> cbs;
                for (int i = 0; i < 3; ++i) {
                    cbs.push_back(new Listener);
                    ASSERT_EQ(x.XOBAXfaceAddCallback(cbs.back(), all.data()), XOBA_STATUS_OK);
                }
                int heard[3] = {-1, -1, -1};
                bool once = false;
                cbs[removes]->onNotice = [&] {
                    if (std::exchange(once, true))
                        return;
                    EXPECT_EQ(x.XOBAXfaceRemoveCallback(cbs[removed]), XOBA_STATUS_OK);
                    if (removed != removes) {
                        heard[removed] = cbs[removed]->notices;
                        delete cbs[removed];
                        cbs[removed] = nullptr;
                    }
                };
                notice.send(c);
                for (int i = 0; i < 3; ++i) {
                    const int expected = i == removed && removed != removes && removed > removes ? 0 : 1;
                    EXPECT_EQ(cbs[i] ? cbs[i]->notices.load() : heard[i], expected) << "callback " << i;
                }
                for (Listener* cb : cbs)
                    delete cb;
            }
}

// A callback that adds another inside a notice: the new one hears the next
// notice, not this one, which goes to the callbacks registered when it
// came; one registered already and added again before its turn, with
// nothing enabled, is passed over. Every notice kind.
TEST(XOBABaseCallbacks, ACallbackAddedInsideANoticeHearsTheNextOne)
{
    for (const Notice& notice : everyNotice())
        for (const bool disableLater : {false, true}) {
            SCOPED_TRACE(std::string(notice.name) + (disableLater ? ", the later one disabled" : ""));
            TinyCore c;
            XOBABase& x = *c.xoba;
            auto all = enableAll();
            char none[XOBA_CB_EnableCount] = {};
            Listener adding, later, added;
            ASSERT_EQ(x.XOBAXfaceAddCallback(&adding, all.data()), XOBA_STATUS_OK);
            ASSERT_EQ(x.XOBAXfaceAddCallback(&later, all.data()), XOBA_STATUS_OK);
            bool once = false;
            adding.onNotice = [&] {
                if (std::exchange(once, true))
                    return;
                EXPECT_EQ(x.XOBAXfaceAddCallback(&added, all.data()), XOBA_STATUS_OK);
                if (disableLater) {
                    EXPECT_EQ(x.XOBAXfaceAddCallback(&later, none), XOBA_STATUS_OK);
                }
            };
            notice.send(c);
            EXPECT_EQ(adding.notices.load(), 1);
            EXPECT_EQ(later.notices.load(), disableLater ? 0 : 1);
            EXPECT_EQ(added.notices.load(), 0);
            EXPECT_EQ(x.callbacks.size(), 3u);
            notice.send(c);
            EXPECT_EQ(adding.notices.load(), 2);
            EXPECT_EQ(later.notices.load(), disableLater ? 0 : 2);
            EXPECT_EQ(added.notices.load(), 1);
        }
}

// A callback that waits, inside its notice, for a debugger thread that
// removes another callback or adds one meanwhile: neither waits for the
// other (each wait bounded here), and the callback removed before its turn
// is not called.
TEST(XOBABaseCallbacks, ANoticeThatWaitsForADebuggerChangingTheCallbacks)
{
    for (const Notice& notice : everyNotice())
        for (const bool removing : {true, false}) {
            SCOPED_TRACE(std::string(notice.name) + (removing ? ", a removal" : ", an addition"));
            TinyCore c;
            XOBABase& x = *c.xoba;
            auto all = enableAll();
            Listener waiting, other;
            ASSERT_EQ(x.XOBAXfaceAddCallback(&waiting, all.data()), XOBA_STATUS_OK);
            if (removing) {
                ASSERT_EQ(x.XOBAXfaceAddCallback(&other, all.data()), XOBA_STATUS_OK);
            }
            std::atomic<bool> inside{false}, changed{false};
            bool sawChange = false;
            waiting.onNotice = [&] {
                if (inside.exchange(true))
                    return;
                sawChange = waitFor(changed, std::chrono::seconds(5));
            };
            std::thread debugger([&] {
                ASSERT_TRUE(waitFor(inside, std::chrono::seconds(10)));
                const XOBAReturn_t r =
                    removing ? x.XOBAXfaceRemoveCallback(&other) : x.XOBAXfaceAddCallback(&other, all.data());
                EXPECT_EQ(r, XOBA_STATUS_OK);
                changed = true;
            });
            notice.send(c);
            debugger.join();
            EXPECT_TRUE(sawChange);
            // Removed before its turn, or added after the notice came.
            EXPECT_EQ(other.notices.load(), 0);
            x.XOBAXfaceRemoveCallback(&other);
        }
}

// Callbacks that remove each other or themselves inside notices on several
// threads at once, on one component's debug base and on two: no removal
// waits for one that waits for it, and every other removal still waits for
// its victim's call to end.
TEST(XOBABaseCallbacks, RemovalsInsideNoticesOnSeveralThreadsDoNotWaitForEachOther)
{
    for (const pyxtest::RemovalCycleCase& c : pyxtest::removalCycleCases()) {
        std::vector<std::unique_ptr<TinyCore>> cores;
        pyxtest::runRemovalCycle(c, [&] {
            std::vector<pyxtest::RemovalTarget> targets;
            for (int t = 0; t < c.targets; ++t) {
                cores.push_back(std::make_unique<TinyCore>());
                XOBABase* x = cores.back()->xoba.get();
                targets.push_back({[x](XOBACallbackObj* cb) {
                                       char modeOnly[XOBA_CB_EnableCount] = {0, 0, 0, 0, 0, 1};
                                       return x->XOBAXfaceAddCallback(cb, modeOnly);
                                   },
                                   [x](XOBACallbackObj* cb) { return x->XOBAXfaceRemoveCallback(cb); },
                                   [x] { x->callbacks.modeChange(XOBA_EXECMODE_Stop, 0); }, true});
            }
            return targets;
        });
    }
}

// Two debuggers step one target while the simulation thread serves their
// deferred work and ends every run at the step: one step is pending at a
// time, each debugger gets its step or XOBA_STATUS_TargetBusy, and the step
// state is touched on the simulation thread only (run under the thread
// sanitizer in CI).
TEST(XOBABaseThreads, TwoDebuggersSteppingOneTarget)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    // Each connector resolves on its first call; make those calls here.
    uint32_t mode = 0;
    ASSERT_EQ(x.XOBAExecGetMode(&mode), XOBA_STATUS_OK);
    ASSERT_EQ(x.XOBAExecSingleStep(1, 0, 0), XOBA_STATUS_OK);
    c.engine.enterStop();
    ASSERT_EQ(x.stepBreakpoint, 0xFFFFFFFFu);

    constexpr int kRounds = 60;
    std::atomic<int> finished{0}, stepped{0}, busy{0}, other{0};
    auto debugger = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // A debugger asks the features (and so the PC) between its steps.
            XOBATargetFeatures_t f{};
            if (x.XOBAXfaceGetFeatures(&f) != XOBA_STATUS_OK || f.nPCRegNum != TinyCore::PC)
                ++other;
            const XOBAReturn_t r = x.XOBAExecSingleStep(1, 0, 0);
            if (r == XOBA_STATUS_OK)
                ++stepped;
            else if (r == XOBA_STATUS_TargetBusy)
                ++busy;
            else
                ++other;
            std::this_thread::yield();
        }
        ++finished;
    };
    std::thread a(debugger), b(debugger);
    int runsEnded = 0, mostPending = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished < 2 && std::chrono::steady_clock::now() < deadline) {
        c.engine.pump();
        int pending = 0;
        for (const vq::Breakpoint& bp : x.breakpointLists[0])
            pending += bp.request.type == XOBA_BPT_INST_STEP;
        mostPending = std::max(mostPending, pending);
        if (c.engine.mode == XOBA_EXECMODE_Run) {
            // The core reaches the step's address: its own hit gives no Bpt,
            // and the stop ends the step.
            if (x.stepBreakpoint != 0xFFFFFFFFu)
                x.breakpointHit(x.stepBreakpoint);
            c.engine.enterStop();
            ++runsEnded;
        }
        std::this_thread::yield();
    }
    while (finished < 2) { // the deadline passed: let both threads end
        c.engine.pump();
        c.engine.enterStop();
    }
    a.join();
    b.join();
    c.engine.pump();
    if (c.engine.mode == XOBA_EXECMODE_Run)
        c.engine.enterStop();
    EXPECT_EQ(stepped + busy, 2 * kRounds);
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(stepped.load(), 0);
    EXPECT_LE(mostPending, 1);
    EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu);
    EXPECT_EQ(x.breakpointCount(), 0u);
}

// A debugger's first calls come while the simulation thread makes its own
// first calls of the same ports: the debugger's thread reaches the engine
// through the copy of the ports that the simulation thread took, and never
// resolves a connector itself (run under the thread sanitizer in CI; no
// call is made beforehand to resolve the connectors).
TEST(XOBABaseThreads, FirstPortCallsFromADebuggerAndTheSimulationThreadAtOnce)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    std::atomic<bool> done{false};
    std::atomic<int> ok{0}, bad{0};
    auto check = [&](bool good) { ++(good ? ok : bad); };
    std::thread debugger([&] {
        XOBAReg_t r = regOf(TinyCore::R1);
        uint32_t n = 0;
        check(x.XOBARegRead(1, &r, &n, 0) == XOBA_STATUS_OK && n == 1 && lo(r) == 0x22);
        uint32_t mode = 9;
        check(x.XOBAExecGetMode(&mode) == XOBA_STATUS_OK && mode == XOBA_EXECMODE_Stop);
        XOBATargetInfo_t info{};
        check(x.XOBAGetTargetInfo(&info) == XOBA_STATUS_OK && std::string(info.instanceName) == "sys.core");
        uint8_t byte = 0;
        check(x.XOBAMemRead(addr(0, TinyCore::kRamBase), 1, 1, &byte, &n, 0) == XOBA_STATUS_OK && n == 1);
        check(x.XOBAExecStop() == XOBA_STATUS_OK);
        done = true;
    });
    // The simulation thread's own first calls of the same ports, then it
    // serves what the debugger deferred.
    XOBAReg_t r = regOf(TinyCore::R2);
    uint32_t n = 0;
    EXPECT_EQ(x.XOBARegRead(1, &r, &n, 0), XOBA_STATUS_OK);
    uint32_t mode = 9;
    EXPECT_EQ(x.XOBAExecGetMode(&mode), XOBA_STATUS_OK);
    XOBATargetInfo_t info{};
    EXPECT_EQ(x.XOBAGetTargetInfo(&info), XOBA_STATUS_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        c.engine.pump();
        std::this_thread::yield();
    }
    debugger.join();
    EXPECT_EQ(ok.load(), 5);
    EXPECT_EQ(bad.load(), 0);
}

// A debug base without an engine answers a call from another thread as it
// answers the same call on the simulation thread.
TEST(XOBABaseThreads, WithoutAnEngineEveryThreadGetsTheSameAnswers)
{
    TinyCore c(false);
    XOBABase& x = *c.xoba;
    auto answers = [&] {
        std::vector<XOBAReturn_t> out;
        uint32_t mode = 0, n = 0;
        XOBATargetInfo_t info{};
        XOBAReg_t r = regOf(TinyCore::R0);
        out.push_back(x.XOBAExecStop());
        out.push_back(x.XOBAExecContinue());
        out.push_back(x.XOBAExecReset(0));
        out.push_back(x.XOBAExecGetMode(&mode));
        out.push_back(x.XOBAGetTargetInfo(&info));
        out.push_back(x.XOBAExecSingleStep(1, 1, 0));
        out.push_back(x.XOBARegRead(1, &r, &n, 0));
        return out;
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::vector<XOBAReturn_t> here = answers();
    std::vector<XOBAReturn_t> there;
    std::thread other([&] { there = answers(); });
    other.join();
    testing::internal::GetCapturedStdout();
    const std::string reports = testing::internal::GetCapturedStderr();
    const std::vector<XOBAReturn_t> expected = {XOBA_STATUS_CmdNotSupported,
                                                XOBA_STATUS_CmdNotSupported,
                                                XOBA_STATUS_CmdNotSupported,
                                                XOBA_STATUS_CmdNotSupported,
                                                XOBA_STATUS_CmdNotSupported,
                                                XOBA_STATUS_CmdNotSupported,
                                                XOBA_STATUS_OK};
    EXPECT_EQ(here, expected);
    EXPECT_EQ(there, expected);
    // The unbound calls (stop, continue, reset, single step) are reported on both threads.
    EXPECT_EQ(occurrencesOf(reports, "*** Call to undefined behaviour:"), 8u) << reports;
}

// The simulation thread cuts and joins the run-control port again and again
// while a debugger calls: each call either reaches the engine (deferred
// through it) or, while cut, is answered as unbound; none touches the
// connectors that the simulation thread is changing.
TEST(XOBABaseThreads, PortsJoinedAgainWhileADebuggerCalls)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    // A call that finds the port cut between its test and its call reports
    // the unbound call, as on the simulation thread.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::atomic<bool> stop{false}, finished{false};
    std::atomic<int> reached{0}, unbound{0}, bad{0};
    std::thread debugger([&] {
        while (!stop) {
            uint32_t mode = 9;
            const XOBAReturn_t s = x.XOBAExecGetMode(&mode);
            if (s == XOBA_STATUS_OK && mode == XOBA_EXECMODE_Stop)
                ++reached;
            else if (s == XOBA_STATUS_CmdNotSupported)
                ++unbound;
            else
                ++bad;
            XOBAReg_t r = regOf(TinyCore::R3);
            uint32_t n = 0;
            if (x.XOBARegRead(1, &r, &n, 0) != XOBA_STATUS_OK || n != 1 || lo(r) != 0x44)
                ++bad;
        }
        finished = true;
    });
    for (int round = 0; round < 200; ++round) {
        x.execControl.disconnectFrom(&c.engine.xobaExec);
        x.portsChanged();
        c.engine.pump();
        std::this_thread::yield();
        x.execControl.connectTo(&c.engine.xobaExec);
        x.portsChanged();
        c.engine.pump();
        std::this_thread::yield();
    }
    // Joined: the debugger's next calls reach the engine.
    const int before = reached.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reached.load() < before + 3 && std::chrono::steady_clock::now() < deadline) {
        c.engine.pump();
        std::this_thread::yield();
    }
    stop = true;
    while (!finished) { // its last call may wait for the simulation thread
        c.engine.pump();
        std::this_thread::yield();
    }
    debugger.join();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_GE(reached.load(), before + 3);
    EXPECT_EQ(bad.load(), 0);
}

// The engine answers a mode that no value-initialised result gives, while
// the simulation thread cuts and joins the run-control port: a debugger's
// mode query is answered with that mode or as unbound, and never reports an
// unbound call (its test and its call look at the port once).
TEST(XOBABaseThreads, AModeQueryRacingCutsAnswersTheEnginesModeOrNotSupported)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    c.engine.mode = XOBA_EXECMODE_Bpt;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::atomic<bool> stop{false};
    std::atomic<int> reached{0}, bad{0};
    std::thread debugger([&] {
        while (!stop) {
            uint32_t mode = 9;
            const XOBAReturn_t s = x.XOBAExecGetMode(&mode);
            if (s == XOBA_STATUS_OK && mode == XOBA_EXECMODE_Bpt)
                ++reached;
            else if (s != XOBA_STATUS_CmdNotSupported)
                ++bad;
        }
    });
    for (int round = 0; round < 5000; ++round) {
        x.execControl.disconnectFrom(&c.engine.xobaExec);
        x.portsChanged();
        std::this_thread::yield();
        x.execControl.connectTo(&c.engine.xobaExec);
        x.portsChanged();
        std::this_thread::yield();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const int before = reached.load();
    while (reached.load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    debugger.join();
    testing::internal::GetCapturedStdout();
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_GT(reached.load(), before);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(reports.find("*** Call to undefined behaviour"), std::string::npos) << reports.substr(0, 400);
}

// A peer of the run-control port whose mode query waits (a while) for the
// test to let it go, and says whether it ran after its object was given up.
class BlockingModePeer : public vq::ComponentWithPorts {
public:
    BlockingModePeer() : vq::ComponentWithPorts("peer")
    {
        xobaExec.getExecMode.addBinding(vq::Binding(this, &BlockingModePeer::getExecMode));
        publishSlavePort("xobaExec", &xobaExec);
    }
    unsigned int getExecMode()
    {
        inside = true;
        for (int i = 0; i < 300 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (freed)
            ++callsAfterFree;
        return XOBA_EXECMODE_Bpt;
    }
    vq::XOBAExecutionControlProtocolQuarn xobaExec;
    std::atomic<bool> inside{false}, released{false}, freed{false};
    std::atomic<int> callsAfterFree{0};
};

// The model cuts the port while a debugger's call is inside the peer, calls
// portsChanged and frees the peer: portsChanged returns only once the call
// has left the peer, and later calls answer as unbound.
TEST(XOBABaseThreads, PortsChangedReturnsOnceNoDebuggerCallIsInsideTheCutPeer)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    x.execControl.disconnectFrom(&c.engine.xobaExec);
    auto peer = std::make_unique<BlockingModePeer>();
    x.execControl.connectTo(&peer->xobaExec);
    x.portsChanged();
    XOBAReturn_t answer = XOBA_STATUS_GeneralError;
    uint32_t mode = 9;
    std::thread debugger([&] { answer = x.XOBAExecGetMode(&mode); });
    for (int i = 0; i < 10000 && !peer->inside; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(peer->inside.load());
    x.execControl.disconnectFrom(&peer->xobaExec);
    x.portsChanged();
    peer->freed = true;
    peer->released = true;
    debugger.join();
    EXPECT_EQ(peer->callsAfterFree.load(), 0);
    EXPECT_EQ(answer, XOBA_STATUS_OK);
    EXPECT_EQ(mode, uint32_t(XOBA_EXECMODE_Bpt));
    peer.reset();
    std::thread later([&] { answer = x.XOBAExecGetMode(&mode); });
    later.join();
    EXPECT_EQ(answer, XOBA_STATUS_CmdNotSupported);
}

} // namespace

// Two debuggers on one target: one sets breakpoints the target refuses
// (reported on its own thread), the simulation thread reports deferred
// breakpoint work that fails, and the other debugger reads the text
// meanwhile. Every text read is one of those reported, whole (run under
// the thread sanitizer in CI).
TEST(XOBABaseThreads, ErrorTextsReportedAndReadOnSeveralThreads)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    const std::string refused = "Error in XOBA: XOBABptGetList(): pointer 'actualNumOfBpts' must not be zero.";
    const std::string unknown = "Error in XOBA: XOBABptConfigure(): No breakpoint with id=77 found.";
    constexpr int kRounds = 400;
    std::atomic<int> finished{0}, broken{0}, reads{0};
    std::thread refuser([&] {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(x.XOBABptGetList(0, 1, nullptr, nullptr), XOBA_STATUS_IllegalArgument);
        ++finished;
    });
    std::thread configurer([&] {
        for (int i = 0; i < kRounds / 4; ++i)
            EXPECT_EQ(x.XOBABptConfigure(77, XOBA_BPT_Enable), XOBA_STATUS_GeneralError);
        ++finished;
    });
    std::thread reader([&] {
        while (finished.load() < 2) {
            const std::string text = lastError(x);
            if (!text.empty()) {
                ++reads;
                if (text != refused && text != unknown)
                    ++broken;
            }
        }
        ++finished;
    });
    // The simulation thread serves the deferred work and reports as well.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        c.engine.pump();
        if (x.XOBABptConfigure(77, XOBA_BPT_Disable) != XOBA_STATUS_GeneralError)
            ++broken;
    }
    while (finished.load() < 3)
        c.engine.pump();
    refuser.join();
    configurer.join();
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(reads.load(), 0);
    // The last report is kept for the next read.
    x.ReportError("%s", "last");
    EXPECT_EQ(lastError(x), "Error in XOBA: last");
    EXPECT_EQ(lastError(x), "");
}

// A step is accepted and its run begins; the simulation thread is then
// inside the step's instruction, which waits (a Tarvo client's synchronous
// event, console input) and serves no deferred work meanwhile. Another
// debugger's stop is answered at once; the step ends with the stop notice,
// so a later step is accepted and a continue runs rather than steps. A stop
// while the simulation is held ends a step whose run it withdrew at once.
TEST(XOBABaseThreads, AStopWhileTheSimulationThreadWaitsIsAnsweredAtOnce)
{
    TinyCore c;
    XOBABase& x = *c.xoba;
    c.engine.queuesWhileRunning = true;
    uint32_t mode = 0;
    ASSERT_EQ(x.XOBAExecGetMode(&mode), XOBA_STATUS_OK);
    // Runs call on a debugger's thread while this (the simulation) thread
    // serves deferred work or not; false when it did not return in time.
    auto onDebugger = [&](const std::function<void()>& call, bool serve) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            call();
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done && std::chrono::steady_clock::now() < deadline) {
            if (serve)
                c.engine.pump();
            std::this_thread::yield();
        }
        const bool returned = done.load();
        while (!done) // the old behaviour: let it end before the case fails
            c.engine.pump();
        t.join();
        return returned;
    };
    auto stepAccepted = [&] {
        XOBAReturn_t r = XOBA_STATUS_GeneralError;
        EXPECT_TRUE(onDebugger([&] { r = x.XOBAExecSingleStep(1, 0, 0); }, true));
        EXPECT_EQ(r, XOBA_STATUS_OK);
        return r == XOBA_STATUS_OK && x.stepBreakpoint != 0xFFFFFFFFu;
    };
    for (const bool continueAfter : {false, true}) {
        SCOPED_TRACE(continueAfter ? "continue after the stop" : "step after the stop");
        ASSERT_TRUE(stepAccepted());
        ASSERT_EQ(c.engine.mode.load(), XOBA_EXECMODE_Run);
        XOBAReturn_t r = XOBA_STATUS_GeneralError;
        EXPECT_TRUE(onDebugger([&] { r = x.XOBAExecStop(); }, false)) << "the stop waited";
        EXPECT_EQ(r, XOBA_STATUS_OK);
        // The instruction ends and the stop lands.
        c.engine.enterStop();
        EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu) << "the stopped step was left pending";
        if (continueAfter) {
            ASSERT_TRUE(onDebugger([&] { r = x.XOBAExecContinue(); }, true));
            EXPECT_EQ(r, XOBA_STATUS_OK);
            EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu) << "the continue would be a step";
            c.engine.enterStop();
        } else {
            ASSERT_TRUE(stepAccepted());
            c.engine.enterStop();
        }
        EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu);
    }
    // Held: the stop withdrew the step's run before it began (no notice).
    ASSERT_TRUE(stepAccepted());
    c.engine.mode = XOBA_EXECMODE_Stop;
    XOBAReturn_t r = XOBA_STATUS_GeneralError;
    EXPECT_TRUE(onDebugger([&] { r = x.XOBAExecStop(); }, true));
    EXPECT_EQ(r, XOBA_STATUS_OK);
    EXPECT_EQ(x.stepBreakpoint, 0xFFFFFFFFu) << "a withdrawn step left pending";
    EXPECT_EQ(x.breakpointCount(), 0u);
}
