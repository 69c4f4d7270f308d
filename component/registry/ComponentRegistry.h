// Component names to their interfaces ("vq.ComponentRegistry"), and the
// lookup from a global interface to an interface of a named component.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"

#include <cstdint>
#include <map>
#include <string>

namespace vq {

class PYX_EXPORT ComponentVisitor {
public:
    virtual ~ComponentVisitor();
    virtual void visit(const char* name, mdlapi::CAInterface* component) = 0;
};

class PYX_EXPORT ComponentRegistry : public mdlapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "vq.ComponentRegistry"; }

    ~ComponentRegistry() override;
    // Also finds inactive entries; null for a null name.
    virtual mdlapi::CAInterface* lookupComponent(const char* name) = 0;
    // Ignored when either is null; replaces an entry (active, use count 0).
    virtual void registerComponent(const char* name, mdlapi::CAInterface* component) = 0;
    virtual void unregisterComponent(const char* name) = 0;
    // Active entries, in name order.
    virtual void enumerateComponents(ComponentVisitor* visitor) = 0;
    virtual void deactivateComponent(const char* name) = 0;
    // The new use count; 0 for an unregistered name.
    virtual uint32_t adjustUseCount(const char* name, int32_t delta) = 0;
};

class PYX_EXPORT SimpleComponentRegistry : public ComponentRegistry {
public:
    // With a forward, every ObtainInterface goes to it.
    explicit SimpleComponentRegistry(mdlapi::CAInterface* forward = nullptr);
    ~SimpleComponentRegistry() override;

    mdlapi::CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    mdlapi::CAInterface* lookupComponent(const char* name) override;
    void registerComponent(const char* name, mdlapi::CAInterface* component) override;
    void unregisterComponent(const char* name) override;
    void enumerateComponents(ComponentVisitor* visitor) override;
    void deactivateComponent(const char* name) override;
    uint32_t adjustUseCount(const char* name, int32_t delta) override;

    void setForward(mdlapi::CAInterface* f) { forward = f; }

    struct Entry {
        bool active;
        uint32_t useCount;
        mdlapi::CAInterface* component;
    };

    mdlapi::CAInterface* forward;
    std::map<std::string, Entry> entries;
};

// The interface ifName (at least revision) of the named component, found
// through the component registry that globalInterface offers; null with a
// reason in *error (when error is not null) on failure.
PYX_EXPORT mdlapi::CAInterface* findComponentInRegistry(mdlapi::CAInterface* globalInterface, const char* componentName,
                                                        const char* ifName, uint32_t revision, uint32_t* actualRevision,
                                                        std::string* error);

} // namespace vq
