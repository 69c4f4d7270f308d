// The engine's debug support and checkpoint on the real kernel with the
// sample platform (subsystem "ToyTop", two cores). One scenario per run:
//   debug_support_check run PROGRAM            runs to the end
//   debug_support_check save DIR PROGRAM       quantum 7 us, saved at the end
//   debug_support_check restore DIR PROGRAM    quantum 1 us, restored at the start
//   debug_support_check nostart PROGRAM        debug support on: nothing runs
//   debug_support_check broker PROGRAM         an in-process debugger thread
// Prints "MISMATCH: ..." for each failed check, JSON lines with what was
// seen, and "checks passed" when every check held.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/pyx/XOBAFactory.h"
#include "Framework/pyx/XOBAText.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "host_checks.h"

#include <systemc>
#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

using namespace sc_core;

namespace {

using namespace hostcheck;

// Points at the control object on sc_main's stack. It is set before the debugger thread is
// created, so the scenarios can read it without a lock.
pyxsc::SystemCSimControl* g_control = nullptr;
pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

// The kernel calls start_of_simulation on its own thread once elaboration is done, and the
// debugger thread waits for the flag, hence the atomic. Like any module it has to be constructed
// before the simulation starts.
struct Started : sc_module {
    explicit Started(sc_module_name n) : sc_module(n) {}
    void start_of_simulation() override { started = true; }
    std::atomic<bool> started{false};
};

// Gives null both when the top has no subsystem and when the subsystem's component is not a
// ToyPlatform, so callers check one result for both.
toy::ToyPlatform* platformOf(toy::ToyTop& top)
{
    pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
    return evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
}

// The stop is handed to the simulation thread instead of being requested directly from the
// debugger's thread.
void endFromDebugger()
{
    engine()->runOnSimulationThread([] { engine()->requestStop(); });
}

// After a start that must not run: nothing executes for a while.
void scenarioNoStart(toy::ToyTop& top)
{
    // The pause gives the cores time to execute something if they wrongly could; a zero count read
    // right after the start would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    toy::ToyPlatform* p = platformOf(top);
    expect(p != nullptr, "platform");
    uint64_t count = 0;
    // With no platform the count stays 0 and the check on it holds by itself; it is the platform
    // check above that then fails the run.
    if (p)
        for (toy::ToyCore* c : p->cores())
            count += c->instructionCount();
    const bool running = g_control->simulation_running();
    std::printf("{\"instructions\": %llu, \"running\": %d}\n", static_cast<unsigned long long>(count), running);
    expect(count == 0, "no instruction executed");
    expect(!running, "simulation not running");
    // sc_main joins this thread only after runSimulation returns, so the scenario has to end the
    // run itself, and only after its values have been read.
    endFromDebugger();
}

// A debugger in the process: broker, simulation, targets, then Release.
void scenarioBroker()
{
    mdlapi::XOBABroker* broker = pyx::CreateXOBABroker("debugger", nullptr, nullptr);
    expect(broker != nullptr, "broker created");
    if (!broker) {
        // With no broker there is nothing to release, so the run is ended by request instead.
        endFromDebugger();
        return;
    }
    // Room for two entries where one is expected, which leaves space for an unwanted second
    // simulation to show in nsims.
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
            // Ids must equal list positions: with two targets, entries 0 and 1 carry ids 0 and 1.
            expect(infos[i].id == i, "dense id " + std::to_string(i));
            mdlapi::CAInterface* t = sim->GetTarget(infos[i].id);
            auto* x = t ? static_cast<mdlapi::XOBA*>(t->ObtainInterface(mdlapi::XOBA::IFNAME(), 0, nullptr)) : nullptr;
            expect(x != nullptr, "target " + std::to_string(i) + " has a XOBA interface");
            mdlapi::XOBATargetInfo_t own{};
            // The target's own description is compared with its entry in the listing. The && chain
            // stops at a null interface or a failed call, so own is compared only after it has
            // been filled in.
            const bool same = x && x->XOBAGetTargetInfo(&own) == mdlapi::XOBA_STATUS_OK &&
                pyx::xobaText(own.targetName) == pyx::xobaText(infos[i].targetName) &&
                pyx::xobaText(own.componentType) == pyx::xobaText(infos[i].componentType) &&
                own.executesSoftware == infos[i].executesSoftware;
            std::printf("{\"id\": %u, \"instance\": \"%s\", \"target\": \"%s\", \"matches\": %d}\n", infos[i].id,
                        pyx::xobaText(infos[i].instanceName).c_str(), pyx::xobaText(infos[i].targetName).c_str(), same);
            expect(same, "target " + std::to_string(i) + " info matches the listing");
        }
        std::printf("{\"targets\": %u}\n", n);
        // A lower bound, so targets besides the two cores are allowed. It also catches an empty
        // listing, for which the loop above checks nothing.
        expect(n >= 2, "both cores listed");
    }
    // Pushes the lines out of the stdio buffer before the release starts to end the run.
    std::fflush(stdout);
    // Release ends the run.
    broker->Release();
    // The kernel may stop some time after Release has returned, so its status is waited for, not
    // read once.
    expect(eventually([] { return sc_get_status() == SC_STOPPED; }), "kernel stopped after the release");
}

} // namespace

int sc_main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    // DIR shifts the program by one place: "save cp loop.elf" has argc 4 and the program in
    // argv[3], while "run loop.elf" has it in argv[2].
    const bool withDir = mode == "save" || mode == "restore";
    if (withDir && argc != 4)
        return 2;
    const std::string dir = withDir ? argv[2] : "";
    const std::string program = argv[withDir ? 3 : 2];

    pyxsc::SystemCSimControl control;
    g_control = &control;
    pyx::pyx_initialize("debug_support_check", &control);
    // Restore starts from a different quantum than save used. The JSON line at the end prints the
    // quantum then in force, which shows whether the restore changed it.
    tlm::tlm_global_quantum::instance().set(sc_time(mode == "restore" ? 1 : 7, SC_US));
    if (mode == "save")
        engine()->setSaveCheckpointPath(dir);
    if (mode == "restore")
        engine()->setRestoreCheckpointPath(dir);
    if (mode == "nostart")
        engine()->enableDebug(true, false, false);
    toy::ToyFactory factory(program, 2);
    toy::ToyTop top("module", "ToyTop", &factory);
    Started started("started");

    // Stays without a thread in the run, save and restore modes; joinable() is then false and the
    // join is skipped.
    std::thread debugger;
    if (mode == "nostart" || mode == "broker") {
        debugger = std::thread([&] {
            // If the start never comes, the failure is recorded and the end requested, so that
            // this thread does not leave the run waiting for it.
            if (!eventually([&] { return started.started.load(); })) {
                expect(false, "simulation started");
                endFromDebugger();
                return;
            }
            if (mode == "nostart")
                scenarioNoStart(top);
            else
                scenarioBroker();
        });
    }
    control.runSimulation();
    // The thread uses top, started and mode by reference, so it must finish before they go out of
    // scope. The join also comes before failures is read for the verdict.
    if (debugger.joinable())
        debugger.join();
    std::printf("{\"pid\": %d, \"quantum_ps\": %llu, \"stopped\": %d}\n", static_cast<int>(getpid()),
                static_cast<unsigned long long>(tlm::tlm_global_quantum::instance().get().value()),
                sc_get_status() == SC_STOPPED);
    std::printf("%s\n", failures == 0 ? "checks passed" : "checks failed");
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
