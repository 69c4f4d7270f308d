// The filter file, the call window, the switches and the array rule.
#include "LoggerTestSupport.h"

#include "debug/xoba/logger/XOBALoggerFilter.h"

#include <cstring>

using namespace loggertest;
using ::testing::_;
using ::testing::DoAll;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrictMock;
using XOBA2Logger::XOBALogger;

namespace {

// Writes the text to filter.txt in the test's directory and returns the path for the logger's
// constructor. The name is fixed, so a second call with the same directory replaces the earlier
// filter. The stream is a temporary that closes within its statement, so the file is complete when
// the logger opens it.
std::string writeFilter(const LogDir& dir, const std::string& text)
{
    const std::string path = (dir.path() / "filter.txt").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Comments and blank lines are skipped, the call window and the switches
// are taken, and a name that is no identifier is reported and skipped.
TEST(XOBALogFilter, EachKindOfLineIsReadAndUnknownNamesAreReported)
{
    XOBA2Logger::XOBALoggerFilter f;
    // The lines probe the edges of the syntax. A number may follow a space and may have trailing
    // text, so "= 10 toCallNo=99" gives 10 and "20x" gives 20. A name with a leading space is
    // skipped without a report, while one with a trailing space is reported as unknown. The last
    // line has no newline and must still be read.
    std::istringstream in("# XOBAExecStop\n"
                          "fromCallNo= 10 toCallNo=99\n"
                          "toCallNo=20x\n"
                          " XOBAExecStop\n"
                          "\n"
                          "XOBAMemRead\n"
                          "AppliOpen\n"
                          "GetDisassembly\n"
                          "XOBAExecStop \n"
                          "nonsense");
    std::ostringstream out;
    XOBA2Logger::readFilterLines(in, f, out);
    EXPECT_EQ(f.fromCallNo, 10u);
    EXPECT_EQ(f.toCallNo, 20u);
    // Only XOBAMemRead ends up here, at index 35. XOBAExecStop would be 18, but none of its three
    // spellings above counts as a match. The callback and disassembler names go to lists of their
    // own, each with its own numbering.
    EXPECT_EQ(f.methodsOff, std::vector<int>({35}));
    EXPECT_EQ(f.callbacksOff, std::vector<int>({0}));
    EXPECT_EQ(f.disassemblerOff, std::vector<int>({4}));
    EXPECT_EQ(out.str(),
              "XOBAExecStop  does not represent a valid method identifier, unable to process the line.\n"
              "nonsense does not represent a valid method identifier, unable to process the line.\n");
}

// The method identifiers of a filter file name the methods' flags by index,
// in the order of the method table.
TEST(XOBALogFilter, EachMethodIdentifierNamesItsIndex)
{
    // The position in this array is the expected index, so entries must not be sorted or inserted
    // in the middle. The strings are the filter file's own spelling, which can differ from the
    // member's name: XOBAXfaceGetFeature stands for XOBAXfaceGetFeatures, and XOBAGetPC_bool tells
    // the overload with a pointer argument from the plain one.
    const char* const identifiers[] = {
        "XOBAGetParameters",
        "XOBASetParameters",
        "XOBAXfaceGetFeature",
        "XOBAXfaceGetError",
        "XOBAXfaceAddCallback",
        "XOBAXfaceRemoveCallback",
        "XOBAXfaceBypass",
        "XOBABptGetList",
        "XOBABptSet",
        "XOBABptClear",
        "XOBABptConfigure",
        "XOBAExecGetModes",
        "XOBAExecGetResetLevels",
        "XOBAExecSetMode",
        "XOBAExecGetMode",
        "XOBAExecSingleStep",
        "XOBAExecReset",
        "XOBAExecContinue",
        "XOBAExecStop",
        "XOBAExecGetExeptions",
        "XOBAExecAssertException",
        "XOBAExecGetPipeStages",
        "XOBAExecGetPipeStageFields",
        "XOBAGetInstructionCount",
        "XOBAGetCycleCount",
        "XOBARegGetGroups",
        "XOBARegGetMap",
        "XOBARegGetCompound",
        "XOBARegWrite",
        "XOBARegRead",
        "XOBAGetPC",
        "XOBAGetPC_bool",
        "XOBAMemGetSpaces",
        "XOBAMemGetBlocks",
        "XOBAMemWrite",
        "XOBAMemRead",
        "XOBAMemGetOverlays",
        "XOBAGetCacheInfo",
        "XOBACacheRead",
        "XOBACacheWrite",
        "XOBAVirtualToPhysical",
        "XOBAPhysicalToVirtual",
        "XOBAGetDisassembler",
        "XOBA_ObtainInterface",
        "XOBAExecGetLoadedApplication",
        "XOBAGetParameterInfo",
        "XOBAGetParameterValues",
        "XOBA_GetTargetInfo",
        "XOBABptRead",
        "XOBAExecLoadApplication",
        "XOBAExecUnloadApplication",
        "XOBAGetCommitedPCs",
    };
    std::string text;
    std::vector<int> expected;
    for (const char* id : identifiers) {
        text += std::string(id) + "\n";
        // The size is taken before the element is added, so the values run 0, 1, 2 and so on, in
        // step with the identifiers.
        expected.push_back(static_cast<int>(expected.size()));
    }
    XOBA2Logger::XOBALoggerFilter f;
    std::istringstream in(text);
    std::ostringstream out;
    // The names are read in one pass, so the result also shows that methodsOff keeps the order of
    // the lines. The empty output checked below means that no name was reported as unknown.
    XOBA2Logger::readFilterLines(in, f, out);
    EXPECT_EQ(f.methodsOff, expected);
    EXPECT_EQ(out.str(), "");
}

// Each group switch sets exactly the flags of its group.
TEST(XOBALogFilter, GroupSwitchesSetTheirMethods)
{
    LogDir dir("groupsets");
    StrictMock<MockTarget> t;
    XOBALogger logger(&t, dir.prefix(), "");
    // Each row pairs a switch, held as a pointer to member, with the indices it must clear.
    // Together the rows hold each index from 0 to 51 once, so a new method needs a place in one of
    // them. Indices added later sit apart from their group, such as 47 for the interface and 51
    // for the registers.
    const struct {
        void (XOBALogger::*set)(bool);
        std::vector<int> indices;
    } groups[] = {
        {&XOBALogger::setInterfaceLogging, {2, 3, 4, 5, 6, 47}},
        {&XOBALogger::setBreakpointLogging, {7, 8, 9, 10, 48}},
        {&XOBALogger::setExecutionLogging, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 44, 49, 50}},
        {&XOBALogger::setRegisterLogging, {25, 26, 27, 28, 29, 30, 31, 51}},
        {&XOBALogger::setMemoryLogging, {32, 33, 34, 35, 36}},
        {&XOBALogger::setCacheLogging, {37, 38, 39}},
        {&XOBALogger::setAddressTranslationLogging, {40, 41}},
        {&XOBALogger::setDisassemblerLogging, {42}},
        {&XOBALogger::setObtainInterfaceLogging, {43}},
        {&XOBALogger::setParameterLogging, {0, 1, 45, 46}},
    };
    for (const auto& g : groups) {
        // Turning everything on again isolates the groups; otherwise the methods cleared by
        // earlier rows would show up in the later ones.
        logger.setAllMethodLogging(true);
        (logger.*g.set)(false);
        std::vector<int> off;
        // The flags are scanned in ascending order, so the indices in the table above must be
        // ascending too for the vectors to compare equal.
        for (int i = 0; i < XOBA2Logger::kMethodCount; ++i)
            if (!logger.state()->methodFlags[i])
                off.push_back(i);
        EXPECT_EQ(off, g.indices) << g.indices.front();
    }
}

TEST(XOBALogFilter, WindowAndSwitchedOffMethodKeepCallElementsOnly)
{
    LogDir dir("window");
    StrictMock<MockTarget> t;
    // The bounds are inclusive and cover calls 2 and 3. Call 3 is the reset, which the same filter
    // switches off, so call 2 is the only one that passes both tests.
    XOBALogger logger(&t, dir.prefix(), writeFilter(dir, "fromCallNo=2\ntoCallNo=3\nXOBAExecReset\n"));
    // The filter affects what is logged and not what is forwarded, so the target must still see
    // all four stops and the reset.
    EXPECT_CALL(t, XOBAExecStop()).Times(4).WillRepeatedly(Return(XOBA_STATUS_OK));
    EXPECT_CALL(t, XOBAExecReset(1u)).WillOnce(Return(XOBA_STATUS_OK));
    logger.XOBAExecStop(); // 1: outside
    logger.XOBAExecStop(); // 2
    logger.XOBAExecReset(1); // 3: switched off
    logger.XOBAExecStop(); // 4: outside
    logger.XOBAExecStop(); // 5: outside
    const std::string text = readFile(logger.logFileName());
    // One return element belongs to call 2, while the return time is written for each of the five
    // calls. The reset's argument must not appear, although its number lies inside the window.
    EXPECT_EQ(countOf(text, "<return>"), 1) << text;
    EXPECT_EQ(countOf(text, "<return_time>"), 5);
    EXPECT_NE(text.find("call_num=\"2\""), text.rfind("<return>")); // sanity: both present
    EXPECT_EQ(text.find("resetLevel0"), std::string::npos);
}

// Checks the window through isCallInRange alone, without making any logged call. The strict mock
// would fail the test if the target were touched.
TEST(XOBALogFilter, CallRangeRules)
{
    LogDir dir("range");
    StrictMock<MockTarget> t;
    struct Case {
        const char* filter;
        uint32_t n;
        bool in;
    };
    // A start above the end leaves the window open upwards: with 30 and 20, call 29 is out while
    // 30 and 4000000000 are in. Equal bounds do not restrict at all, so 5 and 5 still let call 1
    // in. With 10 and 20 both ends are inclusive, so 20 is in and 21 is out.
    const Case cases[] = {
        {"fromCallNo=30\ntoCallNo=20\n", 29, false},         {"fromCallNo=30\ntoCallNo=20\n", 30, true},
        {"fromCallNo=30\ntoCallNo=20\n", 4000000000u, true}, {"fromCallNo=5\ntoCallNo=5\n", 1, true},
        {"fromCallNo=10\ntoCallNo=20\n", 9, false},          {"fromCallNo=10\ntoCallNo=20\n", 20, true},
        {"fromCallNo=10\ntoCallNo=20\n", 21, false},
    };
    for (const Case& c : cases) {
        // The filter is read during construction, so each case needs a new logger after its filter
        // file has been written.
        XOBALogger logger(&t, dir.prefix(), writeFilter(dir, c.filter));
        EXPECT_EQ(logger.isCallInRange(c.n), c.in) << c.filter << c.n;
    }
}

TEST(XOBALogFilter, MissingFilterFileIsReportedAndEverythingIsLogged)
{
    LogDir dir("nofilter");
    StrictMock<MockTarget> t;
    // Capturing must start before the logger is constructed, because the constructor is what opens
    // the filter and prints the message.
    testing::internal::CaptureStderr();
    XOBALogger logger(&t, dir.prefix(), "/nonexistent/filter");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to open parameter file \"/nonexistent/filter\"\n");
    EXPECT_TRUE(logger.isCallInRange(7));
}

// Makes the same call twice, first with its group switched off and logging not enabled, then with
// both on. Both calls must reach the target, but only the second may leave a return element.
TEST(XOBALogFilter, GroupSwitchesAndInParams)
{
    LogDir dir("groups");
    StrictMock<MockTarget> t;
    XOBALogger logger(&t, dir.prefix(), "");
    EXPECT_FALSE(logger.isEnabled());
    logger.setExecutionLogging(false);
    EXPECT_CALL(t, XOBAExecSetMode(1u)).WillOnce(Return(XOBA_STATUS_OK));
    logger.XOBAExecSetMode(1);
    logger.setExecutionLogging(true);
    logger.setEnabled(true);
    EXPECT_CALL(t, XOBAExecSetMode(2u)).WillOnce(Return(XOBA_STATUS_OK));
    logger.XOBAExecSetMode(2);
    const std::string text = readFile(logger.logFileName());
    EXPECT_EQ(countOf(text, "<return>"), 1);
    // The input block is compared with its indentation, and the mode 2 passed above must appear
    // under its symbolic name.
    EXPECT_NE(text.find("        <in_params>\n"
                        "            <execMode>XOBA_EXECMODE_Bpt</execMode>\n"
                        "        </in_params>\n"),
              std::string::npos)
        << text;
}

TEST(XOBALogFilter, ArrayElementNameAndCount)
{
    // With a capacity of 4, a reported count of 8 is cut to 4 and the name says desiredNumber; a
    // count of 3 is kept and the name says actualNumber. A null count pointer gives the plain name
    // and no elements.
    const uint32_t eight = 8, three = 3;
    EXPECT_EQ(XOBALogger::arrayElementName("regs", &eight, 4), "regs[desiredNumber]");
    EXPECT_EQ(XOBALogger::arrayElementName("regs", &three, 4), "regs[actualNumber]");
    EXPECT_EQ(XOBALogger::arrayElementName("regs", nullptr, 4), "regs");
    EXPECT_EQ(XOBALogger::arrayLogCount(&eight, 4), 4u);
    EXPECT_EQ(XOBALogger::arrayLogCount(&three, 4), 3u);
    EXPECT_EQ(XOBALogger::arrayLogCount(nullptr, 4), 0u);
}

TEST(XOBALogFilter, ListCallsAreCutAtTheCallersCapacityAndNameRegisters)
{
    LogDir dir("lists");
    StrictMock<MockTarget> t;
    XOBALogger logger(&t, dir.prefix(), "");
    XOBARegInfo_t regs[8]{};
    EXPECT_CALL(t, XOBARegGetMap(0u, 0u, 2u, _, regs))
        .WillOnce(Invoke([](uint32_t, uint32_t, uint32_t, uint32_t* n, XOBARegInfo_t* r) {
            *n = 10; // more than asked for
            std::strcpy(r[0].name, "pc");
            r[0].regNumber = 7;
            std::strcpy(r[1].name, "sp");
            r[1].regNumber = 7; // the later name wins
            std::strcpy(r[2].name, "never");
            r[2].regNumber = 8;
            return XOBA_STATUS_OK;
        }));
    uint32_t n = 0;
    logger.XOBARegGetMap(0, 0, 2, &n, regs);
    XOBAReg_t value{};
    // The earlier map call taught the logger the names of register 7, and this read has to print
    // the entry under the one learned last.
    value.regNumber = 7;
    EXPECT_CALL(t, XOBARegRead(1u, &value, _, 0)).WillOnce(DoAll(SetArgPointee<2>(1u), Return(XOBA_STATUS_OK)));
    uint32_t done = 0;
    logger.XOBARegRead(1, &value, &done, 0);
    XOBAExecMode_t modes[4]{};
    // Passing no count pointer leaves the number of modes unknown, so the log must show an empty
    // list under the plain name.
    EXPECT_CALL(t, XOBAExecGetModes(0u, 4u, nullptr, modes)).WillOnce(Return(XOBA_STATUS_OK));
    logger.XOBAExecGetModes(0, 4, nullptr, modes);
    const std::string text = readFile(logger.logFileName());
    // In the log the brackets of the array names become underscores, so reg_out_[desiredNumber] is
    // written as reg_out__desiredNumber_. The read below reports 1 of 1, and a count equal to the
    // request is named actualNumber.
    EXPECT_NE(text.find("<reg_out__desiredNumber_>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("<never>"), std::string::npos);
    EXPECT_NE(text.find("<reg_in_out__actualNumber_>\n            <sp>\n"), std::string::npos);
    EXPECT_NE(text.find("        <execModes_out_>\n        </execModes_out_>\n"), std::string::npos);
}

TEST(XOBALogFilter, MemoryCallsCountUnitsAsBytes)
{
    LogDir dir("memory");
    StrictMock<MockTarget> t;
    XOBALogger logger(&t, dir.prefix(), "");
    uint8_t buf[8] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
    // The mock sets the count to 2 and leaves the buffer alone, so the bytes in the log are the
    // ones prepared above.
    EXPECT_CALL(t, XOBAMemRead(_, 2u, 4u, buf, _, 0)).WillOnce(DoAll(SetArgPointee<4>(2u), Return(XOBA_STATUS_OK)));
    uint32_t done = 0;
    logger.XOBAMemRead(XOBAAddrComplete_t{0, {1, 0}}, 2, 4, buf, &done, 0);
    const std::string text = readFile(logger.logFileName());
    EXPECT_NE(text.find("<data_out__actualNumber_>\n"), std::string::npos);
    // Two units give two values, 0xa0 and 0xa1; the third argument, 4, does not multiply the
    // number.
    EXPECT_EQ(countOf(text, "<value>0xa"), 2) << text; // two units read: the first two bytes
    EXPECT_NE(text.find("<value>0xa1</value>"), std::string::npos);
    EXPECT_EQ(text.find("<value>0xa2</value>"), std::string::npos);

    // The log keeps growing and the second readFile returns the read as well, so these bytes start
    // with 0xb to be counted apart from the 0xa ones.
    uint8_t out[8] = {0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7};
    // This mock does not touch the count, which still holds 2 from the read. Three values are
    // expected all the same, so a write is logged by the number requested.
    EXPECT_CALL(t, XOBAMemWrite(_, 3u, 2u, out, _, 1)).WillOnce(Return(XOBA_STATUS_OK));
    logger.XOBAMemWrite(XOBAAddrComplete_t{0, {1, 0}}, 3, 2, out, &done, 1);
    const std::string after = readFile(logger.logFileName());
    EXPECT_EQ(countOf(after, "<value>0xb"), 3) << after; // three units written: three bytes
    EXPECT_EQ(after.find("<value>0xb3</value>"), std::string::npos);
}

TEST(XOBALogFilter, CacheCallsShowTheMarkerUntilTheGeometryIsKnown)
{
    LogDir dir("cache");
    StrictMock<MockTarget> t;
    XOBALogger logger(&t, dir.prefix(), "");
    uint8_t data[64], tags[8];
    bool dirty[4] = {true, false, true, true}, valid[4] = {};
    // The count is preset because the mocked reads do not set it. It is lower than the 4 lines
    // requested, so the log must stop at 2.
    uint32_t done = 2;
    EXPECT_CALL(t, XOBACacheRead(_, 4u, data, tags, dirty, valid, &done, 1))
        .Times(2)
        .WillRepeatedly(Return(XOBA_STATUS_OK));
    // Nothing is known yet about the cache of space 3, so data and tags are replaced by the
    // marker. The flag arrays do not depend on the geometry and are printed here too.
    logger.XOBACacheRead(XOBAAddr_t{3, 0}, 4, data, tags, dirty, valid, &done, 1);
    XOBACacheInfo_t info{16, 20, 2, true};
    EXPECT_CALL(t, XOBAGetCacheInfo(3u, &info)).WillOnce(Return(XOBA_STATUS_OK));
    // The logger picks up the geometry from this forwarded call, which is why the identical read
    // after it no longer shows the marker.
    logger.XOBAGetCacheInfo(3, &info);
    logger.XOBACacheRead(XOBAAddr_t{3, 0}, 4, data, tags, dirty, valid, &done, 1);
    EXPECT_CALL(t, XOBACacheWrite(_, 1u, data, tags, dirty, valid, nullptr, 0)).WillOnce(Return(XOBA_STATUS_OK));
    // The write uses space 5, whose geometry was never queried, and passes no count pointer. The
    // count must be logged as NULL and no data element may appear.
    logger.XOBACacheWrite(XOBAAddr_t{5, 0}, 1, data, tags, dirty, valid, nullptr, 0);
    const std::string text = readFile(logger.logFileName());
    EXPECT_EQ(countOf(text, "<data_out_>unknown ChacheInfo</data_out_>"), 1) << text;
    EXPECT_EQ(countOf(text, "<tags_out_>unknown ChacheInfo</tags_out_>"), 1);
    // Each read prints 2 lines for dirty and 2 for valid, which makes 8 over both reads. The write
    // must therefore add none.
    EXPECT_EQ(countOf(text, "<bool_array>"), 4 * 2); // two lines of each array, twice
    EXPECT_NE(text.find("<numLinesWritten_out_>NULL</numLinesWritten_out_>\n"
                        "        <doSideEffects_in_>false</doSideEffects_in_>\n"),
              std::string::npos);
    EXPECT_EQ(text.find("<data_in_>"), std::string::npos);
}

} // namespace
