// The node layer under ports, connectors and components: a name, a parent
// and the dotted hierarchical name built from them.
#pragma once

#include "interfaces/Export.h"

#include <string>
#include <typeinfo>
#include <utility>

namespace vq {

// Interface of every named object in the component tree.
class PYX_EXPORT Node {
public:
    virtual ~Node() = default;
    virtual std::string getName() const = 0;
    // Mangled run-time type name of the dynamic class.
    virtual std::string getTypeName() const = 0;
    virtual Node* getParent() const = 0;
    // Stores the parent pointer only; the parent is not told.
    virtual void setParent(Node* parent) = 0;
    // The parent's hierarchical name, "." and the name; the name alone
    // without a parent.
    virtual std::string getHierarchicalName() const = 0;
};

// Holds the name and the parent for a Node-derived Base; getTypeName stays
// for the derived class.
template <class Base>
class NodeImplWithBase : public Base {
public:
    explicit NodeImplWithBase(std::string name = "(unused connector)") : name(std::move(name)) {}

    std::string getName() const override { return name; }
    Node* getParent() const override { return parent; }
    void setParent(Node* p) override { parent = p; }
    std::string getHierarchicalName() const override
    {
        if (!parent)
            return name;
        return parent->getHierarchicalName() + "." + name;
    }

    void setName(const std::string& n) { name = n; }

protected:
    Node* parent = nullptr;
    std::string name;
};

// The node's name and "." : the start of its children's names.
PYX_EXPORT std::string childNamePrefix(const Node& node);

// Run-time type name without the leading '*' that marks types local to a
// translation unit.
PYX_EXPORT const char* dynamicTypeName(const std::type_info& type);

// True when the dynamic types of a and b have the same run-time type name;
// names are compared as text so that copies of a class in different shared
// objects still match.
PYX_EXPORT bool sameDynamicType(const Node* a, const Node* b);

} // namespace vq
