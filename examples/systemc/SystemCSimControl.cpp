// The host's simulation control, report handler and main loop over a SystemC kernel.
#include "examples/systemc/SystemCSimControl.h"

#include "examples/systemc/SystemCStackBounds.h"
#include "foundation/env/KVEnvironmentVariables.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

namespace pyxsc {

using namespace sc_core;

namespace {

std::string format(const char* fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    return s;
}

const char* orEmpty(const char* s) { return s ? s : ""; }

bool inStartCallbacks()
{
    const sc_status s = sc_get_status();
    return s == SC_BEFORE_END_OF_ELABORATION || s == SC_END_OF_ELABORATION || s == SC_START_OF_SIMULATION;
}

// One report at a time, whichever thread makes it: the kernel's report
// handler is not thread-safe, and the displays must not interleave.
std::mutex reportMutex;
// The reports displayed without the kernel, which the kernel did not count
// (guarded by reportMutex).
int ownBySeverity[SC_MAX_SEVERITY] = {};
std::map<std::string, int> ownById;

// What the kernel's default handler displays for a report: the severity,
// the id and the text; from warnings up also where it was made. (A report
// made in a SystemC process also names the process; a report from another
// thread comes from none.)
std::string kernelForm(sc_severity severity, const char* id, const std::string& text, const char* file, int line)
{
    static const char* const names[] = {"Info", "Warning", "Error", "Fatal"};
    std::string s = names[severity < SC_MAX_SEVERITY ? severity : SC_FATAL];
    s += ": ";
    s += orEmpty(id);
    if (!text.empty()) {
        s += ": ";
        s += text;
    }
    if (severity > SC_INFO) {
        s += "\nIn file: ";
        s += orEmpty(file);
        s += ":";
        s += std::to_string(line);
    }
    return s;
}

} // namespace

// The kernel's handler builds each report from the kernel's state (the
// current process and its name, the time). From another thread that reads
// what the simulation thread is changing and freeing, and after the
// kernel's end what it freed: such reports are displayed here in the
// kernel's form, in their order among the others.
void SystemCReportHandler::report(sc_severity severity, const char* id, const char* fmt, va_list ap, int verbosity,
                                  const char* file, int line)
{
    const std::string text = format(fmt, ap);
    std::lock_guard<std::mutex> l(reportMutex);
    if (toKernel()) {
        if (severity == SC_INFO)
            sc_report_handler::report(SC_INFO, orEmpty(id), text.c_str(), verbosity, orEmpty(file), line);
        else
            sc_report_handler::report(severity, orEmpty(id), text.c_str(), orEmpty(file), line);
        return;
    }
    // The kernel's rules for this handler's reports: an information above
    // the level is not shown; the rest is displayed.
    if (severity == SC_INFO && verbosity > m_verbosity.load())
        return;
    ++ownBySeverity[severity < SC_MAX_SEVERITY ? severity : SC_FATAL];
    ++ownById[orEmpty(id)];
    std::cout << std::endl << kernelForm(severity, id, text, file, line) << std::endl;
}

// The kernel's counts are only changed by reports made through it, under
// the same lock.
int reportCount(sc_severity severity)
{
    std::lock_guard<std::mutex> l(reportMutex);
    const int own = severity < SC_MAX_SEVERITY ? ownBySeverity[severity] : 0;
    return static_cast<int>(sc_report_handler::get_count(severity)) + own;
}

int reportCount(const char* id)
{
    std::lock_guard<std::mutex> l(reportMutex);
    auto it = ownById.find(orEmpty(id));
    return static_cast<int>(sc_report_handler::get_count(orEmpty(id))) + (it == ownById.end() ? 0 : it->second);
}

SystemCReportHandler::SystemCReportHandler() : m_simThread(std::this_thread::get_id())
{
    int level = SC_MEDIUM;
    // Through the serialised access, as every environment read of the process.
    std::string text;
    if (KVEnvironmentVariables::get_env_default("KV_PYX_VERBOSITY_LEVEL", text)) {
        const char* v = text.c_str();
        char* end = nullptr;
        const long l = std::strtol(v, &end, 0);
        if (end != v && *end == '\0' && l >= 0 && l <= 100000)
            level = static_cast<int>(l);
    }
    sc_report_handler::set_verbosity_level(level);
    m_verbosity = level;
    sc_report_handler::set_actions(SC_ERROR, SC_DISPLAY | SC_LOG);
    sc_report_handler::set_actions(SC_FATAL, SC_DISPLAY | SC_LOG);
    // The host ends the kernel on the engine's request: no notice for it.
    sc_report_handler::set_actions("/OSCI/SystemC", SC_INFO, SC_DO_NOTHING);
}

// Other threads get the level the simulation thread read last.
int SystemCReportHandler::get_verbosity()
{
    std::lock_guard<std::mutex> l(reportMutex);
    if (toKernel())
        m_verbosity = sc_report_handler::get_verbosity_level();
    return m_verbosity.load();
}

void SystemCReportHandler::vreport_info(const char* id, const char* file, int line, const char* fmt, va_list ap)
{
    report(SC_INFO, id, fmt, ap, SC_MEDIUM, file, line);
}

void SystemCReportHandler::vreport_info_verb(int verbosity, const char* id, const char* file, int line, const char* fmt,
                                             va_list ap)
{
    if (verbosity > get_verbosity())
        return;
    report(SC_INFO, id, fmt, ap, verbosity, file, line);
}

void SystemCReportHandler::vreport_warning(const char* id, const char* file, int line, const char* fmt, va_list ap)
{
    report(SC_WARNING, id, fmt, ap, 0, file, line);
}

void SystemCReportHandler::vreport_error(const char* id, const char* file, int line, const char* fmt, va_list ap)
{
    report(SC_ERROR, id, fmt, ap, 0, file, line);
}

void SystemCReportHandler::vreport_fatal(const char* id, const char* file, int line, const char* fmt, va_list ap)
{
    report(SC_FATAL, id, fmt, ap, 0, file, line);
}

SystemCSimControl::SystemCSimControl() : m_scheduler(m_channel), m_simThread(std::this_thread::get_id()) {}

// The library must not report to a handler that is gone.
SystemCSimControl::~SystemCSimControl()
{
    m_reportHandler.kernelEnded();
    if (pyx::pyx_has_report_handler() && pyx::pyx_get_curr_report_handler() == &m_reportHandler)
        pyx::pyx_set_curr_report_handler(nullptr);
}

mdlapi::CAInterface* SystemCSimControl::scheduler_interface() { return &m_scheduler; }

pyx::pyx_report_handler_if* SystemCSimControl::get_report_handler() { return &m_reportHandler; }

void SystemCSimControl::run()
{
    std::lock_guard<std::mutex> l(m_mutex);
    // A run asked for while running asks for nothing (the engine's start
    // step asks while the kernel starts): it must not undo a stop that a
    // debugger asked for meanwhile. It does undo the hold of the engine's
    // own init step (a stop during the start callbacks).
    if (m_running) {
        if (onSimulationThread() && inStartCallbacks())
            m_startHold = false;
        return;
    }
    m_resume = true;
    m_wake.notify_all();
}

void SystemCSimControl::stop()
{
    // The kernel cannot pause during its start callbacks, where the engine's
    // init step holds the simulation for a debugger: that pause waits in the
    // channel for the first update phase, unless the engine's start step
    // runs the simulation after all (see run).
    const bool startHold = onSimulationThread() && inStartCallbacks();
    // A stop cancels a run asked for earlier.
    bool pause;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_resume = false;
        // Paused already: nothing to pause. The flags are cleared when
        // sc_start returns, under the same lock, so a stop either sees the
        // kernel paused or its pause is kept until the kernel pauses.
        pause = m_running;
        if (pause)
            (startHold ? m_startHold : m_pauseRequested) = true;
    }
    if (onSimulationThread()) {
        if (startHold) {
            if (pause)
                postPause();
        } else if (sc_is_running()) {
            sc_pause();
        }
        return;
    }
    if (pause)
        postPause();
}

// The kernel forgets a pause asked for in the update phase that precedes
// the first delta cycle (sc_start clears it when the simulation begins), and
// a debugger may ask for one as soon as the kernel reports running: the
// pause is asked for again in every update phase until sc_start returns.
void SystemCSimControl::postPause()
{
    m_channel.post([this] {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            if (!m_pauseRequested && !m_startHold)
                return;
        }
        if (sc_is_running())
            sc_pause();
        postPause();
    });
}

bool SystemCSimControl::simulation_running() { return m_running.load(); }

void SystemCSimControl::wake_simulation()
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_woken = true;
    m_wake.notify_all();
}

bool SystemCSimControl::end_simulation()
{
    if (m_endRequested.exchange(true))
        return true;
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_wake.notify_all();
    }
    auto stopKernel = [] {
        if (sc_get_status() != SC_STOPPED && !sc_end_of_simulation_invoked())
            sc_stop();
    };
    // Also during the start callbacks: a stop asked for there (a platform
    // that could not be built) must end sc_start too. Before the kernel runs
    // (an end asked for during elaboration) the request waits in the channel
    // for the first update phase.
    if (onSimulationThread() && (sc_is_running() || inStartCallbacks()))
        stopKernel();
    else
        m_channel.post(stopKernel);
    return true;
}

void SystemCSimControl::add_simcallback(pyx::pyx_simcallback_if* cb)
{
    std::lock_guard<std::mutex> l(m_mutex);
    if (cb && std::find(m_callbacks.begin(), m_callbacks.end(), cb) == m_callbacks.end())
        m_callbacks.push_back(cb);
}

void SystemCSimControl::remove_simcallback(pyx::pyx_simcallback_if* cb)
{
    std::lock_guard<std::mutex> l(m_mutex);
    m_callbacks.erase(std::remove(m_callbacks.begin(), m_callbacks.end(), cb), m_callbacks.end());
}

std::vector<pyx::pyx_simcallback_if*> SystemCSimControl::callbacks()
{
    std::lock_guard<std::mutex> l(m_mutex);
    return m_callbacks;
}

void SystemCSimControl::runSimulation()
{
    while (!m_endRequested.load() && sc_get_status() != SC_STOPPED) {
        // Running before the callbacks hear of it: a debugger's call that
        // saw "not running" finishes before notify_running returns.
        // A run request while running asks for nothing: it must not resume
        // the next pause at once.
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_running = true;
            m_resume = false;
        }
        for (pyx::pyx_simcallback_if* cb : callbacks())
            cb->notify_running();
        sc_start();
        // Back on the main stack, where the engine's handlers run from here on.
        restoreMainStackBounds();
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_running = false;
            m_pauseRequested = false;
            m_startHold = false;
        }
        if (sc_get_status() != SC_PAUSED || m_endRequested.load())
            break;
        for (pyx::pyx_simcallback_if* cb : callbacks())
            cb->notify_stopped();
        // Paused: serve the engine until it asks to run or to end.
        for (;;) {
            for (pyx::pyx_simcallback_if* cb : callbacks()) {
                cb->processDebug();
                cb->notify_idle();
            }
            std::unique_lock<std::mutex> l(m_mutex);
            if (m_resume || m_endRequested.load()) {
                // Running from the moment the run is taken: a stop that came
                // after it pauses it instead of finding nothing to withdraw.
                if (m_resume && !m_endRequested.load())
                    m_running = true;
                m_resume = false;
                break;
            }
            if (!m_woken)
                m_wake.wait_for(l, std::chrono::milliseconds(20));
            m_woken = false;
        }
    }
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_running = false;
    }
    if (sc_get_status() != SC_STOPPED && !sc_end_of_simulation_invoked())
        sc_stop();
    // The kernel goes with sc_main; reports from here on do not reach it.
    m_reportHandler.kernelEnded();
}

} // namespace pyxsc
