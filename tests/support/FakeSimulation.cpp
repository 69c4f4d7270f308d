// The fake simulation of FakeSimulation.h.
#include "support/FakeSimulation.h"

#include <cstring>

namespace pyxtest {

namespace {
mdlapi::CAInterface* answer(mdlapi::CAInterface* self, const char* own, uint32_t ownRev, const char* name, uint32_t rev,
                            uint32_t* actual)
{
    if (!name || std::strcmp(name, own) != 0 || rev > ownRev)
        return nullptr;
    if (actual)
        *actual = ownRev;
    return self;
}
} // namespace

vq::v1_scheduler::SchedulerThread* FakeScheduler::createThread(const char*, vq::v1_scheduler::SchedulerRunnable*)
{
    return nullptr;
}

mdlapi::CAInterface* FakeScheduler::ObtainInterface(const char* name, uint32_t rev, uint32_t* actual)
{
    return answer(this, IFNAME(), 1, name, rev, actual);
}

mdlapi::CAInterface* FakeTarvoAccess::ObtainInterface(const char* name, uint32_t rev, uint32_t* actual)
{
    return answer(this, IFNAME(), IFREVISION(), name, rev, actual);
}

FakeEngine::FakeEngine(mdlapi::CAInterface* g) : vq::ComponentWithPorts("engine"), global(g)
{
    simExec.getGlobalInterface.addBinding(vq::Binding(this, &FakeEngine::globalInterface));
    publishSlavePort("simExec", &simExec);
}

FakeEngine::~FakeEngine() = default;

FakeSimulationContext::FakeSimulationContext(tarvo::r0main::TarvoConnectionInterface* tarvo, bool engineOn)
    : tarvoAccess(tarvo), withEngine(engineOn)
{
    schedulerRegistry.RegisterInterface("vq.SchedulerInterfaceForComponents", 1, &scheduler);
    components.registerComponent("scheduler", &schedulerRegistry);
    global.RegisterInterface(vq::ComponentRegistry::IFNAME(), 0, &components);
    if (tarvo)
        global.RegisterInterface(vq::CATarvoInterface::IFNAME(), 0, &tarvoAccess);
}

FakeSimulationContext::~FakeSimulationContext() = default;

vq::ComponentWithPorts* FakeSimulationContext::getSimulationEngine() { return withEngine ? &engine : nullptr; }

} // namespace pyxtest
