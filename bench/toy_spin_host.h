// The sample platform on the real kernel for the Tarvo benchmarks: one core
// running spin.elf, the engine's Tarvo server on a loopback port of the
// default range, and a client that attaches once the server is up.
#pragma once

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "bench/toy_tarvo_client.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyFactory.h"
#include "examples/toy/ToyTop.h"

#include <systemc>
#include <tlm>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace pyxbench {

struct ToySpinHost {
    // Before anything of the engine: loopback only, the server started.
    struct Environment {
        Environment()
        {
            ::setenv("TARVO_START_SERVER", "1", 1);
            ::unsetenv("TARVO_ALLOW_REMOTE_CONNECTION");
        }
    } environment;
    pyxsc::SystemCSimControl control;
    struct Start {
        Start(const char* name, pyxsc::SystemCSimControl& control)
        {
            pyx::pyx_initialize(name, &control);
            sc_core::sc_report_handler::set_actions(sc_core::SC_ID_NO_SC_START_ACTIVITY_, sc_core::SC_DO_NOTHING);
            tlm::tlm_global_quantum::instance().set(sc_core::sc_time(1, sc_core::SC_US));
        }
    } start;
    toy::ToyFactory factory{PYX_TOY_PROGRAMS "/spin.elf", 1};
    toy::ToyTop top{"module0", "top", &factory};

    explicit ToySpinHost(const char* name) : start(name, control) {}
};

// Waits for the server's port, registers as name and stops the simulation:
// false when any of it fails.
inline bool attachStopped(ToyTarvoClient& client, const std::string& name)
{
    pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
    uint16_t port = 0;
    for (int i = 0; i < 600 && (port = e->getTarvoServerPort()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return port != 0 && client.open(port, name) && client.stop();
}

} // namespace pyxbench
