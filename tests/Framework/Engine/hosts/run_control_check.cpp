// The engine's run control on the real kernel with the sample platform,
// driven from debugger threads. One scenario per run:
//   run_control_check stop|timeout|runnables|reset|latency-ns|latency-ps PROGRAM
// Prints the cores' final state as JSON lines, "MISMATCH: ..." for each
// failed check and "checks passed" when every check held.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_sched.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "component/Binding.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "examples/systemc/SystemCSimControl.h"
#include "host_checks.h"
#include "examples/toy/ToyControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace sc_core;

namespace {

using namespace hostcheck;

// Set at the top of sc_main, before the debugger thread exists, and not changed afterwards. That
// is why other threads may compare against it without a lock.
std::thread::id simThread;
// Points at a local of sc_main, which joins the debugger thread before that local goes out of
// scope.
pyxsc::SystemCSimControl* g_control = nullptr;

// The debugger's end of the engine's "xobaExec" port.
struct Debugger {
    vq::XOBAExecutionControlProtocolQuarn port;
    std::atomic<int> runs{0}, stops{0}, resets{0};
    std::atomic<bool> pausedAtStop{false};
    std::atomic<bool> resetOnSimThread{false};

    Debugger()
    {
        port.callbackModeChangeRun.addBinding(vq::Binding(this, &Debugger::onRun));
        port.callbackModeChangeStop.addBinding(vq::Binding(this, &Debugger::onStop));
        port.callbackReset.addBinding(vq::Binding(this, &Debugger::onReset));
    }
    void onRun() { ++runs; }
    void onStop()
    {
        // The kernel's status is stored before the counter is raised. The scenarios wait for stops
        // > 0 and then read pausedAtStop, so the other order would let them see the old false.
        pausedAtStop = sc_get_status() == SC_PAUSED;
        ++stops;
    }
    void onReset(unsigned int level)
    {
        // The flag is written before the counter here too, because scenarioReset waits on resets
        // first. It folds two conditions into one: the right thread and level 0.
        resetOnSimThread = std::this_thread::get_id() == simThread && level == 0;
        ++resets;
    }
};

// A runnable that records how often and where it ran.
struct Probe : vq::Runnable {
    mdlapi::XOBAReturn_t run() override
    {
        ++runs;
        // ranOn is a plain field, unlike runs. The poster reads it only after its call to the
        // engine has returned, and each Probe belongs to a single poster.
        ranOn = std::this_thread::get_id();
        if (fn)
            fn();
        return mdlapi::XOBA_STATUS_OK;
    }
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    std::function<void()> fn;
};

// Deletes itself in run() and in reject(), so it must be created with new and not be touched after
// it was posted. The counter is only referenced and must outlive the event.
struct CountingEvent : vq::AsyncEvent {
    explicit CountingEvent(std::atomic<int>& c) : count(c) {}
    uint32_t run() override
    {
        ++count;
        delete this;
        return 0;
    }
    void reject() override { delete this; }
    std::atomic<int>& count;
};

// Every core runs the program (the sample gives it to core0 only).
struct AllCoresFactory : toy::ToyFactory {
    AllCoresFactory(const std::string& program, int cores) : toy::ToyFactory(program, cores), program(program) {}
    vq::ComponentBase* instantiate(const std::string& name, vq::SimulationContext* context,
                                   const vq::Params& params) override
    {
        // The caller's parameters are const, so the additions go into a copy. core1 to core3 get
        // the program, replacing a value already set for them; core0 has it from the base class's
        // constructor.
        vq::Params all = params;
        for (int i = 1; i < 4; ++i)
            all.values["core" + std::to_string(i) + ".application"] = program;
        return toy::ToyFactory::instantiate(name, context, all);
    }
    std::string program;
};

pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

// Instruction counts read as a debugger reads them: through a runnable.
std::vector<uint64_t> counts(const std::vector<toy::ToyCore*>& cores)
{
    // The result stays empty when the runnable did not run, so callers test the size before they
    // index into it. read and out are locals, which requires that the engine has finished with the
    // runnable when the call returns.
    std::vector<uint64_t> out;
    struct Read : vq::Runnable {
        const std::vector<toy::ToyCore*>* cores;
        std::vector<uint64_t>* out;
        mdlapi::XOBAReturn_t run() override
        {
            for (toy::ToyCore* c : *cores)
                out->push_back(c->instructionCount());
            return mdlapi::XOBA_STATUS_OK;
        }
    } read;
    read.cores = &cores;
    read.out = &out;
    expect(engine()->xobaExecPortRunRunnable(read) == mdlapi::XOBA_STATUS_OK, "count runnable ran");
    return out;
}

// Ends the run from another thread: the stop request is handed to the simulation thread instead of
// being made here. Three scenarios call this while the simulation is stopped, without resuming it
// with run() first.
void endFromDebugger()
{
    engine()->runOnSimulationThread([] { engine()->requestStop(); });
}

// Finds the cores once the platform exists and gives each its control.
struct Attach : sc_module {
    Attach(sc_module_name n, toy::ToyTop& top, Debugger& dbg, const std::string& mode)
        : sc_module(n), top(top), dbg(dbg), mode(mode)
    {}
    void end_of_elaboration() override
    {
        pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
        auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
        expect(platform != nullptr, "platform instantiated");
        if (!platform)
            return;
        cores = platform->cores();
        // Only these two modes use controls. The last argument is true for each core except core1
        // in "timeout", the one control that is built differently so that the stop has to run into
        // its time limit.
        if (mode == "stop" || mode == "timeout")
            for (size_t i = 0; i < cores.size(); ++i)
                controls.push_back(std::make_unique<toy::ToyControl>(*cores[i], "core" + std::to_string(i),
                                                                     !(mode == "timeout" && i == 1)));
        vq::Port* p = engine()->lookupPort("xobaExec");
        expect(p && dbg.port.connectTo(p), "debugger connected to xobaExec");
        // An attached debugger: a stop suspends the simulation, it does not end it.
        engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
    }
    // After the platform's start step (created earlier, called earlier),
    // which asks the host to run: the debugger begins with a running
    // simulation.
    void start_of_simulation() override { attached = true; }
    toy::ToyTop& top;
    Debugger& dbg;
    std::string mode;
    std::vector<toy::ToyCore*> cores;
    std::vector<std::unique_ptr<toy::ToyControl>> controls;
    // Also publishes cores and controls. Both are plain vectors filled in end_of_elaboration on
    // the simulation thread, so a scenario must see attached as true before it touches them.
    std::atomic<bool> attached{false};
};

// Stops a running program, checks that nothing moves while it is stopped, and resumes it. Unlike
// the other scenarios it does not ask for the end: after run() the program has to finish by itself
// for runSimulation to return.
void scenarioStop(Debugger& dbg, Attach& at)
{
    expect(eventually([&] { return at.attached && g_control->simulation_running(); }), "running");
    // Waiting for more than 5000 instructions makes the stop land inside the program and not
    // before its first steps. counts() may come back empty, hence the test ahead of c[0].
    expect(eventually([&] {
               const auto c = counts(at.cores);
               return !c.empty() && c[0] > 5000;
           }),
           "core0 executes");
    expect(dbg.port.stop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
    expect(eventually([&] { return dbg.stops > 0; }), "callbackModeChangeStop arrived");
    expect(dbg.pausedAtStop, "kernel paused at the stop");
    // Read this as a condition and its consequence: if the controller reports a stop at debug,
    // both controls must be held. A halted core1 is accepted as well, since a core that has
    // finished reaches no further boundary.
    expect(!engine()->getDebugTargetController().isStoppedAtDebug(nullptr) ||
               (at.controls[0]->held() && at.controls[1]->held()) || at.cores[1]->halted(),
           "both controls held at their boundary");
    // Two readings 300 ms of real time apart are compared as whole vectors, so one more
    // instruction on either core fails the check.
    const std::vector<uint64_t> before = counts(at.cores);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<uint64_t> after = counts(at.cores);
    expect(before == after, "instruction counts stay still while stopped");
    std::printf("{\"stopped_at\": %llu}\n", static_cast<unsigned long long>(before.empty() ? 0 : before[0]));
    expect(dbg.port.run() == mdlapi::XOBA_STATUS_OK, "run answers OK");
}

// Stops while core1's control does not take part as the others do, so the kernel is expected to
// pause only once the controller's time limit has passed.
void scenarioTimeout(Debugger& dbg, Attach& at)
{
    expect(eventually([&] { return at.attached && g_control->simulation_running(); }), "running");
    expect(eventually([&] {
               const auto c = counts(at.cores);
               return c.size() > 1 && c[1] > 5000;
           }),
           "core1 executes");
    // The clock starts before stop() is called, so stop_ms covers the call, the wait and the
    // polling. It is printed beside the limit and not compared here.
    const auto t0 = std::chrono::steady_clock::now();
    expect(dbg.port.stop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
    expect(eventually([&] { return dbg.stops > 0; }), "callbackModeChangeStop arrived");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    expect(dbg.pausedAtStop, "kernel paused after the timeout");
    std::printf("{\"stop_ms\": %lld, \"timeout_ms\": %u}\n", static_cast<long long>(ms),
                engine()->getDebugTargetController().stopTimeout());
    endFromDebugger();
}

constexpr int kThreads = 8;
// This is the share of one thread in one phase: 8 threads times 6250 give 50000 runnables per
// phase.
constexpr int kPerPhase = 6250; // two phases: 10^5 runnables in all

// Each thread posts its share; every runnable must run once, on the thread
// the phase expects, and answer OK.
void postPhase(bool stopped, std::atomic<int>& posted, std::atomic<int>& events)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            int wrongThread = 0, notOnce = 0, notOk = 0;
            for (int i = 0; i < kPerPhase; ++i) {
                // A new Probe on this thread's stack for each post. It is inspected right after
                // the call, so the engine must be done with it by the time it answers.
                Probe p;
                // Once per thread and phase, which makes 8 events in a phase and 16 in both;
                // sc_main checks that sum after the run.
                if (i == 0)
                    // reaches the engine's marshalling from inside a runnable
                    p.fn = [&] {
                        engine()->xobaExecPortGetProxyingOK();
                        engine()->postEvent(new CountingEvent(events));
                    };
                // Failures are tallied in locals and reported after the loop, so a broken engine
                // yields at most three messages per thread instead of thousands.
                notOk += engine()->xobaExecPortRunRunnable(p) != mdlapi::XOBA_STATUS_OK;
                notOnce += p.runs != 1;
                // While the simulation is stopped the runnable is expected on the posting thread
                // itself, while it runs on the simulation thread.
                wrongThread += stopped ? p.ranOn != std::this_thread::get_id() : p.ranOn != simThread;
                ++posted;
            }
            expect(notOk == 0, "thread " + std::to_string(t) + ": " + std::to_string(notOk) + " not OK");
            expect(notOnce == 0, "thread " + std::to_string(t) + ": " + std::to_string(notOnce) + " not run once");
            expect(wrongThread == 0,
                   std::string(stopped ? "stopped" : "running") + " thread " + std::to_string(t) + ": " +
                       std::to_string(wrongThread) + " on the wrong thread");
        });
    }
    for (auto& th : threads)
        th.join();
}

// Both counters add up over the two phases and are read by sc_main after the debugger thread was
// joined.
std::atomic<int> posted{0};
std::atomic<int> events{0};

void scenarioRunnables(Debugger& dbg, Attach& at)
{
    expect(eventually([&] { return at.attached && g_control->simulation_running(); }), "running");
    postPhase(false, posted, events);
    expect(dbg.port.stop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
    expect(eventually([&] { return dbg.stops > 0; }), "stopped");
    postPhase(true, posted, events);
    endFromDebugger();
}

void scenarioReset(Debugger& dbg, Attach& at)
{
    expect(eventually([&] { return at.attached && g_control->simulation_running(); }), "running");
    // Asked while the simulation runs, so the answer also shows that the level is checked ahead of
    // the running state: otherwise this would be TargetBusy like the next call.
    expect(dbg.port.reset(1) == mdlapi::XOBA_STATUS_IllegalArgument, "level 1: IllegalArgument");
    expect(dbg.port.reset(0) == mdlapi::XOBA_STATUS_TargetBusy, "running: TargetBusy");
    expect(dbg.port.stop() == mdlapi::XOBA_STATUS_OK, "stop answers OK");
    expect(eventually([&] { return dbg.stops > 0; }), "stopped");
    expect(dbg.port.reset(0) == mdlapi::XOBA_STATUS_OK, "stopped: OK");
    expect(eventually([&] { return dbg.resets > 0; }), "callbackReset arrived");
    // The wait above ends at the first callback. This pause gives a second, unwanted one time to
    // arrive before the count is compared with 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expect(dbg.resets == 1, "callbackReset once, got " + std::to_string(dbg.resets.load()));
    expect(dbg.resetOnSimThread, "reset ran on the simulation thread with level 0");
    endFromDebugger();
}

// Reads the cores directly and not through a runnable. That needs a finished simulation, so it is
// called after runSimulation has returned and the debugger thread was joined.
void printCores(const std::vector<toy::ToyCore*>& cores)
{
    for (size_t i = 0; i < cores.size(); ++i) {
        const toy::ToyState& s = cores[i]->state();
        std::printf("{\"core\": \"core%zu\", \"r0\": %u, \"r1\": %u, \"r2\": %u, \"r3\": %u, \"pc\": %llu, \"n\": %d, "
                    "\"z\": %d, \"count\": %llu, \"exit_code\": %u}\n",
                    i, s.r[0], s.r[1], s.r[2], s.r[3], static_cast<unsigned long long>(s.pc), s.n ? 1 : 0, s.z ? 1 : 0,
                    static_cast<unsigned long long>(cores[i]->instructionCount()), cores[i]->exitCode());
    }
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    const std::string mode = argv[1];
    const std::string program = argv[2];
    simThread = std::this_thread::get_id();
    // SystemC accepts a new resolution only before the first non-zero sc_time is made, so this
    // precedes everything else that deals with time. The other modes keep the default of 1 ps.
    if (mode == "latency-ns")
        sc_set_time_resolution(1, SC_NS);

    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("run_control_check", &control);

    if (mode == "latency-ns" || mode == "latency-ps") {
        // At 1 ns per tick, 1e-6 s is 1000 ticks. At 1 ps, 2.5e-12 s is 2.5 ticks, a value that
        // has to be rounded.
        const double t = mode == "latency-ns" ? 1e-6 : 2.5e-12;
        pyx::pyx_set_min_sync_latency(t);
        // The pointer argument selects the overload that answers in ticks; the call without
        // arguments further down answers in seconds.
        const unsigned long ticks = pyx::pyx_get_min_sync_latency(nullptr);
        std::printf("{\"ticks\": %lu, \"scheduler_ticks\": %llu}\n", ticks,
                    static_cast<unsigned long long>(control.scheduler().getMinSyncLatency(
                        static_cast<vq::v1_scheduler::Tag<unsigned long>*>(nullptr))));
        std::printf("seconds=%g\n", pyx::pyx_get_min_sync_latency());
        expect(pyx::pyx_get_curr_scheduler_mapping() == &control.scheduler(), "the host's scheduler");
        if (mode == "latency-ps") {
            // Expected ticks at 1 ps: 1.5 goes up to 2 and 0.5 to 1, 0.4 drops to 0, a negative
            // latency counts as 0, and 1e-6 s is a million ticks.
            struct Rounding {
                double seconds;
                unsigned long ticks;
            } table[] = {{1.5e-12, 2}, {5e-13, 1}, {4e-13, 0}, {-1.0, 0}, {1e-6, 1000000}};
            for (const Rounding& r : table) {
                pyx::pyx_set_min_sync_latency(r.seconds);
                expect(pyx::pyx_get_min_sync_latency(nullptr) == r.ticks,
                       "latency " + std::to_string(r.seconds) + " in ticks");
            }
            // The ul suffix picks the setter that takes ticks; a double would be read as seconds.
            pyx::pyx_set_min_sync_latency(7ul);
            expect(pyx::pyx_get_min_sync_latency(nullptr) == 7, "tick setter");
            expect(pyx::pyx_get_min_sync_latency() == 7e-12, "seconds of 7 ticks");
            // deprecated: one warning per call, the request still goes to the host
            pyx::pyx_sync(0.0);
            pyx::pyx_sync(-1.0);
        }
        std::printf("%s\n", failures == 0 ? "checks passed" : "checks failed");
        std::fflush(stdout);
        // The engine goes while its host still exists.
        pyx::SimulationEngine::destroy(true);
        return failures == 0 ? 0 : 1;
    }

    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    // "runnables" and "reset" do with one core. The others need two: scenarioStop reads
    // controls[1] and scenarioTimeout waits for core1.
    AllCoresFactory factory(program, mode == "runnables" || mode == "reset" ? 1 : 2);
    toy::ToyTop top("module0", "top", &factory);
    Debugger dbg;
    Attach at("attach", top, dbg, mode);

    // Started before runSimulation because that call keeps this thread busy until the run ends.
    // The scenarios wait for attached first. An unknown mode simply asks for the end.
    std::thread debugger([&] {
        if (mode == "stop")
            scenarioStop(dbg, at);
        else if (mode == "timeout")
            scenarioTimeout(dbg, at);
        else if (mode == "runnables")
            scenarioRunnables(dbg, at);
        else if (mode == "reset")
            scenarioReset(dbg, at);
        else
            endFromDebugger();
    });
    control.runSimulation();
    debugger.join();

    if (mode == "runnables") {
        expect(posted == 2 * kThreads * kPerPhase, "all runnables posted");
        // Counted after the run, since an event is only queued when its runnable posts it and may
        // run later than that.
        expect(events == 2 * kThreads, "events posted from runnables ran, got " + std::to_string(events.load()));
        // After the end step nothing runs: busy at once, never run.
        std::vector<std::thread> late;
        std::atomic<int> busy{0}, ran{0};
        for (int t = 0; t < kThreads; ++t)
            late.emplace_back([&] {
                Probe p;
                // Each late post must be refused at once. A Probe that ran all the same would show
                // up in ran, even if the answer was TargetBusy.
                busy += engine()->xobaExecPortRunRunnable(p) == mdlapi::XOBA_STATUS_TargetBusy;
                ran += p.runs;
            });
        for (auto& th : late)
            th.join();
        expect(busy == kThreads && ran == 0, "runnables after the end step answer TargetBusy");
    }
    printCores(at.cores);
    std::printf("%s\n", failures == 0 ? "checks passed" : "checks failed");
    std::fflush(stdout);
    // Each control was built on one of the platform's cores, so the controls go while top still
    // exists.
    at.controls.clear();
    return failures == 0 ? 0 : 1;
}
