// Run control of one sample core as a host-written debug target: a stop is
// deferred to the core's next instruction boundary, where the core
// acknowledges it and holds until it is run again.
#pragma once

#include "Framework/Runtime/pyx_debug_control_if.h"
#include "examples/toy/ToyCore.h"

#include <atomic>
#include <string>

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

} // namespace toy
