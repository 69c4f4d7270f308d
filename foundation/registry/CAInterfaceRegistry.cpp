// Interface registry: exact-name lookup with a minimum-revision rule.
#include "foundation/registry/CAInterfaceRegistry.h"

#include <cstdio>

namespace mdlapi {

CAInterfaceRegistry::CAInterfaceRegistry(const char* name, bool alsoRegistryInterface) : m_name(name ? name : "")
{
    RegisterInterface("mdlapi.CAInterface", 0, this);
    if (alsoRegistryInterface)
        RegisterInterface("mdlapi.CAInterfaceRegistry", 0, this);
}

CAInterfaceRegistry::~CAInterfaceRegistry() = default;

CAInterface* CAInterfaceRegistry::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev)
{
    if (!ifName || !*ifName)
        return nullptr;
    auto it = m_entries.find(ifName);
    if (it == m_entries.end())
        return nullptr;
    const Entry& e = it->second;
    if (minRev > e.revision) {
        // A null hint (EnableRevisionErrors(nullptr)) ends the message after
        // its first line: "%s" of a null pointer is undefined.
        if (m_reportRevisionErrors)
            std::fprintf(stderr,
                         "Error: Newer revision '%u' of interface '%s' requested than available (%u).\n       %s",
                         minRev, ifName, e.revision, m_hint ? m_hint : "");
        return nullptr;
    }
    if (actualRev)
        *actualRev = e.revision;
    return e.object;
}

void CAInterfaceRegistry::RegisterInterface(const char* ifName, uint32_t revision, CAInterface* object)
{
    if (!object || !ifName || !*ifName)
        return;
    auto [it, inserted] = m_entries.try_emplace(ifName, Entry{ifName, revision, object});
    if (inserted)
        return;
    Entry& e = it->second;
    if (e.revision > revision)
        return;
    e.revision = revision;
    e.object = object;
}

void CAInterfaceRegistry::UnregisterInterface(const char* ifName)
{
    if (!ifName)
        return;
    m_entries.erase(ifName);
}

void CAInterfaceRegistry::EnumerateInterfaces(CAInterfaceVisitor* visitor)
{
    // A null visitor has nothing to be called on: the walk is skipped.
    if (!visitor)
        return;
    for (const auto& [key, entry] : m_entries)
        visitor->Visit(entry.name.c_str(), entry.revision);
}

const char* CAInterfaceRegistry::GetName() { return m_name.c_str(); }

void CAInterfaceRegistry::EnableRevisionErrors(const char* hint)
{
    m_reportRevisionErrors = true;
    m_hint = hint;
}

} // namespace mdlapi
