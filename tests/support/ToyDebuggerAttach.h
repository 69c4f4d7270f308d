// A debugger attached to the sample platform's first core through its debug
// interface, for host programs that drive the core from another thread: it
// counts the core's mode changes and selects the engine's simulation, so a
// stop only stops the run.
#pragma once

#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "tests/support/QuietXOBACallback.h"

#include <systemc>

#include <atomic>
#include <cstring>

namespace pyxtest {

class ToyModeCounter : public QuietXOBACallback {
public:
    void modeChange(uint32_t mode, uint32_t) override
    {
        if (mode == mdlapi::XOBA_EXECMODE_Stop)
            ++stops;
        else if (mode == mdlapi::XOBA_EXECMODE_Run)
            ++runs;
    }

    std::atomic<int> stops{0}, runs{0};
};

// Attaches at the end of elaboration, once the platform's cores exist;
// `attached` turns true only when the core was found.
struct ToyDebuggerAttach : sc_core::sc_module {
    ToyDebuggerAttach(sc_core::sc_module_name n, toy::ToyTop& top) : sc_core::sc_module(n), top(top) {}
    void end_of_elaboration() override
    {
        pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
        auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
        if (!platform)
            return;
        core = platform->cores().at(0);
        char all[16];
        std::memset(all, 1, sizeof all);
        core->xoba().XOBAXfaceAddCallback(&modes, all);
        pyx::SimulationEngine::instance()->SelectSimulation(0, nullptr, nullptr, nullptr);
        attached = true;
    }

    toy::ToyTop& top;
    ToyModeCounter modes;
    toy::ToyCore* core = nullptr;
    std::atomic<bool> attached{false};
};

} // namespace pyxtest
