// Drives the SystemC host's simulation control and scheduler from a second OS
// thread, as a debugger would, and checks what reaches the simulation thread.
// Prints "checks passed" and exits 0 when every check holds.
#include "examples/systemc/SystemCSimControl.h"

#include <systemc>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace sc_core;

namespace {

// A plain int is enough: the driver thread alone counts until it is joined, and sc_main makes its
// own checks after that.
int failures = 0;

void expect(bool ok, const char* what)
{
    if (!ok) {
        ++failures;
        std::printf("MISMATCH: %s\n", what);
    }
}

// Bounded waits for the driver thread.
template <class F>
bool eventually(F done)
{
    // Tests before each sleep, so a condition that already holds costs no wait. The sleeps add up
    // to 500 times 10 ms, about 5 seconds, before it gives up.
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Set first thing in sc_main, before the driver exists, and not changed afterwards, so both
// threads can read it.
std::thread::id simThread;

struct Callbacks : pyx::pyx_simcallback_if {
    void notify_running() override { ++running; }
    void notify_stopped() override { ++stopped; }
    void processDebug() override
    {
        ++debug;
        // The comparison adds 0 or 1, so a single call on a wrong thread leaves a nonzero total
        // for the check after the run.
        offThread += std::this_thread::get_id() != simThread;
    }
    void notify_idle() override { ++idle; }
    std::atomic<int> running{0}, stopped{0}, debug{0}, idle{0}, offThread{0};
};

// Counts its calls and notes the circumstances of the latest one; a further call overwrites the
// flags and the time.
struct Probe : vq::v1_scheduler::SchedulerCallback {
    const char* getName() override { return "probe"; }
    void schedulerCallback() override
    {
        ++calls;
        onSimThread = std::this_thread::get_id() == simThread;
        duringRun = sc_is_running();
        at = sc_time_stamp().value();
    }
    std::atomic<int> calls{0};
    std::atomic<bool> onSimThread{false}, duringRun{false};
    std::atomic<uint64_t> at{0};
};

// Waits in an endless loop of 1 us steps, so the kernel always has a next event and time can
// visibly advance after a resume.
SC_MODULE(Ticker)
{
    SC_CTOR(Ticker) { SC_THREAD(body); }
    void body()
    {
        for (;;)
            wait(1, SC_US);
    }
    void end_of_simulation() override { ++ends; }
    int ends = 0;
};

} // namespace

int sc_main(int, char*[])
{
    simThread = std::this_thread::get_id();
    Ticker ticker("ticker");
    pyxsc::SystemCSimControl control;
    Callbacks cb;
    control.add_simcallback(&cb);
    control.add_simcallback(&cb); // once only
    Probe probe;

    // Started before runSimulation, which keeps the main thread busy until this driver ends the
    // simulation.
    std::thread driver([&] {
        expect(eventually([&] { return control.simulation_running(); }), "simulation runs");
        // a callback posted from this thread runs once, on the simulation thread, while it runs
        expect(control.scheduler().addCallback(&probe), "addCallback accepted");
        expect(eventually([&] { return probe.calls.load() == 1; }), "callback ran");
        expect(probe.onSimThread.load(), "callback on the simulation thread");
        expect(probe.duringRun.load(), "callback while the kernel runs");
        // a withdrawn callback is not called
        Probe withdrawn;
        control.stop();
        expect(eventually([&] { return cb.stopped.load() == 1; }), "stop pauses: notify_stopped");
        expect(!control.simulation_running(), "not running while paused");
        // Added during the pause so that it is still pending when it is removed; a running kernel
        // might call it first.
        expect(control.scheduler().addCallback(&withdrawn), "addCallback while paused");
        expect(control.scheduler().removeCallback(&withdrawn), "removeCallback of a pending one");
        expect(!control.scheduler().removeCallback(&withdrawn), "removeCallback twice");
        // At least two of each shows that they are served repeatedly during the pause, not just
        // once on entering it.
        expect(eventually([&] { return cb.debug.load() >= 2 && cb.idle.load() >= 2; }),
               "paused: processDebug and notify_idle served");
        const uint64_t pausedAt = sc_time_stamp().value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        expect(sc_time_stamp().value() == pausedAt, "time stands while paused");
        control.run();
        // The second notification: the initial start gave the first.
        expect(eventually([&] { return cb.running.load() == 2; }), "run resumes: notify_running");
        expect(eventually([&] { return sc_time_stamp().value() > pausedAt; }), "time goes on");
        expect(control.end_simulation(), "end accepted");
        expect(control.end_simulation(), "end again accepted");
        // Checked after the resume, when a callback still pending would have had its chance to
        // run.
        expect(withdrawn.calls.load() == 0, "withdrawn callback never called");
    });
    control.runSimulation();
    driver.join();

    // Read after the kernel has ended and the driver has been joined, so the plain counter has no
    // other user.
    expect(ticker.ends == 1, "end_of_simulation once");
    expect(sc_get_status() == SC_STOPPED, "kernel stopped");
    expect(cb.offThread.load() == 0, "processDebug only on the simulation thread");
    if (failures == 0)
        std::printf("checks passed\n");
    return failures == 0 ? 0 : 1;
}
