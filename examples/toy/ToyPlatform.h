// The sample platform: "num_cores" toy4 cores (1-4) named core0.., which end
// the simulation through the platform's "$control" once the last has halted.
// It also hands each core its share of the platform's parameters
// ("core0.clock_hz", ...) and core0 the "application".
#pragma once

#include "debug/component/QuarnComponent.h"
#include "examples/toy/ToyCore.h"

#include <vector>

namespace toy {

class ToyPlatform : public QuarnComponent {
public:
    ToyPlatform(const std::string& name, vq::SimulationContext* context, const ParameterMap& params);

    const std::vector<ToyCore*>& cores() const { return m_cores; }

private:
    void coreHalted();

    std::vector<ToyCore*> m_cores; // children, owned by the component base
    size_t m_halted = 0;
};

} // namespace toy
