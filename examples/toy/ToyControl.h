// Run control of one sample core as a host-written debug target: a stop is
// deferred to the core's next instruction boundary, where the core
// acknowledges it and holds until it is run again.
#pragma once

#include "Framework/Runtime/pyx_debug_control_if.h"
#include "Framework/Runtime/pyx_simcontrol_if.h"
#include "examples/toy/ToyCore.h"
#include "examples/toy/ToyTop.h"

#include <systemc>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace toy {

class ToyControl : public pyx::pyx_debug_control_if {
public:
    // Registers with the engine's debug-target controller under name. A
    // control that does not acknowledge never reaches its debug point (a
    // stuck target, for the stop timeout).
    ToyControl(ToyCore& core, const std::string& name, bool acknowledges = true);
    ~ToyControl() override;
    ToyControl(const ToyControl&) = delete;
    ToyControl& operator=(const ToyControl&) = delete;

    bool debug_run() override;
    // Stepping is not offered: the core runs on instead.
    bool debug_step(uint32_t count) override;
    bool debug_stop() override;
    bool is_debuggable() override { return m_held.load(); }
    void set_execution_state(bool) override {}

    bool held() const { return m_held.load(); }

private:
    // The core's boundary hook: true while the core is to hold.
    bool atBoundary();

    ToyCore& m_core;
    bool m_acknowledges;
    std::atomic<bool> m_stopPending{false};
    std::atomic<bool> m_held{false};
};

// With debug support on, one control per core of the given platforms, made
// once the platforms exist and before the engine's init step asks every
// target to stop: the cores then hold at their first instruction until a
// debugger runs the simulation. Made after the platforms' modules, so its
// elaboration callback runs after theirs.
class ToyDebugControls : public sc_core::sc_module, public pyx::pyx_simcallback_if {
public:
    ToyDebugControls(sc_core::sc_module_name name, pyx::pyx_simcontrol_if& host, std::vector<ToyTop*> tops);
    ~ToyDebugControls() override;

    void before_end_of_elaboration() override;

    // A run of the whole simulation that did not come through the targets
    // (a Tarvo client's) runs the held cores too.
    void notify_running() override;
    void notify_stopped() override {}
    void processDebug() override {}
    void notify_idle() override {}

    size_t size() const { return m_controls.size(); }

private:
    pyx::pyx_simcontrol_if& m_host;
    std::vector<ToyTop*> m_tops;
    std::vector<std::unique_ptr<ToyControl>> m_controls;
    bool m_added = false;
};

} // namespace toy
