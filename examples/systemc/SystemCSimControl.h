// The host's simulation control over a SystemC kernel, its report handler
// over sc_report_handler, and the main loop that runs, pauses and resumes the
// kernel for the engine.
#pragma once

#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "examples/systemc/SystemCScheduler.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pyxsc {

// Verbosity 500 is SC_DEBUG, 200 SC_MEDIUM: the kernel's own levels. The
// level comes from KV_PYX_VERBOSITY_LEVEL (default SC_MEDIUM). Errors and
// fatal errors are displayed, never thrown: the library goes on after them.
// The kernel's report handler serves the simulation thread while the kernel
// lives; a report from another thread (the library's limit and stop-timeout
// threads, a debugger's) or after the kernel ended is displayed by this
// handler in the kernel's form, without calling into the kernel.
class SystemCReportHandler : public pyx::pyx_report_handler_if {
public:
    // Call on the simulation thread.
    SystemCReportHandler();
    // From here on no report reaches the kernel.
    void kernelEnded() { m_kernelEnded = true; }
    int get_verbosity() override;
    void vreport_info(const char* id, const char* file, int line, const char* fmt, va_list ap) override;
    void vreport_info_verb(int verbosity, const char* id, const char* file, int line, const char* fmt,
                           va_list ap) override;
    void vreport_warning(const char* id, const char* file, int line, const char* fmt, va_list ap) override;
    void vreport_error(const char* id, const char* file, int line, const char* fmt, va_list ap) override;
    void vreport_fatal(const char* id, const char* file, int line, const char* fmt, va_list ap) override;

private:
    bool toKernel() const { return std::this_thread::get_id() == m_simThread && !m_kernelEnded; }
    void report(sc_core::sc_severity severity, const char* id, const char* fmt, va_list ap, int verbosity,
                const char* file, int line);

    std::thread::id m_simThread;
    std::atomic<bool> m_kernelEnded{false};
    // The kernel's level as the simulation thread last read it.
    std::atomic<int> m_verbosity{0};
};

// Reports of a severity, or of an id (all severities), made so far: the
// kernel's count with those the host's handler displayed itself. Any thread.
int reportCount(sc_core::sc_severity severity);
int reportCount(const char* id);

class SystemCSimControl : public pyx::pyx_simcontrol_if {
public:
    // Call during elaboration, on the thread that runs sc_main.
    SystemCSimControl();
    ~SystemCSimControl() override;

    mdlapi::CAInterface* scheduler_interface() override;
    pyx::pyx_report_handler_if* get_report_handler() override;
    void run() override;
    void stop() override;
    bool simulation_running() override;
    // Wakes the paused loop, which then serves the engine's queued work.
    void wake_simulation() override;
    bool end_simulation() override;
    void add_simcallback(pyx::pyx_simcallback_if* cb) override;
    void remove_simcallback(pyx::pyx_simcallback_if* cb) override;

    // The main loop: runs the kernel until the simulation ends, telling the
    // callbacks when it runs and stops and serving them while it is paused.
    // Returns once end_of_simulation has run.
    void runSimulation();

    SystemCScheduler& scheduler() { return m_scheduler; }

private:
    bool onSimulationThread() const { return std::this_thread::get_id() == m_simThread; }
    std::vector<pyx::pyx_simcallback_if*> callbacks();
    void postPause();

    AsyncChannel m_channel;
    SystemCScheduler m_scheduler;
    SystemCReportHandler m_reportHandler;
    std::thread::id m_simThread;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<pyx::pyx_simcallback_if*> m_callbacks;
    bool m_resume = false;
    bool m_woken = false;
    // A stop's pause not yet taken by the kernel (guarded by m_mutex).
    bool m_pauseRequested = false;
    // The engine's init step asked for a stop during the start callbacks,
    // and no run has undone it yet (guarded by m_mutex).
    bool m_startHold = false;
    std::atomic<bool> m_endRequested{false};
    std::atomic<bool> m_running{false};
};

} // namespace pyxsc
