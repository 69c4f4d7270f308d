// Scripted call sequences through the logger against mock targets: the log
// on disk is checked by Python's XML parsers and xmllint after every call.
#include "LoggerTestSupport.h"

#include "debug/xoba/logger/XOBACallbackLogger.h"

#include <future>
#include <regex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace loggertest;
using ::testing::_;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StrictMock;
using XOBA2Logger::XOBALogger;

namespace {

// The logger puts the process id into both the file name and the root element name, so the
// expected text has to be built at run time.
std::string pidText() { return std::to_string(getpid()); }

TEST(XOBALogSequence, EmptyDocumentIsHeaderRootAndClosingTag)
{
    // The logger lives only inside the inner block, so its destructor has run before the file is
    // read. The directory object is declared first and therefore outlives it. StrictMock fails the
    // test on any unexpected call, which also shows that opening and closing a log never touches
    // the target.
    LogDir dir("empty");
    StrictMock<MockTarget> target;
    std::string file;
    {
        XOBALogger logger(&target, dir.prefix(), "");
        file = logger.logFileName();
        EXPECT_EQ(file, dir.prefix() + "-" + pidText() + ".xml");
    }
    const std::string text = readFile(file);
    const std::string root = "XOBAlog-core0-" + pidText();
    // One byte less than the array is offered to gethostname, so the last byte stays zero and the
    // name is terminated even when it is cut short.
    char host[256] = {};
    gethostname(host, 255);
    const std::regex shape("<\\?xml version=\"1\\.0\" encoding=\"UTF-8\"\\?>\n"
                           "<" +
                           root +
                           "\n"
                           " time=\"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\"\n"
                           " XOBA_version=\"XOBA 2\\.0\"\n"
                           " hostname=\"" +
                           std::string(host) +
                           "\"\n"
                           " OS=\"Linux\">\n"
                           "</" +
                           root + ">\n");
    // regex_match has to cover the whole text, unlike regex_search, so a stray line before the
    // header or after the closing tag fails here too.
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    expectWellFormed({file});
}

TEST(XOBALogSequence, PlainCallsGiveNumberedElementsAndRootTrailerAfterEach)
{
    LogDir dir("plain");
    StrictMock<MockTarget> target;
    XOBALogger logger(&target, dir.prefix(), "");
    const std::string file = logger.logFileName();
    const std::string closing = "</XOBAlog-core0-" + pidText() + ">\n";

    // The action runs while the logger is inside the target call, which is the one moment when the
    // first half is on disk and the second half is not. Reading the file here shows that the first
    // half is written out before the target is entered.
    EXPECT_CALL(target, XOBAExecStop()).WillOnce(Invoke([&] {
        // between the two halves the file ends with the call's own closing line
        const std::string mid = readFile(file);
        // The 20 characters are four spaces, the 15 of the closing tag and the newline. Nothing
        // may follow them yet; the root's closing tag comes only after the second half.
        EXPECT_EQ(mid.substr(mid.size() - 20), "    </XOBAExecStop>\n");
        return XOBA_STATUS_OK;
    }));
    EXPECT_EQ(logger.XOBAExecStop(), XOBA_STATUS_OK);
    // Each later call overwrites the end of the log, so a copy is taken after every call. Checking
    // only the final file would miss a state that was malformed in between.
    dir.snapshot(file);
    // The target refuses this mode, and the test expects the refusal both as the returned value
    // and in the log. A failing call still gets its argument logged, and a number without a known
    // mode name appears as text containing the 7.
    EXPECT_CALL(target, XOBAExecSetMode(7)).WillOnce(Return(XOBA_STATUS_IllegalArgument));
    EXPECT_EQ(logger.XOBAExecSetMode(7), XOBA_STATUS_IllegalArgument);
    dir.snapshot(file);
    uint64_t cycles = 0;
    EXPECT_CALL(target, XOBAGetCycleCount(_, true)).WillOnce(Invoke([](uint64_t& c, bool) {
        // The value needs more than 32 bits: 0x123456789 is 4886718345 in decimal, which is the
        // text searched for below. A logger that cut it to 32 bits would print 591751049 instead.
        c = 0x123456789ull;
        return XOBA_STATUS_OK;
    }));
    logger.XOBAGetCycleCount(cycles, true);
    dir.snapshot(file);

    const std::string text = readFile(file);
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
    // The pattern fixes the order inside one element: number, time and thread id as attributes,
    // then the return time, then the result. Times and the thread id vary from run to run, so only
    // their form is checked, with exactly six decimals.
    const std::regex call1("    <XOBAExecStop call_num=\"1\"\n"
                           "     call_time=\"[0-9]+\\.[0-9]{6} s\"\n"
                           "     threadId=\"[0-9]+\">\n"
                           "        <return_time>[0-9]+\\.[0-9]{6} s</return_time>\n"
                           "        <return>XOBA_STATUS_OK</return>\n"
                           "    </XOBAExecStop>\n");
    EXPECT_TRUE(std::regex_search(text, call1)) << text;
    EXPECT_NE(text.find("        <execMode_in_>Unknown execution mode: 7</execMode_in_>\n"
                        "        <return>XOBA_STATUS_IllegalArgument</return>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<cycleCount_out_>4886718345</cycleCount_out_>\n"
                        "        <systemCycles_in_>true</systemCycles_in_>\n"),
              std::string::npos);
    EXPECT_NE(text.find("call_num=\"3\""), std::string::npos);
    EXPECT_EQ(text.find("<!--"), std::string::npos); // no overlap, no comment
    for (const std::string& s : dir.snapshots())
        expectWellFormed({s});
    // The three calls made above are the count handed to the checker, so adding a call to this
    // test means changing this number as well.
    const CommandResult r = run(pyxtest::pythonPeer("xoba_log_check.py") + " --calls 3 " + pyxtest::shellQuote(file));
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(XOBALogSequence, CallbackDuringCallIsLoggedBetweenInterruptionAndContinuation)
{
    LogDir dir("nested");
    StrictMock<MockTarget> target;
    StrictMock<MockCallback> debugger;
    XOBALogger logger(&target, dir.prefix(), "");
    const std::string file = logger.logFileName();

    XOBACallbackObj* given = nullptr;
    char enable[16] = {1, 1, 1, 1, 1, 1};
    // The second matcher compares the pointer and not the flags behind it, so the logger has to
    // hand on the caller's own array. The action keeps the callback object the target was given
    // for use in the next call.
    EXPECT_CALL(target, XOBAXfaceAddCallback(_, enable)).WillOnce(Invoke([&](XOBACallbackObj* cb, char*) {
        given = cb;
        return XOBA_STATUS_OK;
    }));
    logger.XOBAXfaceAddCallback(&debugger, enable);
    dir.snapshot(file);
    ASSERT_NE(given, nullptr);
    // The target must receive the logger's own callback object in place of the debugger's. Without
    // that substitution, callbacks would go straight to the debugger and leave no trace in the
    // log.
    ASSERT_NE(given, &debugger);

    EXPECT_CALL(debugger, modeChange(XOBA_EXECMODE_Run, 0u));
    EXPECT_CALL(debugger, appliOutput(1u, 3u, _, _)).WillOnce(Invoke([](uint32_t, uint32_t, uint32_t* n, char*) {
        *n = 3;
    }));
    // The callbacks are made from inside the target call on the same thread, so the logger is
    // entered again before its outer call has finished. If it kept a lock that this thread cannot
    // take twice, the test would hang here.
    EXPECT_CALL(target, XOBAExecContinue()).WillOnce(Invoke([&] {
        given->modeChange(XOBA_EXECMODE_Run, 0);
        char out[3] = {'h', 'i', '!'}; // no NUL: read only count bytes
        uint32_t written = 0;
        given->appliOutput(1, 3, &written, out);
        EXPECT_EQ(written, 3u);
        return XOBA_STATUS_OK;
    }));
    logger.XOBAExecContinue();
    dir.snapshot(file);

    const std::string text = readFile(file);
    const std::string interrupted = "\n<!-- Call 2 (\"XOBAExecContinue\") interrupted -->\n\n";
    const std::string continuing = "\n<!-- Continuing call 2 (\"XOBAExecContinue\") -->\n\n";
    const size_t a = text.find(interrupted);
    const size_t b = text.find("<XOBACallbackObj.modeChange call_num=\"3\"");
    const size_t c = text.find("<XOBACallbackObj.appliOutput call_num=\"4\"");
    const size_t d = text.find(continuing);
    // Only the reopened element matches this text, because it carries just the number and closes
    // its tag at once. The first opening of call 2 goes on with a time on the next line.
    const size_t e = text.find("    <XOBAExecContinue call_num=\"2\">\n");
    ASSERT_NE(a, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, d);
    EXPECT_LT(d, e);
    EXPECT_NE(text.find("<newMode_in_>XOBA_EXECMODE_Run</newMode_in_>"), std::string::npos);
    EXPECT_NE(text.find("<buffer_out_>hi!</buffer_out_>"), std::string::npos);
    EXPECT_NE(text.find("<callback_in_>0x"), std::string::npos);
    EXPECT_EQ(countOf(text, "    </XOBAExecContinue>\n"), 2); // interrupted once, completed once
    for (const std::string& s : dir.snapshots())
        expectWellFormed({s});
}

TEST(XOBALogSequence, CrossingThreadsKeepTheLogWellFormed)
{
    LogDir dir("threads");
    StrictMock<MockTarget> target;
    XOBALogger logger(&target, dir.prefix(), "");
    const std::string file = logger.logFileName();

    // The two promises force one crossing order: A enters, B enters, A returns, B returns. Call 1
    // is thus interrupted by B, and its continuation in turn interrupts call 2, so both elements
    // have to be reopened.
    std::promise<void> bInside, aReturned;
    std::shared_future<void> bInsideF = bInside.get_future().share();
    std::shared_future<void> aReturnedF = aReturned.get_future().share();
    EXPECT_CALL(target, XOBAExecContinue()).WillOnce(Invoke([&] {
        bInsideF.wait(); // A returns only once B is between its halves
        return XOBA_STATUS_OK;
    }));
    EXPECT_CALL(target, XOBAExecStop()).WillOnce(Invoke([&] {
        bInside.set_value();
        aReturnedF.wait();
        return XOBA_STATUS_TargetBusy;
    }));

    std::thread a([&] {
        logger.XOBAExecContinue();
        // The copy is made before aReturned is set. B is still held inside the target at that
        // point, so no thread writes to the log or to the snapshot list meanwhile.
        dir.snapshot(file);
        aReturned.set_value();
    });
    // B starts after A is inside its call
    while (readFile(file).find("    </XOBAExecContinue>\n") == std::string::npos)
        std::this_thread::yield();
    // The loop above has seen A's closing line on disk, so A already owns call number 1 and B is
    // certain to get 2. The checks below depend on those numbers.
    std::thread b([&] { logger.XOBAExecStop(); });
    a.join();
    b.join();
    dir.snapshot(file);

    const std::string text = readFile(file);
    EXPECT_NE(text.find("<!-- Call 1 (\"XOBAExecContinue\") interrupted -->"), std::string::npos) << text;
    EXPECT_NE(text.find("<!-- Continuing call 1 (\"XOBAExecContinue\") -->"), std::string::npos);
    EXPECT_NE(text.find("    <XOBAExecStop call_num=\"2\">\n"), std::string::npos); // reopened
    EXPECT_NE(text.find("<return>XOBA_STATUS_TargetBusy</return>"), std::string::npos);
    expectWellFormed(dir.snapshots());
}

// A call whose target throws stays open: the exception passes on, the file
// ends with that call's closing line, and the next call closes it and marks
// it interrupted.
TEST(XOBALogSequence, ThrowingTargetLeavesItsCallOpenForTheNextCallToInterrupt)
{
    LogDir dir("throw");
    StrictMock<MockTarget> target;
    XOBALogger logger(&target, dir.prefix(), "");
    const std::string file = logger.logFileName();

    // The lambda needs its explicit return type: with nothing but a throw in the body, the
    // compiler would deduce void, which does not fit the mocked method.
    EXPECT_CALL(target, XOBAExecReset(2u)).WillOnce(Invoke([](uint32_t) -> XOBAReturn_t {
        throw std::runtime_error("model failed");
    }));
    EXPECT_THROW(logger.XOBAExecReset(2), std::runtime_error);
    const std::string between = readFile(file);
    const std::string callLine = "    </XOBAExecReset>\n";
    // The sizes are unsigned, so a file shorter than the line would make the subtraction wrap
    // round to a huge offset. The assertion stops the test before that.
    ASSERT_GE(between.size(), callLine.size());
    EXPECT_EQ(between.substr(between.size() - callLine.size()), callLine) << between;
    EXPECT_EQ(between.find("</XOBAlog-core0-"), std::string::npos) << between;
    EXPECT_EQ(between.find("return_time"), std::string::npos);
    // the mutex was released on the way out
    EXPECT_CALL(target, XOBAExecStop()).WillOnce(Return(XOBA_STATUS_OK));
    logger.XOBAExecStop();
    dir.snapshot(file);

    const std::string text = readFile(file);
    EXPECT_NE(text.find("    </XOBAExecReset>\n\n<!-- Call 1 (\"XOBAExecReset\") interrupted -->"), std::string::npos)
        << text;
    // The closing line written by the first half is kept and not repeated by the next call, so the
    // name is closed exactly once.
    EXPECT_EQ(countOf(text, "</XOBAExecReset>"), 1);
    // Input arguments are written in the second half of a call, together with the result. A call
    // that throws never gets there, so its reset level does not appear in the log.
    EXPECT_EQ(text.find("<resetLevel0_in_>"), std::string::npos);
    EXPECT_EQ(text.find("exception"), std::string::npos);
    EXPECT_NE(text.find("<XOBAExecStop call_num=\"2\""), std::string::npos);
    expectWellFormed(dir.snapshots());
}

// When no call follows, closing the log closes the open element.
TEST(XOBALogSequence, ThrowingTargetThenCloseGivesAWellFormedLog)
{
    LogDir dir("throwclose");
    StrictMock<MockTarget> target;
    std::string file;
    {
        XOBALogger logger(&target, dir.prefix(), "");
        file = logger.logFileName();
        // An int is thrown on purpose, as it does not derive from std::exception. The logger has
        // to let any type of exception through unchanged.
        EXPECT_CALL(target, XOBAExecStop()).WillOnce(Invoke([]() -> XOBAReturn_t { throw 7; }));
        EXPECT_THROW(logger.XOBAExecStop(), int);
    }
    const std::string text = readFile(file);
    // The element's closing line is followed directly by the root's closing tag. With no further
    // call there is no interruption comment between them.
    EXPECT_NE(text.find("    </XOBAExecStop>\n</XOBAlog-core0-"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "</XOBAExecStop>"), 1);
    expectWellFormed({file});
}

// A callback whose debugger object throws: the exception reaches the target;
// the outer call, once it returns, closes the callback's element and goes on.
TEST(XOBALogSequence, ThrowingCallbackIsClosedByTheOuterCallsContinuation)
{
    LogDir dir("cbthrow");
    StrictMock<MockTarget> target;
    StrictMock<MockCallback> debugger;
    XOBALogger logger(&target, dir.prefix(), "");
    const std::string file = logger.logFileName();
    XOBACallbackObj* wrapped = nullptr;
    EXPECT_CALL(target, XOBAXfaceAddCallback(_, _)).WillOnce(Invoke([&](XOBACallbackObj* cb, char*) {
        wrapped = cb;
        return XOBA_STATUS_OK;
    }));
    // All flags are zero here, yet the debugger is still reached later, because the test calls the
    // wrapped object itself and does not go by the flags.
    char enable[XOBA_CB_EnableCount] = {};
    logger.XOBAXfaceAddCallback(&debugger, enable);
    ASSERT_NE(wrapped, nullptr);

    EXPECT_CALL(debugger, modeChange(1u, 0u)).WillOnce(Invoke([](uint32_t, uint32_t) {
        throw std::runtime_error("debugger failed");
    }));
    EXPECT_CALL(target, XOBAExecContinue()).WillOnce(Invoke([&] {
        // The exception is caught inside the target, so the outer call returns normally and can
        // write its second half. That half then finds the callback's element still open.
        EXPECT_THROW(wrapped->modeChange(1, 0), std::runtime_error);
        return XOBA_STATUS_OK;
    }));
    logger.XOBAExecContinue();
    dir.snapshot(file);

    const std::string text = readFile(file);
    EXPECT_NE(text.find("<!-- Call 2 (\"XOBAExecContinue\") interrupted -->"), std::string::npos) << text;
    const size_t cb = text.find("<XOBACallbackObj.modeChange call_num=\"3\"");
    const size_t cbEnd = text.find("    </XOBACallbackObj.modeChange>\n");
    const size_t cont = text.find("<!-- Continuing call 2 (\"XOBAExecContinue\") -->");
    ASSERT_NE(cb, std::string::npos) << text;
    ASSERT_NE(cbEnd, std::string::npos) << text;
    ASSERT_NE(cont, std::string::npos) << text;
    EXPECT_LT(cb, cbEnd);
    EXPECT_LT(cbEnd, cont);
    EXPECT_EQ(countOf(text, "</XOBACallbackObj.modeChange>"), 1);
    // the callback's second half was not written
    EXPECT_EQ(text.find("<newMode_in_>"), std::string::npos);
    EXPECT_EQ(text.find("exception"), std::string::npos);
    EXPECT_NE(text.find("<return>XOBA_STATUS_OK</return>"), std::string::npos);
    expectWellFormed(dir.snapshots());
}

TEST(XOBALogSequence, ClosingWithACallOpenKeepsItsClosingLine)
{
    LogDir dir("open");
    StrictMock<MockTarget> target;
    XOBALogger logger(&target, dir.prefix(), "");
    const std::string file = logger.logFileName();
    std::promise<void> inside, release;
    std::shared_future<void> releaseF = release.get_future().share();
    EXPECT_CALL(target, XOBAExecContinue()).WillOnce(Invoke([&] {
        inside.set_value();
        releaseF.wait();
        return XOBA_STATUS_OK;
    }));
    std::thread t([&] { logger.XOBAExecContinue(); });
    inside.get_future().wait();
    {
        // The generator is shared with the thread that is still inside its call, so it is used
        // only under the state lock. The lock's block ends before release is set, which leaves the
        // thread free to finish its second half.
        XOBA2Logger::StateLock lock(*logger.state());
        logger.state()->generator->closeLogFile();
    }
    dir.snapshot(file);
    const std::string text = readFile(file);
    EXPECT_NE(text.find("    </XOBAExecContinue>\n</XOBAlog-core0-"), std::string::npos) << text;
    release.set_value();
    t.join();
    // the late second half writes nothing into the closed file
    EXPECT_EQ(readFile(file), text);
    expectWellFormed(dir.snapshots());
}

TEST(XOBALogSequence, ShorterTrailerRewriteTruncatesTheFile)
{
    LogDir dir("trunc");
    XOBA2Logger::XOBA2LoggerXmlGenRun gen(dir.prefix());
    gen.openLogFile();
    gen.openCall("AVeryLongCallNameThatMakesALongTrailerLine_________________________________________");
    gen.writeTrailer(false, "AVeryLongCallNameThatMakesALongTrailerLine_________________________________________");
    const size_t longSize = readFile(gen.fileName()).size();
    // The generator is driven directly here, without a logger, so that the same trailer position
    // can be written twice with names of different length.
    gen.setTrailerEnabled(true);
    gen.writeTrailer(false, "x"); // rewrite the same position with a shorter trailer
    const std::string text = readFile(gen.fileName());
    // A closing line is the name plus eight characters, so "x" gives the nine compared below. If
    // the file were not cut after the rewrite, its size would stay the same and the rest of the
    // long line would follow the short one.
    EXPECT_LT(text.size(), longSize);
    EXPECT_EQ(text.substr(text.size() - 9), "    </x>\n");
    gen.closeLogFile();
}

} // namespace

namespace {

TEST(XOBALogSequence, ManyThreadsInterleavingStayWellFormedAndNumberEveryCall)
{
    LogDir dir("many");
    // NiceMock accepts calls without an expectation, which suits a test that cares about the log
    // and not about how often each method is called.
    testing::NiceMock<MockTarget> target;
    ON_CALL(target, XOBAExecStop()).WillByDefault(Invoke([] {
        // Yielding inside the target invites the other threads to run between the two halves of
        // this call, which makes interruptions more likely.
        std::this_thread::yield();
        return XOBA_STATUS_OK;
    }));
    ON_CALL(target, XOBAExecReset(_)).WillByDefault(Return(XOBA_STATUS_OK));
    XOBALogger logger(&target, dir.prefix(), "");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Adding the thread index shifts the pattern: at i = 0, thread 0 resets while
                // thread 1 stops. Neighbouring threads therefore mix different element names.
                if ((i + t) % 2)
                    logger.XOBAExecStop();
                else
                    logger.XOBAExecReset(static_cast<uint32_t>(i));
            }
        });
    for (std::thread& th : threads)
        th.join();
    // The number 200 is 4 threads times 50 calls. The logger is still alive here, so the file is
    // checked as the last call left it and not as closing would leave it.
    const CommandResult r =
        run(pyxtest::pythonPeer("xoba_log_check.py") + " --calls 200 " + pyxtest::shellQuote(logger.logFileName()));
    EXPECT_EQ(r.status, 0) << r.output;
    expectWellFormed({logger.logFileName()});
}

} // namespace

namespace {

// The second generator: the same document, each call opened on one line
// without a thread id.
TEST(XOBALogSequence, ConnectGeneratorOpensEachCallOnOneLine)
{
    LogDir dir("connect");
    std::string file;
    {
        XOBA2Logger::XOBA2LoggerXmlGenConnect gen(dir.prefix());
        gen.openLogFile();
        file = gen.fileName();
        for (const char* call : {"XOBAExecGetMode", "XOBAExecStop"}) {
            gen.enterCall(call);
            // The number is raised before the element is written, which gives the two calls 1 and
            // 2. No second half is ever written, so the next call and closeLogFile have to leave
            // well-formed XML by themselves.
            gen.incrementCallNumber();
            gen.writeCallElement(call);
        }
        gen.closeLogFile();
    }
    EXPECT_EQ(file, dir.prefix() + "-" + pidText() + ".xml");
    const std::string text = readFile(file);
    // The closing bracket must follow the time on the same line, which tells this form apart from
    // the multi-line opening tested above.
    const std::regex line("    <XOBAExecGetMode call_num=\"1\" call_time=\"[^\"]*\">\n");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    EXPECT_NE(text.find("<XOBAExecStop call_num=\"2\""), std::string::npos) << text;
    EXPECT_EQ(text.find("threadId"), std::string::npos);
    EXPECT_NE(text.find("XOBA_version=\"XOBA 2.0\""), std::string::npos);
    expectWellFormed({file});
}

} // namespace
