// The engine's parameter look-up by full name: getParameter / setParameter of
// one subsystem parameter among 1000, with 1 and with 16 external targets
// registered, against std::map<std::string, std::string>::find of the same
// name in the same run. Goals: within 10x of the map, and 16 external
// targets within 1.2x of one.
#include "Framework/Engine/PYXExportedVirtualSubsystem.h"
#include "Framework/Engine/PYXSimulationEngine.h"
#include "Framework/Engine/FakeHost.h"
#include "Framework/Runtime/pyx_report_handler_if.h"
#include "interfaces/xoba/XOBAAllUnsupported.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sizes both the factory's parameter table and the reference map, so the engine and the map search
// the same 1000 names, p0 to p999.
constexpr int kParameters = 1000;
// Must name an entry below kParameters. The cases look it up as "sys.p731", the subsystem name and
// the parameter name joined by a dot.
const std::string kName = "p731";

// Clears the whole field, then copies at most size - 1 characters, so the result always ends in a
// NUL and longer text is cut. size must be at least 1, because size - 1 would wrap at 0.
void setText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

class Factory : public vq::ComponentFactory {
public:
    Factory()
    {
        for (int i = 0; i < kParameters; ++i) {
            mdlapi::XOBAParameterInfo_t p;
            std::memset(static_cast<void*>(&p), 0, sizeof p);
            p.id = static_cast<uint32_t>(i);
            setText(p.name, sizeof p.name, "p" + std::to_string(i));
            p.dataType = mdlapi::XOBA_PARAM_INT;
            p.minValue = 0;
            p.maxValue = 1000000;
            p.defaultValue = i;
            m_parameters.push_back(p);
        }
        // The entry keeps a raw pointer into m_parameters, so it is filled in only after the last
        // push_back, which could have moved the storage. The vector must not grow afterwards.
        m_entry = vq::TargetInfo{nullptr, kParameters, m_parameters.data(), std::string(), nullptr};
    }
    void release() override {}
    uint32_t getTargetInfoCount() override { return 1; }
    vq::TargetInfo* getTargetInfo(uint32_t index) override { return index == 0 ? &m_entry : nullptr; }
    vq::ComponentBase* instantiate(const std::string&, vq::SimulationContext*, const vq::Params&) override
    {
        // No component is ever built; the factory only supplies the parameter table.
        return nullptr;
    }

private:
    std::vector<mdlapi::XOBAParameterInfo_t> m_parameters;
    vq::TargetInfo m_entry{};
};

// A host-written target with one parameter.
class External : public XOBAAllUnsupported {
public:
    explicit External(int index) : m_name("ext" + std::to_string(index))
    {
        std::memset(static_cast<void*>(&m_info), 0, sizeof m_info);
        setText(m_info.instanceName, sizeof m_info.instanceName, m_name);
        setText(m_info.targetName, sizeof m_info.targetName, m_name);
        m_info.numberOfParameters = 1;
    }
    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t, uint32_t*) override
    {
        return ifName && std::strcmp(ifName, "mdlapi.XOBA2") == 0 ? this : nullptr;
    }
    mdlapi::XOBAReturn_t XOBAGetTargetInfo(mdlapi::XOBATargetInfo_t* info) override
    {
        *info = m_info;
        return mdlapi::XOBA_STATUS_OK;
    }
    // The single parameter sits at index 0. A later start reports zero entries with an OK status.
    // The requested count is ignored, so params needs room for one entry.
    mdlapi::XOBAReturn_t XOBAGetParameters(uint32_t start, uint32_t, uint32_t* actual,
                                           mdlapi::XOBAParameterInfo_t* params) override
    {
        *actual = 0;
        if (start != 0)
            return mdlapi::XOBA_STATUS_OK;
        // Fields not set below stay zero, which makes the range of "level" 0 to 100.
        std::memset(static_cast<void*>(params), 0, sizeof *params);
        setText(params->name, sizeof params->name, "level");
        params->dataType = mdlapi::XOBA_PARAM_INT;
        params->maxValue = 100;
        *actual = 1;
        return mdlapi::XOBA_STATUS_OK;
    }
    const std::string& name() const { return m_name; }
    mdlapi::XOBATargetInfo_t m_info;

private:
    std::string m_name;
};

// Member order matters: evs is given the address of factory, so factory is declared first and
// destroyed after it.
struct World {
    World()
    {
        pyx::pyx_set_curr_report_handler(&control.handler);
        pyx::SimulationEngine::create("bench", &control);
        evs = std::make_unique<pyx::ExportedVirtualSubsystem>("sys", &factory);
        for (int i = 0; i < kParameters; ++i)
            reference["sys.p" + std::to_string(i)] = std::to_string(i);
    }
    // Exactly n external targets: each case sets its own count, so a case
    // never runs with the targets a case before it registered.
    void externals(int n)
    {
        // Shrinks from the back, so the remaining names stay ext0 to ext(n-1). Unregistering comes
        // first because it needs the name, which pop_back destroys with the target.
        while (static_cast<int>(targets.size()) > n) {
            pyx::SimulationEngine::instance()->getTargetManager().unregisterTarget(targets.back()->name());
            targets.pop_back();
        }
        // The current size serves as the next index: going from 1 to 16 adds ext1 to ext15.
        while (static_cast<int>(targets.size()) < n) {
            targets.push_back(std::make_unique<External>(static_cast<int>(targets.size())));
            // The engine gets raw addresses inside the External; the unique_ptr keeps them valid
            // when the vector reallocates.
            pyx::SimulationEngine::instance()->forwardToTargetList(&targets.back()->m_info, targets.back().get(), true);
        }
    }
    pyxtest::FakeSimControl control{0};
    Factory factory;
    std::unique_ptr<pyx::ExportedVirtualSubsystem> evs;
    std::vector<std::unique_ptr<External>> targets;
    std::map<std::string, std::string> reference;
};

World& world()
{
    // Built on the first call, which each case makes before its timed loop, so set-up is not
    // measured.
    static World w;
    return w;
}

void BM_MapFind(benchmark::State& state)
{
    const std::string name = "sys." + kName;
    auto& ref = world().reference;
    for (auto _ : state)
        benchmark::DoNotOptimize(ref.find(name));
}
BENCHMARK(BM_MapFind);

void BM_EngineGetParameter(benchmark::State& state)
{
    world().externals(static_cast<int>(state.range(0)));
    pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
    const std::string name = "sys." + kName;
    std::string value;
    for (auto _ : state)
        benchmark::DoNotOptimize(e->getParameter(name, value));
}
BENCHMARK(BM_EngineGetParameter)->Arg(1)->Arg(16);

void BM_EngineSetParameter(benchmark::State& state)
{
    world().externals(static_cast<int>(state.range(0)));
    pyx::SimulationEngine* e = pyx::SimulationEngine::instance();
    const std::string name = "sys." + kName;
    // Within the parameter's range of 0 to 1000000. The reference map is not updated, as only its
    // keys matter to the look-up.
    const std::string value = "42";
    for (auto _ : state)
        benchmark::DoNotOptimize(e->setParameter(name, value));
}
BENCHMARK(BM_EngineSetParameter)->Arg(1)->Arg(16);

} // namespace

BENCHMARK_MAIN();
