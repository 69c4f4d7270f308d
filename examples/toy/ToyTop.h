// The SystemC module that stands for one sample platform.
#pragma once

#include "Framework/Runtime/pyx_module_base.h"
#include "examples/toy/ToyFactory.h"

#include <systemc>

namespace toy {

class ToyTop : public sc_core::sc_module, public pyx::pyx_evs_base {
public:
    // evsName names the subsystem (the platform's top component).
    ToyTop(sc_core::sc_module_name name, const std::string& evsName, ToyFactory* factory);

    void before_end_of_elaboration() override { pyx::pyx_evs_base::before_end_of_elaboration(); }
    void end_of_elaboration() override { pyx::pyx_evs_base::end_of_elaboration(); }
    void start_of_simulation() override { pyx::pyx_evs_base::start_of_simulation(); }
    void end_of_simulation() override { pyx::pyx_evs_base::end_of_simulation(); }
};

} // namespace toy
