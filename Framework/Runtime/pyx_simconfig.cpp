// Initialisation, the stop signals, the configuration functions and the
// command line of the host's first call.
#include "Framework/Runtime/pyx_simconfig.h"

#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/Runtime/PyxTrace.h"
#include "foundation/banner/Banner.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/os/ProcessExit.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "Framework/Runtime/pyx_sched.h"
#include "Framework/Runtime/pyx_tarvo.h"
#include "Framework/Runtime/pyx_simdebug.h"
#include "foundation/cmdline/CmdLine.h"
#include "foundation/os/OsHelpers.h"
#include "foundation/params/ParamValue.h"
#include "foundation/singletons/GlobalData.h"
#include "foundation/singletons/TachramConfig.h"
#include "foundation/text/BoolWord.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <type_traits>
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
        std::lock_guard<std::mutex> l(doneLock);
        done = true;
        doneSignal.notify_all();
    }
    bool waitDone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> l(doneLock);
        return doneSignal.wait_for(l, limit, [this] { return done; });
    }

private:
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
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
        disableTA.assign(1, '0'); // not = "0": a false -Wrestrict in release builds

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
            e->runStopOnSimulationThread([] {
                if (SimulationEngine* engine = SimulationEngine::instanceOrNull())
                    engine->requestStop();
            });
        return;
    }
    if (!quiet)
        std::cout << "\nSimulation received signal " << sig << "\nTerminating simulation...\n\n" << std::flush;
    // Through the host gate: during the end step the host (and its
    // scheduler) may be going; then nothing is added and the signal ends
    // the process at once.
    SimulationEngine* e = SimulationEngine::instanceOrNull();
    if (e && e->addHostSchedulerCallback(&destroyCallback()))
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

// ---------------------------------------------------------------- exported API

namespace pyx {

namespace {

// Whether the number's first character after leading blanks is a sign.
// strtoull takes "-5" as 2^64 - 5, so a negative cycle limit would become
// an endless run; an option that wants an unsigned number refuses a sign.
bool signedText(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    return first != std::string::npos && (text[first] == '+' || text[first] == '-');
}

// An unsigned 64-bit number with the C prefixes ("0x" hexadecimal, leading
// "0" octal, else decimal), the whole text, no overflow; a "-" negates
// modulo 2^64 as strtoull does (parameter values rely on it).
bool cNumber(const std::string& text, uint64_t& out)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno == ERANGE || end == text.c_str() || *end != '\0')
        return false;
    out = v;
    return true;
}

// An unsigned decimal number as strtoull reads it, leading blanks allowed;
// false when no digit was read, text is left over, the number has a sign or
// does not fit 64 bits. strtoull gives the largest value for a number too
// large: --cyclelimit 18446744073709551616 would run without a limit.
bool decimalNumber(const std::string& text, uint64_t& out)
{
    if (signedText(text))
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != '\0')
        return false;
    bool digit = false;
    for (const char* c = text.c_str(); c != end; ++c)
        digit = digit || std::isdigit(static_cast<unsigned char>(*c));
    if (!digit)
        return false;
    out = v;
    return true;
}

template <typename T>
bool getNumber(const std::string& name, T& value)
{
    std::string text;
    uint64_t v = 0;
    if (!pyx_get_parameter(name, text) || !cNumber(text, v))
        return false;
    constexpr unsigned width = sizeof(T) * 8;
    if constexpr (width < 64) {
        constexpr uint64_t limit = uint64_t(1) << width;
        // signed: shifted by half the range, the value must stay below it
        const uint64_t shifted = std::is_signed_v<T> ? v + (limit >> 1) : v;
        if (shifted >= limit)
            return false;
    }
    value = static_cast<T>(v);
    return true;
}

} // namespace

void pyx_set_single_evs() { SimulationEngine::instance()->setSingleEVS(true); }

void pyx_load_application(const std::string& instance, const std::string& file)
{
    SimulationEngine::instance()->loadApplication(instance, file);
}

void pyx_load_application_all(const std::string& file) { SimulationEngine::instance()->loadApplicationAll(file); }

void pyx_load_data(const std::string& instance, const std::string& file, const std::string& address)
{
    SimulationEngine::instance()->loadData(instance, file, address);
}

void pyx_load_data_all(const std::string& file, const std::string& address)
{
    SimulationEngine::instance()->loadDataAll(file, address);
}

void pyx_load_params_file(const std::string& file) { SimulationEngine::instance()->loadParamsFile(file); }

bool pyx_set_parameter(const std::string& name, const std::string& value)
{
    return SimulationEngine::instance()->setParameter(name, value);
}

bool pyx_get_parameter(const std::string& name, std::string& value)
{
    return SimulationEngine::instance()->getParameter(name, value);
}

bool pyx_get_parameter(const std::string& name, bool& value)
{
    std::string text;
    if (!pyx_get_parameter(name, text))
        return false;
    bool failed = false;
    const bool b = vq::parse_bool_word(text, &failed);
    value = !failed && b;
    return !failed;
}

bool pyx_get_parameter(const std::string& name, short& value) { return getNumber(name, value); }
bool pyx_get_parameter(const std::string& name, unsigned short& value) { return getNumber(name, value); }
bool pyx_get_parameter(const std::string& name, int& value) { return getNumber(name, value); }
bool pyx_get_parameter(const std::string& name, unsigned int& value) { return getNumber(name, value); }
bool pyx_get_parameter(const std::string& name, long& value) { return getNumber(name, value); }
bool pyx_get_parameter(const std::string& name, unsigned long& value) { return getNumber(name, value); }
bool pyx_get_parameter(const std::string& name, long long& value) { return getNumber(name, value); }
bool pyx_get_parameter(const std::string& name, unsigned long long& value) { return getNumber(name, value); }

void pyx_set_cpi_file(const std::string& file)
{
    // The name is not appended as it is: the list and value separators
    // would make the plug-in list name another file, or another plug-in,
    // than the one given: such a name is refused with a warning.
    if (file.find_first_of("|=;:") != std::string::npos) {
        if (pyx_has_report_handler())
            pyx_get_curr_report_handler()->report_warning(PYX_ID_CONFIG_FILE_ERROR, "pyx_simconfig", __LINE__,
                                                          "'%s': CPI file name must not contain '|', '=', ';' or ':'",
                                                          file.c_str());
        return;
    }
    pyx_load_plugin("|cpi_file=" + file + "|CPIPerClass=<<internal><CPIPerClass>>");
}

void pyx_restore_checkpoint(const std::string& dir) { SimulationEngine::instance()->setRestoreCheckpointPath(dir); }
void pyx_save_checkpoint(const std::string& dir) { SimulationEngine::instance()->setSaveCheckpointPath(dir); }

void pyx_cpulimit(double seconds) { SimulationEngine::instance()->setCpuLimit(seconds); }
void pyx_timelimit(double seconds) { SimulationEngine::instance()->setRunLimit(seconds); }

void pyx_register_synchronous_thread(std::thread::id id)
{
    SimulationEngine::instance()->registerSynchronousThread(id);
}

std::vector<pyx_exitcode_info> pyx_get_exitcode_list() { return SimulationEngine::instance()->getExitcodeList(); }

pyx_simcontrol_if* pyx_get_curr_simcontrol() { return SimulationEngine::instance()->getSimControl(); }

mdlapi::CAInterface* pyx_get_global_interface()
{
    return &SimulationEngine::instance()->getSimulationContext().m_interfaceRegistry;
}

} // namespace pyx

// ---------------------------------------------------------------- command line

namespace pyx {

namespace {

struct InstanceFile {
    std::string instance, file;
};
struct InstanceData {
    std::string instance, file, address;
};
struct FileAddress {
    std::string file, address;
};

struct ParsedOptions {
    std::string progName;
    std::string usage;
    std::string helpTrailer;
    std::string currentInstance;
    std::string currentAddress;
    std::vector<InstanceFile> instanceApplications;
    std::vector<std::string> allApplications;
    std::vector<InstanceData> instanceData;
    std::vector<FileAddress> allData;
    std::vector<std::string> plugins;
    std::vector<std::string> configFiles;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string outputFile;
    std::string savePath, restorePath, tachramFile, tarvoConnect;
    double cpuLimit = -1.0;
    double timeLimit = -1.0;
    double simLimit = 0.0;
    uint64_t cycleLimit = 0;
    bool listParams = false, dumpParams = false, listInstances = false, listRegs = false, checkRegs = false,
         listMemory = false, stat = false, xobaServer = false, xobaLog = false, run = false, allowDebugPlugin = false,
         printPort = false, tarvoServer = false, shutdownOnRelease = false, tachram = false;
    uint32_t tarvoLogLevel = 0;
};

// Rows of every call, one after the other: a later call parses with the
// rows of the first, which end at the first terminator.
std::vector<vq::CmdLine::Option>& optionRows()
{
    static std::vector<vq::CmdLine::Option> rows;
    return rows;
}

std::atomic<bool> tracePluginWarned{false};

// Builtin rows, in help order; subsystems: offered only with a registered
// subsystem. nullptr marks where this file's own rows go.
struct OfferedRow {
    const char* name;
    bool needsSubsystem;
};
const OfferedRow kBuiltinRowsHead[] = {
    {"xoba-log", false},
    {"xoba-server", false},
    {"tarvo-server", true},
    {"tarvo-log", true},
    {"tarvo-allow-remote", true},
    {"tarvo-connect", true},
    {"cpulimit", false},
    {"cyclelimit", false},
    {"help", false},
    {"keep-console", false},
    {"list-instances", false},
    {"list-params", false},
    {"list-set-params", false},
    {"dump-params", false},
    {"list-regs", false},
    {"check-regs", false},
    {"list-memory", false},
    {"output", false},
    {"parameter", false},
    {"print-port-number", false},
    {"run", false},
    {"stat", false},
    {"timelimit", false},
    {"break", false},
    {"start", false},
    {"dump", false},
    {"quiet", false},
    {"config-file", false},
    {"plugin", false},
    {"trace-plugin", false},
    {"application", false},
    {"tach-ram", false},
    {"skip-value-check", false},
    {"save", true},
    {"restore", true},
    {"opt-level", false},
};

enum Code : int32_t {
    kHHelp = 0x81,
    kShutdownOnRelease = 0x82,
    kSimLimit = 0x83,
    kCpiFile = 0x84,
    kTarvoPortRange = 0x85,
    kTarvoPort = 0x86,
};

const vq::CmdLine::Option kOwnRowsMiddle[] = {
    {"hhelp", 0, nullptr, kHHelp, "@Print this help message and exit"},
    {"shutdown-on-release", 0, nullptr, kShutdownOnRelease, "@Shutdown simulation when all debuggers are disconnected"},
    {"simlimit", 1, nullptr, kSimLimit,
     "Number of seconds to simulate, ignored when debug server started (default: unlimited)\001N"},
    {"tarvo-port-range", 1, nullptr, kTarvoPortRange,
     "Set the range of ports to scan when starting an Tarvo server.\nThe first available port found will be "
     "used.\001MIN:MAX"},
    {"tarvo-port", 1, nullptr, kTarvoPort, "Set a specific port to use for the Tarvo server.\001PORT"},
};
const OfferedRow kBuiltinRowsTail[] = {{"data", true}, {"allow-debug-plugin", true}};
const vq::CmdLine::Option kCpiFileRow = {"cpi-file", 1, nullptr, kCpiFile,
                                         "Use FILE to set Cycle Per Instruction class\001FILE"};

class CommandLine {
public:
    CommandLine(int argc, char* const* argv, const char* trailer, bool sigHandler);
    void parse();
    void apply();

private:
    [[noreturn]] void error(const std::string& text) const
    {
        std::cerr << o.progName << text << std::flush;
        vq::exit_process(1);
    }
    void warning(const std::string& text) const { std::cerr << o.progName << text << std::flush; }
    [[noreturn]] void tryHelp() const
    {
        std::cerr << "Try '" << o.progName << " --help' for more information.\n" << std::flush;
        vq::exit_process(1);
    }
    void dispatch(int code, const std::string& arg);
    double seconds(const std::string& arg, const char* option) const;
    uint16_t port(const std::string& text, const std::string& errorText) const;
    uint64_t address(const std::string& text, const std::string& errorText) const;
    void ruleA(const std::string& arg);
    void ruleDA(const std::string& arg);
    void ruleD(const std::string& arg);
    void ruleB(const std::string& arg);
    void ruleS(const std::string& arg);
    void ruleP(const std::string& arg);
    void ruleO(const std::string& arg);
    void checkPlugin(const std::string& spec) const;
    static bool readable(const std::string& file);

    std::vector<std::string> args;
    std::vector<char*> argvPointers;
    ParsedOptions o;
};

bool CommandLine::readable(const std::string& file)
{
    std::ifstream in(file);
    return in.is_open();
}

CommandLine::CommandLine(int argc, char* const* argv, const char* trailer, bool sigHandler)
{
    // Our own copy: the parser reorders it.
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv && argv[i] ? argv[i] : "");
    for (std::string& a : args)
        argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    const std::string argv0 = args.empty() ? std::string() : args[0];
    const size_t slash = argv0.rfind('/');
    o.progName = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    o.usage = "Usage: " + o.progName + " [OPTION]... [APPLICATION]...\n";
    if (trailer)
        o.helpTrailer = std::string(trailer) + "\n";
    if (sigHandler)
        o.helpTrailer += "\nTo stop running simulation press Ctrl+C";
    // The stop signals, and the end-of-process hook.
    if (sigHandler)
        pyx_install_stop_signal_handling();
    std::atexit(exitHook);
    // The option table: the built-in rows this host can serve, and its own.
    const bool subsystems = !SimulationEngine::instance()->getSubsystems().empty();
    std::vector<vq::CmdLine::Option>& rows = optionRows();
    for (const OfferedRow& r : kBuiltinRowsHead)
        if (!r.needsSubsystem || subsystems)
            vq::CmdLine::addBuiltinOption(rows, r.name, true);
    for (const vq::CmdLine::Option& r : kOwnRowsMiddle)
        rows.push_back(r);
    for (const OfferedRow& r : kBuiltinRowsTail)
        if (subsystems)
            vq::CmdLine::addBuiltinOption(rows, r.name, true);
    if (subsystems)
        rows.push_back(kCpiFileRow);
    vq::CmdLine::addOptionTerminator(rows);
}

void CommandLine::parse()
{
    const int argc = static_cast<int>(args.size());
    // A loop that an earlier call left (its exit hook ended it by an
    // exception) leaves nothing for this one.
    vq::CmdLine::restart();
    for (;;) {
        const int code = vq::CmdLine::parse(argc, argvPointers.data(), nullptr, optionRows().data(), nullptr);
        if (code == -1)
            break;
        if (code == '?')
            tryHelp();
        dispatch(code, vq::CmdLine::optionArgument ? vq::CmdLine::optionArgument : "");
    }
    const bool hadApplications = !o.instanceApplications.empty() || !o.allApplications.empty();
    for (int i = vq::CmdLine::optionIndex; i < argc; ++i) {
        const std::string arg = argvPointers[static_cast<size_t>(i)];
        if (hadApplications)
            warning(": command line parameter '" + arg +
                    "' is appended to parameters specified by option "
                    "--application\n");
        o.allApplications.push_back(arg);
    }
}

double CommandLine::seconds(const std::string& arg, const char* option) const
{
    char* end = nullptr;
    const double v = std::strtod(arg.c_str(), &end);
    if (end == arg.c_str() || *end != '\0')
        error(std::string(": --") + option + ": invalid value.\n");
    return v;
}

// Decimal, read as strtoull reads it. Keeping the low 16 bits of any number,
// 70000 would silently serve on port 4464; a number above 65535 ("-1"
// among them) is refused. The error names the text and the range. Port 0
// passes: the server refuses it when it binds, and the run goes on.
uint16_t CommandLine::port(const std::string& text, const std::string& errorText) const
{
    uint64_t v = 0;
    if (!decimalNumber(text, v) || v > 65535)
        error(errorText + " '" + text + "': a port is a number up to 65535.\n");
    return static_cast<uint16_t>(v);
}

uint64_t CommandLine::address(const std::string& text, const std::string& errorText) const
{
    uint64_t v = 0;
    if (signedText(text) || !cNumber(text, v))
        error(errorText);
    return v;
}

void CommandLine::dispatch(int code, const std::string& arg)
{
    switch (code) {
    case 'L':
        o.xobaLog = true;
        break;
    case 'S':
        o.xobaServer = true;
        break;
    case 'I':
        o.tarvoServer = true;
        break;
    case 2:
        o.listInstances = true;
        break;
    case 'l':
        o.listParams = true;
        break;
    case 0x0E:
        o.dumpParams = true;
        break;
    case 8:
        o.listRegs = true;
        break;
    case 0x0A:
        o.listRegs = o.checkRegs = true;
        break;
    case 3:
        o.listMemory = true;
        break;
    case 'p':
        o.printPort = true;
        break;
    case 'R':
        o.run = true;
        break;
    case 6:
        o.stat = true;
        break;
    case kShutdownOnRelease:
        o.shutdownOnRelease = true;
        break;
    case 'D':
        o.allowDebugPlugin = true;
        break;
    case 'i':
        ++o.tarvoLogLevel;
        break;
    case 'A':
        KVEnvironmentVariables::set_env_nonempty("TARVO_ALLOW_REMOTE_CONNECTION", "1");
        o.tarvoServer = true;
        break;
    case 0x12:
        o.tarvoConnect = arg;
        break;
    case 0:
        o.cpuLimit = seconds(arg, "cpulimit");
        break;
    case 'T':
        o.timeLimit = seconds(arg, "timelimit");
        break;
    case kSimLimit:
        o.simLimit = seconds(arg, "simlimit");
        break;
    case 1: {
        uint64_t v = 0;
        if (!decimalNumber(arg, v))
            error(": --cyclelimit: invalid value.\n");
        o.cycleLimit = v;
        break;
    }
    case 'h':
    case kHHelp:
        vq::CmdLine::printHelp(o.usage.c_str(), optionRows().data(), o.helpTrailer.c_str(), code == kHHelp, nullptr);
        std::cout << std::flush;
        vq::exit_process(0);
    case 0x13:
        KVEnvironmentVariables::set_env_nonempty("ORRERY_LOGPARAMS", "1");
        if (arg != "-")
            KVEnvironmentVariables::set_env_nonempty("ORRERY_LOGPARAMS_FILE", arg.c_str());
        break;
    case 'o':
        o.outputFile = arg;
        break;
    case 'C':
        ruleP(arg);
        break;
    case 'b':
        ruleB(arg);
        break;
    case 7:
        ruleS(arg);
        break;
    case 5:
        ruleD(arg);
        break;
    case 4:
        ruleDA(arg);
        break;
    case 'a':
        ruleA(arg);
        break;
    case 'q':
        quiet = true;
        break;
    case 'f':
        if (!readable(arg))
            error(": --config-file: file " + arg + " does not exist\n");
        o.configFiles.push_back(arg);
        break;
    case 9:
        o.plugins.push_back(arg);
        break;
    case 0x0B:
        if (!tracePluginWarned.exchange(true))
            warning(": --trace-plugin is deprecated. Use --plugin instead.\n");
        o.plugins.push_back(arg);
        break;
    case 0x0F:
        if (!readable(arg))
            error(": --tach-ram: file " + arg + " does not exist\n");
        o.tachramFile = arg;
        o.tachram = true;
        break;
    case 0x0C:
        // Range checks are switched off where they are defined, in the
        // parameter value class.
        vq::ParamValue::setSkipRangeCheck();
        break;
    case 's':
    case 'r':
        if (!vq::is_directory(arg))
            error("The input argument provided is not a directory\n");
        (code == 's' ? o.savePath : o.restorePath) = arg;
        break;
    case 'O':
        ruleO(arg);
        break;
    case kTarvoPortRange: {
        const size_t colon = arg.find(':');
        if (colon == std::string::npos)
            error(": --tarvo-port-range: invalid format. Range should be MIN:MAX\n");
        const uint16_t min = port(arg.substr(0, colon), ": --tarvo-port-range: invalid MIN value");
        const uint16_t max = port(arg.substr(colon + 1), ": --tarvo-port-range: invalid MAX value");
        pyx_set_tarvo_server_port_range(min, max);
        break;
    }
    case kTarvoPort: {
        const uint16_t p = port(arg, ": --tarvo-port: invalid value");
        pyx_set_tarvo_server_port_range(p, p);
        break;
    }
    case kCpiFile:
        pyx_set_cpi_file(arg);
        break;
    default:
        // keep-console (75) is offered in the help but has no handling here
        std::cerr << o.progName << ": invalid option -- " << code << ".\n";
        tryHelp();
    }
}

// -a [INST=]FILE
void CommandLine::ruleA(const std::string& arg)
{
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        o.allApplications.push_back(arg);
        return;
    }
    o.currentInstance = arg.substr(0, eq);
    const std::string file = arg.substr(eq + 1);
    if (o.currentInstance == "*" || o.currentInstance == "*.*")
        o.allApplications.push_back(file);
    else
        o.instanceApplications.push_back({o.currentInstance, file});
}

// Splits "FILE@ADDRESS"; without "@" the address of the last data, dump or
// break request stays.
static std::string splitFileAddress(const std::string& spec, std::string& currentAddress)
{
    const size_t at = spec.find('@');
    if (at == std::string::npos)
        return spec;
    currentAddress = spec.substr(at + 1);
    return spec.substr(0, at);
}

// --data [INST=]FILE@[MEMSPACE:]ADDRESS
void CommandLine::ruleDA(const std::string& arg)
{
    const size_t eq = arg.find('=');
    std::string spec = arg;
    if (eq == std::string::npos) {
        o.currentInstance.assign(1, '*'); // not = "*": a false -Wrestrict in release builds
    } else {
        o.currentInstance = arg.substr(0, eq);
        spec = arg.substr(eq + 1);
    }
    const std::string file = splitFileAddress(spec, o.currentAddress);
    const size_t colon = o.currentAddress.find(':');
    if (o.currentAddress.empty() || (colon != std::string::npos && colon + 1 == o.currentAddress.size()))
        error(": --data: no address value is given.\n");
    if (!o.currentInstance.empty() && o.currentInstance != "*" && o.currentInstance != "*.*")
        o.instanceData.push_back({o.currentInstance, file, o.currentAddress});
    else
        o.allData.push_back({file, o.currentAddress});
}

// --dump [INST=]FILE@[MEMSPACE:]ADDRESS,SIZE
void CommandLine::ruleD(const std::string& arg)
{
    const size_t eq = arg.find('=');
    std::string spec = arg;
    if (eq == std::string::npos) {
        o.currentInstance.clear();
    } else {
        o.currentInstance = arg.substr(0, eq);
        spec = arg.substr(eq + 1);
    }
    const std::string file = splitFileAddress(spec, o.currentAddress);
    if (o.currentAddress.empty())
        error(": --dump: no address and size is given\n");
    std::string memspace;
    const size_t colon = o.currentAddress.find(':');
    if (colon != std::string::npos) {
        memspace = o.currentAddress.substr(0, colon);
        o.currentAddress = o.currentAddress.substr(colon + 1);
    }
    if (o.currentAddress.empty())
        error(": --dump: no address value is given\n");
    const size_t comma = o.currentAddress.find(',');
    if (comma == std::string::npos)
        error(": --dump: no size value is given\n");
    const std::string sizeText = o.currentAddress.substr(comma + 1);
    o.currentAddress = o.currentAddress.substr(0, comma);
    const uint64_t addr = address(o.currentAddress, ": --dump: invalid address value " + o.currentAddress + "\n");
    const uint64_t size = address(sizeText, ": --dump: invalid size value " + sizeText + "\n");
    pyx_dump(o.currentInstance, file, memspace, addr, size);
}

// -b [INST=][THREADID:][MEMSPACE@]ADDRESS
void CommandLine::ruleB(const std::string& arg)
{
    const size_t eq = arg.find('=');
    std::string rest = arg;
    if (eq != std::string::npos) {
        o.currentInstance = arg.substr(0, eq);
        rest = arg.substr(eq + 1);
    }
    bool hasThread = false;
    uint32_t thread = 0;
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        const std::string id = rest.substr(0, colon);
        uint64_t v = 0;
        if (signedText(id) || !cNumber(id, v) || v > 0xFFFFFFFFu)
            error(": --break: invalid thread ID " + id + "\n");
        thread = static_cast<uint32_t>(v);
        hasThread = true;
        rest = rest.substr(colon + 1);
    }
    std::string memspace;
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        memspace = rest.substr(0, at);
        if (memspace.empty())
            error(": --break: no memspace specified \n");
        rest = rest.substr(at + 1);
    }
    o.currentAddress = rest;
    const uint64_t addr = address(rest, ": --break: invalid address value " + rest + "\n");
    SimulationEngine::instance()->addBreakpoint(o.currentInstance, addr, hasThread, thread, memspace);
}

// --start [INST=]ADDRESS
void CommandLine::ruleS(const std::string& arg)
{
    const size_t eq = arg.find('=');
    std::string text = arg;
    if (eq != std::string::npos) {
        o.currentInstance = arg.substr(0, eq);
        text = arg.substr(eq + 1);
    }
    const uint64_t addr = address(text, ": --start: invalid address value " + text + "\n");
    pyx_set_start_pc(o.currentInstance, addr);
}

// -C INST.PARAM=VALUE
void CommandLine::ruleP(const std::string& arg)
{
    const size_t eq = arg.find('=');
    if (eq == std::string::npos)
        error(std::string(": --parameter: error in parameter ") + "specification, format is: INST.PARAM=VALUE.\n");
    std::string value = arg.substr(eq + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    o.parameters.emplace_back(arg.substr(0, eq), value);
}

// -O N: the translator's optimisation level, once per process.
void CommandLine::ruleO(const std::string& arg)
{
    vq::GlobalData* g = vq::GlobalData::instance();
    if (g->optimizationOptionSeen)
        error(": -O: only one translator optimization level can be specified.\n");
    if (arg == "default") {
        g->optimizationOptionSeen = 1;
        return;
    }
    uint32_t level = 0;
    if (arg == "x" || arg == "fast") {
        level = 7;
    } else if (arg == "d" || arg == "g") {
        level = 0;
    } else {
        // Keeping the low 32 bits of a larger number, 4294967296 would be
        // level 0 and "-1" level 4294967295; a
        // number that does not fit the level is refused instead.
        uint64_t v = 0;
        if (!decimalNumber(arg, v) || v > 0xFFFFFFFFu)
            error(": -O: invalid value\n");
        level = static_cast<uint32_t>(v);
    }
    g->optimizationLevel = level;
    g->optimizationLevelSet = 1;
    g->optimizationOptionSeen = 1;
}

// Where a plug-in specification's file is: after the last "=" that follows
// the last "|", else after the last "|"; built-in plug-ins have none.
void CommandLine::checkPlugin(const std::string& spec) const
{
    const size_t bar = spec.rfind('|');
    const size_t eq = spec.rfind('=');
    std::string path = spec;
    if (bar != std::string::npos) {
        if (eq != std::string::npos)
            path = eq > bar ? spec.substr(eq + 1) : spec.substr(bar + 1);
    } else if (eq != std::string::npos) {
        path = spec.substr(eq + 1);
    }
    if (path.find("<<internal><") != std::string::npos)
        return;
    // Such a path is refused: the plug-in lists split at these characters,
    // so it would load another file than the one checked.
    if (path.find_first_of(";:") != std::string::npos)
        error(": '" + spec + "': invalid plug-in specification\n");
    if (!readable(path))
        error(": '" + spec + "': plug-in not found with path: " + path + "\n");
}

void CommandLine::apply()
{
    SimulationEngine* engine = SimulationEngine::instance();
    // Plug-ins first, so that their parameters exist.
    for (const std::string& spec : o.plugins) {
        checkPlugin(spec);
        pyx_load_plugin(spec);
    }
    // Parameter files, then -C parameters.
    for (const std::string& file : o.configFiles)
        pyx_load_params_file(file);
    for (const auto& [name, value] : o.parameters) {
        if (!pyx_set_parameter(name, value)) {
            std::cerr << "--parameter: parameter " << name << " not set" << std::endl;
            vq::exit_process(1);
        }
    }
    // The subsystems' debug targets, before anything lists or loads.
    engine->publishSubsystemTargets();
    // Listings of the parameters end the run.
    if (o.listParams) {
        if (o.outputFile.empty()) {
            writeParameterListing(std::cout, false);
            std::cout << std::flush;
        } else {
            std::ofstream out(o.outputFile, std::ios::out | std::ios::trunc);
            if (!out.is_open())
                error(": --output: cannot open file for writing '" + o.outputFile + "'\n");
            writeParameterListing(out, false);
            out.close();
        }
        vq::exit_process(0);
    }
    if (o.dumpParams) {
        std::ofstream out("parameter_list.json", std::ios::out | std::ios::trunc);
        if (!out.is_open())
            error(": --dump-params: cannot open file for writing 'parameter_list.json'\n");
        writeParameterListing(out, true);
        out.close();
        vq::exit_process(0);
    }
    // The --tach-ram file.
    if (o.tachram) {
        Tachram::TachramConfig* t = Tachram::TachramConfig::instance();
        const size_t n = std::min<size_t>(o.tachramFile.size(), sizeof t->fileName - 1);
        std::memcpy(t->fileName, o.tachramFile.data(), n);
        t->fileName[n] = '\0';
        t->enabled = true;
    }
    // Quiet mode.
    engine->setQuiet(quiet);
    // Checkpoint restore and save, then the listings.
    if (!o.restorePath.empty())
        pyx_restore_checkpoint(o.restorePath);
    if (!o.savePath.empty())
        pyx_save_checkpoint(o.savePath);
    if (o.listInstances)
        pyx_list_instances(o.outputFile);
    if (o.checkRegs)
        pyx_check_registers(o.outputFile);
    else if (o.listRegs)
        pyx_list_registers(o.outputFile);
    if (o.listMemory)
        pyx_list_memory(o.outputFile);
    // Applications and data files.
    for (const InstanceFile& a : o.instanceApplications) {
        if (!readable(a.file))
            error(": '" + a.file + "': application file not found\n");
        pyx_load_application(a.instance, a.file);
    }
    for (const std::string& file : o.allApplications) {
        if (!readable(file))
            error(": '" + file + "': application file not found\n");
        pyx_load_application_all(file);
    }
    for (const InstanceData& d : o.instanceData) {
        if (!readable(d.file))
            error(": '" + d.file + "': data file not found\n");
        pyx_load_data(d.instance, d.file, d.address);
    }
    for (const FileAddress& d : o.allData) {
        if (!readable(d.file))
            error(": '" + d.file + "': data file not found\n");
        pyx_load_data_all(d.file, d.address);
    }
    // The XOBA server, its log and the port print.
    if (o.xobaServer && o.allowDebugPlugin) {
        warning(": command line option --allow-debug-plugin ignored because --xoba-server option specified\n");
        o.allowDebugPlugin = false;
    }
    pyx_start_xoba_server(o.xobaServer, o.run, o.allowDebugPlugin);
    pyx_enable_xoba_log(o.xobaLog);
    pyx_print_port_number(o.printPort);
    // The Tarvo server. Calling the flag form with the tarvo-server flag
    // whatever it is, a command line without Tarvo options (every host's)
    // would stop the server that TARVO_START_SERVER started at
    // construction, and the variable would never give a server. Without the
    // option the flag form is not called with false: a running server stays.
    // pyx_start_xoba_server has just switched debug support off; the running server
    // switches it on again, or its clients' first stop would end the
    // simulation.
    if (o.tarvoConnect.empty()) {
        if (o.tarvoServer || engine->isTarvoServerRunning())
            pyx_enable_tarvo_server(true);
    } else {
        if (o.tarvoServer)
            warning(": command line options --tarvo-server, --tarvo-allow-remote, --tarvo-port and "
                    "--tarvo-port-range are ignored when using --tarvo-connect. Please use \"--tarvo-connect "
                    "tcpserver,allowRemote,port=X,endport=Y\" to set these connection parameters.\n");
        pyx_enable_tarvo_server(o.tarvoConnect);
    }
    pyx_enable_tarvo_log(o.tarvoLogLevel);
    // The debug servers' port print, and shutdown on release.
    if (o.printPort && !o.xobaServer && !o.tarvoServer)
        warning(": command line option --print-port-number ignored because no --xoba-server or --tarvo-server "
                "option specified\n");
    engine->setSimShutdown(o.shutdownOnRelease);
    // Wall-clock and CPU-time limits.
    if (o.timeLimit > 0 && o.timeLimit < o.cpuLimit) {
        warning(": command line option --cpulimit is ignored because it is greater than --timelimit\n");
        o.cpuLimit = -1;
    }
    pyx_cpulimit(o.cpuLimit);
    pyx_timelimit(o.timeLimit);
    // Cycle and simulated-time limits, which a debug server overrides.
    if (o.xobaServer || o.tarvoServer) {
        const std::string name = o.xobaServer ? "--xoba-server" : "--tarvo-server";
        if (o.cycleLimit != 0)
            warning(": command line option --cyclelimit ignored because " + name + " option specified\n");
        if (o.simLimit != 0)
            warning(": command line option --simlimit ignored because " + name + " option specified\n");
    } else {
        if (o.cycleLimit != 0)
            pyx_cyclelimit(o.cycleLimit);
        if (o.simLimit != 0 && o.allowDebugPlugin)
            warning(": command line option --simlimit ignored because --allow-debug-plugin option specified\n");
        else if (o.simLimit > 0)
            pyx_simlimit(o.simLimit);
    }
    // Statistics.
    pyx_print_statistics(o.stat);
}

} // namespace

void pyx_parse_and_configure(int argc, char* const* argv, const char* trailer, bool sig_handler)
{
    CommandLine line(argc, argv, trailer, sig_handler);
    line.parse();
    line.apply();
}

} // namespace pyx
