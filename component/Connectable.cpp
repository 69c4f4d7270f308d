// Protocol names and type names of connectables.
#include "component/Connectable.h"

#include "foundation/text/StringHelpers.h"

#include <typeinfo>

namespace vq {

// Gives connectables their run-time type name and keeps their protocol name, stored either after a
// token check or as given.
Connectable::~Connectable() = default;

std::string Connectable::getTypeName() const { return dynamicTypeName(typeid(*this)); }

bool Connectable::setProtocolName(const std::string& name)
{
    if (!parse::matchToken(name, 0, std::string::npos).first)
        return false;
    protocolName = name;
    return true;
}

void Connectable::setProtocolNameUnchecked(const std::string& name) { protocolName = name; }

void printProtocol(std::ostream& os, const std::string& name)
{
    // The empty name is what a connectable holds until one of the setters has stored something.
    if (name.empty())
        os << "UnknownProtocol";
    else
        os << "Protocol[" << name << "]";
}

} // namespace vq
