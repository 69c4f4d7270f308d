// Dynamic type names of nodes and the prefix of children's names.
#include "component/Node.h"

#include <cstring>
#include <typeinfo>

namespace vq {

const char* dynamicTypeName(const std::type_info& type)
{
    const char* n = type.name();
    return *n == '*' ? n + 1 : n;
}

bool sameDynamicType(const Node* a, const Node* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(dynamicTypeName(typeid(*a)), dynamicTypeName(typeid(*b))) == 0;
}

std::string childNamePrefix(const Node& node) { return node.getName() + "."; }

} // namespace vq
