// The SystemC-facing module bases: phase callbacks forwarded to the engine.
#include "Framework/Runtime/pyx_module_base.h"

#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxTrace.h"
#include "component/Port.h"

#include <cstring>

namespace pyx {

namespace {
#define MODULE_TRACE(...) ::pyx::trace("pyx_module_base", "pyx_module_base", __LINE__, __VA_ARGS__)
#define EVSBASE_TRACE(...) ::pyx::trace("pyx_evs_base", "pyx_evs_base", __LINE__, __VA_ARGS__)
} // namespace

pyx_module_base::pyx_module_base(const std::string& name) : m_name(new char[name.size() + 1])
{
    std::memcpy(m_name, name.c_str(), name.size() + 1);
}

pyx_module_base::~pyx_module_base() { delete[] m_name; }

void pyx_module_base::before_end_of_elaboration()
{
    MODULE_TRACE("before_end_of_elaboration('%s')", m_name);
    SimulationEngine::instance()->connect(nullptr);
}

void pyx_module_base::end_of_elaboration()
{
    MODULE_TRACE("end_of_elaboration('%s')", m_name);
    SimulationEngine::instance()->init();
}

void pyx_module_base::start_of_simulation()
{
    MODULE_TRACE("start_of_simulation('%s')", m_name);
    SimulationEngine::instance()->reset(nullptr);
}

void pyx_module_base::end_of_simulation()
{
    MODULE_TRACE("end_of_simulation('%s')", m_name);
    SimulationEngine::instance()->end();
}

pyx_evs_base::pyx_evs_base(const std::string& name, vq::ComponentFactory* factory) : pyx_module_base(name)
{
    evs = new ExportedVirtualSubsystem(name, factory);
}

pyx_evs_base::~pyx_evs_base() { delete evs; }

void pyx_evs_base::before_end_of_elaboration()
{
    EVSBASE_TRACE("before_end_of_elaboration('%s')", m_name);
    SimulationEngine::instance()->connect(evs);
}

void pyx_evs_base::start_of_simulation()
{
    EVSBASE_TRACE("start_of_simulation('%s')", m_name);
    SimulationEngine::instance()->reset(evs);
}

void pyx_evs_base::load_application(const std::string& instance, const std::string& file)
{
    if (evs)
        evs->loadApplication(instance, file);
}

void pyx_evs_base::load_data(const std::string& instance, const std::string& file, const std::string& address)
{
    if (evs)
        evs->loadData(instance, file, address);
}

bool pyx_evs_base::set_parameter(const std::string& name, const std::string& value)
{
    return evs && evs->setParameter(name, value, true);
}

bool pyx_evs_base::get_parameter(const std::string& name, std::string& value) const
{
    return evs && evs->getParameter(name, value);
}

std::map<std::string, std::string> pyx_evs_base::get_parameter_list() const
{
    return evs ? evs->getParameterList() : std::map<std::string, std::string>();
}

vq::Port& pyx_evs_base::find_vq_port(const std::string& name)
{
    if (!evs || !evs->getComponent())
        return *vq::NullPort::instance();
    return evs->getComponent()->findPort(name);
}

vq::Port& pyx_evs_base::find_vq_port(const std::string& name, unsigned index)
{
    if (!evs || !evs->getComponent())
        return *vq::NullPort::instance();
    return evs->getComponent()->findPort(name, index);
}

bool pyx_evs_base::publish_master_port(const std::string& name, vq::Port& port)
{
    return evs && evs->publishMasterPort(name, &port);
}

bool pyx_evs_base::publish_master_port_index(const std::string& name, vq::Port& port, unsigned index)
{
    return evs && evs->publishMasterPort(name, &port, index);
}

bool pyx_evs_base::publish_slave_port(const std::string& name, vq::Port& port)
{
    return evs && evs->publishSlavePort(name, &port);
}

bool pyx_evs_base::publish_slave_port_index(const std::string& name, vq::Port& port, unsigned index)
{
    return evs && evs->publishSlavePort(name, &port, index);
}

} // namespace pyx
