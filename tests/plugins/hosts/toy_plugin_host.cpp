// The sample platform with the built-in plug-ins, on the real kernel:
//   toy_plugin_host PROGRAM [--cores N] [--unpred]
//                   [--archmsg TRACE_FILE FILTER_TAGS SUPPRESS_SOURCES EXIT]
// Plug-ins come from KV_PLUGINS as for any host; --unpred sets "enable" of
// the engine's "UnpredArchMsg"; --archmsg makes an instance of the message
// trace factory here (it has no built-in entry) and hands it the
// simulation. Every core runs PROGRAM. At the end one JSON line per core:
// {"core": ..., "count": ..., "cycles": ..., "cpi": 0|1, "fetch": 0|1,
//  "prefetches": ..., "exit_code": ...}.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Runtime/pyx_simconfig.h"
#include "component/registry/ComponentRegistry.h"
#include "examples/systemc/SystemCSimControl.h"
#include "examples/toy/ToyPlatform.h"
#include "examples/toy/ToyTop.h"
#include "plugins/archmsg/ArchMsgTrace.h"

#include <systemc>
#include <tlm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace sc_core;

namespace {

pyx::SimulationEngine* engine() { return pyx::SimulationEngine::instance(); }

mdlapi::XOBAParameterValue_t textValue(uint32_t id, const std::string& text)
{
    mdlapi::XOBAParameterValue_t v{};
    v.parameterID = id;
    v.dataType = mdlapi::XOBA_PARAM_STRING;
    std::strncpy(v.stringValue, text.c_str(), sizeof v.stringValue - 1);
    return v;
}

struct Options {
    std::string program;
    int cores = 1;
    bool unpred = false;
    bool archmsg = false;
    std::string traceFile, filterTags, suppressSources;
    bool exitOnFirst = false;
};

// Loads the program into every core past the first (the platform gives it
// to core0 only) and, asked to, connects the message trace instance once
// the engine has set up its trace interface.
struct Driver : sc_module {
    Driver(sc_module_name n, toy::ToyTop& top, const Options& o) : sc_module(n), top(top), options(o) {}
    void end_of_elaboration() override
    {
        pyx::ExportedVirtualSubsystem* evs = top.get_subsystem();
        auto* platform = evs ? dynamic_cast<toy::ToyPlatform*>(evs->getComponent()) : nullptr;
        if (!platform) {
            std::printf("MISMATCH: no platform\n");
            return;
        }
        cores = platform->cores();
        for (size_t i = 1; i < cores.size(); ++i) {
            std::string error;
            if (!cores[i]->loadApp(options.program, error))
                std::printf("MISMATCH: core %zu: %s\n", i, error.c_str());
        }
    }
    void start_of_simulation() override
    {
        if (!options.archmsg)
            return;
        std::vector<mdlapi::XOBAParameterValue_t> values = {
            textValue(0, options.traceFile), textValue(5, options.filterTags), textValue(2, options.suppressSources),
            // the parameter's default, as the plug-in manager would give it
            textValue(3, "Why")};
        mdlapi::XOBAParameterValue_t exitValue{};
        exitValue.parameterID = 4;
        exitValue.dataType = mdlapi::XOBA_PARAM_BOOL;
        exitValue.intValue = options.exitOnFirst ? 1 : 0;
        values.push_back(exitValue);
        instance = static_cast<YRB::v1::PluginInstance*>(
            factory.instantiate("ArchMsgTrace", static_cast<uint32_t>(values.size()), values.data()));
        // the trace interface lives in the engine's "yrbRegistry" component
        auto* registry =
            static_cast<vq::ComponentRegistry*>(engine()->getSimulationContext().m_interfaceRegistry.ObtainInterface(
                vq::ComponentRegistry::IFNAME(), 0, nullptr));
        mdlapi::CAInterface* simulation = registry ? registry->lookupComponent("yrbRegistry") : nullptr;
        if (!instance || !simulation || instance->RegisterSimulation(simulation) != mdlapi::XOBA_STATUS_OK)
            std::printf("MISMATCH: message trace not registered\n");
    }
    void release()
    {
        if (instance)
            instance->release();
        instance = nullptr;
    }
    toy::ToyTop& top;
    Options options;
    std::vector<toy::ToyCore*> cores;
    ArchMsgTracePluginFactory factory;
    YRB::v1::PluginInstance* instance = nullptr;
};

} // namespace

int sc_main(int argc, char* argv[])
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cores" && i + 1 < argc) {
            o.cores = std::atoi(argv[++i]);
        } else if (a == "--unpred") {
            o.unpred = true;
        } else if (a == "--archmsg" && i + 4 < argc) {
            o.archmsg = true;
            o.traceFile = argv[++i];
            o.filterTags = argv[++i];
            o.suppressSources = argv[++i];
            o.exitOnFirst = std::strcmp(argv[++i], "1") == 0;
        } else if (o.program.empty()) {
            o.program = a;
        } else {
            std::fprintf(stderr,
                         "usage: toy_plugin_host PROGRAM [--cores N] [--unpred] [--archmsg FILE TAGS "
                         "SUPPRESS EXIT]\n");
            return 2;
        }
    }
    pyxsc::SystemCSimControl control;
    pyx::pyx_initialize("toy_plugin_host", &control);
    if (o.unpred && !engine()->setParameter("TRACE.UnpredArchMsg.enable", "1"))
        std::printf("MISMATCH: UnpredArchMsg.enable not set\n");
    tlm::tlm_global_quantum::instance().set(sc_time(10, SC_US));
    toy::ToyFactory factory(o.program, o.cores);
    toy::ToyTop top("module0", "top", &factory);
    Driver driver("driver", top, o);
    control.runSimulation();
    std::fflush(stdout);
    for (toy::ToyCore* c : driver.cores) {
        uint64_t cycles = 0;
        c->xoba().XOBAGetCycleCount(cycles, false);
        std::printf("{\"core\": \"%s\", \"count\": %llu, \"cycles\": %llu, \"cpi\": %d, \"fetch\": %d, "
                    "\"prefetches\": %llu, \"exit_code\": %u}\n",
                    c->getHierarchicalName().c_str(), static_cast<unsigned long long>(c->instructionCount()),
                    static_cast<unsigned long long>(cycles), c->hasCpiProfile() ? 1 : 0, c->hasInstPrefetch() ? 1 : 0,
                    static_cast<unsigned long long>(c->prefetchRequests()), c->exitCode());
    }
    std::fflush(stdout);
    driver.release();
    return 0;
}
