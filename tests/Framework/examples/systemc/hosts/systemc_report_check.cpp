// Reports through the SystemC host's report handler from the simulation
// thread and from other OS threads, while the kernel creates and collects
// processes, and after the kernel has ended. The test compares the printed
// forms; run under the thread sanitizer, any report that reached into the
// kernel from another thread shows as a race.
#define SC_INCLUDE_DYNAMIC_PROCESSES
#include "examples/systemc/SystemCSimControl.h"

#include <systemc>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace sc_core;

namespace {

// Keeps the kernel busy with short-lived processes, which it frees as they end.
SC_MODULE(Churn)
{
    SC_CTOR(Churn) { SC_THREAD(body); }
    void body()
    {
        for (int round = 0;; ++round) {
            sc_spawn(
                [] {
                    for (int i = 0; i < 3; ++i)
                        sc_core::wait(SC_ZERO_TIME);
                },
                sc_gen_unique_name("short_lived"));
            ++spawned;
            wait(1, SC_NS);
        }
    }
    std::atomic<long> spawned{0};
};

} // namespace

int sc_main(int, char*[])
{
    Churn churn("churn");
    pyxsc::SystemCSimControl control;
    pyx::pyx_report_handler_if* h = control.get_report_handler();

    // The simulation thread, before the kernel runs: the kernel's own display.
    h->report_info("check", "form.cpp", 11, "%s", "info form");
    h->report_warning("check", "form.cpp", 12, "%s", "warning form");
    h->report_error("check", "form.cpp", 13, "%s", "error form");
    h->report_info_verb(900, "check", "form.cpp", 14, "%s", "above the level");

    std::thread reporter([&] {
        while (churn.spawned.load() < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The same reports from another thread while processes come and go.
        h->report_info("check", "form.cpp", 11, "%s", "info form");
        h->report_warning("check", "form.cpp", 12, "%s", "warning form");
        h->report_error("check", "form.cpp", 13, "%s", "error form");
        h->report_info_verb(900, "check", "form.cpp", 14, "%s", "above the level");
        for (int i = 0; i < 200; ++i)
            h->report_info_verb(100, "churn", "churn.cpp", i, "report %d from another thread", i);
        control.end_simulation();
    });
    control.runSimulation();
    reporter.join();

    // After the kernel's end, from the simulation thread and from another.
    h->report_warning("check", "end.cpp", 21, "%s", "after the end");
    std::thread late([&] { h->report_info("check", "end.cpp", 22, "%s", "late from another thread"); });
    late.join();
    // Every report counts, the kernel's and the others: a host's exit status goes by them.
    int failures = 0;
    auto expectCount = [&](int got, int want, const char* what) {
        if (got != want) {
            ++failures;
            std::printf("MISMATCH: %s: %d, not %d\n", what, got, want);
        }
    };
    expectCount(pyxsc::reportCount(SC_ERROR), 2, "errors");
    expectCount(pyxsc::reportCount(SC_WARNING), 3, "warnings");
    expectCount(pyxsc::reportCount("churn"), 200, "reports of id churn");
    expectCount(pyxsc::reportCount("check"), 8, "reports of id check");
    std::printf("spawned %ld\n", churn.spawned.load());
    if (failures == 0)
        std::printf("checks passed\n");
    return failures == 0 ? 0 : 1;
}
