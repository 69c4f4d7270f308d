// A small interpreted core running 10^7 instructions bare, against the same
// run with a CPI handler and an instruction prefetch handler called for every
// instruction and the unpredictable-behaviour plug-in enabled over the core's
// architectural-message source (which never fires). Goal: at most 1.5x the
// bare time with everything attached, 1.05x with the message plug-in alone.
#include "QuietStdout.h"
#include "foundation/registry/CAInterfaceRegistry.h"
#include "plugins/archmsg/UnpredArchMsgPluginFactory.h"
#include "plugins/cpi/CPIPerClassPlugin.h"
#include "plugins/prefetch/InstPrefetchPlugin.h"
#include "trace/ComponentTrace.h"
#include "trace/EventSource.h"
#include "trace/VQTraceManager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

namespace {

// Times a 64-instruction toy loop alone, with the message plug-in set up, and with CPI and
// prefetch handlers also called per instruction. Rig does the wiring: the core's event source goes
// into a trace, the trace into a registry, the registry into a manager, and Simulation hands that
// manager out by interface name. The template flag of ToyCore::run decides whether the handlers
// are called, so Rig must have filled the core's cpi and fetch pointers before run<true>. Setup
// and teardown stay outside the timed loops.
constexpr uint64_t kInstructions = 10'000'000;

// A direct-mapped instruction cache of 64-byte lines.
class LineCache : public InstPrefetchCacheInterface {
public:
    bool isPresent(uint64_t address, uint32_t) override { return tags[(address >> 6) & 255] == (address >> 6); }
    void prefetch(uint64_t address, uint32_t) override { tags[(address >> 6) & 255] = address >> 6; }

private:
    uint64_t tags[256] = {};
};

// Opcode 0x01: ADDI r, imm; 0x02: B back by imm words when r is not zero (then r -= 1).
struct ToyCore {
    ToyCore()
    {
        // Words 0 to 62 add 1 to 63 to registers 0 to 7 in turn; word 63 branches back 63 words to
        // word 0, so one pass is 64 instructions.
        for (uint32_t i = 0; i < 63; ++i)
            program.push_back(0x01000000u | (i % 8) << 16 | (i + 1));
        program.push_back(0x02000000u | 63);
    }
    // The flag is a template parameter so that the bare loop carries no run-time test for the
    // handlers. With true, cpi and fetch are dereferenced unchecked and must be set.
    template <bool WithPlugins>
    uint64_t run(uint64_t count)
    {
        // Counts instruction words, not bytes; it is multiplied by 4 wherever an address is
        // needed.
        uint64_t pc = 0;
        for (uint64_t n = 0; n < count; ++n) {
            const uint32_t op = program[pc];
            uint64_t next = pc + 1;
            const uint32_t reg = (op >> 16) & 7;
            bool taken = false;
            if ((op >> 24) == 1) {
                regs[reg] += op & 0xFFFF;
            } else {
                next = pc - (op & 0xFFFF);
                taken = true;
                // The test stays in the bare loop too, so every variant pays for it and only the
                // state of the source differs.
                if ((next * 4) & 3) // never: branches here are aligned
                    unaligned.fire(next * 4);
            }
            if constexpr (WithPlugins) {
                cycles += cpi->ComputeCpi(op, 0);
                fetch->fetch(0x10000 + pc * 4, 0, 0x10000 + next * 4, 0, taken, 0, 0);
            } else {
                // Keeps a floating-point addition in the bare loop, so the comparison shows the
                // cost of the calls and not of the sum.
                cycles += 1.0;
            }
            pc = next;
        }
        // Returned so that the caller has a result to keep alive. 10^7 is 156250 full passes of
        // 64, so a run of kInstructions ends at 0.
        return pc;
    }

    std::vector<uint32_t> program;
    uint64_t regs[8] = {};
    double cycles = 0;
    vq::EventSource<uint64_t> unaligned{"ArchMsg.Warning.UnalignedBranch",
                                        "TAGS UNPREDICTABLE\nPRIMARY KEY PC\nDISPLAY Branch to %{PC}"};
    vq::CpiPluginHandlerInterface* cpi = nullptr;
    InstPrefetchHandlerInterface* fetch = nullptr;
};

using pyxbench::QuietStdout;

class Simulation : public mdlapi::CAInterface {
public:
    // Answers one name only; a null or different name gives null, as does a request made before
    // manager is set.
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return ifName && std::string(ifName) == "SystemTraceInterface1" ? manager : nullptr;
    }
    mdlapi::CAInterface* manager = nullptr;
};

// Member order matters: core is declared first and so destroyed last, after the trace, registry
// and manager that were given pointers leading to it.
struct Rig {
    Rig()
    {
        core.unaligned.addField("PC", "", YRB::v1::TYPE_UINT, 8, 8);
        trace.addEventSource(&core.unaligned);
        registry.RegisterInterface("ComponentTraceInterface1", 2, &trace);
        manager =
            std::make_unique<vq::VQTraceManager>(std::map<std::string, mdlapi::CAInterface*>{{"top.core", &registry}});
        // Must come before RegisterSimulation below, since sim can hand out the manager only from
        // here on.
        sim.manager = manager.get();
        mdlapi::XOBAParameterValue_t enable{};
        enable.parameterID = 0;
        enable.intValue = 1;
        unpred = static_cast<YRB::v1::PluginInstance*>(
            UnpredArchMsgPluginFactory::getFactory()->instantiate("UnpredArchMsg", 1, &enable));
        unpred->RegisterSimulation(&sim);

        const auto file = std::filesystem::temp_directory_path() / "bench-toy.cpi";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the CPI plug-in is given its path. Both classes mask the top byte, the same field
        // that run() decodes.
        std::ofstream(file) << "DefineCpuType ToyType ISets=H32\n"
                               "DefineClass ADDI Mask=0xFF000000 Value=0x01000000 ISet=H32\n"
                               "DefineClass B Mask=0xFF000000 Value=0x02000000 ISet=H32\n"
                               "DefineCpi ADDI ISet=H32 CpuType=ToyType Cpi=2\n"
                               "DefineCpi B ISet=H32 CpuType=ToyType Cpi=3\n";
        QuietStdout quiet;
        mdlapi::XOBAParameterValue_t path{};
        std::snprintf(path.stringValue, sizeof path.stringValue, "%s", file.c_str());
        cpiPlugin = new CPIPerClassPlugin(1, &path);
        cpiInterface.reset(cpiPlugin->create());
        core.cpi = cpiInterface->getCoreProfile("top.core", "ToyType");
        std::filesystem::remove(file);
        core.fetch = fetchPlugin.createHandler(&cache, 2, 0, 64);
    }
    // Handlers go before the plug-ins that made them. The prefetch handler must be released here
    // because cache, declared last, is the first member destroyed.
    ~Rig()
    {
        QuietStdout quiet;
        core.fetch->release();
        cpiInterface->releaseCoreProfile(core.cpi);
        cpiInterface.reset();
        cpiPlugin->release();
        unpred->release();
        trace.removeEventSource(&core.unaligned);
    }

    ToyCore core;
    vq::ComponentTrace trace;
    mdlapi::CAInterfaceRegistry registry{"top.core"};
    std::unique_ptr<vq::VQTraceManager> manager;
    Simulation sim;
    YRB::v1::PluginInstance* unpred = nullptr;
    CPIPerClassPlugin* cpiPlugin = nullptr;
    std::unique_ptr<CPIPluginInterface> cpiInterface;
    InstPrefetchPlugin fetchPlugin;
    LineCache cache;
};

void BM_Bare(benchmark::State& state)
{
    ToyCore core;
    for (auto _ : state)
        benchmark::DoNotOptimize(core.run<false>(kInstructions));
    state.SetItemsProcessed(int64_t(state.iterations() * kInstructions));
}

void BM_UnpredArchMsgOnly(benchmark::State& state)
{
    // Rig also creates the CPI and prefetch handlers, but run<false> never calls them.
    Rig rig;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.core.run<false>(kInstructions));
    state.SetItemsProcessed(int64_t(state.iterations() * kInstructions));
}

void BM_CpiPrefetchAndUnpredArchMsg(benchmark::State& state)
{
    Rig rig;
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.core.run<true>(kInstructions));
    // cycles adds up over all iterations, so a total of zero means the CPI handler contributed
    // nothing and the timing would be meaningless.
    if (rig.core.cycles <= 0)
        state.SkipWithError("no cycles counted");
    state.SetItemsProcessed(int64_t(state.iterations() * kInstructions));
}

} // namespace

BENCHMARK(BM_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpredArchMsgOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpiPrefetchAndUnpredArchMsg)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
