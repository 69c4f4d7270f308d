// The sample platform's factory: its core targets, parameters and the platform built from them.
#include "examples/toy/ToyFactory.h"

#include "examples/toy/ToyPlatform.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace toy {

namespace {
// Clearing the whole field first and copying at most size - 1 bytes keeps the last byte zero, so
// the field is terminated even when the text is cut: a 16-byte field keeps the first 15
// characters. The size must be at least 1, since size - 1 would wrap at 0.
void setText(char* field, size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}
mdlapi::XOBAParameterInfo_t parameter(uint32_t id, const char* name, uint32_t type, const char* description,
                                      bool runTime, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                      const char* defaultString = "")
{
    mdlapi::XOBAParameterInfo_t p;
    // Members not assigned below read as zero instead of stack garbage.
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.id = id;
    setText(p.name, sizeof p.name, name);
    p.dataType = type;
    setText(p.description, sizeof p.description, description);
    p.isRunTime = runTime ? 1 : 0;
    p.minValue = minValue;
    p.maxValue = maxValue;
    p.defaultValue = defaultValue;
    setText(p.defaultString, sizeof p.defaultString, defaultString);
    return p;
}

} // namespace

// The target entries point into this object's own info and parameter tables and at the object
// itself, so they are valid only while the factory lives and stays at its address.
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
    }
    // Ids as the core's XOBA interface numbers them.
    m_coreParameters[0] =
        parameter(0, "clock_hz", mdlapi::XOBA_PARAM_INT, "core clock in Hz", false, 1, 1000000000000LL, 100000000);
    m_coreParameters[1] = parameter(1, "trace_inst", mdlapi::XOBA_PARAM_BOOL, "print each instruction", true, 0, 1, 0);
    m_coreParameters[2] =
        parameter(2, "id_text", mdlapi::XOBA_PARAM_STRING, "text of the ID register", true, 0, 0, 0, "toy4");
    // The core entries share one parameter table and differ in their info pointer and in the
    // instance name, "core0", "core1" and so on.
    for (size_t i = 0; i < m_infos.size(); ++i)
        m_targets[i] = vq::TargetInfo{&m_infos[i], static_cast<uint32_t>(m_coreParameters.size()),
                                      m_coreParameters.data(), "core" + std::to_string(i), this};
    m_topParameters[0] = parameter(0, "num_cores", mdlapi::XOBA_PARAM_INT, "number of cores", false, 1, 4, cores);
    m_topParameters[1] = parameter(1, "core$<*>.mem_size", mdlapi::XOBA_PARAM_INT, "memory bytes of each core", false,
                                   4096, 1 << 26, 65536);
    // The platform's own entry has a null info pointer and an empty instance name; code that walks
    // the targets must expect both.
    m_targets[4] = vq::TargetInfo{nullptr, static_cast<uint32_t>(m_topParameters.size()), m_topParameters.data(),
                                  std::string(), this};
}

// Only records the call: the tables and the pointers handed out stay valid until the factory is
// destroyed.
void ToyFactory::release() { m_released = true; }

uint32_t ToyFactory::getTargetInfoCount() { return static_cast<uint32_t>(m_targets.size()); }

vq::TargetInfo* ToyFactory::getTargetInfo(uint32_t index)
{
    return index < m_targets.size() ? &m_targets[index] : nullptr;
}

vq::ComponentBase* ToyFactory::instantiate(const std::string& name, vq::SimulationContext* context,
                                           const vq::Params& params)
{
    // Works on a copy because the caller's set is const; values given there win over the
    // constructor's, which only fill gaps.
    QuarnComponent::ParameterMap values = params.values;
    if (!values.count("application") && !m_application.empty())
        values["application"] = m_application;
    if (!values.count("num_cores"))
        values["num_cores"] = std::to_string(m_cores);
    return new ToyPlatform(name, context, values);
}

// One "coreN.mem_size" per core that "num_cores" makes exist.
std::vector<mdlapi::XOBAParameterInfo_t> ToyFactory::generateParameters(std::ostream& errors, const vq::Params& values,
                                                                        const vq::Params&)
{
    int cores = m_cores;
    if (const std::string* v = values.find("num_cores")) {
        char* end = nullptr;
        const long n = std::strtol(v->c_str(), &end, 0);
        // An empty text needs its own test, because strtol then leaves end at the terminator as it
        // does after a complete number. Base 0 takes "0x2" as 2, while "2x" stops at the x and is
        // refused.
        if (v->empty() || *end || n < 1 || n > 4) {
            errors << "num_cores: '" << *v << "' is not a core count from 1 to 4";
            return {};
        }
        cores = static_cast<int>(n);
    }
    // With num_cores 2 this gives core0.mem_size with id 100 and core1.mem_size with id 101.
    std::vector<mdlapi::XOBAParameterInfo_t> out;
    for (int i = 0; i < cores; ++i)
        out.push_back(parameter(static_cast<uint32_t>(100 + i), ("core" + std::to_string(i) + ".mem_size").c_str(),
                                mdlapi::XOBA_PARAM_INT, "memory bytes of the core", false, 4096, 1 << 26, 65536));
    return out;
}

// Compares addresses, not contents, so the pointer must be one that getTargetInfo returned; with
// num_cores 2, entries 0 and 1 are present and entry 2 is not.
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
