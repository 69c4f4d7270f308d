// Every logged member reaches the target exactly once with the caller's
// arguments and returns the target's answer; the callback object is the one
// argument the logger replaces.
#include "LoggerTestSupport.h"

#include "debug/xoba/logger/XOBACallbackLogger.h"
#include "debug/xoba/logger/XOBADisassemblerLogger.h"

using namespace loggertest;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Eq;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrictMock;
using XOBA2Logger::XOBALogger;

namespace {

// Compares overlay, space and address one by one, so an equal copy of the structure matches as
// well as the original.
MATCHER_P(SameComplete, b, "")
{
    return arg.overlay == b.overlay && arg.location.space == b.location.space &&
        arg.location.address == b.location.address;
}

MATCHER_P(SameAddr, a, "") { return arg.space == a.space && arg.address == a.address; }

// Sets one expectation for each member, then makes the calls in the same order. The strict mock
// rejects an unexpected or repeated call, and the pointer matchers compare addresses, so handing
// the target a buffer of the logger's own would fail. Adding and removing callbacks is tested
// separately, because there the argument does change.
TEST(XOBALogForwarding, EveryMemberForwardsOnceWithTheSameArguments)
{
    LogDir dir("forward");
    StrictMock<MockTarget> t;
    StrictMock<MockDisassembler> dis;
    XOBALogger logger(&t, dir.prefix(), "");
    logger.setEnabled(true); // the block before the call reads every argument too

    XOBATargetFeatures_t features{};
    // u1 is the count output of nearly every list call and no mock writes to it. It stays 0, so
    // the lists are logged without elements.
    uint32_t u1 = 0, u2 = 0;
    char text[64] = "before";
    XOBATargetInfo_t info{};
    XOBAParameterInfo_t pinfo[2]{};
    XOBAParameterValue_t pvals[2]{};
    XOBAFactoryErrorMessage_t ferr{};
    XOBAExecMode_t modes[2]{};
    XOBAResetLevel_t levels[2]{};
    XOBAException_t exc[2]{};
    XOBAPipeStage_t stages[2]{};
    XOBAPipeStageField_t fields[2]{};
    uint64_t count64 = 0;
    XOBARegGroup_t groups[2]{};
    XOBARegInfo_t regInfo[2]{};
    uint32_t comps[2]{};
    XOBAReg_t regs[2]{};
    bool isVirtual = false;
    uint64_t pcs[2]{};
    XOBAMemSpaceInfo_t spaces[2]{};
    XOBAMemBlockInfo_t blocks[2]{};
    const XOBAAddrComplete_t where{1, {2, 0x100}};
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t overlays[2]{};
    XOBABptDescription_t bpts[2]{};
    XOBABptRequest_t req{};
    XOBACacheInfo_t cache{};
    const XOBAAddr_t caddr{2, 0x40};
    uint8_t tags[4]{};
    bool dirty[2]{}, valid[2]{};
    char files[16] = "", params[16] = "";
    uint32_t rev = 0;

    // String arguments are matched through std::string to compare their characters; a bare literal
    // would compare pointers instead.
    EXPECT_CALL(t, ObtainInterface(Eq(std::string("other.If")), 3u, &rev)).WillOnce(Return(nullptr));
    // An error status is used here to show that the logger returns the target's answer and not a
    // fixed success.
    EXPECT_CALL(t, XOBAXfaceGetFeatures(&features)).WillOnce(Return(XOBA_STATUS_GeneralError));
    EXPECT_CALL(t, XOBAXfaceGetError(64u, &u1, text)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAXfaceBypass(3u, Eq(std::string("cmd")), 64u, text)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAGetTargetInfo(&info)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAGetParameters(1u, 2u, &u1, pinfo)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAGetParameterInfo(Eq(std::string("p")), pinfo)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAGetParameterValues(2u, &u1, pvals)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBASetParameters(2u, pvals, &ferr)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecGetModes(0u, 2u, &u1, modes)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecGetResetLevels(0u, 2u, &u1, levels)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecSetMode(1u)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecGetMode(&u2)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecSingleStep(5u, int8_t(1), int8_t(0))).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecReset(2u)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecContinue()).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecStop()).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecGetExceptions(0u, 2u, &u1, exc)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecAssertException(4u, XOBA_EXCEPTION_Pulse)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecGetPipeStages(0u, 2u, &u1, stages)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecGetPipeStageFields(0u, 2u, &u1, fields)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecLoadApplication(Eq(std::string("a.elf")), true, false, Eq(std::string("-x"))))
        .WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecUnloadApplication(Eq(std::string("a.elf")))).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecGetLoadedApplications(0u, 1u, &u1, files, 16u, params, 16u))
        .WillOnce(Return(XOBA_STATUS_OK));
    // The counter is passed by reference and the matcher accepts any value, so the action compares
    // the address to prove that the caller's own variable arrives.
    EXPECT_CALL(t, XOBAGetInstructionCount(_)).WillOnce(Invoke([&](uint64_t& c) {
        EXPECT_EQ(&c, &count64);
        return XOBA_STATUS_OK;
    }));
    EXPECT_CALL(t, XOBAGetCycleCount(_, false)).WillOnce(Invoke([&](uint64_t& c, bool) {
        EXPECT_EQ(&c, &count64);
        return XOBA_STATUS_OK;
    }));
    EXPECT_CALL(t, XOBARegGetGroups(0u, 2u, &u1, groups)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBARegGetMap(1u, 0u, 2u, &u1, regInfo)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBARegGetCompound(9u, 0u, 2u, &u1, comps)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBARegWrite(2u, regs, &u1, uint8_t(1))).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBARegRead(2u, regs, &u1, uint8_t(0))).WillOnce(Return(XOBA_STATUS_OK));
    // The two overloads return different values, so mixing them up in the logger would show in the
    // results.
    EXPECT_CALL(t, XOBAGetPC()).WillOnce(Return(0x80000000ull));
    EXPECT_CALL(t, XOBAGetPC(&isVirtual)).WillOnce(Return(0x1234ull));
    EXPECT_CALL(t, XOBAGetCommitedPCs(0u, 2u, &u1, pcs)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAMemGetSpaces(0u, 2u, &u1, spaces)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAMemGetBlocks(2u, 0u, 2u, &u1, blocks)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAMemWrite(SameComplete(where), 2u, 4u, data, &u1, uint8_t(1))).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAMemRead(SameComplete(where), 2u, 4u, data, &u1, uint8_t(0))).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAMemGetOverlays(0u, 2u, &u1, overlays)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBABptGetList(0u, 2u, &u1, bpts)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBABptRead(3u, &req)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBABptSet(&req, &u2)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBABptClear(3u)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBABptConfigure(3u, XOBA_BPT_Enable)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAGetCacheInfo(2u, &cache)).WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBACacheRead(SameAddr(caddr), 2u, data, tags, dirty, valid, &u1, uint8_t(1)))
        .WillOnce(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBACacheWrite(SameAddr(caddr), 2u, data, tags, dirty, valid, &u1, uint8_t(0)))
        .WillOnce(Return(XOBA_STATUS_OK));
    // Like the callback object, the disassembler does not pass through unchanged: the caller must
    // get an object that is neither null nor the target's own.
    EXPECT_CALL(t, XOBAGetDisassembler()).WillOnce(Return(&dis));
    EXPECT_CALL(t, XOBAVirtualToPhysical(SameComplete(where))).WillOnce(Return(XOBAAddrComplete_t{0, {3, 0x200}}));
    EXPECT_CALL(t, XOBAPhysicalToVirtual(SameComplete(where))).WillOnce(Return(XOBAAddrComplete_t{0, {4, 0x300}}));

    // From here on the calls repeat the expectations above with the same values. Where a result is
    // not compared, the check is the expectation itself.
    EXPECT_EQ(logger.ObtainInterface("other.If", 3, &rev), nullptr);
    EXPECT_EQ(logger.XOBAXfaceGetFeatures(&features), XOBA_STATUS_GeneralError);
    logger.XOBAXfaceGetError(64, &u1, text);
    logger.XOBAXfaceBypass(3, "cmd", 64, text);
    logger.XOBAGetTargetInfo(&info);
    logger.XOBAGetParameters(1, 2, &u1, pinfo);
    logger.XOBAGetParameterInfo("p", pinfo);
    logger.XOBAGetParameterValues(2, &u1, pvals);
    logger.XOBASetParameters(2, pvals, &ferr);
    logger.XOBAExecGetModes(0, 2, &u1, modes);
    logger.XOBAExecGetResetLevels(0, 2, &u1, levels);
    logger.XOBAExecSetMode(1);
    logger.XOBAExecGetMode(&u2);
    logger.XOBAExecSingleStep(5, 1, 0);
    logger.XOBAExecReset(2);
    logger.XOBAExecContinue();
    logger.XOBAExecStop();
    logger.XOBAExecGetExceptions(0, 2, &u1, exc);
    logger.XOBAExecAssertException(4, XOBA_EXCEPTION_Pulse);
    logger.XOBAExecGetPipeStages(0, 2, &u1, stages);
    logger.XOBAExecGetPipeStageFields(0, 2, &u1, fields);
    logger.XOBAExecLoadApplication("a.elf", true, false, "-x");
    logger.XOBAExecUnloadApplication("a.elf");
    logger.XOBAExecGetLoadedApplications(0, 1, &u1, files, 16, params, 16);
    logger.XOBAGetInstructionCount(count64);
    logger.XOBAGetCycleCount(count64, false);
    logger.XOBARegGetGroups(0, 2, &u1, groups);
    logger.XOBARegGetMap(1, 0, 2, &u1, regInfo);
    logger.XOBARegGetCompound(9, 0, 2, &u1, comps);
    logger.XOBARegWrite(2, regs, &u1, 1);
    logger.XOBARegRead(2, regs, &u1, 0);
    EXPECT_EQ(logger.XOBAGetPC(), 0x80000000ull);
    EXPECT_EQ(logger.XOBAGetPC(&isVirtual), 0x1234ull);
    logger.XOBAGetCommitedPCs(0, 2, &u1, pcs);
    logger.XOBAMemGetSpaces(0, 2, &u1, spaces);
    logger.XOBAMemGetBlocks(2, 0, 2, &u1, blocks);
    logger.XOBAMemWrite(where, 2, 4, data, &u1, 1);
    logger.XOBAMemRead(where, 2, 4, data, &u1, 0);
    logger.XOBAMemGetOverlays(0, 2, &u1, overlays);
    logger.XOBABptGetList(0, 2, &u1, bpts);
    logger.XOBABptRead(3, &req);
    logger.XOBABptSet(&req, &u2);
    logger.XOBABptClear(3);
    logger.XOBABptConfigure(3, XOBA_BPT_Enable);
    logger.XOBAGetCacheInfo(2, &cache);
    logger.XOBACacheRead(caddr, 2, data, tags, dirty, valid, &u1, 1);
    logger.XOBACacheWrite(caddr, 2, data, tags, dirty, valid, &u1, 0);
    // The returned object is only compared, never used, so the strict disassembler mock must see
    // no call.
    XOBADisassembler* d = logger.XOBAGetDisassembler();
    EXPECT_NE(d, nullptr);
    EXPECT_NE(d, &dis);
    EXPECT_EQ(logger.XOBAVirtualToPhysical(where).location.address, 0x200u);
    EXPECT_EQ(logger.XOBAPhysicalToVirtual(where).location.address, 0x300u);

    const std::string file = logger.logFileName();
    // The logger still exists at this point, so the checks apply to the file as it stands after
    // the last call, not after a clean shutdown.
    const std::string log = readFile(file);
    // Of the 50 calls above, 4 take no parameters: XOBAExecContinue, XOBAExecStop, the plain
    // XOBAGetPC and XOBAGetDisassembler. That leaves 46 blocks.
    EXPECT_EQ(countOf(log, "<in_params>"), 46); // every member with parameters
    // The program counter is printed with 16 hex digits, and the set top bit of the low half must
    // not spread into the upper half.
    EXPECT_NE(log.find("<return>0x0000000080000000</return>"), std::string::npos);
    // The element name is matched exactly as the logger writes it, so it has to stay in step with
    // the logger's own spelling.
    EXPECT_NE(log.find("<actualNumberOfApplicatiosReturneWriteut_out_>0"
                       "</actualNumberOfApplicatiosReturneWriteut_out_>"),
              std::string::npos);
    EXPECT_NE(log.find("<resetLevel0_in_>2</resetLevel0_in_>"), std::string::npos);
    // The script is told how many calls to expect. A call added to this test changes the 50 here,
    // and the 46 above too if it takes parameters.
    const CommandResult r = run(pyxtest::pythonPeer("xoba_log_check.py") + " --calls 50 " + pyxtest::shellQuote(file));
    EXPECT_EQ(r.status, 0) << r.output;
    expectWellFormed({file});
}

// When the target grants its own interface by name, the caller must receive the logger, or later
// calls would go around the log. Other answers pass through unchanged, including a refusal.
TEST(XOBALogForwarding, ObtainInterfaceAnswersWithTheLoggerForEveryGrantedRevision)
{
    LogDir dir("obtain");
    StrictMock<MockTarget> t;
    XOBALogger logger(&t, dir.prefix(), "");
    uint32_t rev = 0;
    EXPECT_CALL(t, ObtainInterface(Eq(std::string("mdlapi.XOBA2")), 0u, &rev))
        .WillOnce(DoAll(SetArgPointee<2>(0u), Return(&t)));
    EXPECT_EQ(logger.ObtainInterface("mdlapi.XOBA2", 0, &rev), &logger);
    EXPECT_CALL(t, ObtainInterface(Eq(std::string("mdlapi.XOBA2")), 1u, &rev)).WillOnce(Return(&t));
    EXPECT_EQ(logger.ObtainInterface("mdlapi.XOBA2", 1, &rev), &logger);
    // The target refuses revision 2, and the logger must not offer itself in place of the missing
    // interface.
    EXPECT_CALL(t, ObtainInterface(Eq(std::string("mdlapi.XOBA2")), 2u, nullptr)).WillOnce(Return(nullptr));
    EXPECT_EQ(logger.ObtainInterface("mdlapi.XOBA2", 2, nullptr), nullptr);
    int other = 0;
    // This pointer serves only as a distinct address to compare. It does not point to a real
    // interface and must not be dereferenced.
    auto* otherIf = reinterpret_cast<CAInterface*>(&other);
    EXPECT_CALL(t, ObtainInterface(Eq(std::string("vq.Other")), 0u, nullptr)).WillOnce(Return(otherIf));
    EXPECT_EQ(logger.ObtainInterface("vq.Other", 0, nullptr), otherIf);
    // gMock tries the newest expectation first, so the null name is matched here before the older
    // string matchers are considered. With no name to recognise, the target's own pointer comes
    // back instead of the logger.
    EXPECT_CALL(t, ObtainInterface(nullptr, 0u, nullptr)).WillOnce(Return(&t));
    EXPECT_EQ(logger.ObtainInterface(nullptr, 0, nullptr), &t);
    const std::string text = readFile(logger.logFileName());
    EXPECT_NE(text.find("<XOBA.CAInterface.ObtainInterface call_num=\"1\""), std::string::npos);
    EXPECT_NE(text.find("<ifName_in_>NULL</ifName_in_>"), std::string::npos);
    // Although these calls return a pointer, none of the five may leave a return element in the
    // log.
    EXPECT_EQ(text.find("<return>"), std::string::npos);
}

TEST(XOBALogForwarding, CallbackObjectsAreReplacedByOneLoggerEach)
{
    LogDir dir("callbacks");
    StrictMock<MockTarget> t;
    StrictMock<MockCallback> a;
    XOBALogger logger(&t, dir.prefix(), "");
    char enable[16] = {};
    // Records the pointers that the target receives, since the wrapper is created inside the
    // logger and cannot be obtained any other way here.
    std::vector<XOBACallbackObj*> seen;
    EXPECT_CALL(t, XOBAXfaceAddCallback(_, enable)).Times(3).WillRepeatedly(Invoke([&](XOBACallbackObj* cb, char*) {
        seen.push_back(cb);
        return XOBA_STATUS_OK;
    }));
    logger.XOBAXfaceAddCallback(&a, enable);
    logger.XOBAXfaceAddCallback(&a, enable);
    logger.XOBAXfaceAddCallback(nullptr, enable);
    ASSERT_EQ(seen.size(), 3u);
    // Adding the same object twice must reuse its wrapper, while a null callback is passed on as
    // null without being wrapped.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0], &a);
    EXPECT_EQ(seen[2], nullptr);

    StrictMock<MockCallback> never;
    // An object that was never added has no wrapper, so the target is asked to remove null and its
    // error goes back to the caller. Passing the unknown object itself would fail the expectation.
    EXPECT_CALL(t, XOBAXfaceRemoveCallback(nullptr)).WillOnce(Return(XOBA_STATUS_IllegalArgument));
    EXPECT_EQ(logger.XOBAXfaceRemoveCallback(&never), XOBA_STATUS_IllegalArgument);
    // Removal has to translate the caller's object into the wrapper that the target was given, or
    // the target could not recognise it.
    EXPECT_CALL(t, XOBAXfaceRemoveCallback(seen[0])).WillOnce(Return(XOBA_STATUS_OK));
    logger.XOBAXfaceRemoveCallback(&a);
    // The first removal dropped the entry, so the same object is now as unknown as one never
    // added. A new expectation is needed because the earlier one for null has already been used
    // up.
    EXPECT_CALL(t, XOBAXfaceRemoveCallback(nullptr)).WillOnce(Return(XOBA_STATUS_IllegalArgument));
    logger.XOBAXfaceRemoveCallback(&a); // no longer in the list

    // the removed callback logger still logs and forwards
    EXPECT_CALL(a, reset(1u));
    // The target may still hold the pointer after removal, so the wrapper must outlive its entry
    // in the list.
    seen[0]->reset(1);
    EXPECT_CALL(a, appliClose(4u)).WillOnce(Return(9u));
    EXPECT_EQ(static_cast<XOBACallbackObj*>(seen[0])->appliClose(4), 9u);
    const std::string text = readFile(logger.logFileName());
    // Callbacks share the numbering of the logger's own calls: three additions and three removals
    // come first, which makes this call 7.
    EXPECT_NE(text.find("<XOBACallbackObj.reset call_num=\"7\""), std::string::npos) << text;
    EXPECT_NE(text.find("<streamID_in_>4</streamID_in_>\n        <return>9</return>"), std::string::npos);
    // the logged callback is the caller's own object
    char own[32];
    std::snprintf(own, sizeof own, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&a)));
    // The object appears in two additions and two removals, which gives 4. The null addition and
    // the removal of the other object print different values.
    EXPECT_EQ(countOf(text, std::string("<callback_in_>") + own), 4);
    // The buffer is logged one character at a time, including zero bytes: 16 elements in each of
    // three additions make 48.
    EXPECT_EQ(countOf(text, "<enable_in_>\\x00</enable_in_>"), 48);
}

// The target has to be checked before the log is opened. An empty directory after the exception
// proves that order.
TEST(XOBALogForwarding, NullTargetThrowsAndWritesNoFile)
{
    LogDir dir("null");
    try {
        XOBALogger logger(nullptr, dir.prefix(), "");
        // Reached only if the constructor does not throw; without it, a missing exception would
        // not be reported as such.
        FAIL() << "no exception";
    } catch (const XOBA2Logger::XOBALoggerException& e) {
        EXPECT_STREQ(e.what(), "Uninitialised XOBA object");
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(XOBALogForwarding, UnopenableLogIsReportedAndCallsStillForward)
{
    StrictMock<MockTarget> t;
    // The log is opened in the constructor, so capturing has to begin before that. The expected
    // text also fixes the file name as the prefix, a dash, the process id and ".xml".
    testing::internal::CaptureStderr();
    XOBALogger logger(&t, "/nonexistent-dir-of-the-logger/XOBAlog-x", "");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "XOBALogger: Unable to open logfile \"/nonexistent-dir-of-the-logger/XOBAlog-x-" +
                  std::to_string(getpid()) + ".xml\".\n    Error given by OS: No such file or directory\n");
    // Failing to open the log must not disable the logger as a proxy. A status other than OK shows
    // that the answer really comes from the target.
    EXPECT_CALL(t, XOBAExecStop()).WillOnce(Return(XOBA_STATUS_TargetBusy));
    EXPECT_EQ(logger.XOBAExecStop(), XOBA_STATUS_TargetBusy);
}

// The instance name becomes part of a file name, so path separators of both kinds are replaced by
// underscores. Dots are kept: "../../etc/x" has three slashes and becomes ".._.._etc_x", which is
// a single name behind the fixed prefix. An empty name yields one underscore, so there is always
// something after the dash.
TEST(XOBALogForwarding, LogFilePrefixFromAnInstanceNameStaysInTheWorkingDirectory)
{
    EXPECT_EQ(XOBALogger::logFilePrefixFor("core0"), "XOBAlog-core0");
    EXPECT_EQ(XOBALogger::logFilePrefixFor("../../etc/x"), "XOBAlog-.._.._etc_x");
    EXPECT_EQ(XOBALogger::logFilePrefixFor(""), "XOBAlog-_");
    EXPECT_EQ(XOBALogger::logFilePrefixFor("a\\b"), "XOBAlog-a_b");
}

} // namespace
