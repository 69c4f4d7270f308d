// The SystemC module that stands for one sample platform.
#include "examples/toy/ToyTop.h"

namespace toy {

ToyTop::ToyTop(sc_core::sc_module_name name, const std::string& evsName, ToyFactory* factory)
    : sc_core::sc_module(name), pyx::pyx_evs_base(evsName, factory)
{}

} // namespace toy
