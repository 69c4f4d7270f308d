// pyx_evs_base over a platform that cannot be built: its port look-ups give
// the shared null port before the connect step and after the failed
// instantiation, while the wrapper's parameters and ports stay usable (the
// real engine and wrapper, in a child process).
#include "Framework/Engine/ChildChecks.h"
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_module_base.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Engine/FakeHost.h"
#include "component/Port.h"
#include "component/protocols/VQControlProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using pyxtest::child::check;
using pyxtest::child::inChild;

// Platform factory that describes one target with a single integer parameter, yet builds nothing:
// instantiate returns null. A wrapper made from it can therefore answer parameter queries from the
// description while it has no component to take ports from.
class BrokenFactory : public vq::ComponentFactory {
public:
    BrokenFactory()
    {
        // Clearing comes first because the record is a plain C struct and just some of its fields
        // are filled below. Moved after the strcpy calls, it would wipe the name and description.
        std::memset(static_cast<void*>(&m_param), 0, sizeof m_param);
        std::strcpy(m_param.name, "speed");
        std::strcpy(m_param.description, "speed of the platform");
        m_param.dataType = mdlapi::XOBA_PARAM_INT;
        m_param.minValue = 1;
        m_param.maxValue = 10;
        m_param.defaultValue = 4;
        // m_top keeps a pointer to m_param in this same object, so a copied factory would still
        // describe its parameter through the original one.
        m_top = vq::TargetInfo{nullptr, 1, &m_param, std::string(), nullptr};
    }
    void release() override {}
    uint32_t getTargetInfoCount() override { return 1; }
    vq::TargetInfo* getTargetInfo(uint32_t i) override { return i == 0 ? &m_top : nullptr; }
    vq::ComponentBase* instantiate(const std::string&, vq::SimulationContext*, const vq::Params&) override
    {
        // Counted before the null return, so the test can tell a failed attempt from a step that
        // never asked the factory.
        ++instantiations;
        return nullptr;
    }
    int instantiations = 0;

private:
    mdlapi::XOBAParameterInfo_t m_param;
    vq::TargetInfo m_top;
};

} // namespace

TEST(EvsBaseForwarding, NullPortBeforeConnectAndAfterAFailedInstantiation)
{
    inChild([] {
        pyxtest::FakeSimControl host;
        pyx::pyx_initialize("sim", &host);
        BrokenFactory factory;
        pyx::pyx_evs_base module("top", &factory);
        // find_vq_port returns a reference, so the checks compare addresses: the result must be
        // the shared instance itself, not merely a port that behaves like it.
        vq::Port* null = vq::NullPort::instance();
        check(&module.find_vq_port("$control") == null, "before connect: null port");
        check(&module.find_vq_port("$control", 1) == null, "before connect, indexed: null port");

        // This is the connect step. It has to survive the null component, and the count of 1
        // proves that the later look-ups follow a real attempt.
        module.before_end_of_elaboration();
        check(factory.instantiations == 1, "instantiation tried once");
        check(&module.find_vq_port("$control") == null, "after the failed instantiation: null port");
        check(&module.find_vq_port("$control", 1) == null, "after the failed instantiation, indexed: null port");

        // The wrapper is still there: its parameters and ports answer.
        std::string value;
        // The default is the integer 4 in the description, and it comes back as the text "4".
        check(module.get_parameter("speed", value) && value == "4", "default of speed: '" + value + "'");
        check(module.set_parameter("speed", "7") && module.get_parameter("speed", value) && value == "7",
              "speed set to 7");
        // The description allows 1 to 10, so 7 is accepted above and 70 is refused.
        check(!module.set_parameter("speed", "70"), "out of range refused");
        check(module.get_parameter_list().count("speed") == 1, "listed");
        vq::VQControlProtocol port;
        // One port object is published under two names, the second with index 2. Each look-up must
        // give back this object's address.
        check(module.publish_slave_port("hostSide", port), "publish_slave_port");
        check(module.get_subsystem()->lookupPort("hostSide") == &port, "published on the wrapper");
        check(module.publish_master_port_index("hostOut", port, 2), "publish_master_port_index");
        check(module.get_subsystem()->lookupPort("hostOut", 2) == &port, "published on the wrapper with its index");
        // _Exit ends the child at once, without running the destructors of the module, factory and
        // host. The exit status carries the result of the checks.
        std::_Exit(pyxtest::child::allOk ? 0 : 1);
    });
}
