#include "Framework/Runtime/pyx_simconfig.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "foundation/banner/Banner.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/os/ProcessExit.h"
#include "foundation/text/BoolWord.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace pyx {

std::atomic<int> stopSignal{0};
std::atomic<bool> signalSeen{false};
std::atomic<bool> quiet{false};

namespace {

const char* const kSwitches[] = {"ORRERY_DISABLE_TA",
                                 "ORRERY_AUTO_SYNC",
                                 "ORRERY_DISABLE_NON_DMI_AUTO_SYNC",
                                 "ORRERY_DISABLE_GENERIC_TIMERS_AUTO_SYNC",
                                 "ORRERY_DISABLE_BARRIER_AUTO_SYNC",
                                 "ORRERY_DISABLE_SIGNAL_AUTO_SYNC",
                                 "ORRERY_ICACHE_PREFETCH_ENABLED",
                                 "ORRERY_ICACHE_PREFETCH_LEVEL",
                                 "ORRERY_ICACHE_NPREFETCH",
                                 "ORRERY_ENABLE_DCACHE_PREFETCH",
                                 "ORRERY_ENABLE_TIMER_LOCAL_TIME",
                                 "ORRERY_YIELD_IS_NOP",
                                 "VQ_ENABLE_XOBA_LOG",
                                 "KV_ALLOW_DEBUG_PLUGIN",
                                 "KV_PLUGINS",
                                 "KV_PLUGINS_VERBOSE",
                                 "KV_TRACE_PLUGINS_VERBOSE",
                                 "KV_PYX_DEPRECATION_WARNINGS",
                                 "KV_PYX_VERBOSITY_LEVEL",
                                 "KV_PYX_ENABLE_ASYNC_REPORT",
                                 "KV_PYX_ASYNC_REPORT_MAX_SIZE",
                                 "PYX_EVS_VERBOSE",
                                 "KV_PYX_DISABLE_IDLE",
                                 "KV_PYX_STOP_PERIOD",
                                 "KV_PYX_DISABLE_XOBA_PROXYING",
                                 "KV_PYX_DISABLE_NON_DEFAULT_SYSC_ACTIONS"};
static_assert(sizeof kSwitches / sizeof kSwitches[0] == 26);

[[noreturn]] void initFailure(const char* idText, const char* call, const std::string& name)
{
    std::cerr << "\nFatal: " << idText << call << "(" << name << ")\n" << std::flush;
    vq::exit_process(1);
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Ends the process by sig: the default action, unblocked in this thread.
[[noreturn]] void reraise(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    // raise returns only if the signal did not end the process
    std::_Exit(128 + sig);
}

// Destroys the engine on the simulation thread and tells the waiting signal
// thread when that is done.
class DestroyCallback : public vq::v1_scheduler::SchedulerCallback {
public:
    const char* getName() override { return "pyx stop signal"; }
    void schedulerCallback() override
    {
        SimulationEngine::destroy(true);
        std::lock_guard<std::mutex> l(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }
    bool waitDone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, limit, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
};

DestroyCallback& destroyCallback()
{
    // Never destroyed: the signal thread may still use it at process exit.
    static DestroyCallback* cb = new DestroyCallback;
    return *cb;
}

void signalThreadBody()
{
    const sigset_t set = stopSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0)
            signalHandler(sig);
    }
}

} // namespace

void pyx_initialize(const std::string& name, pyx_simcontrol_if* simcontrol)
{
    if (!simcontrol)
        initFailure(PYX_ID_INVALID_SIMCONTROL, "initialize", name);
    pyx_report_handler_if* handler = simcontrol->get_report_handler();
    if (!handler)
        initFailure(PYX_ID_GET_REPORT_HANDLER, "pyx_initialize", name);
    pyx_set_curr_report_handler(handler);
    const bool verbose = handler->get_verbosity() > 499;
    if (verbose)
        handler->report_info_verb(500, "pyx_initialize()", "pyx_simconfig", __LINE__, "id=%s", name.c_str());

    std::string proxying;
    if (!KVEnvironmentVariables::get_env_default("KV_PYX_DISABLE_XOBA_PROXYING", proxying, true) || proxying.empty())
        KVEnvironmentVariables::set_env_nonempty("KV_PYX_DISABLE_XOBA_PROXYING", "0");

    std::string disableTA;
    if (!KVEnvironmentVariables::get_env_default("ORRERY_DISABLE_TA", disableTA, true) || disableTA.empty())
        disableTA = "0";

    if (verbose)
        handler->report_info_verb(500, "pyx_initialize()", "pyx_simconfig", __LINE__, "\n\n%s", bannerText().c_str());
    for (const char* sw : kSwitches) {
        std::string value;
        const bool set = KVEnvironmentVariables::get_env_default(sw, value, true);
        if (verbose) {
            const std::string line = std::string(sw) + "=" + (set ? value : std::string("<not set>"));
            handler->report_info_verb(500, name.c_str(), "pyx_simconfig", __LINE__, "%s", line.c_str());
        }
    }

    SimulationEngine::create(name, simcontrol);
    if (!vq::parse_bool_word(disableTA, nullptr))
        SimulationEngine::instance()->loadPlugin("InstPrefetch=<<internal><InstPrefetch>>");
}

void pyx_install_stop_signal_handling()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const sigset_t set = stopSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread(signalThreadBody).detach();
        std::atexit(exitHook);
    });
}

void signalHandler(int sig)
{
    if (!signalSeen.exchange(true)) {
        if (!quiet)
            std::cout << "\nStopping simulation...\n\n" << std::flush;
        stopSignal = sig;
        if (SimulationEngine* e = SimulationEngine::instanceOrNull())
            e->runOnSimulationThread([] {
                if (SimulationEngine* engine = SimulationEngine::instanceOrNull())
                    engine->requestStop();
            });
        return;
    }
    if (!quiet)
        std::cout << "\nSimulation received signal " << sig << "\nTerminating simulation...\n\n" << std::flush;
    SimulationEngine* e = SimulationEngine::instanceOrNull();
    if (e && e->getScheduler() && e->getScheduler()->addCallback(&destroyCallback()))
        destroyCallback().waitDone(std::chrono::seconds(2));
    reraise(sig);
}

void exitHook()
{
    const int sig = stopSignal;
    if (sig == 0)
        return;
    SimulationEngine::destroy(true);
    std::fflush(nullptr);
    reraise(sig);
}

uint64_t pyx_get_error_count() { return SimulationEngine::instance()->getErrorCount(); }

} // namespace pyx
