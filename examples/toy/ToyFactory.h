// The factory of the sample platform: four possible core targets, of which
// "num_cores" exist, and the platform built from the parameter values.
#pragma once

#include "Framework/Engine/ComponentFactory.h"

#include <array>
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
    std::array<vq::TargetInfo, 4> m_targets{};
    bool m_released = false;
};

} // namespace toy
