// The sample core itself running loop.elf (10,001,003 instructions) bare,
// against the same run with the unpredictable-behaviour plug-in enabled over
// the core's message sources (loop.elf raises none), and with the CPI and
// instruction prefetch handlers taken through the core's registration
// components as well. Goal: at most 1.5x the bare time with everything
// attached, 1.05x with the message plug-in alone.
#include "QuietStdout.h"
#include "component/registry/ComponentRegistry.h"
#include "examples/toy/ToyCore.h"
#include "plugins/archmsg/UnpredArchMsgPluginFactory.h"
#include "plugins/cpi/CPIPerClassPlugin.h"
#include "plugins/prefetch/InstPrefetchPlugin.h"
#include "trace/VQTraceManager.h"

#include <benchmark/benchmark.h>


#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

const std::string kProgram = std::string(PYX_TOY_PROGRAMS) + "/loop.elf";
constexpr uint64_t kInstructions = 10'001'003;

using pyxbench::QuietStdout;

// What the plug-ins see of the simulation: the component registry and the
// trace interface over the one core.
class Simulation : public mdlapi::CAInterface {
public:
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        if (ifName && std::strcmp(ifName, vq::ComponentRegistry::IFNAME()) == 0)
            return &registry;
        if (ifName && std::strcmp(ifName, "SystemTraceInterface1") == 0)
            return manager.get();
        return nullptr;
    }
    vq::SimpleComponentRegistry registry{nullptr};
    std::unique_ptr<vq::VQTraceManager> manager;
};

enum class Attach { None, Unpred, All };

// One core with the program loaded and the plug-ins of the variant attached.
struct Rig {
    explicit Rig(Attach what)
    {
        std::string error;
        if (!core.loadApp(kProgram, error))
            std::fprintf(stderr, "cannot load %s: %s\n", kProgram.c_str(), error.c_str());
        if (what == Attach::None)
            return;
        QuietStdout quiet;
        sim.manager = std::make_unique<vq::VQTraceManager>(
            std::map<std::string, mdlapi::CAInterface*>{{"top.core0", static_cast<mdlapi::XOBA*>(&core.xoba())}});
        mdlapi::XOBAParameterValue_t enable{};
        enable.intValue = 1;
        unpred = static_cast<YRB::v1::PluginInstance*>(
            UnpredArchMsgPluginFactory::getFactory()->instantiate("UnpredArchMsg", 1, &enable));
        unpred->RegisterSimulation(&sim);
        if (what != Attach::All)
            return;
        core.offerPluginServices(&sim.registry);
        const auto file = std::filesystem::temp_directory_path() / ("bench-toy-" + std::to_string(getpid()) + ".cpi");
        std::ofstream(file) << "DefineCpuType ToyType ISets=H32\n"
                               "DefineClass ADDI Mask=0xFF000000 Value=0x01000000 ISet=H32\n"
                               "DefineClass B Mask=0xFE000000 Value=0x02000000 ISet=H32\n"
                               "DefineCpi ADDI ISet=H32 CpuType=ToyType Cpi=2\n"
                               "DefineCpi B ISet=H32 CpuType=ToyType Cpi=3\n";
        mdlapi::XOBAParameterValue_t path{};
        std::snprintf(path.stringValue, sizeof path.stringValue, "%s", file.c_str());
        cpi = new CPIPerClassPlugin(1, &path);
        cpi->RegisterSimulation(&sim);
        fetch = new InstPrefetchFactoryPlugin("InstPrefetch");
        fetch->RegisterSimulation(&sim);
        core.connectPlugins();
        std::filesystem::remove(file);
    }
    ~Rig()
    {
        QuietStdout quiet;
        if (unpred)
            unpred->release();
        if (cpi)
            cpi->release();
        if (fetch)
            fetch->release();
        // it still talks to the core as it goes
        sim.manager.reset();
    }
    uint64_t run()
    {
        while (core.step()) {
        }
        return core.instructionCount();
    }

    // the registry outlives the core, which leaves it at destruction
    Simulation sim;
    toy::ToyCore core{"top:core0", nullptr, {}};
    YRB::v1::PluginInstance* unpred = nullptr;
    CPIPerClassPlugin* cpi = nullptr;
    InstPrefetchFactoryPlugin* fetch = nullptr;
};

void runVariant(benchmark::State& state, Attach what)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>(what);
        state.ResumeTiming();
        const uint64_t n = rig->run();
        state.PauseTiming();
        if (n != kInstructions)
            state.SkipWithError("the program did not run to its end");
        if (what == Attach::All && (!rig->core.hasCpiProfile() || !rig->core.hasInstPrefetch()))
            state.SkipWithError("a handler is missing");
        rig.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kInstructions));
}

void BM_ToyCoreBare(benchmark::State& state) { runVariant(state, Attach::None); }
void BM_ToyCoreUnpredArchMsgOnly(benchmark::State& state) { runVariant(state, Attach::Unpred); }
void BM_ToyCoreCpiPrefetchAndUnpredArchMsg(benchmark::State& state) { runVariant(state, Attach::All); }

} // namespace

BENCHMARK(BM_ToyCoreBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToyCoreUnpredArchMsgOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToyCoreCpiPrefetchAndUnpredArchMsg)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
