// Run control: the debug-target controller over stand-in targets, the
// engine's messages, events and marshalling in child processes, and the
// whole path on the real kernel with the sample platform (run_control_check).
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/JsonLineNumbers.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/pyx/DebugTargetController.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using pyx::DebugTargetController;

// A control target that answers as told and records what it was asked.
struct StandIn : pyx::pyx_debug_control_if {
    explicit StandIn(bool defers) : defers(defers) {}
    bool debug_run() override
    {
        log += "run;";
        return runs;
    }
    bool debug_step(uint32_t n) override
    {
        log += "step" + std::to_string(n) + ";";
        return true;
    }
    bool debug_stop() override
    {
        log += "stop;";
        // True means the target will acknowledge later: the controller keeps it as running until
        // controlTargetHalted() is called for it. False lets the controller count it as stopped at
        // once.
        return defers;
    }
    bool is_debuggable() override { return debuggable; }
    void set_execution_state(bool) override {}
    bool defers;
    bool runs = true;
    bool debuggable = true;
    // The calls in order, each closed by ";": a run followed by a step of 5 reads "run;step5;".
    std::string log;
};

// The controller reports through the current handler; each case gets its own.
struct ControllerFixture : testing::Test {
    void SetUp() override { pyx::pyx_set_curr_report_handler(&host.handler); }
    // Runs before the host member is destroyed, so the global handler pointer does not outlive the
    // handler it points to.
    void TearDown() override { pyx::pyx_set_curr_report_handler(nullptr); }
    pyxtest::FakeSimControl host;
};

// Sets a variable for one scope. A null value unsets it instead, and the destructor unsets it
// rather than bringing back an earlier value. The name is kept as a pointer, so it must outlive
// the guard; the callers pass literals.
struct EnvGuard {
    EnvGuard(const char* name, const char* value) : name(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() { unsetenv(name); }
    const char* name;
};

using ControllerTest = ControllerFixture;

// The stop, run and step rules, each as a sequence over two stand-ins.
TEST_F(ControllerTest, StopRunAndStepRules)
{
    struct Case {
        const char* name;
        const char* debugOne; // TQ_PYX_DEBUG_ONE, null: unset
        std::function<void(DebugTargetController&, StandIn&, StandIn&, std::string&)> body;
        const char* expectA;
        const char* expectB;
        int hostStops;
        int hostRuns;
    } cases[] = {
        {"a stop asks every running target and no other", nullptr,
         [](DebugTargetController& c, StandIn&, StandIn& b, std::string& out) {
             // b is already at a debug point, so the first request asks only a. The second finds
             // both stopped and asks nobody, yet it still counts as a completed stop, hence one
             // "stop;" for a but two host stops.
             c.controlTargetHalted(&b, true);
             out += c.requestStop(nullptr) ? "complete;" : "pending;";
             out += c.requestStop(nullptr) ? "complete;" : "pending;";
         },
         "stop;", "", 2, 0},
        {"a deferring target keeps the stop pending until it acknowledges", nullptr,
         [](DebugTargetController& c, StandIn& a, StandIn& b, std::string& out) {
             // b does not defer and is at debug at once, while a holds the stop open. After a's
             // notice the second request completes without asking either target again, so both
             // logs keep one "stop;" and the host is stopped once.
             a.defers = true;
             out += c.requestStop(&a) ? "complete;" : "pending;";
             out += c.stateOf(&a) == DebugTargetController::TARGET_RUNNING ? "a running;" : "a ?;";
             out += c.stateOf(&b) == DebugTargetController::TARGET_AT_DEBUG ? "b at debug;" : "b ?;";
             c.controlTargetHalted(&a, true);
             out += c.requestStop(&a) ? "complete;" : "pending;";
         },
         "stop;", "stop;", 1, 0},
        {"one-target mode only after the first completed stop", "",
         [](DebugTargetController& c, StandIn& a, StandIn& b, std::string& out) {
             out += c.requestStop(&a) ? "complete;" : "pending;";
             c.broadcastRun();
             // The logs are cleared so that the expectations show only what happens after the
             // first completed stop. From then on b is left alone although the broadcast set it
             // running, and both later requests still complete: three host stops with the first
             // one.
             a.log.clear();
             b.log.clear();
             out += c.requestStop(&a) ? "complete;" : "pending;";
             out += c.requestStop(nullptr) ? "complete;" : "pending;";
         },
         "stop;", "", 3, 1},
        {"a run broadcast runs every target and asks the host to run", nullptr,
         [](DebugTargetController& c, StandIn&, StandIn& b, std::string& out) {
             // b refuses to run, but one willing target is enough for the broadcast to report a
             // start.
             b.runs = false;
             out += c.broadcastRun() ? "started;" : "none;";
         },
         "run;", "run;", 0, 1},
        {"a step steps the stepping target and runs the others", nullptr,
         [](DebugTargetController& c, StandIn& a, StandIn&, std::string& out) {
             out += c.broadcastStep(&a, 5) ? "started;" : "none;";
         },
         "step5;", "run;", 0, 1},
        {"an unregistered target is neither asked nor entered", nullptr,
         [](DebugTargetController& c, StandIn&, StandIn& b, std::string& out) {
             c.unregisterControlTarget(&b);
             // This target would defer if it were asked. The controller does not know it, so it
             // reports the stop as done without calling it, and the empty log adds nothing to the
             // outcome string.
             StandIn stranger(true);
             out += c.stopOneAtDebug(&stranger) ? "stranger stopped;" : "stranger pending;";
             c.controlTargetHalted(&stranger, false);
             // stateOf() gives 0 for a target that is not registered, so the halt notice above
             // must not have created an entry.
             out += c.stateOf(&stranger) == 0 ? "not entered;" : "entered;";
             out += stranger.log;
             out += c.requestStop(nullptr) ? "complete;" : "pending;";
             out += c.isStoppedAtDebug(&b) ? "b counts as stopped;" : "b ?;";
         },
         "stop;", "", 1, 0},
    };
    // Paired with cases by index: a new case needs its outcome at the same position.
    const char* outcomes[] = {
        "complete;complete;",
        "pending;a running;b at debug;complete;",
        "complete;complete;complete;",
        "started;",
        "started;",
        "stranger stopped;not entered;complete;b counts as stopped;",
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.name);
        EnvGuard one("TQ_PYX_DEBUG_ONE", k.debugOne);
        // Long enough that the time-out cannot add its own host stop while a case leaves a stop
        // pending.
        EnvGuard timeout("TQ_PYX_STOP_TIMEOUT_SEC", "30");
        // A fresh host for each case, so the stop and run counts start at zero; reports still go
        // to the fixture's handler.
        pyxtest::FakeSimControl h;
        std::string out;
        StandIn a(false), b(false);
        {
            DebugTargetController c;
            c.attach(&h, [] { return size_t{1}; });
            c.registerControlTarget(&a, "core0");
            c.registerControlTarget(&b, "core1");
            k.body(c, a, b, out);
        }
        EXPECT_EQ(out, outcomes[i]);
        EXPECT_EQ(a.log, k.expectA);
        EXPECT_EQ(b.log, k.expectB);
        EXPECT_EQ(h.stops.load(), k.hostStops);
        EXPECT_EQ(h.runs.load(), k.hostRuns);
    }
}

// With no target to start, the result of broadcastRun() rests on the subsystem count from the
// attached callback: 0 gives false, 2 gives true. The host is asked to run in both cases.
TEST_F(ControllerTest, RunBroadcastWithoutTargetsStartsWhenASubsystemExists)
{
    for (size_t subsystems : {size_t{0}, size_t{2}}) {
        pyxtest::FakeSimControl h;
        DebugTargetController c;
        c.attach(&h, [subsystems] { return subsystems; });
        EXPECT_EQ(c.broadcastRun(), subsystems > 0);
        EXPECT_EQ(h.runs.load(), 1);
    }
}

TEST_F(ControllerTest, TimeoutSettings)
{
    // Seconds from the environment against the resulting milliseconds: 2.5 gives 2500 and 0.5 is
    // raised to the minimum of 1000. 1e400 does not fit a double and falls back to 3000 like other
    // unusable text, while 1e12 is a valid number whose milliseconds exceed 32 bits, so it ends at
    // the largest uint32_t. A null trace means that no message is looked for.
    struct Case {
        const char* value;
        uint32_t ms;
        const char* trace;
    } cases[] = {{nullptr, 3000, nullptr},
                 {"0.5", 1000, "TQ_PYX_STOP_TIMEOUT_SEC=0.5 ignored.Minimum timeout=1"},
                 {"2.5", 2500, nullptr},
                 {"abc", 3000, "TQ_PYX_STOP_TIMEOUT_SEC=abc is not a number; using 3"},
                 {"", 3000, "is not a number"},
                 {"nan", 3000, "is not a number"},
                 {"1e400", 3000, "is not a number"},
                 {"1e12", 4294967295u, nullptr}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value ? k.value : "(unset)");
        EnvGuard g("TQ_PYX_STOP_TIMEOUT_SEC", k.value);
        host.handler.clear();
        StandIn a(false);
        DebugTargetController c;
        // The thread starts with the first registered target and not with the controller, so a
        // controller without targets has none.
        EXPECT_FALSE(c.isTimeoutThreadRunning());
        c.registerControlTarget(&a, "core0");
        EXPECT_TRUE(c.isTimeoutThreadRunning());
        EXPECT_EQ(c.stopTimeout(), k.ms);
        bool traced = false;
        for (const std::string& line : host.handler.snapshot())
            traced |= k.trace && line.find(k.trace) != std::string::npos;
        EXPECT_EQ(traced, k.trace != nullptr);
        // an idle thread is joined at once
        const auto t0 = std::chrono::steady_clock::now();
        c.endStopTimeoutThread();
        // The smallest timeout in the table is 1000 ms, so staying below 900 ms shows that the
        // thread is woken for its end and does not sit out a timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    }
}

TEST_F(ControllerTest, RegisteringTwiceWarnsAndKeepsTheFirstName)
{
    StandIn a(true);
    DebugTargetController c;
    c.registerControlTarget(&a, "first");
    c.registerControlTarget(&a, "second");
    // A null target is passed as well: it must be tolerated, and it must not disturb the single
    // warning counted below.
    c.registerControlTarget(nullptr, "none");
    EXPECT_EQ(host.handler.count("WARNING|second|control target already registered"), 1u);
    c.endStopTimeoutThread();
}

// A pending stop past the timeout: one warning naming, each with ";", every
// target not at a debug point (also one halted elsewhere), and one host stop.
// A run while pending cancels the timing; a second stop request does not
// restart it.
TEST_F(ControllerTest, StopTimeoutReportsTheTargetsNotAtADebugPoint)
{
    EnvGuard g("TQ_PYX_STOP_TIMEOUT_SEC", "1");
    // a and b acknowledge later and so hold the stop open. d stops at once and therefore must not
    // appear in the warning.
    StandIn a(true), b(true), d(false);
    DebugTargetController c;
    c.attach(&host, [] { return size_t{1}; });
    c.registerControlTarget(&a, "core0");
    c.registerControlTarget(&b, "core1");
    c.registerControlTarget(&d, "core2");

    // cancelled by a run
    EXPECT_FALSE(c.requestStop(nullptr));
    c.broadcastRun();
    // 300 ms past the one-second timeout: a timing that the run had not cancelled would have
    // warned and stopped the host by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(host.handler.count("WARNING|" + std::string(pyx::PYX_ID_TQ_DEBUG_POINT)), 0u);
    EXPECT_EQ(host.stops.load(), 0);

    // Taken before the request, so the measured time cannot come out shorter than the timeout
    // itself.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.requestStop(nullptr));
    // Halted, but not at a debug point: b still has to be named in the warning.
    c.controlTargetHalted(&b, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Comes about 500 ms into the timing. A restart here would move the time-out to about 1500 ms,
    // which the upper bound of 1450 ms below would catch.
    EXPECT_FALSE(c.requestStop(nullptr)); // no restart of the timing
    // Polls for up to 400 times 5 ms, about two seconds, so a time-out that never comes fails the
    // test instead of hanging it.
    const bool fired = [&] {
        for (int i = 0; i < 400; ++i) {
            if (host.stops.load() > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }();
    ASSERT_TRUE(fired);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1450));
    std::vector<std::string> warnings;
    for (const std::string& line : host.handler.snapshot())
        if (line.rfind("WARNING|" + std::string(pyx::PYX_ID_TQ_DEBUG_POINT), 0) == 0)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string prefix = "Simulation suspended before these target(s) could reach debug point: ";
    const size_t at = warnings[0].find(prefix);
    ASSERT_NE(at, std::string::npos) << warnings[0];
    const std::string names = warnings[0].substr(at + prefix.size());
    // The order of the names is left open; the trailing ";" and the absence of core2 are not.
    EXPECT_TRUE(names == "core0;core1;" || names == "core1;core0;") << names;
    EXPECT_EQ(host.stops.load(), 1);
    // a later acknowledgement still completes the stop
    c.controlTargetHalted(&a, true);
    // Only a has reached a debug point, but b is halted too, if elsewhere, and no longer holds the
    // stop up. The second host stop comes from this completion, the first came from the time-out.
    EXPECT_TRUE(c.requestStop(nullptr));
    EXPECT_EQ(host.stops.load(), 2);
}

// A run ends one stop's timing and the next stop is asked for at once,
// before the timeout thread is back at its wait: that stop is timed as well,
// and its time-out reaches the host, in every round.
TEST_F(ControllerTest, AStopRightAfterARunEndedTheLastTimingIsTimed)
{
    EnvGuard g("TQ_PYX_STOP_TIMEOUT_SEC", "1");
    StandIn a(true);
    DebugTargetController c;
    c.attach(&host, [] { return size_t{1}; });
    c.registerControlTarget(&a, "core0");
    // Whether the timeout thread is back at its wait depends on scheduling, so the sequence is
    // repeated to give the narrow window several chances.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const int before = host.stops.load();
        // Sets the target running again after the stop that timed out in the round before; without
        // it the next request would not start from a running target.
        c.broadcastRun();
        EXPECT_FALSE(c.requestStop(nullptr));
        // Ends the first timing, and the request after it must start a new one although the thread
        // may not have noticed the end yet.
        c.broadcastRun();
        EXPECT_FALSE(c.requestStop(nullptr));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host.stops.load() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Exactly one more: the cancelled stop must not reach the host, the second one must. The
        // ten-second deadline only bounds the wait when no time-out comes.
        ASSERT_EQ(host.stops.load(), before + 1) << "the second stop was not timed";
    }
}

// The end step detaches the host while the timeout thread is inside the
// host's stop: the detach returns only once that call has, so the host may go
// right after it.
TEST_F(ControllerTest, DetachingTheHostWaitsForTheTimeoutThreadsStop)
{
    // A host whose stop() takes 300 ms and shows through the flag that a thread is in it. The
    // count goes up before the flag falls, so whoever sees the flag cleared after the call also
    // sees the stop counted.
    struct SlowStop : pyxtest::FakeSimControl {
        void stop() override
        {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ++stops;
            inside = false;
        }
        std::atomic<bool> inside{false};
    } slow;
    EnvGuard g("TQ_PYX_STOP_TIMEOUT_SEC", "1");
    StandIn a(true);
    DebugTargetController c;
    c.attach(&slow, [] { return size_t{1}; });
    c.registerControlTarget(&a, "core0");
    c.broadcastRun();
    EXPECT_FALSE(c.requestStop(nullptr));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Detaching is only worth testing while the timeout thread is in stop(), so the test waits for
    // the flag and asserts it before going on.
    while (!slow.inside && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(slow.inside.load());
    // Must block for the rest of the 300 ms. If it returned early, the flag would still be set in
    // the next check.
    c.attach(nullptr, {});
    EXPECT_FALSE(slow.inside.load());
    EXPECT_EQ(slow.stops.load(), 1);
    c.unregisterControlTarget(&a);
}

TEST_F(ControllerTest, HaltNoticeThatContradictsTheTargetIsTraced)
{
    StandIn a(true);
    // The target denies being at a debug point while the notice claims it. The contradiction is
    // only traced: the notice wins, and the target counts as stopped at debug.
    a.debuggable = false;
    DebugTargetController c;
    c.registerControlTarget(&a, "core0");
    c.controlTargetHalted(&a, true);
    EXPECT_EQ(host.handler.count("TRACE|SimulationEngine|core0: controlTargetHalted(at_debug=true) does mot match "
                                 "is_debuggable(), could be a model state machine issue?"),
              1u);
    EXPECT_TRUE(c.isStoppedAtDebug(&a));
}

// ---------------------------------------------------------------- engine, one per child process

using pyxtest::child::check;
using pyxtest::child::inChild;

// Keeps each error as "severity,code,parameter,message", so one string comparison covers all four
// arguments.
struct ErrorSink : mdlapi::XOBAErrorCallback {
    mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    void Error(uint32_t severity, uint32_t code, uint32_t parameter, const char* message) override
    {
        seen.push_back(std::to_string(severity) + "," + std::to_string(code) + "," + std::to_string(parameter) + "," +
                       message);
    }
    std::vector<std::string> seen;
};

// The engine is reached through instance(), one for the process, and the error count is shared as
// well. A child process gives each test its own, and the count is still compared with its value at
// the start.
TEST(EngineRunControl, ErrorMessagesAreCountedAndReachTheErrorCallbacks)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        ErrorSink sink;
        e->SelectSimulation(0, &sink, nullptr, nullptr);
        const uint64_t before = pyx::pyx_get_error_count();
        // The second argument selects the kind: -1 is an error, 0 a warning and 1 an information.
        // Only the error raises the count and reaches the callback.
        e->message("disk on fire", -1);
        check(pyx::pyx_get_error_count() == before + 1, "error counted");
        check(sink.seen == std::vector<std::string>{"2,12,0,ERROR: disk on fire"}, "error callback");
        e->message("just saying", 1);
        e->message("careful", 0);
        check(pyx::pyx_get_error_count() == before + 1, "info and warning not counted");
        check(sink.seen.size() == 1, "no callback for info or warning");
        // The kind comes as a word here. An unknown word is refused with a status, while "ERROR"
        // is counted and reported like an error of the engine's own.
        check(e->messageFromTarvo("hi", "NOTICE") == tarvo::r0main::E_unsupported_argument_value, "NOTICE");
        check(e->messageFromTarvo("bad", "ERROR") == tarvo::r0main::E_ok, "ERROR word");
        check(pyx::pyx_get_error_count() == before + 2, "Tarvo error counted");
        check(host.handler.has("ERROR|sim|bad"), "reported as error");
        check(e->resetFromTarvo(0) == tarvo::r0main::E_full_reset_not_supported, "full reset refused");
    });
}

// The counter is atomic because the engine may run the object on another thread than the one that
// reads it.
struct CountingRunnable : vq::Runnable {
    mdlapi::XOBAReturn_t run() override
    {
        ++runs;
        return mdlapi::XOBA_STATUS_OK;
    }
    std::atomic<int> runs{0};
};

// A debugger's stop while the host is paused, just after a run was asked
// for that has not begun (a step's): no target executes, so the stop is
// complete at once and withdraws the run; while the host runs, the stop
// still waits for the targets' debug points.
TEST(EngineRunControl, AStopWhileThePausedHostHasNotBegunAnAskedRunWithdrawsIt)
{
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "paused");
        inChild([running] {
            // The engine outlives the body (the child ends without it): so do they.
            static pyxtest::FakeSimControl host;
            pyx::pyx_initialize("sim", &host);
            pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
            // Both targets defer, so a stop can complete at once only because the host is paused,
            // not through their answers.
            static StandIn core0(true), core1(true);
            DebugTargetController& c = e->getDebugTargetController();
            c.registerControlTarget(&core0, "core0");
            c.registerControlTarget(&core1, "core1");
            e->xobaExecPortRun();
            check(host.runs.load() == 1, "the run is asked of the host");
            // Set by hand after the run was asked for: false stands for a run that was requested
            // but has not begun.
            host.running = running;
            e->xobaExecPortStop();
            const uint32_t want =
                running ? DebugTargetController::TARGET_RUNNING : DebugTargetController::TARGET_AT_DEBUG;
            check(c.stateOf(&core0) == want && c.stateOf(&core1) == want, "the targets' states");
            // Paused, the stop completes and reaches the host once; running, it stays pending with
            // no host stop. The targets are asked in both cases, as their logs show.
            check(host.stops.load() == (running ? 0 : 1), "the host's stop: the run withdrawn when paused");
            check(core0.log == "run;stop;" && core1.log == "run;stop;", "each target asked to run and to stop");
        });
    }
}

// A debugger waiting for a runnable that is rejected (the simulation stops
// first) learns that it did not run.
TEST(EngineRunControl, RejectedRunnableAnswersTargetBusy)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        CountingRunnable r;
        mdlapi::XOBAReturn_t status = mdlapi::XOBA_STATUS_OK;
        // The call blocks until the runnable has been run or rejected, so it needs a thread of its
        // own while this one plays the simulation.
        std::thread debugger([&] { status = e->xobaExecPortRunRunnable(r); });
        auto queued = [&] {
            std::lock_guard<std::mutex> l(host.scheduler.mutex);
            return !host.scheduler.callbacks.empty();
        };
        // The stop request must come after the runnable is queued. Otherwise the call would take
        // the busy-at-once path tested at the end, and rejection of a waiting runnable would go
        // untested.
        for (int i = 0; i < 400 && !queued(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e->requestStop();
        // Processes the queued callback after the stop request; this rejects the runnable and
        // releases the debugger thread.
        host.scheduler.runCallbacks();
        // status is a plain variable written by the other thread, so it may be read only after the
        // join.
        debugger.join();
        check(status == mdlapi::XOBA_STATUS_TargetBusy, "rejected: TargetBusy");
        check(r.runs == 0, "not run");
        // after the stop request nothing is queued any more
        check(e->xobaExecPortRunRunnable(r) == mdlapi::XOBA_STATUS_TargetBusy, "busy at once");
    });
}

struct Receiver : tarvo::r0main::TarvoInterface {
    // Keeps the second word, the payload; the first is the header that the engine checks.
    void tarvoHandleMessage(const uint64_t* m) override { got.push_back(m[1]); }
    std::vector<uint64_t> got;
};

// Messages from a debugger thread: only framed ones are queued, and they
// arrive on the simulation thread's processing.
TEST(EngineRunControl, DeliverMessageQueuesOnlyFramedMessages)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        Receiver rx;
        std::thread debugger([&] {
            // The payloads 42, 7 and 9 differ, so the received list tells which message came
            // through. untagged lacks the leading E of the other two headers; huge has it, but
            // with a far larger low part.
            const uint64_t framed[] = {0xE000000000000002ull, 42};
            const uint64_t untagged[] = {0x0000000000000002ull, 7};
            const uint64_t huge[] = {0xE0000FFFFFFFFFFFull, 9};
            e->deliverMessage(&rx, 0, framed);
            e->deliverMessage(&rx, 0, untagged);
            e->deliverMessage(&rx, 0, huge);
        });
        debugger.join();
        check(rx.got.empty(), "nothing delivered on the debugger thread");
        host.scheduler.runCallbacks();
        check(rx.got == std::vector<uint64_t>{42}, "the framed message only");
        check(host.handler.count("WARNING|sim|deliverMessage(): refused") == 2, "two refusals warned");
    });
}

TEST(EngineRunControl, WaitableEventStates)
{
    // The events are allocated with new and not deleted here: whichever side finishes last, the
    // waiter or the one that runs or rejects, frees them. A pointer must not be used after that.
    // The count lives outside the event so that it can still be read afterwards.
    struct Work : VQAsyncEvent {
        explicit Work(int& runs) : VQAsyncEvent(true), runs(runs) {}
        uint32_t execute() override
        {
            ++runs;
            return 0;
        }
        int& runs;
    };
    int runs = 0;
    // done: the waiter gets 0 and destroys the event
    auto* done = new Work(runs);
    done->run();
    EXPECT_EQ(done->wait(-1), 0u);
    // a waiter that gives up: the later run does not execute and frees it
    auto* abandoned = new Work(runs);
    // Nothing has run yet, so the wait returns 1 and leaves the event to the later run().
    EXPECT_EQ(abandoned->wait(-1), 1u);
    abandoned->run();
    // timed out, then rejected: freed by reject
    auto* late = new Work(runs);
    EXPECT_EQ(late->wait(20), 1u);
    late->reject();
    // rejected before the wait: finished, state says so
    auto* rejected = new Work(runs);
    rejected->reject();
    uint32_t state = 0;
    // A rejected event also counts as finished and gives 0, as an executed one may. Only the state
    // tells them apart.
    EXPECT_EQ(rejected->wait(0, &state), 0u);
    EXPECT_EQ(state, static_cast<uint32_t>(VQAsyncEvent::Rejected));
    // Of the four events only the first executed its work.
    EXPECT_EQ(runs, 1);
}

// ---------------------------------------------------------------- the real kernel

const std::string programs = PYX_TOY_PROGRAMS;
const std::string peers = std::string(PYX_TEST_SOURCE_DIR) + "/tests/peers";

// Runs the check program in one mode on one toy program. env goes into the command unquoted, so it
// can hold several assignments separated by spaces, or none; the paths are quoted and may contain
// spaces.
pyxtest::CommandResult check_host(const std::string& env, const std::string& mode, const std::string& program)
{
    return pyxtest::runCommand("env " + env + " '" + std::string(PYX_RUN_CONTROL_CHECK) + "' " + mode + " '" +
                                   programs + "/" + program + ".elf'",
                               true);
}

using enginetest::numbersOf;

// A debugger thread's stop pauses the kernel once both cores reached an
// instruction boundary; nothing executes while stopped; run resumes and the
// program still ends as the independent interpreter says.
TEST(RunControlOnKernel, StopPausesAndRunResumesTheSamplePlatform)
{
    const pyxtest::CommandResult r = check_host("", "stop", "loop");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    const pyxtest::CommandResult peer =
        pyxtest::runCommand("/usr/bin/python3 '" + peers + "/toy4.py' '" + programs + "/loop.elf'", true);
    ASSERT_EQ(peer.status, 0) << peer.output;
    const auto ref = numbersOf(peer.output, "{");
    const auto stoppedAt = numbersOf(r.output, "{\"stopped_at\"");
    ASSERT_FALSE(stoppedAt.empty()) << r.output;
    EXPECT_GT(stoppedAt.at("stopped_at"), 0);
    // Together with the check above zero, this shows that the stop fell inside the run; a stop
    // after the end would prove nothing about resuming.
    EXPECT_LT(stoppedAt.at("stopped_at"), ref.at("count")) << "stopped before the end";
    // Both cores are compared with the same reference, registers and instruction count alike, so
    // an instruction lost or repeated around the pause would show.
    for (const char* core : {"core0", "core1"}) {
        SCOPED_TRACE(core);
        const auto ours = numbersOf(r.output, std::string("{\"core\": \"") + core + "\"");
        ASSERT_FALSE(ours.empty()) << r.output;
        for (const char* key : {"r0", "r1", "r2", "r3", "pc", "n", "z", "count", "exit_code"})
            EXPECT_EQ(ours.at(key), ref.at(key)) << key;
    }
}

TEST(RunControlOnKernel, StopTimeoutNamesTheTargetThatNeverAcknowledges)
{
    struct Case {
        const char* value;
        long long minMs, maxMs;
        // For "1" the stop must take at least the configured second. For "abc" the default of 3000
        // ms applies, and the message about the bad value must appear. The upper bounds leave room
        // for a slow machine.
        bool traced;
    } cases[] = {{"1", 1000, 2500, false}, {"abc", 3000, 6000, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        // The message about the unusable value is a trace, so the verbosity is raised to 500 to
        // bring it into the output.
        const pyxtest::CommandResult r =
            check_host(std::string("KV_PYX_VERBOSITY_LEVEL=500 TQ_PYX_STOP_TIMEOUT_SEC=") + k.value, "timeout", "spin");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
        const auto t = numbersOf(r.output, "{\"stop_ms\"");
        ASSERT_FALSE(t.empty()) << r.output;
        EXPECT_GE(t.at("stop_ms"), k.minMs);
        EXPECT_LT(t.at("stop_ms"), k.maxMs);
        size_t warnings = 0;
        // The text has core1 directly after the colon and the line end directly after its ";", so
        // a warning that also named core0 would not be counted.
        for (size_t at = r.output.find("could reach debug point: core1;\n"); at != std::string::npos;
             at = r.output.find("could reach debug point: core1;\n", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, 1u) << r.output;
        // Compares both ways: the message must be there for "abc" and must be missing for "1".
        EXPECT_EQ(r.output.find("TQ_PYX_STOP_TIMEOUT_SEC=abc is not a number") != std::string::npos, k.traced);
    }
}

// 10^5 runnables from 8 debugger threads: on the sc_main thread while
// running, at once while stopped, busy after the end step; each exactly once.
TEST(RunControlOnKernel, RunnablesFromDebuggerThreads)
{
    const pyxtest::CommandResult r = check_host("", "runnables", "spin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    // The check program does the counting and comparing itself; a clean exit and its closing line
    // are not enough if it printed a mismatch on the way.
    EXPECT_EQ(r.output.find("MISMATCH"), std::string::npos) << r.output;
}

TEST(RunControlOnKernel, XobaResetRules)
{
    const pyxtest::CommandResult r = check_host("", "reset", "spin");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("MISMATCH"), std::string::npos) << r.output;
}

TEST(RunControlOnKernel, MinimumSyncLatencyInTicksOfTheKernelResolution)
{
    // The same latency in ticks and in seconds: 1000 ticks for 1e-06 s means a tick of 1 ns, and 3
    // ticks for 3e-12 s a tick of 1 ps.
    struct Case {
        const char* mode;
        const char* ticks;
        const char* seconds;
    } cases[] = {{"latency-ns", "{\"ticks\": 1000, \"scheduler_ticks\": 1000}", "seconds=1e-06\n"},
                 {"latency-ps", "{\"ticks\": 3, \"scheduler_ticks\": 3}", "seconds=3e-12\n"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        const pyxtest::CommandResult r = check_host("", k.mode, "exit");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(k.ticks), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(k.seconds), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("checks passed"), std::string::npos) << r.output;
        size_t warnings = 0;
        const std::string w =
            "pyx::pyx_sync(): deprecated, use sc_core::sc_prim_channel::async_request_update() instead.";
        for (size_t at = r.output.find(w); at != std::string::npos; at = r.output.find(w, at + 1))
            ++warnings;
        // Only the picosecond mode is expected to give the deprecation warning, and exactly twice.
        // The check after it ties the message id to the same condition, so the id must not turn up
        // in the nanosecond run.
        EXPECT_EQ(warnings, std::string(k.mode) == "latency-ps" ? 2u : 0u) << r.output;
        EXPECT_EQ(r.output.find("/Haldor/Orrery/deprecated") != std::string::npos, warnings > 0) << r.output;
    }
}

} // namespace
