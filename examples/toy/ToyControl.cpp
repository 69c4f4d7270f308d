// Per-core run control of the sample platform for debuggers: deferred stops held at instruction boundaries.
#include "examples/toy/ToyControl.h"

#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "examples/toy/ToyPlatform.h"

namespace toy {

namespace {
// Lets a debugger stop and run cores between instructions. debug_stop only leaves a request; the
// core turns it into a hold when it calls atBoundary through its hook, and debug_run clears both
// request and hold. ToyDebugControls makes the controls during elaboration and passes a run of the
// whole simulation on to held cores. Without an engine, controller() gives null and registration
// and reports are skipped.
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
    // The hook captures this, so the core must drop it before the control is gone.
    m_core.setBoundaryHook(nullptr);
    if (auto* c = controller())
        c->unregisterControlTarget(this);
}

bool ToyControl::debug_run()
{
    // A run also cancels a stop the core has not reached yet.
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
    // The exchange takes the request and clears it in one step, so one stop is reported once. A
    // control that does not acknowledge leaves it pending.
    if (m_acknowledges && m_stopPending.exchange(false)) {
        // Set before the controller is told, so is_debuggable() already answers true if asked from
        // those calls.
        m_held = true;
        if (auto* c = controller()) {
            c->controlTargetHalted(this, true);
            c->requestStop(this);
        }
    }
    // Stays true at later boundaries, with no new request, until debug_run.
    return m_held;
}

ToyDebugControls::ToyDebugControls(sc_core::sc_module_name name, pyx::pyx_simcontrol_if& host,
                                   std::vector<ToyTop*> tops)
    : sc_core::sc_module(name), m_host(host), m_tops(std::move(tops))
{}

ToyDebugControls::~ToyDebugControls()
{
    // The host must stop calling notify_running before the controls it walks are destroyed.
    if (m_added)
        m_host.remove_simcallback(this);
    m_controls.clear();
}

void ToyDebugControls::before_end_of_elaboration()
{
    pyx::SimulationEngine* e = pyx::SimulationEngine::instanceOrNull();
    if (!e || !e->isDebugEnabled())
        return;
    for (ToyTop* top : m_tops) {
        pyx::ExportedVirtualSubsystem* evs = top->get_subsystem();
        auto* platform = evs ? dynamic_cast<ToyPlatform*>(evs->getComponent()) : nullptr;
        if (!platform)
            continue;
        for (ToyCore* core : platform->cores())
            m_controls.push_back(std::make_unique<ToyControl>(*core, evs->getName() + "." + core->getName()));
    }
    if (!m_controls.empty()) {
        m_host.add_simcallback(this);
        m_added = true;
    }
}

void ToyDebugControls::notify_running()
{
    for (const auto& c : m_controls) {
        // One held core is enough: the broadcast goes out once, however many hold.
        if (c->held()) {
            if (pyx::SimulationEngine* e = pyx::SimulationEngine::instanceOrNull())
                e->broadcastRun();
            return;
        }
    }
}

} // namespace toy
