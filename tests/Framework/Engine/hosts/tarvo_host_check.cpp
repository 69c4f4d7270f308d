// The sample platform under the SystemC host with the engine's Tarvo server,
// for a Tarvo client over TCP (tests/peers/tarvo_sim_client.py host).
//   tarvo_host_check [--tops N] [--ns] PROGRAM
// The engine starts its server as the environment asks (TARVO_START_SERVER,
// TARVO_PRINT_PORT_NUMBER). Elaboration waits until the client calls
// "test_go" on the instance "test.host", so that it can subscribe to every
// phase first; "test_xobaReset" resets the simulation through the engine's
// XOBA execution-control reset. --ns sets a 1 ns time resolution.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "Framework/Runtime/pyx_tarvo.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyFactory.h"
#include "examples/toy/ToyTop.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"

#include <tlm>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarvo::r0main::TarvoInstance;
using tarvo::r0main::TarvoReceivedRequest;

struct HostSteps {
    void go(TarvoReceivedRequest& r)
    {
        started = true;
        self->functionDecoder.sendResponse(r, r.nullResponse());
    }
    void xobaReset(TarvoReceivedRequest& r)
    {
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        const mdlapi::XOBAReturn_t status = engine->xobaExecPortReset(0);
        if (status != mdlapi::XOBA_STATUS_OK)
            self->functionDecoder.sendResponse(
                r, r.errorResponse(tarvo::r0main::E_internal_error,
                                   "XOBA reset answered " + std::to_string(static_cast<int>(status)) +
                                       (control->simulation_running() ? " (running)" : "") +
                                       (engine->isStopRequested() ? " (stop requested)" : ""),
                                   ""));
        else
            self->functionDecoder.sendResponse(r, r.nullResponse());
    }
    TarvoInstance* self = nullptr;
    pyx::pyx_simcontrol_if* control = nullptr;
    std::atomic<bool> started{false};
};

} // namespace

int sc_main(int argc, char* argv[])
{
    int tops = 1;
    bool ns = false;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tops" && i + 1 < argc)
            tops = std::atoi(argv[++i]);
        else if (a == "--ns")
            ns = true;
        else
            program = a;
    }
    if (program.empty() || tops < 1 || tops > 4) {
        std::fprintf(stderr, "usage: tarvo_host_check [--tops N] [--ns] PROGRAM\n");
        return 2;
    }
    if (ns)
        sc_core::sc_set_time_resolution(1, sc_core::SC_NS);

    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("tarvo_host", &control);
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));

    std::vector<std::unique_ptr<toy::ToyFactory>> factories;
    std::vector<std::unique_ptr<toy::ToyTop>> modules;
    for (int i = 0; i < tops; ++i) {
        factories.push_back(std::make_unique<toy::ToyFactory>(program, 1));
        modules.push_back(std::make_unique<toy::ToyTop>(("module" + std::to_string(i)).c_str(),
                                                        i == 0 ? "top" : "top" + std::to_string(i),
                                                        factories.back().get()));
    }

    HostSteps steps;
    {
        TarvoInstance host(pyx::pyx_get_tarvo_connection_interface(), "test.host", TarvoInstance::THROW_ON_ERROR);
        steps.self = &host;
        steps.control = &control;
        host.functionDecoder.registerFunction(&steps, "test_go", &HostSteps::go, "{}", "HostSteps");
        host.functionDecoder.registerFunction(&steps, "test_xobaReset", &HostSteps::xobaReset, "{}", "HostSteps");
        // Requests for the engine's instances are delivered on this thread.
        pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!steps.started && std::chrono::steady_clock::now() < end) {
            engine->processPendingMessages(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!steps.started) {
            std::fprintf(stderr, "tarvo_host_check: no client started the run\n");
            return 3;
        }
        control.runSimulation();
    }
    std::fflush(stdout);
    modules.clear();
    return 0;
}
