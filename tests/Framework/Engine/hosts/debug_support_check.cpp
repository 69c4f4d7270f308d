// The engine's debug support and checkpoint on the real kernel with the
// sample platform (subsystem "ToyTop", two cores). One scenario per run:
//   debug_support_check run PROGRAM            runs to the end
//   debug_support_check save DIR PROGRAM       quantum 7 us, saved at the end
//   debug_support_check restore DIR PROGRAM    quantum 1 us, restored at the start
//   debug_support_check nostart PROGRAM PORT RANGE   debug support on: nothing runs
//   debug_support_check debugrun PROGRAM PORT RANGE  debug support on, asked to run
//   (the remote XOBA server of these two on 127.0.0.1, on the first free
//   port of PORT to PORT + RANGE)
//   debug_support_check broker PROGRAM         an in-process debugger thread
// Prints "MISMATCH: ..." for each failed check, JSON lines with what was
// seen, and "checks passed" when every check held.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/pyx/XOBAFactory.h"
#include "Framework/pyx/XOBAText.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "host_checks.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace sc_core;

namespace {

using namespace hostcheck;

pyxsc::SystemCSimControl* g_control = nullptr;
pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

toy::ToyPlatform* platformOf(toy::ToyTop& top)
{
    pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
    return evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
}

// Made after the platform's module, so its callbacks run after the engine's
// steps of the same phase. With controls, each core is a control target
// before the init step asks every target to stop, and a debugger is
// attached (a stop then suspends the simulation rather than ending it).
struct Started : sc_module {
    Started(sc_module_name n, toy::ToyTop& top, bool controlled) : sc_module(n), top(top), controlled(controlled) {}
    void before_end_of_elaboration() override
    {
        if (!controlled)
            return;
        toy::ToyPlatform* p = platformOf(top);
        expect(p != nullptr, "platform instantiated");
        if (p)
            for (size_t i = 0; i < p->cores().size(); ++i)
                controls.push_back(std::make_unique<toy::ToyControl>(*p->cores()[i], "core" + std::to_string(i), true));
        engine()->SelectSimulation(0, nullptr, nullptr, nullptr);
    }
    void start_of_simulation() override { started = true; }
    toy::ToyTop& top;
    bool controlled;
    std::vector<std::unique_ptr<toy::ToyControl>> controls;
    std::atomic<bool> started{false};
};

void endFromDebugger()
{
    engine()->runOnSimulationThread([] { engine()->requestStop(); });
}

uint64_t instructions(toy::ToyTop& top)
{
    uint64_t count = 0;
    if (toy::ToyPlatform* p = platformOf(top))
        for (toy::ToyCore* c : p->cores())
            count += c->instructionCount();
    return count;
}

// After a start that must not run nothing executes for a while; after one
// that runs the cores execute.
void scenarioStart(toy::ToyTop& top, bool runs)
{
    if (runs)
        expect(eventually([&] { return instructions(top) > 0; }), "cores execute");
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t count = instructions(top);
    const bool running = g_control->simulation_running();
    std::printf("{\"instructions\": %llu, \"running\": %d}\n", static_cast<unsigned long long>(count), running);
    expect((count > 0) == runs, "instructions executed");
    expect(running == runs, "simulation running");
    endFromDebugger();
}

// A debugger in the process: broker, simulation, targets, then Release.
void scenarioBroker(toy::ToyTop& top)
{
    mdlapi::XOBABroker* broker = pyx::CreateXOBABroker("debugger", nullptr, nullptr);
    expect(broker != nullptr, "broker created");
    if (!broker) {
        endFromDebugger();
        return;
    }
    mdlapi::XOBASimulationInfo_t sims[2] = {};
    uint32_t nsims = 0;
    expect(broker->GetSimulationInfos(0, 2, sims, &nsims) == mdlapi::XOBA_STATUS_OK && nsims == 1, "one simulation");
    mdlapi::XOBASimulation* sim = broker->SelectSimulation(sims[0].id, nullptr, nullptr, nullptr);
    expect(sim != nullptr, "simulation selected");
    if (sim) {
        mdlapi::XOBATargetInfo_t infos[8] = {};
        uint32_t n = 0;
        expect(sim->GetTargetInfos(0, 8, infos, &n) == mdlapi::XOBA_STATUS_OK, "targets listed");
        for (uint32_t i = 0; i < n; ++i) {
            expect(infos[i].id == i, "dense id " + std::to_string(i));
            mdlapi::CAInterface* t = sim->GetTarget(infos[i].id);
            auto* x = t ? static_cast<mdlapi::XOBA*>(t->ObtainInterface(mdlapi::XOBA::IFNAME(), 0, nullptr)) : nullptr;
            expect(x != nullptr, "target " + std::to_string(i) + " has a XOBA interface");
            mdlapi::XOBATargetInfo_t own{};
            const bool same = x && x->XOBAGetTargetInfo(&own) == mdlapi::XOBA_STATUS_OK &&
                pyx::xobaText(own.targetName) == pyx::xobaText(infos[i].targetName) &&
                pyx::xobaText(own.instanceName) == pyx::xobaText(infos[i].instanceName) &&
                own.executesSoftware == infos[i].executesSoftware;
            std::printf("{\"id\": %u, \"instance\": \"%s\", \"target\": \"%s\", \"matches\": %d}\n", infos[i].id,
                        pyx::xobaText(infos[i].instanceName).c_str(), pyx::xobaText(infos[i].targetName).c_str(), same);
            expect(same, "target " + std::to_string(i) + " info matches the listing");
        }
        std::printf("{\"targets\": %u}\n", n);
        expect(n >= 2, "both cores listed");
    }
    // A core's warning goes to its callbacks: the engine's prints it.
    std::atomic<bool> warned{false};
    engine()->runOnSimulationThread([&] {
        if (toy::ToyPlatform* p = platformOf(top))
            p->cores().at(0)->xoba().ReportWarning("%s asks for attention\n", "ToyTop.core0");
        warned = true;
    });
    expect(eventually([&] { return warned.load(); }), "warning reported on the simulation thread");
    std::fflush(stdout);
    // Release ends the run.
    broker->Release();
    expect(eventually([] { return sc_get_status() == SC_STOPPED; }), "kernel stopped after the release");
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const bool withDir = mode == "save" || mode == "restore";
    if (withDir && argc != 4)
        return 2;
    const std::string dir = withDir ? argv[2] : "";
    const std::string program = argv[withDir ? 3 : 2];

    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("debug_support_check", &control);
    tlm::tlm_global_quantum::instance().set(sc_time(mode == "restore" ? 1 : 7, SC_US));
    if (mode == "save")
        engine()->setSaveCheckpointPath(dir);
    if (mode == "restore")
        engine()->setRestoreCheckpointPath(dir);
    if ((mode == "nostart" || mode == "debugrun") && argc > 4) {
        pyx::pyx_set_parameter("REMOTE_CONNECTION.XOBAServer.enable_remote_xoba", "1");
        pyx::pyx_set_parameter("REMOTE_CONNECTION.XOBAServer.port", argv[3]);
        pyx::pyx_set_parameter("REMOTE_CONNECTION.XOBAServer.range", argv[4]);
    }
    if (mode == "nostart")
        engine()->enableDebug(true, false, false);
    if (mode == "debugrun")
        engine()->enableDebug(true, true, false);
    toy::ToyFactory factory(program, 2);
    toy::ToyTop top("module", "ToyTop", &factory);
    Started started("started", top, mode == "nostart" || mode == "debugrun");

    std::thread debugger;
    if (mode == "nostart" || mode == "debugrun" || mode == "broker") {
        debugger = std::thread([&] {
            if (!eventually([&] { return started.started.load(); })) {
                expect(false, "simulation started");
                endFromDebugger();
                return;
            }
            if (mode == "broker")
                scenarioBroker(top);
            else
                scenarioStart(top, mode == "debugrun");
        });
    }
    control.runSimulation();
    if (debugger.joinable())
        debugger.join();
    std::printf("{\"pid\": %d, \"quantum_ps\": %llu, \"stopped\": %d}\n", static_cast<int>(getpid()),
                static_cast<unsigned long long>(tlm::tlm_global_quantum::instance().get().value()),
                sc_get_status() == SC_STOPPED);
    std::printf("%s\n", failures == 0 ? "checks passed" : "checks failed");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
