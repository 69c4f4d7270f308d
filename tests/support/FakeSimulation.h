// The simulation around a component, for component tests: a context whose
// global registry offers the component registry with "scheduler" and,
// when given a Tarvo connection, "vq.CATarvoInterface"; and an engine
// component whose "simExec" port answers the global interface.
#pragma once

#include "component/ComponentWithPorts.h"
#include "component/context/SimulationContext.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/registry/ComponentRegistry.h"
#include "component/scheduler/SchedulerInterface.h"
#include "debug/component/CATarvoInterface.h"

namespace pyxtest {

// Answers its own interface name at revision 1 and keeps every default.
class FakeScheduler : public vq::v1_scheduler::SchedulerInterfaceForComponents {
public:
    vq::v1_scheduler::SchedulerThread* createThread(const char*, vq::v1_scheduler::SchedulerRunnable*) override;
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t rev, uint32_t* actual) override;
};

class FakeTarvoAccess : public vq::CATarvoInterface {
public:
    explicit FakeTarvoAccess(tarvo::r0main::TarvoConnectionInterface* c) : connection(c) {}
    mdlapi::CAInterface* ObtainInterface(const char* name, uint32_t rev, uint32_t* actual) override;
    tarvo::r0main::TarvoConnectionInterface* getTarvoConnectionInterface() override { return connection; }
    tarvo::r0main::TarvoConnectionInterface* connection;
};

// The engine as components see it: a "simExec" port whose
// getGlobalInterface answers the given registry.
class FakeEngine : public vq::ComponentWithPorts {
public:
    explicit FakeEngine(mdlapi::CAInterface* global);
    ~FakeEngine() override;
    mdlapi::CAInterface* globalInterface() { return global; }

    vq::SimExecutionControlProtocolQuarn simExec;
    mdlapi::CAInterface* global;
};

class FakeSimulationContext : public vq::SimulationContext {
public:
    // tarvo null: no "vq.CATarvoInterface" is offered. withEngine false:
    // getSimulationEngine answers null.
    explicit FakeSimulationContext(tarvo::r0main::TarvoConnectionInterface* tarvo = nullptr, bool withEngine = true);
    ~FakeSimulationContext() override;

    vq::ComponentWithPorts* getSimulationEngine() override;
    mdlapi::CAInterface* getGlobalInterface() override { return &global; }

    mdlapi::CAInterfaceRegistry global{"global"};
    vq::SimpleComponentRegistry components;
    mdlapi::CAInterfaceRegistry schedulerRegistry{"scheduler"};
    FakeScheduler scheduler;
    FakeTarvoAccess tarvoAccess;
    FakeEngine engine{&global};
    bool withEngine;
};

} // namespace pyxtest
