// The component interface and indexed port names.
#include "component/ComponentBase.h"

namespace vq {

ComponentBase::~ComponentBase() = default;

std::string indexedPortName(const std::string& name, uint32_t index)
{
    return name + "[" + std::to_string(index) + "]";
}

} // namespace vq
