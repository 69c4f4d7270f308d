// A SystemC host whose one module is a plain pyx::pyx_module_base: no
// exported virtual subsystem, so the command line offers only the options
// that need none. It takes the library's whole command line and runs the
// simulation, which its module ends at once (nothing else would end it);
// the exit status is 1 when the engine counted errors.
#include "Framework/Runtime/pyx_module_base.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"

#include <systemc>

#include <string>

namespace {

class PlainTop : public sc_core::sc_module, public pyx::pyx_module_base {
public:
    SC_HAS_PROCESS(PlainTop);
    explicit PlainTop(sc_core::sc_module_name name) : sc_core::sc_module(name), pyx::pyx_module_base(std::string(name))
    {
        SC_METHOD(end);
    }
    void end() { sc_core::sc_stop(); }

    void before_end_of_elaboration() override { pyx::pyx_module_base::before_end_of_elaboration(); }
    void end_of_elaboration() override { pyx::pyx_module_base::end_of_elaboration(); }
    void start_of_simulation() override { pyx::pyx_module_base::start_of_simulation(); }
    void end_of_simulation() override { pyx::pyx_module_base::end_of_simulation(); }
};

} // namespace

int sc_main(int argc, char* argv[])
{
    sc_core::sc_report_handler::set_actions("/OSCI/SystemC", sc_core::SC_INFO, sc_core::SC_DO_NOTHING);
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("no_subsystem_host", &control);
    PlainTop top("plain");
    pyx::pyx_parse_and_configure(argc, argv, nullptr, false);
    control.runSimulation();
    return pyx::pyx_get_error_count() != 0 ? 1 : 0;
}
