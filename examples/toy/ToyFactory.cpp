#include "examples/toy/ToyFactory.h"

#include "examples/toy/ToyPlatform.h"

#include <cstring>

namespace toy {

namespace {
void setText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}
} // namespace

ToyFactory::ToyFactory(const std::string& application, int cores) : m_application(application), m_cores(cores)
{
    for (size_t i = 0; i < m_infos.size(); ++i) {
        mdlapi::XOBATargetInfo_t& info = m_infos[i];
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        setText(info.targetName, sizeof info.targetName, "toy4");
        setText(info.version, sizeof info.version, "1.0");
        setText(info.description, sizeof info.description, "toy4 sample core");
        setText(info.componentType, sizeof info.componentType, "Core");
        info.executesSoftware = true;
        m_targets[i] = vq::TargetInfo{&info, 0, nullptr, "core" + std::to_string(i), this};
    }
}

void ToyFactory::release() { m_released = true; }

uint32_t ToyFactory::getTargetInfoCount() { return static_cast<uint32_t>(m_targets.size()); }

vq::TargetInfo* ToyFactory::getTargetInfo(uint32_t index)
{
    return index < m_targets.size() ? &m_targets[index] : nullptr;
}

vq::ComponentBase* ToyFactory::instantiate(const std::string& name, vq::SimulationContext* context,
                                           const vq::Params& params)
{
    QuarnComponent::ParameterMap values = params.values;
    if (!values.count("application") && !m_application.empty())
        values["application"] = m_application;
    if (!values.count("num_cores"))
        values["num_cores"] = std::to_string(m_cores);
    return new ToyPlatform(name, context, values);
}

std::vector<mdlapi::XOBAParameterInfo_t> ToyFactory::generateParameters(std::ostream&, const vq::Params&,
                                                                        const vq::Params&)
{
    return {};
}

bool ToyFactory::targetPresent(const vq::TargetInfo* target, const vq::Params& values)
{
    int cores = m_cores;
    if (const std::string* v = values.find("num_cores"))
        cores = std::atoi(v->c_str());
    for (int i = 0; i < cores && i < static_cast<int>(m_targets.size()); ++i)
        if (target == &m_targets[static_cast<size_t>(i)])
            return true;
    return false;
}

} // namespace toy
