// Debugger-thread costs of the engine on the real kernel with the sample
// platform running:
//  - a marshalled runnable round trip (debugger thread -> simulation thread
//    -> back) against a plain condition-variable hand-off between two
//    threads; goal: within 2x;
//  - a stop/resume cycle through the engine's "xobaExec" port against the
//    host's own pause/start cycle (sc_pause / sc_start) driven the same way
//    from the same thread; goal: within 1.5x.
// SystemC elaborates once per process: the benchmarks run on a debugger
// thread while sc_main's thread runs the simulation.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "component/Binding.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyTop.h"

#include <benchmark/benchmark.h>
#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace sc_core;

namespace {

pyxsc::SystemCSimControl* g_control = nullptr;

struct Debugger : pyx::pyx_simcallback_if {
    vq::XOBAExecutionControlProtocolQuarn port;
    std::atomic<int> runs{0}, stops{0};
    // host-level notices, for the reference cycle
    std::atomic<int> hostRuns{0}, hostStops{0};

    Debugger()
    {
        port.callbackModeChangeRun.addBinding(vq::Binding(this, &Debugger::onRun));
        port.callbackModeChangeStop.addBinding(vq::Binding(this, &Debugger::onStop));
    }
    void onRun() { ++runs; }
    void onStop() { ++stops; }
    void notify_running() override { ++hostRuns; }
    void notify_stopped() override { ++hostStops; }
    void processDebug() override {}
    void notify_idle() override {}
};

Debugger* g_debugger = nullptr;
std::atomic<bool> g_attached{false};

struct Attach : sc_module {
    explicit Attach(sc_module_name n) : sc_module(n) {}
    void end_of_elaboration() override
    {
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        g_debugger->port.connectTo(e->lookupPort("xobaExec"));
        e->SelectSimulation(0, nullptr, nullptr, nullptr);
        g_control->add_simcallback(g_debugger);
        g_attached = true;
    }
};

template <class F>
void spinUntil(F done)
{
    while (!done())
        std::this_thread::yield();
}

struct Noop : vq::Runnable {
    mdlapi::XOBAReturn_t run() override
    {
        ++runs;
        return mdlapi::XOBA_STATUS_OK;
    }
    uint64_t runs = 0;
};

void BM_MarshalledRunnableRoundTrip(benchmark::State& state)
{
    pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
    Noop r;
    for (auto _ : state)
        benchmark::DoNotOptimize(e->xobaExecPortRunRunnable(r));
    state.counters["runs"] = static_cast<double>(r.runs);
}

// The reference: one request and its answer between two threads.
void BM_ConditionVariableHandOff(benchmark::State& state)
{
    std::mutex m;
    std::condition_variable cv;
    uint64_t request = 0, answer = 0;
    bool quit = false;
    std::thread worker([&] {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [&] { return quit || request != answer; });
            if (quit)
                return;
            answer = request;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> l(m);
        ++request;
        cv.notify_all();
        cv.wait(l, [&] { return answer == request; });
    }
    {
        std::lock_guard<std::mutex> l(m);
        quit = true;
    }
    cv.notify_all();
    worker.join();
}

void BM_StopResumeThroughXobaExec(benchmark::State& state)
{
    Debugger& d = *g_debugger;
    for (auto _ : state) {
        const int stops = d.stops, runs = d.runs;
        d.port.stop();
        spinUntil([&] { return d.stops > stops; });
        d.port.run();
        spinUntil([&] { return d.runs > runs; });
    }
}

// The reference: the host's pause and start of the kernel, requested and
// awaited from the same thread without the engine.
void BM_BarePauseStart(benchmark::State& state)
{
    Debugger& d = *g_debugger;
    for (auto _ : state) {
        const int stops = d.hostStops, runs = d.hostRuns;
        g_control->stop();
        spinUntil([&] { return d.hostStops > stops; });
        g_control->run();
        spinUntil([&] { return d.hostRuns > runs; });
    }
}

BENCHMARK(BM_MarshalledRunnableRoundTrip)->UseRealTime();
BENCHMARK(BM_ConditionVariableHandOff)->UseRealTime();
BENCHMARK(BM_StopResumeThroughXobaExec)->UseRealTime();
BENCHMARK(BM_BarePauseStart)->UseRealTime();

} // namespace

int sc_main(int argc, char* argv[])
{
    pyxsc::SystemCSimControl control;
    g_control = &control;
    Debugger debugger;
    g_debugger = &debugger;
    pyx::pyx_initialize("bench_engine_marshalling", &control);
    // A pause that comes before time moves is the point here, not a fault.
    sc_report_handler::set_actions(SC_ID_NO_SC_START_ACTIVITY_, SC_DO_NOTHING);
    // 100 instructions between synchronisations: the kernel comes round often.
    tlm::tlm_global_quantum::instance().set(sc_time(1, SC_US));
    toy::ToyFactory factory(PYX_TOY_PROGRAMS "/spin.elf", 1);
    toy::ToyTop top("module0", "top", &factory);
    Attach attach("attach");

    benchmark::Initialize(&argc, argv);
    std::thread bench([] {
        spinUntil([] { return g_attached && g_control->simulation_running(); });
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
        e->runOnSimulationThread([e] { e->requestStop(); });
    });
    control.runSimulation();
    bench.join();
    control.remove_simcallback(&debugger);
    return 0;
}
