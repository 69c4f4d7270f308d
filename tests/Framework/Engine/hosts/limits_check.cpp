// Run limits and statistics on the real kernel with the sample platform.
//   limits_check [--wall S] [--cpu S] [--cycles N] [--simlimit T] [--stat]
//                [--name NAME] [--cores N] [--single-evs] [--no-platform|--bad-params] PROGRAM
// Prints "threads during run: ..." (the process's thread names once the
// simulation runs), one JSON line per core and one "end" JSON line with the
// engine's error count, the time stamp and whether a stop had been
// requested before the end step; then "threads after end: ...". Exit
// status 1 when the platform was not built.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_sched.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "examples/toy/ToyXOBA.h"

#include <systemc>
#include <tlm>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>

using namespace sc_core;

namespace {

std::string threadNames()
{
    std::string out;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(f, name);
            out += "[" + name + "]";
        }
        closedir(d);
    }
    return out;
}

// Built before the platform, so its end_of_simulation runs before the
// engine's end step.
struct Probe : sc_module {
    SC_HAS_PROCESS(Probe);
    explicit Probe(sc_module_name n) : sc_module(n) { SC_THREAD(watch); }
    // At the first evaluation: the start step has run.
    void watch()
    {
        std::printf("threads during run: %s\n", threadNames().c_str());
        std::fflush(stdout);
    }
    void end_of_simulation() override { stopBeforeEnd = pyx::SimulationEngine::instance()->isStopRequested(); }
    bool stopBeforeEnd = false;
};

// A factory whose platform cannot be built.
struct NoPlatformFactory : toy::ToyFactory {
    using toy::ToyFactory::ToyFactory;
    vq::ComponentBase* instantiate(const std::string&, vq::SimulationContext*, const vq::Params&) override
    {
        return nullptr;
    }
};

// A factory whose parameters cannot be processed.
struct BadParamsFactory : toy::ToyFactory {
    using toy::ToyFactory::ToyFactory;
    std::vector<mdlapi::XOBAParameterInfo_t> generateParameters(std::ostream& errors, const vq::Params&,
                                                                const vq::Params&) override
    {
        errors << "no parameters for this platform";
        return {};
    }
};

int usage()
{
    std::fprintf(stderr, "usage: limits_check [options] PROGRAM\n");
    return 2;
}

} // namespace

int sc_main(int argc, char* argv[])
{
    double wall = -1, cpu = -1, simlimit = 0;
    unsigned long cycles = 0;
    bool stat = false, singleEvs = false, noPlatform = false, badParams = false;
    int cores = 1;
    std::string name = "limits_check", program;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--wall" && more)
            wall = std::atof(argv[++i]);
        else if (a == "--cpu" && more)
            cpu = std::atof(argv[++i]);
        else if (a == "--cycles" && more)
            cycles = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--simlimit" && more)
            simlimit = std::atof(argv[++i]);
        else if (a == "--name" && more)
            name = argv[++i];
        else if (a == "--cores" && more)
            cores = std::atoi(argv[++i]);
        else if (a == "--stat")
            stat = true;
        else if (a == "--single-evs")
            singleEvs = true;
        else if (a == "--no-platform")
            noPlatform = true;
        else if (a == "--bad-params")
            badParams = true;
        else if (!a.empty() && a[0] != '-' && program.empty())
            program = a;
        else
            return usage();
    }
    if (program.empty() || cores < 1 || cores > 4)
        return usage();

    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize(name, &control);
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    pyx::SimulationEngine* engine = pyx::SimulationEngine::instance();
    engine->setRunLimit(wall);
    engine->setCpuLimit(cpu);
    engine->setStatEnabled(stat);
    engine->setSingleEVS(singleEvs);
    if (cycles)
        pyx::pyx_cyclelimit(cycles);
    pyx::pyx_simlimit(simlimit);

    Probe probe("probe");
    std::unique_ptr<toy::ToyFactory> factory;
    if (noPlatform)
        factory = std::make_unique<NoPlatformFactory>(program, cores);
    else if (badParams)
        factory = std::make_unique<BadParamsFactory>(program, cores);
    else
        factory = std::make_unique<toy::ToyFactory>(program, cores);
    auto top = std::make_unique<toy::ToyTop>("module0", "top", factory.get());

    control.runSimulation();

    pyx::ExportedVirtualSubsystem* evs = top->get_subsystem();
    auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
    if (platform) {
        for (toy::ToyCore* c : platform->cores()) {
            const toy::ToyState& s = c->state();
            std::printf("{\"core\": \"%s\", \"r0\": %u, \"r1\": %u, \"r2\": %u, \"r3\": %u, \"pc\": %llu, "
                        "\"count\": %llu, \"step64\": \"%s\", \"step64_length\": %u}\n",
                        c->getName().c_str(), s.r[0], s.r[1], s.r[2], s.r[3], static_cast<unsigned long long>(s.pc),
                        static_cast<unsigned long long>(c->instructionCount()), c->xoba().lastStep64Command.c_str(),
                        c->xoba().lastStep64Length);
        }
    }
    std::printf("{\"end\": 1, \"errors\": %llu, \"time_ps\": %llu, \"stop_before_end\": %d}\n",
                static_cast<unsigned long long>(pyx::pyx_get_error_count()),
                static_cast<unsigned long long>(sc_time_stamp().value()), probe.stopBeforeEnd ? 1 : 0);
    std::printf("threads after end: %s\n", threadNames().c_str());
    std::fflush(stdout);
    top.reset();
    // A platform that was not built is the host's error.
    return platform ? 0 : 1;
}
