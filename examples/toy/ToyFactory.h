// The factory of the sample platform: four possible core targets, of which
// "num_cores" exist, and the platform built from the parameter values. The
// top entry declares "num_cores" and the wildcard "core$<*>.mem_size", which
// the generator expands for the cores that exist; each core entry declares
// "clock_hz" (init-time), "trace_inst" and "id_text" (run-time).
#pragma once

#include "Framework/Engine/ComponentFactory.h"

#include <array>
#include <cstdint>
#include <vector>
#include <string>

namespace toy {

class ToyFactory : public vq::ComponentFactory, private vq::DependentParameterGenerator {
public:
    // Defaults given here (the application file, the core count) are used
    // where the parameter values do not name them.
    explicit ToyFactory(const std::string& application = std::string(), int cores = 1);

    void release() override;
    uint32_t getTargetInfoCount() override;
    vq::TargetInfo* getTargetInfo(uint32_t index) override;
    vq::ComponentBase* instantiate(const std::string& name, vq::SimulationContext* context,
                                   const vq::Params& params) override;

    bool released() const { return m_released; }

private:
    std::vector<mdlapi::XOBAParameterInfo_t> generateParameters(std::ostream& errors, const vq::Params& values,
                                                                const vq::Params& wildcardValues) override;
    bool targetPresent(const vq::TargetInfo* target, const vq::Params& values) override;

    std::string m_application;
    int m_cores;
    std::array<mdlapi::XOBATargetInfo_t, 4> m_infos{};
    std::array<mdlapi::XOBAParameterInfo_t, 2> m_topParameters{};
    std::array<mdlapi::XOBAParameterInfo_t, 3> m_coreParameters{};
    // core0..core3, then the top entry
    std::array<vq::TargetInfo, 5> m_targets{};
    bool m_released = false;
};

} // namespace toy
