// The engine is one object per process: every case runs in a child process
// of its own and reports each failed check on standard error.
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/pyx/XOBAFactory.h"
#include "component/Binding.h"
#include "component/ComponentWithPorts.h"
#include "component/protocols/VQControlProtocol.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "tarvo/inprocess/TarvoInstance.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <atomic>
#include <chrono>

namespace {

using pyx::SimulationEngine;

using pyxtest::child::check;
using pyxtest::child::inChild;

// Sets the variable, or unsets it for a null value.
void setOrUnset(const char* variable, const char* value)
{
    // The overwrite flag 1 replaces a value inherited from the parent process, so a case does not
    // depend on the environment the tests were started in. The null branch removes the variable
    // for the same reason.
    if (value)
        setenv(variable, value, 1);
    else
        unsetenv(variable);
}

// Goes through the public entry point and then fetches the engine it made. The engine gets the
// address of the host, so the host must live for as long as the engine may call it. Environment
// switches have to be set before this call for a case to see their effect.
SimulationEngine* initialise(pyxtest::FakeSimControl& host, const char* name = "sim")
{
    pyx::pyx_initialize(name, &host);
    return SimulationEngine::instance();
}

// A platform whose top component records the control calls it gets.
class RecordingPlatform : public vq::ComponentWithPorts {
public:
    // Both handlers are bound before the port is published as "$control", so whoever finds the
    // port by that name gets one that already answers. The log is held by reference and shared
    // with the factory and its other platforms, so it must outlive them all.
    explicit RecordingPlatform(const std::string& name, std::string& log) : vq::ComponentWithPorts(name), log(log)
    {
        control.reset.addBinding(vq::Binding(this, &RecordingPlatform::reset));
        control.terminate.addBinding(vq::Binding(this, &RecordingPlatform::terminate));
        publishSlavePort("$control", &control);
    }
    // Each entry ends in a semicolon so that a search matches a whole entry: platform "a" at level
    // 0 logs "a.reset(0);".
    void reset(int level) { log += getName() + ".reset(" + std::to_string(level) + ");"; }
    void terminate() { log += getName() + ".terminate;"; }
    vq::VQControlProtocol control;
    std::string& log;
};

// Hands out recording platforms and writes its own calls to the same log, so one string shows the
// order of instantiation, resets, terminations and releases across several subsystems.
class RecordingFactory : public vq::ComponentFactory {
public:
    explicit RecordingFactory(std::string& log) : log(log) {}
    // Only logs and does not delete the object, because the tests keep their factories as local
    // variables.
    void release() override { log += "release;"; }
    // A count of zero goes with the null answer of getTargetInfo: there is no index a caller could
    // validly ask for.
    uint32_t getTargetInfoCount() override { return 0; }
    vq::TargetInfo* getTargetInfo(uint32_t) override { return nullptr; }
    vq::ComponentBase* instantiate(const std::string& name, vq::SimulationContext*, const vq::Params&) override
    {
        log += "instantiate(" + name + ");";
        // The factory keeps no pointer to the new platform, so its lifetime is up to the caller.
        return new RecordingPlatform(name, log);
    }
    std::string& log;
};

} // namespace

TEST(Engine, CreateTwiceKeepsTheFirstEngineAndItsName)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host, "first");
        // Same host but another name, so a second engine or a renamed first one would show in the
        // two checks that follow.
        SimulationEngine::create("second", &host);
        check(SimulationEngine::instance() == e, "same engine");
        check(e->getName() == "first", "first name kept");
        check(host.handler.count("TRACE|SimulationEngine|create('second'") == 1, "second create traced");
    });
}

TEST(Engine, InstanceBeforeCreateEndsTheProcess)
{
    // EXPECT_EXIT runs the statement in a child process of its own, so inChild is not needed here.
    // The pattern is a regular expression, hence the escaped parentheses and question mark.
    EXPECT_EXIT(SimulationEngine::instance(), testing::ExitedWithCode(1),
                "Fatal: simulation not properly initialized: did you forget to call pyx_initialize\\(\\)\\?");
}

TEST(Engine, ObtainInterfaceFollowsTheRevisionRule)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        // 99 is neither the revision asked for nor the one on offer, so finding it unchanged
        // proves that a refusal does not write to the output.
        uint32_t rev = 99;
        check(e->ObtainInterface("mdlapi.XOBASimulation2", 1, &rev) == nullptr, "revision 1 refused");
        check(rev == 99, "revision untouched on refusal");
        // The casts matter: the engine has several interface bases, and each may sit at a
        // different address inside the object. The returned pointer has to be the one for the base
        // that was asked for.
        check(e->ObtainInterface("mdlapi.XOBASimulation2", 0, &rev) == static_cast<mdlapi::XOBASimulation*>(e),
              "simulation part at revision 0");
        check(rev == 0, "revision 0 stored");
        // From here on the revision output is null, which the engine has to accept as "not
        // wanted".
        check(e->ObtainInterface("mdlapi.XOBABroker2", 0, nullptr) == static_cast<mdlapi::XOBABroker*>(e),
              "broker part");
        check(e->ObtainInterface("vq.CATarvoInterface", 0, nullptr) == static_cast<vq::CATarvoInterface*>(e),
              "Tarvo part");
        check(e->ObtainInterface("", 0, nullptr) == nullptr, "empty name");
        check(e->ObtainInterface(nullptr, 0, nullptr) == nullptr, "null name");
        check(e->ObtainInterface("no.such", 0, nullptr) == nullptr, "unknown name");
        check(e->getTarvoConnectionInterface() != nullptr, "Tarvo connection");
    });
}

TEST(Engine, SchedulerIsReachableThroughTheContext)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        // Looks the scheduler up the way a component would, by registry name and interface
        // revision 1. That is the highest revision FakeScheduler grants.
        mdlapi::CAInterface* s =
            vq::findComponentInRegistry(e->getSimulationContext().getGlobalInterface(), "scheduler",
                                        "vq.SchedulerInterfaceForComponents", 1, nullptr, nullptr);
        check(s == &host.scheduler, "scheduler component");
        // FakeSimControl stores the pointer given to add_simcallback, so this shows that the
        // engine registered itself during initialisation.
        check(host.callback == e, "engine registered its callbacks with the host");
    });
}

TEST(Engine, MissingSchedulerEndsTheProcess)
{
    // The two ways a scheduler can be missing: the host returns a null pointer, or it returns an
    // object that refuses the interface. Each has its own message.
    struct Case {
        bool noScheduler;
        const char* text;
    } cases[] = {{true, "get scheduler failed.*sim: null pointer returned"},
                 {false, "get scheduler failed.*sim: vq.SchedulerInterfaceForComponents:1: interface not found"}};
    for (const Case& c : cases) {
        auto body = [&] {
            pyxtest::FakeSimControl host(0);
            host.noScheduler = c.noScheduler;
            // Set for both cases but only felt in the second. With noScheduler true the host
            // returns null and the scheduler is never asked; with it false the scheduler is found
            // and its ObtainInterface answers null.
            host.scheduler.offered = false;
            pyx::pyx_set_curr_report_handler(nullptr);
            SimulationEngine::create("sim", &host);
        };
        // The body runs in the child that EXPECT_EXIT starts, so each case begins without an
        // engine. The text is matched against standard error.
        EXPECT_EXIT(body(), testing::ExitedWithCode(1), c.text);
    }
}

TEST(Engine, ProxyingSwitch)
{
    // Only a recognised "yes" value turns marshalling off. A word that is neither yes nor no, such
    // as "maybe", leaves it on and gives no warning.
    struct Case {
        const char* value; // null: unset
        bool marshalling;
        size_t warnings;
    } cases[] = {{nullptr, true, 0}, {"0", true, 0},    {"no", true, 0},
                 {"1", false, 1},    {"yes", false, 1}, {"maybe", true, 0}};
    for (const Case& c : cases) {
        // The trace is set in the parent, so a failing child is reported with its value. The null
        // case needs a text of its own because a null pointer cannot be printed as a string.
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // A fresh process for each value: the engine exists once per process, so a second value in
        // the same child would meet the engine made for the first.
        inChild([&] {
            setOrUnset("KV_PYX_DISABLE_XOBA_PROXYING", c.value);
            pyxtest::FakeSimControl host;
            SimulationEngine* e = initialise(host);
            check(e->isMarshalling() == c.marshalling, "marshalling");
            check(host.handler.count("WARNING|disabling thread marshalling|Marshalling Tarvo and XOBA function "
                                     "calls onto the simulation thread is globally\ndisabled") == c.warnings,
                  "warning count");
        });
    }
}

TEST(Engine, TicksPerSecondRoundToNearestAndSaturate)
{
    // The expected value is 1 divided by the seconds per tick. For 3e-9 that is 333333333.33,
    // rounded to 333333333. For 1e-30 it is 1e30, far above the 64-bit maximum of about 1.8e19, so
    // the result is held at UINT64_MAX. Rounding to nearest matters for the powers of ten, whose
    // reciprocal can land just below the whole number and would lose one if cut off.
    struct Case {
        double secondsPerTick;
        uint64_t ticksPerSecond;
    } cases[] = {{1e-12, 1000000000000ULL}, {1e-9, 1000000000ULL}, {1e-15, 1000000000000000ULL},
                 {3e-9, 333333333ULL},      {1e-30, UINT64_MAX},   {1.0, 1}};
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        // All values share one engine. The host's resolution changes between calls, so an engine
        // that kept the first value it read would fail from the second row on.
        for (const Case& c : cases) {
            host.scheduler.secondsPerTick = c.secondsPerTick;
            host.scheduler.now = 1234;
            host.running = true;
            // The outputs start at values that differ from the expected ones, so the checks pass
            // only if the call wrote them.
            uint64_t ticks = 0, tps = 0;
            bool running = false;
            check(e->getSimulationTime(&ticks, &tps, &running) == 0, "result");
            check(tps == c.ticksPerSecond,
                  "ticks per second for " + std::to_string(c.secondsPerTick) + ": " + std::to_string(tps));
            check(ticks == 1234 && running, "time and running");
        }
    });
}

TEST(Engine, CreatingThreadIsSynchronousOthersAreNot)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        check(e->isSynchronousThread(), "creating thread");
        // Starts as true, so the false checked below must have come from the other thread. The
        // join puts that write before the read.
        bool other = true;
        std::thread t([&] { other = e->isSynchronousThread(); });
        t.join();
        check(!other, "another thread");
        std::thread t2([&] {
            // The thread registers its own id and then asks about itself, since the question is
            // answered for the calling thread.
            e->registerSynchronousThread(std::this_thread::get_id());
            other = e->isSynchronousThread();
        });
        t2.join();
        check(other, "registered thread");
    });
}

TEST(Engine, CallsFromOtherThreadsRunOnTheSimulationThread)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        // A default thread id equals that of no running thread, so it stands for "has not run
        // yet".
        std::thread::id ranOn;
        // The call must return without waiting for the work. The fake scheduler runs nothing until
        // runCallbacks is called below, so a waiting call would leave the join hanging.
        std::thread t([&] { e->runOnSimulationThread([&] { ranOn = std::this_thread::get_id(); }); });
        t.join();
        check(ranOn == std::thread::id(), "not run on the posting thread");
        check(host.scheduler.callbacks.size() == 1, "one scheduler callback asked for");
        // Runs on the child's main thread, the one that created the engine and so plays the
        // simulation thread.
        host.scheduler.runCallbacks();
        check(ranOn == std::this_thread::get_id(), "ran on the simulation thread");
        // after a stop request queued work is rejected
        e->requestStop();
        bool ran = false;
        std::thread t3([&] { e->runOnSimulationThread([&] { ran = true; }); });
        t3.join();
        // The scheduler is drained once more although nothing should be queued. Without this step
        // work that was wrongly accepted would just sit there and the check would pass.
        host.scheduler.runCallbacks();
        check(!ran, "rejected after the stop request");
        check(host.ends == 1, "stop request ends the simulation once");
        e->requestStop();
        check(host.ends == 1, "second stop request does nothing");
    });
}

TEST(Initialize, DisableTaSwitchDecidesThePrefetchPlugin)
{
    // The prefetch plugin is requested unless the variable holds a recognised "yes" value; "maybe"
    // is not one and leaves the request in place.
    struct Case {
        const char* value; // null: unset
        bool requested;
    } cases[] = {{nullptr, true}, {"", true},     {"0", true},   {"maybe", true},
                 {"1", false},    {"yes", false}, {"on", false}, {"true", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // The variable is set inside the child, so the value does not leak into the next case.
        inChild([&] {
            setOrUnset("ORRERY_DISABLE_TA", c.value);
            pyxtest::FakeSimControl host;
            SimulationEngine* e = initialise(host);
            const auto& r = e->getPluginRequests();
            check((r.size() == 1 && r[0] == "InstPrefetch=<<internal><InstPrefetch>>") == c.requested,
                  "prefetch request");
        });
    }
}

TEST(Initialize, ProxyingVariableDefaultsToZero)
{
    // Initialisation writes "0" when the variable is unset and keeps a value the user chose, so
    // "1" is still "1" afterwards.
    struct Case {
        const char* value;
        const char* after;
    } cases[] = {{nullptr, "0"}, {"", "0"}, {"1", "1"}, {"0", "0"}};
    for (const Case& c : cases) {
        inChild([&] {
            setOrUnset("KV_PYX_DISABLE_XOBA_PROXYING", c.value);
            pyxtest::FakeSimControl host;
            initialise(host);
            // Reads the process environment itself, not a setting of the engine: anything in the
            // process that looks the variable up later finds a value.
            const char* v = getenv("KV_PYX_DISABLE_XOBA_PROXYING");
            check(v && std::string(v) == c.after, "value after initialisation");
        });
    }
}

TEST(Initialize, TracesIdBannerAndTheTwentySixSwitches)
{
    inChild([&] {
        // One switch is set and another removed, so both forms of the trace line appear whatever
        // the parent's environment held.
        setenv("ORRERY_AUTO_SYNC", "on", 1);
        unsetenv("KV_PLUGINS");
        pyxtest::FakeSimControl host(500);
        initialise(host, "mysim");
        const auto lines = host.handler.snapshot();
        // The positions count from 1, so 0 means the line was not found. The check for 1 and 2
        // therefore demands both the presence of the lines and their place at the very start.
        size_t id = 0, banner = 0, switches = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == "TRACE|pyx_initialize()|id=mysim")
                id = i + 1;
            // rfind with position 0 tests for a prefix. Only the start of the banner is compared,
            // while the id line above has to match in full.
            if (lines[i].rfind("TRACE|pyx_initialize()|\n\nOrrery [11.24.13", 0) == 0)
                banner = i + 1;
            if (lines[i].rfind("TRACE|mysim|", 0) == 0)
                ++switches;
        }
        check(id == 1 && banner == 2, "id line, then banner");
        check(switches == 26, "26 switch lines: " + std::to_string(switches));
        check(host.handler.has("TRACE|mysim|ORRERY_AUTO_SYNC=on"), "set switch");
        check(host.handler.has("TRACE|mysim|KV_PLUGINS=<not set>"), "unset switch");
        // This switch and the last one are not unset by the case, so it expects the environment of
        // the test run to leave them alone.
        check(host.handler.has("TRACE|mysim|ORRERY_DISABLE_TA=<not set>"), "first switch");
        check(host.handler.has("TRACE|mysim|KV_PYX_DISABLE_NON_DEFAULT_SYSC_ACTIONS=<not set>"), "last switch");
    });
}

TEST(Initialize, NullSimulationControlEndsTheProcess)
{
    // The expected text has no space between the message and the call it names, and it includes
    // the line breaks around them.
    EXPECT_EXIT(pyx::pyx_initialize("x", nullptr), testing::ExitedWithCode(1),
                "\nFatal: simulation control pointer must not be NULLinitialize\\(x\\)\n");
}

TEST(Subsystems, ResetOfThreeRunsInitialResetFirstAndStartLast)
{
    inChild([&] {
        // Outlives the body: the engine and its threads keep using it until the child ends.
        static pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        std::string log;
        // Three factories write to one log, which makes the order between subsystems visible.
        RecordingFactory fa(log), fb(log), fc(log);
        {
            // The inner scope destroys the three wrappers while the factories, the log and the
            // host still exist, because their destruction calls into all of these.
            pyx::ExportedVirtualSubsystem a("a", &fa), b("b", &fb), c("c", &fc);
            for (auto* s : {&a, &b, &c})
                e->connect(s);
            // The order is connect all, then init, then one reset per subsystem; the reset checks
            // below build on that.
            e->init();
            e->reset(&a);
            // 7 is the default quantum of FakeScheduler, so the traced value shows that the engine
            // read it from the host's scheduler.
            check(host.handler.count("TRACE|SimulationEngine|reset(): getGlobalQuantum()=7") == 1, "initial reset");
            check(host.runs == 0, "no start yet");
            e->reset(&b);
            check(host.runs == 0, "no start after the second");
            e->reset(&c);
            // The start waits until every registered subsystem has been reset: with three
            // registered the count of run requests stays 0 after a and b and becomes 1 after c.
            check(host.runs == 1, "start after the third");
            check(log.find("a.reset(0);") != std::string::npos && log.find("c.reset(0);") != std::string::npos,
                  "each platform reset at level 0");
            e->reset(&c);
            // The text stops before the value, so an initial reset repeated with a different
            // quantum would be counted too.
            check(host.handler.count("TRACE|SimulationEngine|reset(): getGlobalQuantum()") == 1, "initial reset once");
        }
        // the wrappers' destruction ended the platforms and released the factories
        check(host.handler.count("TRACE|SimulationEngine|simExecPortSimShutdown()") == 1, "end step once");
        // The three entries must be adjacent, so no platform may log a termination between two
        // releases.
        check(log.find("release;release;release;") != std::string::npos, "factories released");
        check(log.find("a.terminate;") != std::string::npos, "terminated");
    });
}

TEST(Subsystems, UnregisteringRunsTheEndStepOnceAndDuplicatesChangeNothing)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        std::string log;
        RecordingFactory fa(log), fb(log);
        // Allocated on the heap so that the test can choose the moment of its destruction, after
        // the duplicate has come and gone.
        auto* a = new pyx::ExportedVirtualSubsystem("a", &fa);
        {
            // The constructor reports the name clash and leaves the first entry in place. The
            // object still exists, and its destructor at the closing brace must not remove the
            // subsystem that owns the name.
            pyx::ExportedVirtualSubsystem dup("a", &fb);
            check(host.handler.has("ERROR|EVS already exists|'a'"), "duplicate refused");
        }
        check(e->getSubsystems().size() == 1 && e->getSubsystems().at("a") == a, "first still registered");
        check(host.handler.count("TRACE|SimulationEngine|simExecPortSimShutdown()") == 0,
              "the refused wrapper did not end the simulation");
        // This was the only registered subsystem, so its removal empties the table and triggers
        // the end step, which also asks the host to end.
        delete a;
        check(e->getSubsystems().empty(), "unregistered");
        check(host.handler.count("TRACE|SimulationEngine|simExecPortSimShutdown()") == 1, "end step once");
        check(host.ends == 1, "simulation ended");
    });
}

TEST(Subsystems, ComponentMessageLosesItsLineFeedAndNamesOnlyTheSubsystemInTheTrace)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        std::string log;
        RecordingFactory f(log);
        pyx::ExportedVirtualSubsystem evs("plat", &f);
        // The message ends in a line feed on purpose: the report must carry the text without it,
        // under the engine's name "sim".
        evs.controlPortMessage("disk full\n", -1);
        check(host.handler.has("ERROR|sim|disk full"), "message without line feed");
        check(host.handler.has("TRACE|ExportedVirtualSubsystem|controlPortMessage('plat')"), "trace names subsystem");
        check(!host.handler.has("TRACE|ExportedVirtualSubsystem|controlPortMessage('disk"), "not the message");
        check(e->getErrorCount() == 1, "error counted");
    });
}

TEST(Subsystems, ConnectFromAnotherThreadMakesItTheSynchronousSimulationThread)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        std::string log;
        RecordingFactory fa(log), fb(log);
        pyx::ExportedVirtualSubsystem a("a", &fa), b("b", &fb);
        bool synchronous = false;
        // Both connects run on a thread other than the one that initialised the engine, as in a
        // host that elaborates its model on a separate thread.
        std::thread elaboration([&] {
            e->connect(&a);
            // Two subsystems are registered, so connecting the first opens the connect phase and
            // only the second closes it.
            check(host.handler.count("TRACE|SimulationEngine|connect_end()") == 0, "no connect_end before the last");
            e->connect(&b);
            synchronous = e->isSynchronousThread();
        });
        elaboration.join();
        check(synchronous, "the new simulation thread is synchronous");
        // Both connects come from the new thread, but the change of thread is noted at the first
        // one only.
        check(host.handler.count("TRACE|SimulationEngine|connect_impl(): simulation started in a thread different "
                                 "from where pyx_initialize() was called") == 1,
              "thread change traced once");
        check(host.handler.count("TRACE|SimulationEngine|connect_begin()") == 1, "connect_begin once");
        check(host.handler.count("TRACE|SimulationEngine|connect_end()") == 1, "connect_end once");
        check(log.find("instantiate(a);") != std::string::npos && log.find("instantiate(b);") != std::string::npos,
              "both platforms instantiated");
        // a second connect of a connected subsystem instantiates nothing more
        const std::string before = log;
        e->connect(nullptr);
        check(log == before, "connect without a subsystem changes nothing");
    });
}

// A wake-up posted from another thread that is inside the host when the end
// step begins: end() returns only after it left, so the host may go then;
// later posts do not reach the host at all.
TEST(HostTeardown, TheEndStepWaitsForAWakeUpInsideTheHostAndLaterPostsStayOut)
{
    inChild([&] {
        pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        std::atomic<bool> entered{false}, left{false};
        // FakeScheduler calls this on the posting thread before it takes its lock. The sleep keeps
        // that thread inside the host for 400 ms, and left becomes true only as it is about to
        // leave.
        host.scheduler.onAddCallback = [&] {
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            left = true;
        };
        std::thread poster([e] { e->runOnSimulationThread([] {}); });
        // Waits for at most 5000 short sleeps, so a post that never wakes the host fails the next
        // check and does not spin for ever.
        for (int i = 0; i < 5000 && !entered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        check(entered, "the post woke the host");
        // Called while the poster is still asleep inside addCallback. If end() did not wait, left
        // would still be false at the next check.
        e->end();
        check(left, "end() returned while a wake-up was still inside the host");
        poster.join();
        // Read after the join, so the first post is already counted and any increase must come
        // from the late one.
        const int adds = host.scheduler.adds;
        bool ran = false;
        std::thread late([e, &ran] { e->runOnSimulationThread([&ran] { ran = true; }); });
        late.join();
        check(host.scheduler.adds == adds, "a post after the end step reached the scheduler");
        check(!ran, "a post after the end step ran");
    });
}

// The engine's reports and traces name the engine's class (and the
// subsystem's), whichever of its files makes them; the host's message
// "In file: ..." shows no file of the engine's inner layout.
TEST(Engine, ReportsNameTheClassNotTheFileThatMadeThem)
{
    inChild([&] {
        static pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        std::string log;
        RecordingFactory factory(log);
        pyx::ExportedVirtualSubsystem evs("Plat", &factory);
        e->connect(&evs);
        e->init();
        e->reset(&evs);
        // The calls below use an unknown subsystem, an unknown component of a known one, and files
        // that do not exist, to draw reports from many parts of the engine. Dumps and start
        // addresses are recorded first and carried out by a second call, so both calls are made.
        e->setParameter("nope.x", "1");
        e->setParameter("Plat.nope", "1");
        e->loadApplication("Plat.nope", "/nonexistent.elf");
        e->loadData("Plat.nope", "/nonexistent.bin", "0");
        e->addDump("Plat.nope", "/nonexistent/d.bin", "", 0, 1);
        e->dumpMemory();
        e->setStartPC("Plat.nope", 4);
        e->applyStartPCs();
        e->queryParameterInfos(std::cerr, {});
        SimulationEngine::reportHostInstCount("no counter");
        check(host.handler.has("WARNING|initHostInstCount|no counter"), "the counter's text is a warning");
        const std::set<std::string> own = {"PYXSimulationEngine", "PYXExportedVirtualSubsystem"};
        std::string others;
        // A source passes if its name begins with PYX or pyx_. The others are collected into one
        // string, so a failure lists them all at once.
        for (const std::string& source : host.handler.sources())
            if (!own.count(source) && source.rfind("PYX", 0) != 0 && source.rfind("pyx_", 0) != 0)
                others += " " + source;
        check(others.empty(), "sources that are no class of the library:" + others);
        // Guards against an empty success: the subsystem must really have reported something for
        // the test above to mean much.
        check(host.handler.sources().count("PYXExportedVirtualSubsystem") == 1, "the subsystem reported");
    });
}

// The end step (and a release from the exit hook) frees the engine's
// checkpoint: nobody finds it in the registry any more.
TEST(Engine, DestructionFreesTheEngineCheckpoint)
{
    inChild([&] {
        static pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        // Asked before the destruction as well, so that the null afterwards means the checkpoint
        // was freed and not that it never existed.
        check(e->ObtainInterface("CheckpointInterface0", 0, nullptr) != nullptr, "created with the engine");
        SimulationEngine::destroy(true);
        // The case goes on using e after destroy(true), so it depends on the object staying in
        // place after that call.
        check(e->ObtainInterface("CheckpointInterface0", 0, nullptr) == nullptr, "freed by the destruction");
    });
}

// The engine forwards the controller's timeout-thread operations: the thread
// starts once however often it is asked, its body does not run a second
// loop on a caller's thread, and the end joins it.
TEST(Engine, StopTimeoutThreadOperationsReachTheController)
{
    inChild([&] {
        static pyxtest::FakeSimControl host(100);
        SimulationEngine* e = initialise(host);
        pyx::DebugTargetController& c = e->getDebugTargetController();
        check(!c.isTimeoutThreadRunning(), "no thread before it is asked for");
        e->initializeStopTimeoutThread();
        // The second request must find the running thread and start no other; one call to the end
        // operation below has to be enough.
        e->initializeStopTimeoutThread();
        check(c.isTimeoutThreadRunning(), "started");
        check(c.stopTimeout() == 3000, "the default timeout");
        // Called directly on the main thread. It has to return at once, because a second timer
        // loop here would keep the case from going on.
        e->threadStopTimeout();
        e->startStopTimer();
        e->resetStopTimer();
        e->endStopTimeoutThread();
        check(!c.isTimeoutThreadRunning(), "ended");
        check(host.stops == 0, "no stop request from the timer");
    });
}

// On the real engine, the broker's SelectSimulation and a debugger factory's
// Instantiate add their simulation callbacks through the simulation
// object's AddCallbackObject, whose trace shows each.
TEST(Engine, SelectAndInstantiateAddCallbacksThroughTheSimulationObject)
{
    inChild([&] {
        // Callbacks that do nothing: the test only looks at how they are added, so their answers
        // do not matter.
        struct Quiet : mdlapi::XOBASimulationCallback {
            mdlapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
            void simMessage(const char*) override {}
            void simShutdown() override {}
            void simKilled() override {}
        };
        static pyxtest::FakeSimControl host;
        SimulationEngine* e = initialise(host);
        Quiet selected, instantiated;
        // The text stops before the pointer value, so it counts additions of either object. The
        // counts add up over the case: 1 after SelectSimulation, 2 after Instantiate.
        const std::string added = "TRACE|SimulationEngine|AddCallbackObject(callbackObj=";
        check(e->SelectSimulation(0, nullptr, &selected, nullptr) != nullptr, "selected");
        check(host.handler.count(added) == 1, "SelectSimulation's callback is added by the simulation object");
        mdlapi::XOBABroker* broker = pyx::CreateXOBABroker(
            "debugger", [] {}, [] {});
        mdlapi::XOBASimulationFactory* factory = nullptr;
        uint32_t n = 0;
        check(broker->GetSimulationFactories(0, 1, &factory, &n) == mdlapi::XOBA_STATUS_OK && n == 1, "factory");
        mdlapi::XOBAParameterValue_t end{};
        end.parameterID = 0xFFFFFFFFu;
        // The factory pointer is tested first, so a failed lookup above is reported as a failed
        // check and does not crash the child.
        check(factory && factory->Instantiate(&end, nullptr, &instantiated, nullptr) != nullptr, "instantiated");
        check(host.handler.count(added) == 2, "Instantiate's callback too");
    });
}

// The host's run and stop notices reach the XOBA side (the execution port's
// mode-change callbacks) before the Tarvo simulation-time service.
TEST(Engine, RunAndStopNoticesReachXobaBeforeTarvo)
{
    inChild([&] {
        static pyxtest::FakeSimControl host(100);
        SimulationEngine* e = initialise(host);
        std::vector<std::string> order;
        // Stands in for a debugger on the execution port. It writes to the same vector as the
        // Tarvo client below, which is what makes the order between the two sides comparable.
        struct Debugger {
            explicit Debugger(std::vector<std::string>& o) : order(o)
            {
                port.callbackModeChangeRun.addBinding(vq::Binding(this, &Debugger::onRun));
                port.callbackModeChangeStop.addBinding(vq::Binding(this, &Debugger::onStop));
            }
            void onRun() { order.push_back("xoba run"); }
            void onStop() { order.push_back("xoba stop"); }
            vq::XOBAExecutionControlProtocolQuarn port;
            std::vector<std::string>& order;
        } debugger(order);
        vq::Port* execPort = e->lookupPort("xobaExec");
        check(execPort && debugger.port.connectTo(execPort), "debugger connected to xobaExec");
        tarvo::r0main::TarvoInstance client(e->getTarvoConnectionInterface(), "test.timeClient", 0);
        client.setSimulationTimeCallback([&](uint64_t, const tarvo::r0main::TarvoInstanceBase::EventFields&, uint64_t,
                                             uint64_t, bool, std::string&) {
            order.push_back("tarvo");
            return tarvo::r0main::E_ok;
        });
        // Connecting and setting the callback may already have produced entries; only those caused
        // by the two notices count.
        order.clear();
        e->notify_running();
        e->notify_stopped();
        // Each notice must give one XOBA entry followed by one Tarvo entry. The lambda is called
        // on the spot to join the actual entries for the failure text, for example "tarvo;xoba
        // run;" if the order were reversed.
        check(
            order == std::vector<std::string>({"xoba run", "tarvo", "xoba stop", "tarvo"}), "order: " + [&] {
                std::string s;
                for (const auto& o : order)
                    s += o + ";";
                return s;
            }());
    });
}
