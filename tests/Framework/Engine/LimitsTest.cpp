// Run limits, the simulated-time limit and the statistics report: the engine
// over a fake host in child processes, and the whole path on the real kernel
// with the sample platform (limits_check), checked against the independent
// interpreter of its instruction set and the kernel's own resource figures.
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/EngineStatistics.h"
#include "Framework/Engine/EngineTarvoServices.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_sched.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/Engine/JsonLineNumbers.h"
#include "component/context/HostCounts.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using pyx::SimulationEngine;

// ---------------------------------------------------------------- child-process cases over a fake host

using pyxtest::child::check;
using pyxtest::child::inChild;

// A scheduler that hands out recording threads and records the waits.
struct ThreadScheduler : pyxtest::FakeScheduler {
    struct Thread : vq::v1_scheduler::SchedulerThread {
        explicit Thread(ThreadScheduler& s) : s(s) {}
        ~Thread() override { ++s.deleted; }
        void start() override { ++s.started; }
        ThreadScheduler& s;
    };
    // Records the name and the runnable instead of running anything, so a test can call the
    // runnable's run() itself. With giveNull set, both are still recorded, but the caller gets no
    // thread.
    vq::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                    vq::v1_scheduler::SchedulerRunnable* runnable) override
    {
        // Counted before the throw, so a failed attempt counts too: one throwing call and one good
        // call give created == 2.
        ++created;
        if (throws)
            throw std::runtime_error("no threads now");
        lastName = name ? name : "";
        lastRunnable = runnable;
        return giveNull ? nullptr : new Thread(*this);
    }
    using FakeScheduler::wait;
    // Returns at once, so a runnable that waits for its limit goes straight on to what it does at
    // that time. The using-declaration above keeps the base's other wait overloads visible, which
    // this override would otherwise hide.
    void wait(uint64_t ticks) override { waits.push_back(ticks); }

    int created = 0, started = 0, deleted = 0;
    bool throws = false, giveNull = false;
    std::string lastName;
    // Borrowed pointer to what the engine last passed in; null until createThread gets past the
    // throw, which is why the tests check it before use.
    vq::v1_scheduler::SchedulerRunnable* lastRunnable = nullptr;
    std::vector<uint64_t> waits;
};

struct ThreadHost : pyxtest::FakeSimControl {
    using FakeSimControl::FakeSimControl;
    // Puts the recording scheduler in place of the base's own. Cases with this host look at
    // host.threads, cases with the plain fake host at host.scheduler.
    mdlapi::CAInterface* scheduler_interface() override { return &threads; }
    ThreadScheduler threads;
};

// What fn writes to the standard error stream (the death test holds the
// stream's own capture).
std::string stderrOf(const std::function<void()>& fn)
{
    // Both streams are emptied first, so text written earlier goes to the real standard error and
    // not into the result.
    std::fflush(stderr);
    std::cerr.flush();
    FILE* tmp = std::tmpfile();
    // The switch is made on descriptor 2 itself, so output through stdio, through std::cerr and by
    // direct writes is all caught. The duplicate keeps the real target open for the way back.
    const int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    // Text still buffered must go out before descriptor 2 is restored, or it would be missing from
    // the result and appear on the real stream.
    std::cerr.flush();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // After dup2 the temporary file and descriptor 2 shared one file offset, which now stands at
    // the end of the written text. Without the rewind the loop would read nothing.
    std::rewind(tmp);
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        out += static_cast<char>(c);
    std::fclose(tmp);
    return out;
}

// The engine is reached through a static instance(), one for the process, so each case calls this
// inside its own child process and starts with no limits left over from another case. The host is
// passed by address and is declared before the engine is used.
SimulationEngine* initialise(pyxtest::FakeSimControl& host, const char* name = "sim")
{
    pyx::pyx_initialize(name, &host);
    return SimulationEngine::instance();
}

const char* const kReason = "INFO|Simulation is stopping. Reason|";

TEST(SimLimit, NonPositiveLimitsInstallNothingAndTheFirstLimitStays)
{
    inChild([] {
        ThreadHost host;
        initialise(host);
        pyx::pyx_simlimit(0.0);
        pyx::pyx_simlimit(-1.0);
        check(host.threads.created == 0, "0 and -1 install nothing");
        // The refused values must not take the place of the first limit: 1.0 still installs after
        // 0 and -1, and then 2.0 changes nothing.
        pyx::pyx_simlimit(1.0);
        pyx::pyx_simlimit(2.0);
        check(host.threads.created == 1 && host.threads.started == 1, "one thread, started");
        check(host.threads.lastName == "$simlimit", "thread name");
        // The scheduler knows only the runnable interface; the cast reaches limitTicks. A failed
        // check does not leave the lambda, so the explicit return below keeps a null pointer from
        // being dereferenced.
        auto* limit = dynamic_cast<pyx::SimLimit*>(host.threads.lastRunnable);
        check(limit != nullptr, "the runnable is the limit");
        if (!limit)
            return;
        // 1 s divided by a tick of 1e-12 s is 10^12 ticks. A limit of 2 s here would mean that the
        // second call had replaced the first.
        check(limit->limitTicks == 1000000000000ull, "1 s at the default tick");
        check(std::string(limit->getName()) == "pyx::SimLimit", "name");
    });
}

// At the limit: the reason at verbosity 200 and above, then the host's end
// request, straight: the engine's stop (and the subsystems' interrupt) is
// not entered for it.
TEST(SimLimit, FiringReportsByVerbosityAndEndsTheHostOnce)
{
    // 200 and 199 are the two sides of the threshold: the reason must appear at the first and not
    // at the second, while the end request comes at each level.
    for (int verbosity : {500, 200, 199}) {
        SCOPED_TRACE(verbosity);
        inChild([verbosity] {
            ThreadHost host(verbosity);
            SimulationEngine* e = initialise(host);
            pyx::pyx_simlimit(1e-3);
            auto* limit = host.threads.lastRunnable;
            check(limit != nullptr, "installed");
            if (!limit)
                return;
            // Called on the test's own thread. The fake wait only records its argument, so the
            // limit fires at once.
            limit->run();
            // 1e-3 s at 1e-12 s per tick is 10^9 ticks. Comparing the whole vector also shows that
            // there is exactly one wait.
            check(host.threads.waits == std::vector<uint64_t>{1000000000ull}, "waits 1 ms in ticks");
            const size_t reasons = host.handler.count(std::string(kReason) + "Simulated time has been exceeded.");
            check(reasons == (verbosity > 199 ? 1u : 0u), "reason by verbosity");
            check(host.ends == 1, "host asked to end once");
            check(!e->isStopRequested(), "the engine's stop is not entered");
        });
    }
}

TEST(SimLimit, NullThreadCountsAsInstalledAndAThrowingSchedulerDoesNot)
{
    inChild([] {
        ThreadHost host;
        initialise(host);
        host.threads.giveNull = true;
        pyx::pyx_simlimit(1.0);
        // Threads are available again for the second call, so a created count still at 1 shows
        // that the call was turned away by the earlier installation and not by the scheduler.
        host.threads.giveNull = false;
        pyx::pyx_simlimit(1.0);
        check(host.threads.created == 1, "a null thread still counts as installed");
        check(host.threads.started == 0, "nothing started");
    });
    inChild([] {
        ThreadHost host;
        initialise(host);
        host.threads.throws = true;
        bool thrown = false;
        try {
            pyx::pyx_simlimit(1.0);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        check(thrown, "the scheduler's exception reaches the caller");
        host.threads.throws = false;
        pyx::pyx_simlimit(2.0);
        // The count of 2 includes the attempt that threw; only the second attempt got a thread to
        // start.
        check(host.threads.created == 2 && host.threads.started == 1, "a later call installs anew");
        auto* limit = dynamic_cast<pyx::SimLimit*>(host.threads.lastRunnable);
        // 2 s gives 2 * 10^12 ticks, so nothing of the failed 1 s request is left.
        check(limit && limit->limitTicks == 2000000000000ull, "with the later limit");
    });
}

TEST(CycleLimit, StoresTheLastValueAndZeroMeansNone)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        pyx::pyx_cyclelimit(1000);
        check(e->getCycleLimit() == 1000, "stored");
        pyx::pyx_cyclelimit(0);
        check(e->getCycleLimit() == 0, "cleared");
    });
}

// The limit thread over a fake host: a wall limit below the 100 ms floor
// ends the run through the simulation thread's queue, and counts an error.
TEST(RunLimits, ExceededLimitPostsTheStopToTheSimulationThread)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        // Set before initCpuTimeLimits(), which starts the thread that watches it. 10 ms is well
        // below the floor, so the floor decides when the limit is noticed.
        e->setRunLimit(0.01);
        const auto t0 = std::chrono::steady_clock::now();
        e->initCpuTimeLimits();
        // Polls for at most 400 * 5 ms = 2 s and leaves at the first error, so a limit that never
        // fires fails the checks below instead of hanging the child.
        for (int i = 0; i < 400 && e->getErrorCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto waited = std::chrono::steady_clock::now() - t0;
        check(e->getErrorCount() == 1, "one error");
        // Only a lower bound: the polling step and the machine's load can make the measured time
        // longer, never shorter than the limit thread took.
        check(waited >= std::chrono::milliseconds(100), "not before the 100 ms floor");
        check(host.handler.count(std::string(kReason) + "Run time has been exceeded.") == 1, "reason");
        check(host.ends == 0 && !e->isStopRequested(), "the limit thread itself does not stop");
        // Plays the part of the simulation thread: the posted stop takes effect only when the
        // scheduler's queued callbacks run. The checks before and after this line show both sides
        // of that hand-over.
        host.scheduler.runCallbacks();
        check(e->isStopRequested() && host.ends == 1, "the simulation thread stops");
        // The argument chooses whether the end is traced: false gives the trace line checked next,
        // true ends quietly, as the next test shows.
        e->endCpuTimeLimits(false);
        check(host.handler.count("TRACE|SimulationEngine|endCpuTimeLimits()") == 1, "end traced");
    });
}

TEST(RunLimits, WithoutLimitsTheThreadWaitsForTheEndAndSingleThreadedStartsNone)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        e->initCpuTimeLimits();
        // Longer than the 100 ms floor, so a limit enforced by mistake would have had time to show
        // up as an error.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        e->endCpuTimeLimits(true);
        check(e->getErrorCount() == 0, "no error");
        check(host.handler.count(kReason) == 0, "no reason");
        // -1 is the value that means no limit, for both CPU time and run time.
        check(host.handler.count("TRACE|SimulationEngine|runThread(): CPU time=-1, Run time=-1") == 1,
              "thread ran with no limits");
        check(host.handler.count("TRACE|SimulationEngine|endCpuTimeLimits()") == 0, "quiet end");
    });
    inChild([] {
        // An empty value is enough: the variable's presence switches the mode on. It is set before
        // the engine is initialised and only in this child, so other cases do not see it.
        setenv("HALDOR_VALIDATION_DSO_SINGLE_THREADED", "", 1);
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        // A limit of zero would be exceeded at once if anything enforced it, so an error count of
        // zero shows that no limit thread is at work.
        e->setRunLimit(0.0);
        e->initCpuTimeLimits();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        e->endCpuTimeLimits(false);
        check(host.handler.count("TRACE|SimulationEngine|initCpuTimeLimits()") == 0, "nothing started");
        check(e->getErrorCount() == 0, "limits not enforced");
    });
}

TEST(RunLimits, CycleLimitWithoutSoftwareTargetWarnsAndRuns)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        e->setCycleLimit(1000);
        // The text is compared as a whole, so further output on standard error would fail the case
        // as well as a changed warning. The run falls back to the host's ordinary one, counted in
        // host.runs.
        const std::string err = stderrOf([e] { e->startCycleLimitedRun(); });
        check(err ==
                  "Warning: --cycle-limit: target not found.\n"
                  "         simulation will run with unlimited cycles.\n",
              "warning: " + err);
        check(host.runs == 1, "plain run");
    });
}

// ---------------------------------------------------------------- delegates

// The engine's Tarvo delegates: the shutdown request acts once; ticks per
// second come from the scheduler's tick, rounded to the nearest integer.
TEST(EngineDelegates, ShutdownActsOnceAndTickRateIsRounded)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        pyx::EngineTarvoServices* services = e->getTarvoServices();
        check(services != nullptr, "services");
        if (!services)
            return;
        // The left call returns 0, so && goes on to make the second. A repeated request is
        // reported as a success although only the first reaches the host.
        check(services->tarvoRequestShutdown() == 0 && services->tarvoRequestShutdown() == 0, "both succeed");
        check(host.ends == 1, "the host hears of it once");
        check(e->isStopRequested(), "stop requested");
        struct Case {
            double secondsPerTick;
            uint64_t hz;
        } cases[] = {{1e-12, 1000000000000ull}, {1e-9, 1000000000ull}, {1e-15, 1000000000000000ull}};
        // The rate is the reciprocal of the tick, and in floating point 1 / 1e-15 may fall just
        // short of a whole number. Cutting off the fraction would then give one less than the
        // expected 10^15, hence the rounding.
        for (const Case& c : cases) {
            host.scheduler.secondsPerTick = c.secondsPerTick;
            host.scheduler.now = 42;
            host.running = true;
            // The outputs start with values that differ from the expected ones, so a query that
            // returns 0 without filling them in fails the checks.
            uint64_t ticks = 0, hz = 0;
            bool running = false;
            check(services->tarvoSimulationTimeGet(ticks, hz, running) == 0, "time query succeeds");
            check(ticks == 42 && running, "ticks and running");
            check(hz == c.hz, "tick rate " + std::to_string(hz));
        }
    });
}

// ---------------------------------------------------------------- statistics

TEST(Statistics, EnabledOnlyBeforeTheInitStepAndPrintedOnce)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host, "abc");
        e->setStatEnabled(true);
        e->initStatistics();
        e->collectStatistics();
        // Capture starts after the figures are collected and spans both print calls, so a second
        // report would show up in the same text.
        testing::internal::CaptureStdout();
        e->printStatistics();
        e->printStatistics();
        const std::string out = testing::internal::GetCapturedStdout();
        // rfind with position 0 tests that the text starts with the header. The dashes fill up to
        // 62 less the name's length: 62 - 3 = 59 for "abc".
        check(out.rfind("\n--- abc statistics: " + std::string(59, '-') + "\n", 0) == 0, "header: " + out);
        check(out.find("Performance index") == std::string::npos, "no index without subsystems");
        // The first and the last occurrence coincide only if the word stands there exactly once.
        check(out.find("statistics") == out.rfind("statistics"), "printed once");
        e->init();
        e->setStatEnabled(true);
        check(!e->isStatEnabled(), "refused after the init step");
    });
}

TEST(Statistics, ReportLinesFollowTheRates)
{
    // The unit is chosen for each line: 600000 instructions in 1 s are 600.00 KIPS, while their
    // total of 1200000 is 1.20 MIPS. The total appears only with more than one target. With an
    // index the unit is MIPS even for small rates: 500000 in 2 s give 0.25. The index of 0.50
    // agrees with 1 s simulated in 2 s of wall time.
    struct Case {
        const char* what;
        bool index;
        // A map sorts by key, so "b" listed before "a" still comes out in name order.
        std::map<std::string, uint64_t> counts;
        double wall;
        std::vector<std::string> lines; // expected, in order, after the time lines
    } cases[] = {
        {"slow target without subsystems: KIPS",
         false,
         {{"core0", 500000}},
         1.0,
         {"core0                                   : 500.00 KIPS (      500000 Inst)"}},
        {"fast target: MIPS",
         false,
         {{"core0", 3000000}},
         1.0,
         {"core0                                   :   3.00 MIPS (     3000000 Inst)"}},
        {"with a subsystem every rate is MIPS",
         true,
         {{"core0", 500000}},
         2.0,
         {"Performance index                       : 0.50",
          "core0                                   :   0.25 MIPS "
          "(      500000 Inst)"}},
        {"two targets: a total, in name order",
         false,
         {{"b", 600000}, {"a", 600000}},
         1.0,
         {"a                                       : 600.00 KIPS (      600000 Inst)",
          "b                                       : 600.00 KIPS (      600000 Inst)",
          "Total                                   :   1.20 MIPS (     1200000 Inst)"}},
        {"zero wall time: rates and index are 0.00",
         true,
         {{"a", 7}, {"b", 8}},
         0.0,
         {"Performance index                       : 0.00",
          "a                                       :   0.00 MIPS (           7 Inst)",
          "b                                       :   0.00 MIPS (           8 Inst)",
          "Total                                   :   0.00 MIPS (          15 Inst)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pyx::StatisticsFigures f;
        f.engineName = "sim";
        f.simulated = 1.0;
        f.wall = c.wall;
        f.performanceIndex = c.index;
        f.instructionCounts = c.counts;
        // 3 * 2^30 = 3221225472 still fits a 32-bit unsigned; the report shows it as 0xc0000000
        // and 3.000 GB.
        f.peakResidentBytes = 3u << 30;
        const std::string report = pyx::statisticsReport(f);
        std::vector<std::string> lines;
        // Takes only lines closed by a newline. Text after the last newline would be left out, so
        // the final rule counts only if the report ends its line.
        for (size_t at = 0, nl; (nl = report.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(report.substr(at, nl - at));
        // "", header, four times, the rates, memory, rule
        ASSERT_EQ(lines.size(), 2 + 4 + c.lines.size() + 2) << report;
        EXPECT_EQ(lines[2], "Simulated time                          : 1.000000s");
        char wall[80];
        // The label is padded to 40 characters, the column at which each figure's colon stands.
        std::snprintf(wall, sizeof wall, "%-40s: %.6fs", "Wall time", c.wall);
        EXPECT_EQ(lines[5], wall);
        // The rates start at index 6, after the blank line, the header and the four times. The
        // size assertion above keeps each index within range.
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(lines[6 + i], c.lines[i]);
        // Memory and the closing rule are addressed from the end, because the number of rate lines
        // differs from case to case.
        EXPECT_EQ(lines[lines.size() - 2], "Memory highwater mark                   : 0xc0000000 bytes ( 3.000 GB )");
        EXPECT_EQ(lines.back(), std::string(79, '-'));
    }
}

TEST(Statistics, HeaderDashesShrinkWithTheNameAndLongNamesGetNone)
{
    // 61 and 62 are the two sides of the border: 61 leaves one dash, 62 none. For 70 the unsigned
    // difference 62 - 70 would wrap to a huge length, which the conditional below prevents.
    for (size_t len : {size_t(1), size_t(61), size_t(62), size_t(70)}) {
        pyx::StatisticsFigures f;
        f.engineName = std::string(len, 'n');
        const std::string report = pyx::statisticsReport(f);
        // Index 0 is the leading newline. The header runs from index 1 up to the next newline, so
        // its length is that position less one.
        const std::string header = report.substr(1, report.find('\n', 1) - 1);
        EXPECT_EQ(header, "--- " + f.engineName + " statistics: " + std::string(len < 62 ? 62 - len : 0, '-'));
    }
}

TEST(Statistics, HostInstructionLinesOnlyForADifference)
{
    pyx::StatisticsFigures f;
    f.engineName = "sim";
    f.instructionCounts = {{"a", 100}};
    f.wall = 1;
    // Neither host count is set yet, so start and end do not differ and the report has no host
    // lines.
    EXPECT_EQ(pyx::statisticsReport(f).find("Host"), std::string::npos);
    f.hostInstStart = 1000;
    // The difference is 1250 - 1000 = 250 host instructions; divided by the 100 simulated ones it
    // gives 2.50. The blanks after the numbers belong to the format.
    f.hostInstEnd = 1250;
    const std::string report = pyx::statisticsReport(f);
    EXPECT_NE(report.find("\nHost instructions used                  : 250          Inst\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\nHost insts per simulated Haldor inst    : 2.50  \n"), std::string::npos) << report;
}

TEST(HostCounts, PeakResidentSizeIsTheKernelsFigureInBytes)
{
    rusage ru{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &ru), 0);
    const uint64_t ours = pyx::getPeakResidentBytes();
    // Linux gives ru_maxrss in units of 1024 bytes. A peak cannot fall, so the figure taken later
    // is equal or larger; equality cannot be demanded because the process may grow between the two
    // calls.
    EXPECT_GE(ours, static_cast<uint64_t>(ru.ru_maxrss) * 1024);
    EXPECT_EQ(ours % 1024, 0u);
    bool called = false;
    pyx::initHostInstCount([&](const std::string&) { called = true; });
    EXPECT_FALSE(called);
    // Both counters read 0 and the callback stays silent, so having no host count is not reported
    // as an error.
    EXPECT_EQ(pyx::getHostInstCount(), 0u);
    EXPECT_EQ(pyx::getHostInstructionCount(), 0u);
}

// ---------------------------------------------------------------- the real kernel

#ifdef PYX_LIMITS_CHECK

const std::string host = PYX_LIMITS_CHECK;
const std::string programs = PYX_TOY_PROGRAMS;

// Returns the path already quoted for the shell, so callers append it to a command as it is.
std::string program(const std::string& name) { return pyxtest::shellQuote(programs + "/" + name + ".elf"); }

// The time is the elapsed time of the whole command, start-up and shutdown included, so tests put
// loose upper bounds on it.
struct Timed {
    pyxtest::CommandResult result;
    double seconds;
};

// Bounded: a run that does not end is killed after 60 s.
Timed runHost(const std::string& args, const std::string& env = "KV_PYX_VERBOSITY_LEVEL=200")
{
    // The env argument takes the place of the default verbosity setting and is not added to it. If
    // timeout has to kill the host, the command's status is not 0, so the callers' status checks
    // catch a hang.
    const auto t0 = std::chrono::steady_clock::now();
    pyxtest::CommandResult r =
        pyxtest::runCommand("env " + env + " timeout 60 " + pyxtest::shellQuote(host) + " " + args, true);
    return {r, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()};
}

using enginetest::numbersOf;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Empty if the prefix is missing as well as if nothing follows it. On a last line without a
// newline the length becomes very large and substr cuts it at the end of the text.
std::string lineAfter(const std::string& text, const std::string& prefix)
{
    const size_t at = text.find(prefix);
    if (at == std::string::npos)
        return "";
    const size_t from = at + prefix.size();
    return text.substr(from, text.find('\n', from) - from);
}

TEST(RunLimitsKernel, TimeLimitsEndTheEndlessLoopWithTheirReason)
{
    struct Case {
        const char* option;
        const char* reason;
    } cases[] = {
        {"--wall 2", "Run time has been exceeded."},
        {"--cpu 2", "CPU time has been exceeded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const Timed t = runHost(std::string(c.option) + " " + program("spin"));
        // Running into a time limit still gives exit status 0; the limit shows in the reason and
        // in the error count of the end line.
        ASSERT_EQ(t.result.status, 0) << t.result.output;
        EXPECT_TRUE(has(t.result.output, std::string("Simulation is stopping. Reason: ") + c.reason))
            << t.result.output;
        // at() throws if the end line or its field is missing, which fails the test just as a
        // wrong number does.
        EXPECT_EQ(numbersOf(t.result.output, "{\"end\"").at("errors"), 1);
        EXPECT_GE(t.seconds, 2.0);
        // Leaves room for start-up and load, yet lies far below the 60 s at which the command
        // would be killed.
        EXPECT_LE(t.seconds, 10.0);
    }
}

TEST(RunLimitsKernel, TheLimitThreadIsListedUntilTheEndUnlessSingleThreaded)
{
    const Timed plain = runHost(program("hello"));
    ASSERT_EQ(plain.result.status, 0) << plain.result.output;
    EXPECT_TRUE(has(lineAfter(plain.result.output, "threads during run: "), "[KV CPUTimeLimit]"))
        << plain.result.output;
    EXPECT_FALSE(has(lineAfter(plain.result.output, "threads after end: "), "[KV CPUTimeLimit]"));
    EXPECT_FALSE(has(plain.result.output, "Simulation is stopping"));
    EXPECT_EQ(numbersOf(plain.result.output, "{\"end\"").at("errors"), 0);

    // This run replaces the default environment setting, so only the single-threaded variable is
    // passed.
    const Timed single = runHost(program("hello"), "HALDOR_VALIDATION_DSO_SINGLE_THREADED=1");
    ASSERT_EQ(single.result.status, 0) << single.result.output;
    EXPECT_FALSE(has(lineAfter(single.result.output, "threads during run: "), "[KV CPUTimeLimit]"))
        << single.result.output;
}

TEST(RunLimitsKernel, CycleLimitStopsAfterExactlyThatManyInstructions)
{
    const Timed t = runHost("--cycles 1000 " + program("spin"));
    ASSERT_EQ(t.result.status, 0) << t.result.output;
    EXPECT_TRUE(has(t.result.output, "Simulation is stopping. Reason: Cycle limit has been exceeded."))
        << t.result.output;
    // The interpreter runs the same program for the same 1000 steps, which gives a reference that
    // shares no state with the host.
    const pyxtest::CommandResult peer =
        pyxtest::runCommand(pyxtest::pythonPeer("toy4.py") + " " + program("spin") + " --steps 1000");
    ASSERT_EQ(peer.status, 0) << peer.output;
    const auto core = numbersOf(t.result.output, "{\"core\": \"core0\"");
    const auto ref = numbersOf(peer.output, "{");
    // Checked first because at() on an empty map would throw and hide the host's output from the
    // failure message.
    ASSERT_FALSE(core.empty()) << t.result.output;
    for (const char* key : {"r0", "r1", "r2", "r3", "pc", "count"})
        EXPECT_EQ(core.at(key), ref.at(key)) << key;
    // The loop above shows only that both sides agree; this ties the common count to the requested
    // limit.
    EXPECT_EQ(core.at("count"), 1000);
}

TEST(RunLimitsKernel, CycleLimitBeyond32BitsReachesTheCoreAsStep64)
{
    // 4294967301 is 2^32 + 5, so a count cut to 32 bits would arrive as 5. The command has 14
    // characters up to the colon and 10 digits, which makes the expected length 24.
    const Timed t = runHost("--cycles 4294967301 " + program("hello"));
    ASSERT_EQ(t.result.status, 0) << t.result.output;
    // with the command's length, without its terminating zero
    EXPECT_TRUE(has(t.result.output, "\"step64\": \"Orrery-Step64:4294967301\", \"step64_length\": 24}"))
        << t.result.output;
    EXPECT_TRUE(has(t.result.output, "Hello from the toy core"));
}

TEST(RunLimitsKernel, SimulatedTimeLimitEndsAtItsTimeWithoutInterrupt)
{
    const Timed t = runHost("--simlimit 1e-3 " + program("spin"));
    ASSERT_EQ(t.result.status, 0) << t.result.output;
    EXPECT_TRUE(has(t.result.output, "Simulation is stopping. Reason: Simulated time has been exceeded."))
        << t.result.output;
    const auto end = numbersOf(t.result.output, "{\"end\"");
    // 1 ms, within the host's quantum of 10 us
    EXPECT_GE(end.at("time_ps"), 1000000000);
    EXPECT_LE(end.at("time_ps"), 1000000000 + 10000000);
    // The kernel-side counterpart of the fake-host case: the host is asked to end without a stop
    // of the engine first. Unlike the wall and CPU limits, this one counts no error.
    EXPECT_EQ(end.at("stop_before_end"), 0);
    EXPECT_EQ(end.at("errors"), 0);
}

// Every line by the report's formats; the count is the interpreter's; the
// memory figure is the kernel's peak for the whole process.
TEST(StatisticsKernel, ReportMatchesItsFormatsTheInterpreterAndTheKernel)
{
    // The driver runs the host as its child and adds a line with the status and peak memory from
    // wait4, which the last check reads.
    const pyxtest::CommandResult r = pyxtest::runCommand(
        "timeout 120 /usr/bin/python3 " +
            pyxtest::shellQuote(std::string(PYX_TEST_SOURCE_DIR) + "/tests/Framework/Engine/wait4_driver.py") + " " +
            pyxtest::shellQuote(host) + " --stat --name toysim " + program("hello"),
        true);
    ASSERT_EQ(r.status, 0) << r.output;
    const size_t at = r.output.find("\n--- toysim statistics: ");
    ASSERT_NE(at, std::string::npos) << r.output;
    std::vector<std::string> lines;
    // Starts after the newline that at points to and takes at most nine lines, the length of this
    // report, so output that follows it is not examined.
    for (size_t from = at + 1, nl; lines.size() < 9 && (nl = r.output.find('\n', from)) != std::string::npos;
         from = nl + 1)
        lines.push_back(r.output.substr(from, nl - from));
    const std::string time = "[0-9]+\\.[0-9]{6}s";
    // Repeat counts fill each label to 40 characters, for example 14 + 26 for "Simulated time" and
    // 9 + 31 for "top.core0". The header has 62 - 6 = 56 dashes for "toysim".
    const std::vector<std::string> formats = {
        "--- toysim statistics: -{56}",
        "Simulated time {26}: " + time,
        "User time {31}: " + time,
        "System time {29}: " + time,
        "Wall time {31}: " + time,
        "Performance index {23}: [0-9]+\\.[0-9]{2}",
        "top\\.core0 {31}: [ 0-9]{2}[0-9]\\.[0-9]{2} MIPS \\( *([0-9]+) Inst\\)",
        "Memory highwater mark {19}: 0x([0-9a-f]+) bytes \\( [0-9]+\\.[0-9]{3} GB \\)",
        "-{79}",
    };
    ASSERT_EQ(lines.size(), formats.size()) << r.output;
    std::smatch m;
    for (size_t i = 0; i < formats.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(formats[i]))) << lines[i] << "\n  !~ " << formats[i];
    // Matched again to get the instruction count as a group. m refers into lines[6] and is reused
    // below, so the count is read before the memory line is matched.
    ASSERT_TRUE(std::regex_match(lines[6], m, std::regex(formats[6])));
    const pyxtest::CommandResult peer = pyxtest::runCommand(pyxtest::pythonPeer("toy4.py") + " " + program("hello"));
    ASSERT_EQ(peer.status, 0) << peer.output;
    EXPECT_EQ(std::stoll(m[1]), numbersOf(peer.output, "{").at("count"));
    ASSERT_TRUE(std::regex_match(lines[7], m, std::regex(formats[7])));
    // The group holds the digits after 0x, hence base 16.
    const double ours = static_cast<double>(std::stoull(m[1], nullptr, 16));
    std::smatch w;
    ASSERT_TRUE(std::regex_search(r.output, w, std::regex("wait4: status=0 maxrss_bytes=([0-9]+)"))) << r.output;
    const double kernel = std::stod(w[1]);
    // The report is printed while the process is still alive, and the kernel's figure covers it up
    // to its exit, so the two may differ a little; 5 % allows for that.
    EXPECT_NEAR(ours, kernel, kernel * 0.05);
}

TEST(StatisticsKernel, SeventyCharacterEngineNameGivesAHeaderWithoutDashes)
{
    // 70 is above the 62 characters at which the dashes run out, so the header ends with the blank
    // after the colon.
    const std::string name(70, 'e');
    const Timed t = runHost("--stat --name " + name + " " + program("hello"));
    ASSERT_EQ(t.result.status, 0) << t.result.output;
    EXPECT_TRUE(has(t.result.output, "\n--- " + name + " statistics: \n")) << t.result.output;
}

// A platform that cannot be built (no component, or its parameters fail)
// ends the host with its error exit instead of leaving it waiting.
TEST(SystemCHostKernel, PlatformThatIsNotBuiltEndsTheHostWithTheErrorExit)
{
    struct Case {
        const char* option;
        const char* report;
    } cases[] = {
        {"--no-platform", "instantiate() failed"},
        {"--bad-params", "no parameters for this platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const Timed t = runHost(std::string(c.option) + " " + program("hello"));
        // Status 1 is the host's own error exit; a run killed by timeout would give a different
        // status, so a hang cannot pass for the expected failure.
        EXPECT_EQ(t.result.status, 1) << t.result.output;
        EXPECT_TRUE(has(t.result.output, c.report)) << t.result.output;
        // Half of the 60 s bound, so the host must have ended by itself.
        EXPECT_LT(t.seconds, 30.0);
    }
}

#endif

} // namespace
