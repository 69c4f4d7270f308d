// The one implementation of the interface registry: a name-ordered table of
// (revision, object) entries that answers ObtainInterface.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"

#include <cstdint>
#include <map>
#include <string>

namespace mdlapi {

class PYX_EXPORT CAInterfaceRegistry : public CAInterfaceRegistryIF {
public:
    // Registers itself as "mdlapi.CAInterface" (revision 0) and, with
    // alsoRegistryInterface, as "mdlapi.CAInterfaceRegistry" (revision 0).
    explicit CAInterfaceRegistry(const char* name, bool alsoRegistryInterface = true);
    ~CAInterfaceRegistry() override;

    CAInterfaceRegistry(const CAInterfaceRegistry&) = delete;
    CAInterfaceRegistry& operator=(const CAInterfaceRegistry&) = delete;

    CAInterface* ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) override;
    void RegisterInterface(const char* ifName, uint32_t revision, CAInterface* object) override;
    void UnregisterInterface(const char* ifName) override;
    void EnumerateInterfaces(CAInterfaceVisitor* visitor) override;
    const char* GetName() override;
    void EnableRevisionErrors(const char* hint) override;

private:
    struct Entry {
        std::string name;
        uint32_t revision;
        CAInterface* object;
    };

    std::map<std::string, Entry> m_entries; // std::string compares bytes as unsigned
    std::string m_name;
    bool m_reportRevisionErrors = false;
    const char* m_hint = nullptr;
};

} // namespace mdlapi
