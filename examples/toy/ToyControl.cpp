#include "examples/toy/ToyControl.h"

#include "Framework/Engine/PYXSimulationEngine.h"

namespace toy {

namespace {
pyx::DebugTargetController* controller()
{
    pyx::SimulationEngine* e = pyx::SimulationEngine::instanceOrNull();
    return e ? &e->getDebugTargetController() : nullptr;
}
} // namespace

ToyControl::ToyControl(ToyCore& core, const std::string& name, bool acknowledges)
    : m_core(core), m_acknowledges(acknowledges)
{
    m_core.setBoundaryHook([this] { return atBoundary(); });
    if (auto* c = controller())
        c->registerControlTarget(this, name);
}

ToyControl::~ToyControl()
{
    m_core.setBoundaryHook(nullptr);
    if (auto* c = controller())
        c->unregisterControlTarget(this);
}

bool ToyControl::debug_run()
{
    m_stopPending = false;
    m_held = false;
    return true;
}

bool ToyControl::debug_step(uint32_t) { return debug_run(); }

bool ToyControl::debug_stop()
{
    // A halted core executes nothing more: it is stopped already.
    if (m_held || m_core.halted())
        return false;
    m_stopPending = true;
    return true;
}

bool ToyControl::atBoundary()
{
    if (m_acknowledges && m_stopPending.exchange(false)) {
        m_held = true;
        if (auto* c = controller()) {
            c->controlTargetHalted(this, true);
            c->requestStop(this);
        }
    }
    return m_held;
}

} // namespace toy
