// The exported API of the debug side: breakpoints, start PCs, memory dumps,
// listings, checkpoints, plug-ins, statistics and the XOBA targets. Each
// records a request on the engine, which carries it out in a later phase.
#pragma once

#include "Framework/Runtime/PyxApiVersion.h"
#include "interfaces/Export.h"

#include <string>

namespace mdlapi {
class CAInterface;
struct XOBATargetInfo_t;
} // namespace mdlapi

namespace pyx {

PYX_EXPORT void pyx_add_breakpoint(std::string instance, unsigned long address, bool has_thread, unsigned int thread);
PYX_EXPORT void pyx_set_start_pc(std::string instance, unsigned long pc);
// A memory dump into file at the end of the simulation.
PYX_EXPORT void pyx_dump(std::string instance, std::string file, std::string memspace, unsigned long address,
                         unsigned long size);
// Listings written once the simulation is set up; an empty file name means
// the standard output.
PYX_EXPORT void pyx_list_instances(const std::string& file);
PYX_EXPORT void pyx_list_registers(const std::string& file);
PYX_EXPORT void pyx_check_registers(const std::string& file);
PYX_EXPORT void pyx_list_memory(const std::string& file);

// Plug-in specification "[INSTANCE=]PATH" or a "|"-separated list of them.
PYX_EXPORT void pyx_load_plugin(const std::string& spec);
// Deprecated: warns once per process, then as pyx_load_plugin.
PYX_EXPORT void pyx_load_trace_plugin(const std::string& spec);

// The run-statistics report at the end; once the init step has run it can
// only be switched off.
PYX_EXPORT void pyx_print_statistics(bool enable);

// The XOBA side of debugging: start the server (run: at once rather than
// waiting for a debugger; allow_debug_plugin: a plug-in may debug), the call
// log, and the port number printed once the server listens.
PYX_EXPORT void pyx_start_xoba_server(bool start, bool run, bool allow_debug_plugin);
PYX_EXPORT void pyx_enable_xoba_log(bool enable);
PYX_EXPORT bool pyx_print_port_number(bool enable);

// A target written by the host; a null info does nothing.
PYX_EXPORT void pyx_register_xoba_target(mdlapi::XOBATargetInfo_t* info, mdlapi::CAInterface* target);
PYX_EXPORT void pyx_unregister_xoba_target(const std::string& name);

} // namespace pyx
