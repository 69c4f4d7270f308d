// The engine a host-written target reaches by default: the simulation
// engine's debug-target controller and its simulation thread.
#include "Framework/Runtime/HostTargetEngine.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/pyx/DebugTargetController.h"

#include <atomic>

using namespace mdlapi;

namespace pyx {

namespace {

// Passes what a host-written target asks of run control on to the simulation engine, which is
// looked up again on each call through instanceOrNull, so no engine pointer is kept between calls.
// Without an engine, registrations and notices do nothing, questions answer false, a reset answers
// OK and a runnable runs on the calling thread. Callers reach this object through
// hostTargetEngine, which prefers an installed engine and falls back to this one while the
// installed pointer is null.
class DefaultHostTargetEngine : public HostTargetEngine {
public:
    void registerControlTarget(pyx_debug_control_if* control, const std::string& instanceName) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().registerControlTarget(control, instanceName);
    }
    void unregisterControlTarget(pyx_debug_control_if* control) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().unregisterControlTarget(control);
    }
    void broadcastRun() override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().broadcastRun();
    }
    bool broadcastStep(pyx_debug_control_if* control, uint32_t count) override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e && e->getDebugTargetController().broadcastStep(control, count);
    }
    void requestStop(pyx_debug_control_if* control) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().requestStop(control);
    }
    void controlTargetHalted(pyx_debug_control_if* control, bool atDebugPoint) override
    {
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->getDebugTargetController().controlTargetHalted(control, atDebugPoint);
    }
    // Only the host's running flag: debugger threads ask this, and the
    // scheduler's time belongs to the simulation thread.
    bool simulationRunning() override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e && e->isSimulationRunning();
    }
    XOBAReturn_t reset(uint32_t level) override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e ? e->xobaExecPortReset(level) : XOBA_STATUS_OK;
    }
    bool mustDefer() override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        return e && e->mustDeferToSimulationThread();
    }
    XOBAReturn_t runRunnable(vq::Runnable& runnable) override
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        // Without an engine there is no simulation thread to wait for. The work is done here
        // before OK goes back, so the caller may rely on its results either way.
        if (!e) {
            runnable.run();
            return XOBA_STATUS_OK;
        }
        return e->xobaExecPortRunRunnable(runnable);
    }
    void addSimCallback(pyx_simcallback_if* cb) override
    {
        if (pyx_simcontrol_if* c = simControl())
            c->add_simcallback(cb);
    }
    void removeSimCallback(pyx_simcallback_if* cb) override
    {
        if (pyx_simcontrol_if* c = simControl())
            c->remove_simcallback(cb);
    }

private:
    static pyx_simcontrol_if* simControl()
    {
        SimulationEngine* e = SimulationEngine::instanceOrNull();
        // Null stands for a missing engine as well as a missing control, so the two callers need
        // one test.
        return e ? e->getSimControl() : nullptr;
    }
};

DefaultHostTargetEngine defaultEngine;
// Atomic, since one thread may install an engine while another asks for it. The object is not
// owned: whoever installs it keeps it alive until another engine or null has taken its place.
std::atomic<HostTargetEngine*> installedEngine{nullptr};

} // namespace

void setHostTargetEngine(HostTargetEngine* engine) { installedEngine = engine; }

HostTargetEngine& hostTargetEngine()
{
    // Read once into a local. With two reads, a null stored between the test and the use would be
    // dereferenced.
    HostTargetEngine* e = installedEngine.load();
    return e ? *e : defaultEngine;
}

} // namespace pyx
