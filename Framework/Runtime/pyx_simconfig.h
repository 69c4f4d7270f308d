// The host's first call, and the stop signals.
#pragma once

#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "interfaces/Export.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace pyx {

// Makes the host's report handler the current one, traces the start-up
// environment, creates the engine and asks for the built-in instruction
// prefetch plug-in unless ORRERY_DISABLE_TA holds a true word. A null
// simcontrol or report handler ends the process with status 1.
PYX_EXPORT void pyx_initialize(const std::string& name, pyx_simcontrol_if* simcontrol);

// SIGINT and SIGTERM: blocked in the calling thread (and so in every thread
// it starts later) and taken by one thread that waits for them; the exit hook
// is registered with atexit. Call on the main thread before other threads
// exist; later calls do nothing.
PYX_EXPORT void pyx_install_stop_signal_handling();

// What the signal thread does with a stop signal: the first asks the
// simulation to stop, a later one destroys the engine (waiting at most 2 s
// for the simulation thread) and ends the process by the same signal. Never
// called in a signal context.
PYX_EXPORT void signalHandler(int sig);

// At exit after a stop signal: destroys the engine and ends the process by
// that signal, so the caller sees how it was stopped.
PYX_EXPORT void exitHook();

// 0 until the first stop signal, then its number.
PYX_EXPORT extern std::atomic<int> stopSignal;
PYX_EXPORT extern std::atomic<bool> signalSeen;
// Suppresses the signal texts.
PYX_EXPORT extern std::atomic<bool> quiet;

// Errors and fatal errors reported through the engine's message operation.
PYX_EXPORT uint64_t pyx_get_error_count();

} // namespace pyx
