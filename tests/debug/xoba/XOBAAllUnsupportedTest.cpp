// The all-unsupported target in process: status 4 everywhere without a
// write, zero program counters, no disassembler, an all-zero address; and
// the interface lookup of a target built on it.
#include "foundation/registry/CAInterfaceRegistry.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"
#include "interfaces/xoba/XOBACallbackObj.h"
#include "interfaces/xoba/XOBADisassembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace mdlapi;

// Keeps every default; answers its lookups from a registry, as the targets
// of the system do.
class PlainTarget : public XOBAAllUnsupported {
public:
    // Registration happens here because the base answers no lookup for this object by itself: the
    // registry has to know the pointer before anyone calls ObtainInterface.
    PlainTarget()
    {
        // Stores this object under the name and revision that XOBA itself reports, so a lookup of
        // that name leads back to the same target.
        registry.RegisterInterface(XOBA::IFNAME(), XOBA::IFREVISION(), this);
        // This text becomes the second line of the report printed when a caller asks for a newer
        // revision than the registered one. It brings its own line end.
        registry.EnableRevisionErrors("You need a newer release of the model to work with this plugin.\n");
    }
    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override
    {
        return registry.ObtainInterface(ifName, minRev, actualRev);
    }

private:
    // Being a member, it is constructed before the constructor body runs, so the registration
    // there finds it ready.
    CAInterfaceRegistry registry{"PlainTarget"};
};

// Calls go through the XOBA pointer, as from a debugger that knows only the interface. Writes are
// looked for once, after all the calls, so a changed byte shows that some call wrote but not which
// one.
TEST(XOBAAllUnsupported, EveryStatusOperationAnswersNotSupportedAndWritesNothing)
{
    PlainTarget t;
    XOBA* x = &t;
    // One buffer, filled with a pattern, that every output points into.
    alignas(8) unsigned char arena[20000];
    // A nonzero pattern reveals a callee that merely clears its outputs, which a zero-filled
    // buffer would hide.
    std::memset(arena, 0x5a, sizeof arena);
    // The detour through void* lets static_cast turn the one address into whichever structure
    // pointer a call wants.
    void* p = arena;
    auto* u32 = static_cast<uint32_t*>(p);
    auto* u8 = static_cast<uint8_t*>(p);
    auto* text = static_cast<char*>(p);
    auto* flags = static_cast<bool*>(p);
    // Lives outside the arena for the calls that take a 64-bit count or program counter, so it
    // carries the same pattern and gets its own check below.
    uint64_t u64 = 0x5a5a5a5a5a5a5a5aull;
    char enable[XOBA_CB_EnableCount] = {};
    // The parts are 1, 2 and 3, none of them zero, so a translation that merely echoed its input
    // could not pass for the all-zero answer expected at the end.
    const XOBAAddrComplete_t at{1, {2, 3}};
    // Nothing is called while the list is built; the loop below runs the entries in order. They
    // capture the locals by reference, and a failure names the zero-based position: "call 3" is
    // the callback removal.
    const std::vector<std::function<XOBAReturn_t()>> calls = {
        [&] { return x->XOBAXfaceGetFeatures(static_cast<XOBATargetFeatures_t*>(p)); },
        [&] { return x->XOBAXfaceGetError(100, u32, text); },
        [&] { return x->XOBAXfaceAddCallback(nullptr, enable); },
        [&] { return x->XOBAXfaceRemoveCallback(nullptr); },
        [&] { return x->XOBAXfaceBypass(4, "ping", 100, text); },
        [&] { return x->XOBAGetTargetInfo(static_cast<XOBATargetInfo_t*>(p)); },
        [&] { return x->XOBAGetParameters(0, 1, u32, static_cast<XOBAParameterInfo_t*>(p)); },
        [&] { return x->XOBAGetParameterInfo("p", static_cast<XOBAParameterInfo_t*>(p)); },
        [&] { return x->XOBAGetParameterValues(1, u32, static_cast<XOBAParameterValue_t*>(p)); },
        [&] {
            // Values and error record overlap at the start of the arena, which is harmless only as
            // long as the refused call touches neither.
            return x->XOBASetParameters(1, static_cast<XOBAParameterValue_t*>(p),
                                        static_cast<XOBAFactoryErrorMessage_t*>(p));
        },
        [&] { return x->XOBAExecGetModes(0, 1, u32, static_cast<XOBAExecMode_t*>(p)); },
        [&] { return x->XOBAExecGetResetLevels(0, 1, u32, static_cast<XOBAResetLevel_t*>(p)); },
        [&] { return x->XOBAExecSetMode(XOBA_EXECMODE_Run); },
        [&] { return x->XOBAExecGetMode(u32); },
        [&] { return x->XOBAExecSingleStep(1, 0, 0); },
        [&] { return x->XOBAExecReset(0); },
        [&] { return x->XOBAExecContinue(); },
        [&] { return x->XOBAExecStop(); },
        [&] { return x->XOBAExecGetExceptions(0, 1, u32, static_cast<XOBAException_t*>(p)); },
        [&] { return x->XOBAExecAssertException(0, XOBA_EXCEPTION_Raise); },
        [&] { return x->XOBAExecGetPipeStages(0, 1, u32, static_cast<XOBAPipeStage_t*>(p)); },
        [&] { return x->XOBAExecGetPipeStageFields(0, 1, u32, static_cast<XOBAPipeStageField_t*>(p)); },
        [&] { return x->XOBAExecLoadApplication("a.elf", true, true, ""); },
        [&] { return x->XOBAExecUnloadApplication("a.elf"); },
        [&] { return x->XOBAExecGetLoadedApplications(0, 1, u32, text, 10, text + 10, 10); },
        [&] { return x->XOBAGetInstructionCount(u64); },
        [&] { return x->XOBAGetCycleCount(u64, true); },
        [&] { return x->XOBARegGetGroups(0, 1, u32, static_cast<XOBARegGroup_t*>(p)); },
        [&] { return x->XOBARegGetMap(0, 0, 1, u32, static_cast<XOBARegInfo_t*>(p)); },
        [&] { return x->XOBARegGetCompound(0, 0, 1, u32, u32 + 1); },
        [&] { return x->XOBARegWrite(1, static_cast<XOBAReg_t*>(p), u32, 1); },
        [&] { return x->XOBARegRead(1, static_cast<XOBAReg_t*>(p), u32, 1); },
        [&] { return x->XOBAGetCommitedPCs(0, 1, u32, &u64); },
        [&] { return x->XOBAMemGetSpaces(0, 1, u32, static_cast<XOBAMemSpaceInfo_t*>(p)); },
        [&] { return x->XOBAMemGetBlocks(0, 0, 1, u32, static_cast<XOBAMemBlockInfo_t*>(p)); },
        [&] { return x->XOBAMemWrite(at, 1, 1, u8, u32, 1); },
        [&] { return x->XOBAMemRead(at, 1, 1, u8, u32, 1); },
        [&] { return x->XOBAMemGetOverlays(0, 1, u32, u32 + 1); },
        [&] { return x->XOBABptGetList(0, 1, u32, static_cast<XOBABptDescription_t*>(p)); },
        [&] { return x->XOBABptRead(0, static_cast<XOBABptRequest_t*>(p)); },
        [&] { return x->XOBABptSet(static_cast<XOBABptRequest_t*>(p), u32); },
        [&] { return x->XOBABptClear(0); },
        [&] { return x->XOBABptConfigure(0, XOBA_BPT_Enable); },
        [&] { return x->XOBAGetCacheInfo(0, static_cast<XOBACacheInfo_t*>(p)); },
        [&] { return x->XOBACacheRead(at.location, 1, u8, u8, flags, flags, u32, 1); },
        [&] { return x->XOBACacheWrite(at.location, 1, u8, u8, flags, flags, u32, 1); },
    };
    // Every status operation but ObtainInterface, the two program-counter
    // forms, the disassembler and the two address translations.
    EXPECT_EQ(calls.size(), 46u);
    // EXPECT rather than ASSERT, so one wrong status does not keep the remaining operations from
    // being tried.
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i](), XOBA_STATUS_CmdNotSupported) << "call " << i;
    // ASSERT ends the test at the first changed byte; otherwise one large stray write could print
    // thousands of failures.
    for (size_t i = 0; i < sizeof arena; ++i)
        ASSERT_EQ(arena[i], 0x5a) << "byte " << i;
    EXPECT_EQ(u64, 0x5a5a5a5a5a5a5a5aull);

    // Starts as true so that a default which stored false would be noticed.
    bool isVirtual = true;
    EXPECT_EQ(x->XOBAGetPC(), 0u);
    EXPECT_EQ(x->XOBAGetPC(&isVirtual), 0u);
    EXPECT_TRUE(isVirtual);
    EXPECT_EQ(x->XOBAGetDisassembler(), nullptr);
    // Both translation directions must give zero in each part, although the input has none.
    for (const XOBAAddrComplete_t a : {x->XOBAVirtualToPhysical(at), x->XOBAPhysicalToVirtual(at)}) {
        EXPECT_EQ(a.overlay, 0u);
        EXPECT_EQ(a.location.space, 0u);
        EXPECT_EQ(a.location.address, 0u);
    }
}

TEST(XOBAAllUnsupported, InterfaceLookupOfATargetBuiltOnIt)
{
    PlainTarget t;
    // 7 differs from the registered revision 0, so the checks can tell an untouched output from a
    // written one.
    uint32_t rev = 7;
    // A null or empty name is a quiet miss: no interface, no message, and the revision output
    // keeps its 7.
    testing::internal::CaptureStderr();
    EXPECT_EQ(t.ObtainInterface(nullptr, 0, &rev), nullptr);
    EXPECT_EQ(t.ObtainInterface("", 0, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rev, 7u);
    // The name is spelled out instead of taken from IFNAME(), so renaming the interface fails here
    // too.
    EXPECT_EQ(t.ObtainInterface("mdlapi.XOBA2", 0, &rev), static_cast<XOBA*>(&t));
    EXPECT_EQ(rev, 0u);
    // The revision output is optional; a caller may pass null.
    EXPECT_EQ(t.ObtainInterface("mdlapi.XOBA2", 0, nullptr), static_cast<XOBA*>(&t));
    // The registry also answers for its own interface, which PlainTarget never registered.
    EXPECT_NE(t.ObtainInterface("mdlapi.CAInterfaceRegistry", 0, nullptr), nullptr);
    testing::internal::CaptureStderr();
    // Minimum 1 against the available 0: the name matches, yet the lookup fails and, unlike an
    // empty name, is reported.
    EXPECT_EQ(t.ObtainInterface("mdlapi.XOBA2", 1, &rev), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Newer revision '1' of interface 'mdlapi.XOBA2' requested than available (0).\n"
              "       You need a newer release of the model to work with this plugin.\n");
}

// Names and numbers that travel between processes.
TEST(XOBAAllUnsupported, InterfaceNamesAndCodes)
{
    EXPECT_STREQ(XOBA::IFNAME(), "mdlapi.XOBA2");
    EXPECT_STREQ(XOBACallbackObj::IFNAME(), "mdlapi.XOBACallbackObj2");
    EXPECT_STREQ(XOBADisassembler::IFNAME(), "mdlapi.XOBADisassembler2");
    // One sum covers three revisions: with no negative value or wrap-around it is 0 only if each
    // of them is.
    EXPECT_EQ(XOBA::IFREVISION() + XOBACallbackObj::IFREVISION() + XOBADisassembler::IFREVISION(), 0u);
    // Compile-time checks: a changed code or a status type of another size stops the build.
    static_assert(sizeof(XOBAReturn_t) == 4 && XOBA_STATUS_OK == 0 && XOBA_STATUS_CmdNotSupported == 4 &&
                  XOBA_STATUS_TargetBusy == 8 && XOBA_STATUS_PermissionDenied == 11);
    // Callback numbers index the enable array handed over at registration, so its length, 16, must
    // exceed the highest number checked here, 15.
    static_assert(XOBA_CB_ModeChange == 5 && XOBA_CB_Refresh == 13 && XOBA_CB_ProfileRegisterHazard == 15 &&
                  XOBA_CB_EnableCount == 16);
    // 0x8000 is 32768, so a type such as 40000 falls in the user-defined range.
    static_assert(XOBA_BPT_USER_DEFINED == 0x8000 && XOBA_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED == 10);
    static_assert(XOBA_TARGET_FEATURE_BPT_EXCEPTION == 32 && XOBA_REGTYPE_OCT == 9 && XOBA_EXECMODE_ResetDone == 5);
    static_assert(XOBA_DISASSEMBLER_TYPE_STANDARD == 1 && XOBA_DISASSEMBLER_STATUS_ERROR == 3 &&
                  XOBA_DISASSEMBLER_INSTRUCTION_TYPE_CALL == 1);
    // The modify trigger is a bit, not an ordinal: triggers combine in one mask.
    static_assert(XOBA_PARAM_INT == 3 && XOBAFACT_SEVERITY_ERROR == 2 && XOBA_MEM_ReadWrite == 2 &&
                  XOBA_REG_WRITE_ONLY_RESTRICTED == 5 && XOBA_EXCEPTION_Pulse == 2 && XOBA_BPT_TRIGGER_ON_MODIFY == 4);
}

} // namespace
