// The engine's run-control side as a debug base sees it: an "xobaExec" port
// that runs, stops, steps and resets a pretend simulation and runs deferred
// debugger work on the simulation thread (the thread that built the fake,
// which calls pump()), refusing it while "running"; and a "simExec" port
// that counts stop and shutdown requests.
#pragma once

#include "component/ComponentWithPorts.h"
#include "component/protocols/SimExecutionControlProtocolQuarn.h"
#include "component/protocols/XOBAExecutionControlProtocolQuarn.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pyxtest {

class FakeXOBAExecEngine : public vq::ComponentWithPorts {
public:
    FakeXOBAExecEngine();
    ~FakeXOBAExecEngine() override;

    mdlapi::XOBAReturn_t run();
    mdlapi::XOBAReturn_t stepCycle(unsigned long count);
    mdlapi::XOBAReturn_t stop();
    mdlapi::XOBAReturn_t reset(unsigned int level);
    std::string getSystemProperty(const std::string& name);
    mdlapi::XOBAReturn_t getTargetInfo(mdlapi::XOBA* target, mdlapi::XOBATargetInfo_t* info);
    unsigned int getExecMode() { return mode.load(); }
    mdlapi::XOBAReturn_t runRunnable(vq::Runnable& r);
    bool getProxyingOK() { return proxying.load(); }
    void simStop();
    void simShutdown();

    // Simulation thread: runs the deferred work queued so far; returns how many.
    size_t pump();
    // Simulation thread: the pretend simulation stops (or hits a breakpoint
    // when the target reports one itself) and tells the debug side.
    void enterStop();
    std::vector<std::string> takeLog();

    vq::XOBAExecutionControlProtocolQuarn xobaExec;
    vq::SimExecutionControlProtocolQuarn simExec;

    std::atomic<unsigned int> mode{0};
    std::atomic<bool> proxying{true};
    // Deferred work while "running" waits for pump() (as the engine queues
    // it for the simulation thread) instead of being refused.
    std::atomic<bool> queuesWhileRunning{false};
    mdlapi::XOBAReturn_t runResult = mdlapi::XOBA_STATUS_OK;
    std::map<std::string, std::string> properties;
    std::atomic<int> simStops{0};
    std::atomic<int> shutdowns{0};
    std::thread::id simulationThread;

private:
    struct Job {
        vq::Runnable* runnable;
        bool done;
    };
    std::mutex lock;
    std::condition_variable doneCv;
    std::deque<Job*> queue;
    std::vector<std::string> log;
};

} // namespace pyxtest
