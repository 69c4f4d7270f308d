// Named, revisioned service interfaces: the base every service derives from,
// the abstract registry and the visitor of its entries.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>

namespace mdlapi {

// A service found by a dotted name and a revision. The name fixes the type the
// caller converts the result to; a null result means "not offered".
class PYX_EXPORT CAInterface {
public:
    virtual ~CAInterface() = default;
    // Yields the object registered under ifName when its revision is at least
    // minRev, else null. actualRev (may be null) receives the revision on success only.
    virtual CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) = 0;
};

// Receives one call per registry entry, in ascending name order.
class PYX_EXPORT CAInterfaceVisitor {
public:
    virtual ~CAInterfaceVisitor() = default;
    virtual void Visit(const char* ifName, uint32_t revision) = 0;
};

// The abstract registry; CAInterfaceRegistry is its implementation. Registered
// objects are never owned: they must outlive their entry.
class PYX_EXPORT CAInterfaceRegistryIF : public CAInterface {
public:
    // Adds or replaces the entry of ifName; an older revision never replaces a newer one.
    // A null object or a null or empty name changes nothing.
    virtual void RegisterInterface(const char* ifName, uint32_t revision, CAInterface* object) = 0;
    // Removes the entry whatever its revision; unknown (or null) names change nothing.
    virtual void UnregisterInterface(const char* ifName) = 0;
    // The visitor must not change this registry during the walk.
    virtual void EnumerateInterfaces(CAInterfaceVisitor* visitor) = 0;
    virtual const char* GetName() = 0;
    // From now on a too-new revision request prints an error ending in hint
    // (not copied: it must stay alive as long as the registry).
    virtual void EnableRevisionErrors(const char* hint) = 0;
};

} // namespace mdlapi
