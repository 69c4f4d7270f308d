// The disassembler logger and the callback logger's switches.
#include "LoggerTestSupport.h"

#include "debug/xoba/logger/XOBACallbackLogger.h"
#include "debug/xoba/logger/XOBADisassemblerLogger.h"

#include <thread>

using namespace loggertest;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;
using XOBA2Logger::XOBALogger;

namespace {

// Puts an XOBALogger in front of strict mocks, makes calls through it, and checks both what the
// mocks receive and what the log file says. Tests set expectations on dis and call through logged,
// the disassembler the logger hands out in its place. Fetching logged is itself the first logged
// call, so a test's own calls are numbered from 2. The logger is declared after the directory and
// the mocks, so it is destroyed before them.
struct Fixture {
    LogDir dir{"disasm"};
    StrictMock<MockTarget> target;
    StrictMock<MockDisassembler> dis;
    std::unique_ptr<XOBALogger> logger;
    XOBADisassembler* logged = nullptr;

    explicit Fixture(const std::string& filter = "")
    {
        std::string path;
        if (!filter.empty()) {
            path = (dir.path() / "f.txt").string();
            // The temporary stream closes at the end of this statement, so the filter is
            // completely written before the logger is given its path.
            std::ofstream(path) << filter;
        }
        logger = std::make_unique<XOBALogger>(&target, dir.prefix(), path);
        // Must be set before the call below, as a strict mock fails on unexpected calls. It
        // repeats because a test may ask for the disassembler again.
        EXPECT_CALL(target, XOBAGetDisassembler()).WillRepeatedly(Return(&dis));
        logged = logger->XOBAGetDisassembler();
    }
    std::string log() const { return readFile(logger->logFileName()); }
};

TEST(XOBALogDisassembler, SameDisassemblerGivesSameLoggerAndNullStaysNull)
{
    Fixture f;
    EXPECT_EQ(f.logger->XOBAGetDisassembler(), f.logged);
    StrictMock<MockTarget> other;
    // A separate prefix keeps this logger's null result out of the log that is counted below.
    XOBALogger second(&other, f.dir.prefix("second"), "");
    EXPECT_CALL(other, XOBAGetDisassembler()).WillOnce(Return(nullptr));
    EXPECT_EQ(second.XOBAGetDisassembler(), nullptr);
    char addr[32];
    std::snprintf(addr, sizeof addr, "0x%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&f.dis)));
    // One return comes from the fixture's constructor and one from this test. Both show the
    // address of the wrapped disassembler, padded to 16 hex digits, rather than that of the
    // logger's object.
    EXPECT_EQ(countOf(f.log(), std::string("<return>") + addr + "</return>"), 2);
}

TEST(XOBALogDisassembler, EnumerationWritersAndUnchangedResults)
{
    Fixture f;
    EXPECT_CALL(f.dis, GetType())
        .WillOnce(Return(XOBADisassemblerType_t(0)))
        .WillOnce(Return(XOBA_DISASSEMBLER_TYPE_STANDARD))
        .WillOnce(Return(XOBADisassemblerType_t(4)));
    EXPECT_EQ(f.logged->GetType(), XOBADisassemblerType_t(0));
    EXPECT_EQ(f.logged->GetType(), XOBA_DISASSEMBLER_TYPE_STANDARD);
    EXPECT_EQ(f.logged->GetType(), XOBADisassemblerType_t(4));
    XOBAAddr_t a{0, 0x10};
    EXPECT_CALL(f.dis, GetAddressForSourceReference(_, 12u, &a)).WillOnce(Return(XOBADisassemblerStatus_t(-1)));
    EXPECT_EQ(f.logged->GetAddressForSourceReference("m.c", 12, &a), XOBADisassemblerStatus_t(-1));
    uint32_t type = 0;
    // The value is written during the call, so finding 0x2 in the log shows that the output was
    // read after the wrapped method returned.
    EXPECT_CALL(f.dis, GetInstructionType(_, &type)).WillOnce(Invoke([](const XOBAAddr_t&, uint32_t* t) {
        *t = 2;
        return XOBA_DISASSEMBLER_STATUS_OK;
    }));
    f.logged->GetInstructionType(a, &type);
    const std::string text = f.log();
    // Of the three GetType results, 0 and the named constant are both written as STANDARD; only 4
    // is reported as invalid.
    EXPECT_EQ(countOf(text, "<return>XOBA_DISASSEMBLER_TYPE_STANDARD</return>"), 2);
    // The doubled backslash matches a literal \x0a in the log: the newline that ends this message
    // is written escaped. The instruction type message below has none.
    EXPECT_NE(text.find("<return>Invalid disassembler type: 0x4\\x0a</return>"), std::string::npos);
    // The status -1 appears as its 32-bit pattern, 0xffffffff.
    EXPECT_NE(text.find("<return>Invalid disassembler status value: 0xffffffff\\x0a</return>"), std::string::npos);
    EXPECT_NE(text.find("<insn_type_out_>Invalid disassembler instruction type: 0x2</insn_type_out_>"),
              std::string::npos);
    EXPECT_NE(text.find("disassembler_address=\"0x"), std::string::npos);
}

TEST(XOBALogDisassembler, DisassemblyCallbacksReachTheCallersReceiver)
{
    Fixture f;
    StrictMock<MockReceiver> rx;
    const XOBAAddr_t at{1, 0x100};
    XOBAAddr_t next{};
    EXPECT_CALL(f.dis, GetDisassembly(_, _, &next, 0u, 3u))
        .WillOnce(Invoke([&](XOBADisassemblerCB* cb, const XOBAAddr_t& a, XOBAAddr_t* n, uint32_t, uint32_t) {
            // The wrapped disassembler must get the logger's own receiver, or the callbacks would
            // bypass the log.
            EXPECT_NE(cb, &rx);
            // Delivers addresses 0x100, 0x104 and 0x108, which leaves the next address at 0x10c.
            for (int i = 0; i < 3; ++i)
                cb->ReceiveDisassembly(XOBAAddr_t{a.space, a.address + 4u * i}, "00000013", "nop");
            *n = XOBAAddr_t{a.space, a.address + 12};
            return XOBA_DISASSEMBLER_STATUS_OK;
        }));
    EXPECT_CALL(rx, ReceiveDisassembly(_, testing::StrEq("00000013"), testing::StrEq("nop"))).Times(3);
    f.logged->GetDisassembly(&rx, at, &next, 0, 3);
    const std::string text = f.log();
    // The fixture used call 1, so GetDisassembly is 2 and its three callbacks are 3 to 5.
    const size_t call = text.find("<XOBADisassembler.GetDisassembly call_num=\"2\"");
    const size_t cb1 = text.find("<XOBADisassemblerCB.ReceiveDisassembly call_num=\"3\"");
    const size_t cb3 = text.find("<XOBADisassemblerCB.ReceiveDisassembly call_num=\"5\"");
    // After nested calls the log names the outer call again before writing its results. If this
    // marker were absent, cont would be npos and the order check would still pass, but the search
    // starting at cont would then fail.
    const size_t cont = text.find("<!-- Continuing call 2 (\"XOBADisassembler.GetDisassembly\") -->");
    ASSERT_NE(call, std::string::npos) << text;
    EXPECT_LT(call, cb1);
    EXPECT_LT(cb1, cb3);
    EXPECT_LT(cb3, cont);
    EXPECT_NE(text.find("<return>XOBA_DISASSEMBLER_STATUS_OK</return>", cont), std::string::npos);
    expectWellFormed({f.logger->logFileName()});
}

TEST(XOBALogDisassembler, SwitchedOffDisassemblyLeavesNothingButCallbacksStillArrive)
{
    // The two names behave differently when switched off: GetDisassembly leaves no element at all,
    // while GetModeCount keeps its element but loses the return value.
    Fixture f("GetDisassembly\nGetModeCount\n");
    StrictMock<MockReceiver> rx;
    XOBAAddr_t next{};
    EXPECT_CALL(f.dis, GetDisassembly(_, _, &next, 0u, 1u))
        .WillOnce(Invoke([&](XOBADisassemblerCB* cb, const XOBAAddr_t& a, XOBAAddr_t*, uint32_t, uint32_t) {
            cb->ReceiveDisassembly(a, "01", "x");
            return XOBA_DISASSEMBLER_STATUS_OK;
        }));
    EXPECT_CALL(rx, ReceiveDisassembly(_, _, _));
    f.logged->GetDisassembly(&rx, XOBAAddr_t{0, 0}, &next, 0, 1);
    EXPECT_CALL(f.dis, GetModeCount()).WillOnce(Return(3u));
    EXPECT_EQ(f.logged->GetModeCount(), 3u);
    const std::string text = f.log();
    EXPECT_EQ(text.find("XOBADisassembler.GetDisassembly"), std::string::npos);
    // The callback has its own logging, so its opcodes are written although the call that caused
    // it is not.
    EXPECT_NE(text.find("<opcodes_out_>01</opcodes_out_>"), std::string::npos);
    EXPECT_NE(text.find("<XOBADisassembler.GetModeCount call_num"), std::string::npos);
    EXPECT_EQ(text.find("<return>3</return>"), std::string::npos);
    expectWellFormed({f.logger->logFileName()});
}

TEST(XOBALogDisassembler, NestedAndConcurrentModeNameCallsKeepTheirReceivers)
{
    Fixture f;
    StrictMock<MockReceiver> outer, inner;
    // The first action calls back into the logger, which consumes the second action before the
    // first one delivers. A single stored receiver would by then have been replaced by inner, and
    // "outer" would go to the wrong object.
    EXPECT_CALL(f.dis, GetModeNames(_))
        .WillOnce(Invoke([&](XOBADisassemblerCB* cb) {
            // the receiver's handler asks the same logger again before the outer delivery
            f.logged->GetModeNames(&inner);
            cb->ReceiveModeName(0, "outer");
        }))
        .WillOnce(Invoke([&](XOBADisassemblerCB* cb) { cb->ReceiveModeName(1, "inner"); }));
    EXPECT_CALL(inner, ReceiveModeName(1u, testing::StrEq("inner")));
    EXPECT_CALL(outer, ReceiveModeName(0u, testing::StrEq("outer")));
    f.logged->GetModeNames(&outer);
    // a null receiver is never called
    EXPECT_CALL(f.dis, GetModeNames(_)).WillOnce(Invoke([&](XOBADisassemblerCB* cb) { cb->ReceiveModeName(2, "z"); }));
    f.logged->GetModeNames(nullptr);
    expectWellFormed({f.logger->logFileName()});
}

TEST(XOBALogDisassembler, ObtainInterfaceIsTheWrappedOnesAnswer)
{
    Fixture f;
    EXPECT_CALL(f.dis, ObtainInterface(testing::StrEq("mdlapi.XOBADisassembler2"), 0u, nullptr))
        .WillOnce(Return(&f.dis));
    // The result is the wrapped object's pointer unchanged, not a logging wrapper around it.
    EXPECT_EQ(f.logged->ObtainInterface("mdlapi.XOBADisassembler2", 0, nullptr), &f.dis);
    const std::string text = f.log();
    EXPECT_NE(text.find("<ifName>mdlapi.XOBADisassembler2</ifName>\n        <minRev>0</minRev>\n"
                        "        <actualRev>NULL</actualRev>\n"),
              std::string::npos)
        << text;
}

TEST(XOBALogCallbacks, SwitchedOffModeChangeKeepsItsElementAndCycleTickHasNoValues)
{
    LogDir dir("cbflags");
    const std::string path = (dir.path() / "f.txt").string();
    std::ofstream(path) << "ModeChange\n";
    StrictMock<MockTarget> t;
    StrictMock<MockCallback> debugger;
    XOBALogger logger(&t, dir.prefix(), path);
    XOBACallbackObj* given = nullptr;
    char enable[16] = {};
    // Captures the object the logger registers in place of debugger; the callbacks below are fired
    // on it, as the target would do.
    EXPECT_CALL(t, XOBAXfaceAddCallback(_, enable)).WillOnce(Invoke([&](XOBACallbackObj* cb, char*) {
        given = cb;
        return XOBA_STATUS_OK;
    }));
    logger.XOBAXfaceAddCallback(&debugger, enable);
    // Switching off affects only the log; the debugger must still receive the event.
    EXPECT_CALL(debugger, modeChange(7u, 2u));
    given->modeChange(7, 2);
    EXPECT_CALL(debugger, cycleTick());
    given->cycleTick();
    EXPECT_CALL(debugger, appliInput(0u, 4u, nullptr, _));
    // There is no terminating null, so the logged length has to come from the count of 4. The null
    // count pointer is logged as NULL.
    char in[4] = {'a', 'b', 'c', 'd'};
    given->appliInput(0, 4, nullptr, in);
    // The switch is not reached through the callback interface, hence the downcast. It is
    // unchecked and relies on the registered object being an XOBACallbackLogger.
    static_cast<XOBA2Logger::XOBACallbackLogger*>(given)->setExecutionLogEnabled(true);
    // The earlier expectation is already used up by its one call, so the repeat needs its own.
    EXPECT_CALL(debugger, modeChange(7u, 2u));
    given->modeChange(7, 2);
    const std::string text = readFile(logger.logFileName());
    // Both modeChange calls leave an element, but only the second, made after enabling, records
    // its values.
    EXPECT_EQ(countOf(text, "<XOBACallbackObj.modeChange call_num"), 2);
    EXPECT_EQ(countOf(text, "<newMode_in_>Unknown execution mode: 7</newMode_in_>"), 1);
    // Registration was call 1 and the switched-off modeChange call 2, so that call still took a
    // number.
    EXPECT_NE(text.find("<XOBACallbackObj.cycleTick call_num=\"3\""), std::string::npos);
    EXPECT_NE(text.find("<actualCount_out_>NULL</actualCount_out_>\n        <buffer_out_>abcd</buffer_out_>"),
              std::string::npos);
    expectWellFormed({logger.logFileName()});
}

// The second half of a gated call is gated again: a switch turned off while
// the call runs writes nothing more, and the next call marks it interrupted.
TEST(XOBALogDisassembler, SwitchTurnedOffDuringAGatedCallLeavesItForTheNextCallToInterrupt)
{
    Fixture f;
    StrictMock<MockReceiver> receiver;
    XOBAAddr_t at{0, 0x100};
    XOBAAddr_t next{};
    EXPECT_CALL(f.dis, GetDisassembly(_, _, &next, 0u, 1u))
        .WillOnce(Invoke([&](XOBADisassemblerCB*, const XOBAAddr_t&, XOBAAddr_t*, uint32_t, uint32_t) {
            // Runs inside the wrapped call, after the opening half has been logged and before the
            // closing half would be.
            f.logger->setDisassemblerLogging(false);
            return XOBA_DISASSEMBLER_STATUS_OK;
        }));
    EXPECT_EQ(f.logged->GetDisassembly(&receiver, at, &next, 0, 1), XOBA_DISASSEMBLER_STATUS_OK);
    const std::string between = f.log();
    const std::string callLine = "    </XOBADisassembler.GetDisassembly>\n";
    // Guards the subtraction below, which would wrap around if the log were shorter than the
    // expected line.
    ASSERT_GE(between.size(), callLine.size());
    // The log ends with the element's closing tag, so nothing was added after the first half and
    // the file is complete even at this point.
    EXPECT_EQ(between.substr(between.size() - callLine.size()), callLine) << between;
    f.logger->setDisassemblerLogging(true);
    EXPECT_CALL(f.target, XOBAExecStop()).WillOnce(Return(XOBA_STATUS_OK));
    // This is the next logged call, and it is where the unfinished call 2 gets marked as
    // interrupted.
    f.logger->XOBAExecStop();
    const std::string text = f.log();
    EXPECT_NE(text.find("<!-- Call 2 (\"XOBADisassembler.GetDisassembly\") interrupted -->"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("<mode_in_>"), std::string::npos);
    // The closing tag was written with the first half, and the interruption must not add a second
    // one.
    EXPECT_EQ(countOf(text, "</XOBADisassembler.GetDisassembly>"), 1);
    expectWellFormed({f.logger->logFileName()});
}

} // namespace
