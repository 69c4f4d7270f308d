// The bases of the host's SystemC modules that stand for the framework. A
// host overrides all four SystemC phase callbacks of its module and calls the
// member of the same name here from each, e.g.
//
//   struct Top : sc_core::sc_module, pyx::pyx_evs_base {
//       void before_end_of_elaboration() override { pyx::pyx_evs_base::before_end_of_elaboration(); }
//       void end_of_elaboration() override { pyx::pyx_evs_base::end_of_elaboration(); }
//       void start_of_simulation() override { pyx::pyx_evs_base::start_of_simulation(); }
//       void end_of_simulation() override { pyx::pyx_evs_base::end_of_simulation(); }
//   };
//
// pyx_initialize must have run before such a module is built.
#pragma once

#include "Framework/Runtime/PyxApiVersion.h"
#include "interfaces/Export.h"

#include <cstdint>
#include <map>
#include <string>

namespace vq {
class ComponentFactory;
class Port;
} // namespace vq

namespace pyx {

class ExportedVirtualSubsystem;

// A module that only drives the engine's phases.
class PYX_EXPORT pyx_module_base {
public:
    explicit pyx_module_base(const std::string& name);
    ~pyx_module_base();
    pyx_module_base(const pyx_module_base&) = delete;
    pyx_module_base& operator=(const pyx_module_base&) = delete;

    void before_end_of_elaboration();
    void end_of_elaboration();
    void start_of_simulation();
    void end_of_simulation();

protected:
    char* m_name;
};

// A module that wraps a generated platform.
class PYX_EXPORT pyx_evs_base : public pyx_module_base {
public:
    pyx_evs_base(const std::string& name, vq::ComponentFactory* factory);
    virtual ~pyx_evs_base();

    void before_end_of_elaboration();
    void start_of_simulation();

    void load_application(const std::string& instance, const std::string& file);
    void load_data(const std::string& instance, const std::string& file, const std::string& address);
    bool set_parameter(const std::string& name, const std::string& value);
    bool get_parameter(const std::string& name, std::string& value) const;
    std::map<std::string, std::string> get_parameter_list() const;
    // The platform's own port; the shared null port before instantiation.
    vq::Port& find_vq_port(const std::string& name);
    vq::Port& find_vq_port(const std::string& name, unsigned index);
    // Ports of the subsystem wrapper, where the engine and the host find them.
    bool publish_master_port(const std::string& name, vq::Port& port);
    bool publish_master_port_index(const std::string& name, vq::Port& port, unsigned index);
    bool publish_slave_port(const std::string& name, vq::Port& port);
    bool publish_slave_port_index(const std::string& name, vq::Port& port, unsigned index);

    ExportedVirtualSubsystem* get_subsystem() const { return evs; }

private:
    ExportedVirtualSubsystem* evs = nullptr;
};

} // namespace pyx
