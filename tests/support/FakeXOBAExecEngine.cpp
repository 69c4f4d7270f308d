// A fake of the engine's "xobaExec" run-control port over a pretend simulation.
#include "support/FakeXOBAExecEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace pyxtest {

using mdlapi::XOBAReturn_t;

// Answers a debugger's run-control calls: the bindings made here route port calls to methods of
// this object, and run, reset and enterStop call back through the same port. Work from other
// threads goes through queue: runRunnable parks a Job and sleeps on doneCv, and pump runs it and
// wakes the sleeper. lock guards log and queue, while the mode is atomic. The constructing thread
// is noted as the simulation thread, so build the object on the thread that will call pump.
FakeXOBAExecEngine::FakeXOBAExecEngine()
    : vq::ComponentWithPorts("engine"), simulationThread(std::this_thread::get_id())
{
    xobaExec.run.addBinding(vq::Binding(this, &FakeXOBAExecEngine::run));
    xobaExec.stepCycle.addBinding(vq::Binding(this, &FakeXOBAExecEngine::stepCycle));
    xobaExec.stop.addBinding(vq::Binding(this, &FakeXOBAExecEngine::stop));
    xobaExec.reset.addBinding(vq::Binding(this, &FakeXOBAExecEngine::reset));
    xobaExec.getSystemProperty.addBinding(vq::Binding(this, &FakeXOBAExecEngine::getSystemProperty));
    xobaExec.getTargetInfo.addBinding(vq::Binding(this, &FakeXOBAExecEngine::getTargetInfo));
    xobaExec.getExecMode.addBinding(vq::Binding(this, &FakeXOBAExecEngine::getExecMode));
    xobaExec.runRunnable.addBinding(vq::Binding(this, &FakeXOBAExecEngine::runRunnable));
    xobaExec.getProxyingOK.addBinding(vq::Binding(this, &FakeXOBAExecEngine::getProxyingOK));
    simExec.stop.addBinding(vq::Binding(this, &FakeXOBAExecEngine::simStop));
    simExec.simShutdown.addBinding(vq::Binding(this, &FakeXOBAExecEngine::simShutdown));
    publishSlavePort("xobaExec", &xobaExec);
    publishSlavePort("simExec", &simExec);
}

FakeXOBAExecEngine::~FakeXOBAExecEngine() = default;

XOBAReturn_t FakeXOBAExecEngine::run()
{
    {
        std::lock_guard<std::mutex> g(lock);
        log.push_back("run");
    }
    // A preset runResult other than OK refuses the call before the mode changes, so no callback
    // goes out, though the attempt is in the log.
    if (runResult != mdlapi::XOBA_STATUS_OK)
        return runResult;
    mode = mdlapi::XOBA_EXECMODE_Run;
    // Sent after the mode is set and with lock free, so a listener reads Run from getExecMode and
    // may call back in; lock isn't recursive.
    xobaExec.callbackModeChangeRun();
    return mdlapi::XOBA_STATUS_OK;
}

XOBAReturn_t FakeXOBAExecEngine::stepCycle(unsigned long count)
{
    std::lock_guard<std::mutex> g(lock);
    log.push_back("stepCycle " + std::to_string(count));
    return mdlapi::XOBA_STATUS_OK;
}

XOBAReturn_t FakeXOBAExecEngine::stop()
{
    {
        std::lock_guard<std::mutex> g(lock);
        log.push_back("stop");
    }
    // The mode stays as it is until enterStop, which keeps the request and the actual stop apart.
    return mdlapi::XOBA_STATUS_OK;
}

XOBAReturn_t FakeXOBAExecEngine::reset(unsigned int level)
{
    {
        std::lock_guard<std::mutex> g(lock);
        log.push_back("reset " + std::to_string(level));
    }
    // The level is checked before the mode: while running, reset(1) answers IllegalArgument and
    // reset(0) TargetBusy.
    if (level != 0)
        return mdlapi::XOBA_STATUS_IllegalArgument;
    if (mode == mdlapi::XOBA_EXECMODE_Run)
        return mdlapi::XOBA_STATUS_TargetBusy;
    xobaExec.callbackReset(0);
    return mdlapi::XOBA_STATUS_OK;
}

std::string FakeXOBAExecEngine::getSystemProperty(const std::string& name)
{
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
}

XOBAReturn_t FakeXOBAExecEngine::getTargetInfo(mdlapi::XOBA*, mdlapi::XOBATargetInfo_t* info)
{
    std::strcpy(info->instanceName, "sys.core");
    return mdlapi::XOBA_STATUS_OK;
}

XOBAReturn_t FakeXOBAExecEngine::runRunnable(vq::Runnable& r)
{
    // Run in place, since queueing would leave this thread waiting for its own pump.
    if (std::this_thread::get_id() == simulationThread) {
        r.run();
        return mdlapi::XOBA_STATUS_OK;
    }
    std::unique_lock<std::mutex> g(lock);
    if (mode == mdlapi::XOBA_EXECMODE_Run && !queuesWhileRunning)
        return mdlapi::XOBA_STATUS_TargetBusy;
    Job job{&r, false};
    queue.push_back(&job);
    // wait_for gives lock up while it sleeps, which lets pump take the job. The predicate covers
    // spurious wake-ups.
    if (!doneCv.wait_for(g, std::chrono::seconds(10), [&] { return job.done; })) {
        queue.erase(std::remove(queue.begin(), queue.end(), &job), queue.end());
        return mdlapi::XOBA_STATUS_TargetBusy;
    }
    return mdlapi::XOBA_STATUS_OK;
}

size_t FakeXOBAExecEngine::pump()
{
    size_t n = 0;
    std::unique_lock<std::mutex> g(lock);
    while (!queue.empty()) {
        Job* job = queue.front();
        queue.pop_front();
        // Unlocked while the work runs, so it may call methods that take lock, and work queued
        // meanwhile is picked up by the same loop.
        g.unlock();
        job->runnable->run();
        g.lock();
        job->done = true;
        ++n;
    }
    if (n)
        doneCv.notify_all();
    return n;
}

void FakeXOBAExecEngine::enterStop()
{
    {
        std::lock_guard<std::mutex> g(lock);
        mode = mdlapi::XOBA_EXECMODE_Stop;
    }
    xobaExec.callbackModeChangeStop();
}

void FakeXOBAExecEngine::simStop() { ++simStops; }
void FakeXOBAExecEngine::simShutdown() { ++shutdowns; }

std::vector<std::string> FakeXOBAExecEngine::takeLog()
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(log);
    return out;
}

} // namespace pyxtest
