// The exported debug functions, each recorded on the engine.
#include "Framework/Runtime/pyx_simdebug.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/pyx_report_handler_if.h"

#include <atomic>

namespace pyx {

// Both has_thread and thread go on unchanged, so the engine gets the number even when has_thread
// is false. The engine's last string argument has no counterpart in this signature.
void pyx_add_breakpoint(std::string instance, unsigned long address, bool has_thread, unsigned int thread)
{
    SimulationEngine::instance()->addBreakpoint(instance, address, has_thread, thread, std::string());
}

void pyx_set_start_pc(std::string instance, unsigned long pc)
{
    SimulationEngine::instance()->setStartPC(instance, pc);
}

void pyx_dump(std::string instance, std::string file, std::string memspace, unsigned long address, unsigned long size)
{
    SimulationEngine::instance()->addDump(instance, file, memspace, address, size);
}

void pyx_list_instances(const std::string& file) { SimulationEngine::instance()->requestListInstances(file); }
void pyx_list_registers(const std::string& file) { SimulationEngine::instance()->requestListRegisters(file); }
void pyx_check_registers(const std::string& file) { SimulationEngine::instance()->requestCheckRegisters(file); }
void pyx_list_memory(const std::string& file) { SimulationEngine::instance()->requestListMemory(file); }

void pyx_load_plugin(const std::string& spec) { SimulationEngine::instance()->loadPlugin(spec); }

void pyx_load_trace_plugin(const std::string& spec)
{
    // Fetched before the warning flag is touched, so the engine must exist even for the call that
    // only warns.
    SimulationEngine* engine = SimulationEngine::instance();
    static std::atomic<bool> warned{false};
    // exchange() lets one caller alone see false, even when several threads arrive together. It
    // runs before the handler test, so the first call uses up the flag whether or not a handler is
    // installed. The "%s" keeps the message from being read as a format string.
    if (!warned.exchange(true) && pyx_has_report_handler())
        pyx_get_curr_report_handler()->report_warning(PYX_ID_KV_DEPRECATION, "pyx_simdebug", __LINE__, "%s",
                                                      "pyx_load_trace_plugin() is deprecated. Use pyx_load_plugin() "
                                                      "instead.");
    engine->loadPlugin(spec);
}

void pyx_start_xoba_server(bool start, bool run, bool allow_debug_plugin)
{
    SimulationEngine::instance()->enableDebug(start, run, allow_debug_plugin);
}

void pyx_enable_xoba_log(bool enable) { SimulationEngine::instance()->enableLogging(enable); }

bool pyx_print_port_number(bool enable) { return SimulationEngine::instance()->printPortNumber(enable); }

void pyx_register_xoba_target(mdlapi::XOBATargetInfo_t* info, mdlapi::CAInterface* target)
{
    SimulationEngine* engine = SimulationEngine::instance();
    // Returns before target is looked at, so with a null info nothing is queried or registered.
    if (!info)
        return;
    // A target that is itself a XOBA object is used directly. A null target gives a null result
    // here, which is why the next test checks target before calling through it.
    auto* xoba = dynamic_cast<mdlapi::XOBA*>(target);
    // The cast relies on the answer to "mdlapi.XOBA2" being a XOBA object, so the name and the
    // cast type have to change together.
    if (!xoba && target)
        xoba = static_cast<mdlapi::XOBA*>(target->ObtainInterface("mdlapi.XOBA2", 0, nullptr));
    // xoba is null here when target was null or did not answer the interface request; the engine
    // is called all the same.
    engine->registerXOBATarget(info, xoba, true);
}

void pyx_unregister_xoba_target(const std::string& name) { SimulationEngine::instance()->unregisterXOBATarget(name); }

void pyx_print_statistics(bool enable) { SimulationEngine::instance()->setStatEnabled(enable); }

} // namespace pyx
