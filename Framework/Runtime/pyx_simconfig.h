// The host's first call, and the stop signals.
#pragma once

#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "interfaces/Export.h"

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace mdlapi {
struct XOBAParameterInfo_t;
}

namespace pyx {

// One exit-code event of a core, in event order (pyx_get_exitcode_list).
struct PYX_EXPORT pyx_exitcode_info {
    uint32_t exitCode = 0;
    std::string component;
    std::string kind;
    std::string reason;
};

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

// The simulator's command line: checks every option, ends the process with
// status 1 on an error (0 after --help, --hhelp and the parameter listings)
// and otherwise applies the options to the engine before it returns.
// trailer (may be null) follows the option list of the help; sig_handler
// installs the stop-signal handling. Rows that need a subsystem are offered
// only when one exists already. Call after pyx_initialize, on the main
// thread, before the simulation runs.
PYX_EXPORT void pyx_parse_and_configure(int argc, char* const* argv, const char* trailer, bool sig_handler);

// Every function below uses the engine, so pyx_initialize must have run.
PYX_EXPORT void pyx_set_single_evs();
PYX_EXPORT void pyx_load_application(const std::string& instance, const std::string& file);
PYX_EXPORT void pyx_load_application_all(const std::string& file);
// address may start with "MEMSPACE:".
PYX_EXPORT void pyx_load_data(const std::string& instance, const std::string& file, const std::string& address);
PYX_EXPORT void pyx_load_data_all(const std::string& file, const std::string& address);
PYX_EXPORT void pyx_load_params_file(const std::string& file);

// Parameters by full dotted name.
PYX_EXPORT bool pyx_set_parameter(const std::string& name, const std::string& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, std::string& value);
// The value read as a word (true/false, on/off, ...): any other text sets
// value to false and answers false.
PYX_EXPORT bool pyx_get_parameter(const std::string& name, bool& value);
// The value read as an unsigned 64-bit number with the C prefixes (a "-"
// negates modulo 2^64) and kept when it fits the type; value is untouched
// otherwise.
PYX_EXPORT bool pyx_get_parameter(const std::string& name, short& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, unsigned short& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, int& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, unsigned int& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, long& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, unsigned long& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, long long& value);
PYX_EXPORT bool pyx_get_parameter(const std::string& name, unsigned long long& value);
// Name -> current value text of every parameter.
PYX_EXPORT std::map<std::string, std::string> pyx_get_parameter_list();
PYX_EXPORT std::vector<mdlapi::XOBAParameterInfo_t> pyx_get_xoba_parameter_infos();
PYX_EXPORT std::vector<mdlapi::XOBAParameterInfo_t>
pyx_query_xoba_parameter_infos(std::ostream& out, const std::map<std::string, std::string>& values);
// Name -> description; of two records with one name the first counts.
PYX_EXPORT std::map<std::string, std::string> pyx_get_parameter_infos();
// The parameter listing of --list-params (text) or --dump-params (JSON).
// Ends the process with status 1 when the subsystems' parameters do not
// check out.
PYX_EXPORT void writeParameterListing(std::ostream& out, bool json);

// Checkpoint directories: restored at the start, saved at the end.
PYX_EXPORT void pyx_restore_checkpoint(const std::string& dir);
PYX_EXPORT void pyx_save_checkpoint(const std::string& dir);

// The built-in cycles-per-instruction plug-in with its class file.
PYX_EXPORT void pyx_set_cpi_file(const std::string& file);
// Host CPU and wall-clock seconds for the run; negative: no limit.
PYX_EXPORT void pyx_cpulimit(double seconds);
PYX_EXPORT void pyx_timelimit(double seconds);
PYX_EXPORT void pyx_register_synchronous_thread(std::thread::id id);
PYX_EXPORT std::vector<pyx_exitcode_info> pyx_get_exitcode_list();
PYX_EXPORT pyx_simcontrol_if* pyx_get_curr_simcontrol();
PYX_EXPORT mdlapi::CAInterface* pyx_get_global_interface();

} // namespace pyx
