// The sample platform: its toy4 cores, their parameters, and the end of the simulation when the last halts.
#include "examples/toy/ToyPlatform.h"

#include <string>

namespace toy {

ToyPlatform::ToyPlatform(const std::string& name, vq::SimulationContext* context, const ParameterMap& params)
    : QuarnComponent(name.c_str(), context, params, nullptr)
{
    const int64_t n = getParameterInt(params, "num_cores", 1, 1, 4);
    for (int64_t i = 0; i < n; ++i) {
        const std::string core = "core" + std::to_string(i);
        ParameterMap own;
        const std::string prefix = core + ".";
        // A core sees its parameters without the prefix: "core1.clock_hz" reaches core1 as
        // "clock_hz". Names without a core's prefix are not passed on, except "application" for
        // core0 below.
        for (const auto& [key, value] : params)
            if (key.compare(0, prefix.size(), prefix) == 0)
                own[key.substr(prefix.size())] = value;
        if (i == 0 && params.count("application"))
            own["application"] = params.at("application");
        auto* c = new ToyCore(name + ":" + core, context, own);
        c->setHaltCallback([this] { coreHalted(); });
        addChild(c);
        m_cores.push_back(c);
    }
}

void ToyPlatform::coreHalted()
{
    // The count matches the number of cores only once, so quit is called at most once, at the last
    // halt. With quit unbound, halts are merely counted.
    if (++m_halted == m_cores.size() && !getControlPort().quit.isUnbound())
        getControlPort().quit();
}

} // namespace toy
