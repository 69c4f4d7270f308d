#include "Framework/pyx/XOBATargetManager.h"

#include "Framework/pyx/XOBAReport.h"
#include "Framework/pyx/XOBAText.h"

#include <algorithm>
#include <cstring>

namespace pyx {

using namespace mdlapi;

namespace {
constexpr const char* kComponent = "SimulationEngine";
constexpr const char* kSource = "PYXXOBATargetManager";
} // namespace

#define TRACE(...) xobaTrace(kComponent, kSource, __LINE__, __VA_ARGS__)

XOBATargetManager::XOBATargetManager(XOBAMap& xobaByName, std::function<std::string()> componentName)
    : m_xobaByName(xobaByName), m_componentName(std::move(componentName))
{}

XOBATargetManager::~XOBATargetManager() { releaseTargets(); }

bool XOBATargetManager::registerTarget(XOBATargetInfo_t* info, XOBA* xoba, bool callerOwned)
{
    if (!info)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const std::string name = xobaText(info->instanceName);
    auto existing = m_infoByName.find(name);
    if (existing != m_infoByName.end()) {
        xobaWarning(name.c_str(), kSource, __LINE__, "target already registered");
        // The record was handed over; the manager cannot keep it.
        if (!callerOwned && existing->second != info)
            delete info;
        return false;
    }
    // The letter gives the list length as the id, which after an
    // unregistration can equal the id of a target still listed (nameById
    // then names the new one for both). Ids come from a counter instead, so
    // that a registration after init never takes the id of a listed target.
    info->id = m_nextId++;
    copyXOBAText(info->systemName, "Quarn:" + (m_componentName ? m_componentName() : std::string()));
    m_targetList.push_back(info);
    m_infoByName[name] = info;
    m_nameById[info->id] = name;
    if (xoba) {
        m_xobaByName[name] = xoba;
        m_xobaToName[xoba] = name;
        // Only host-written targets (records their callers keep) are
        // external: the engine's parameter tables and glob loading take them.
        if (callerOwned) {
            m_externalTargets[name] = xoba;
            ++m_externalGeneration;
        }
    }
    if (callerOwned)
        m_callerRecords.insert(info);
    TRACE("registerTarget(%p, %p): instanceName='%s', id=%u, targetName='%s', componentType='%s', version='%s'",
          static_cast<void*>(info), static_cast<void*>(xoba), name.c_str(), info->id,
          xobaText(info->targetName).c_str(), xobaText(info->componentType).c_str(), xobaText(info->version).c_str());
    return true;
}

void XOBATargetManager::eraseFromList(XOBATargetInfo_t* info)
{
    m_targetList.erase(std::remove(m_targetList.begin(), m_targetList.end(), info), m_targetList.end());
}

void XOBATargetManager::deleteUnlessCallers(XOBATargetInfo_t* info)
{
    if (m_callerRecords.erase(info) == 0)
        delete info;
}

void XOBATargetManager::unregisterTarget(const std::string& instanceName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    TRACE("unregisterTarget('%s')", instanceName.c_str());
    auto found = m_infoByName.find(instanceName);
    if (found == m_infoByName.end())
        return;
    XOBATargetInfo_t* info = found->second;
    auto x = m_xobaByName.find(instanceName);
    if (x != m_xobaByName.end()) {
        auto back = m_xobaToName.find(x->second);
        if (back != m_xobaToName.end() && back->second == instanceName)
            m_xobaToName.erase(back);
        m_xobaByName.erase(x);
    }
    if (m_externalTargets.erase(instanceName))
        ++m_externalGeneration;
    auto id = m_nameById.find(info->id);
    if (id != m_nameById.end() && id->second == instanceName)
        m_nameById.erase(id);
    eraseFromList(info);
    m_infoByName.erase(found);
    deleteUnlessCallers(info);
}

void XOBATargetManager::init(const std::vector<const ComponentInterfaceMap*>& subsystems)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const ComponentInterfaceMap* map : subsystems) {
        if (!map)
            continue;
        for (const auto& [name, iface] : *map) {
            // Only XOBA-capable components become debug targets: the engine's
            // debug set-up ends at the first entry without "mdlapi.XOBA2".
            auto* xoba = iface ? static_cast<XOBA*>(iface->ObtainInterface("mdlapi.XOBA2", 0, nullptr)) : nullptr;
            if (xoba)
                m_xobaByName.emplace(name, xoba);
        }
    }
    for (const auto& [name, xoba] : m_xobaByName) {
        if (xoba)
            m_xobaToName[xoba] = name;
    }
    m_nameById.clear();
    uint32_t counter = 0;
    std::vector<XOBATargetInfo_t*> kept;
    kept.reserve(m_targetList.size());
    for (XOBATargetInfo_t* info : m_targetList) {
        const std::string name = xobaText(info->instanceName);
        if (m_xobaByName.count(name)) {
            info->id = counter;
            m_nameById[counter] = name;
            ++counter;
            kept.push_back(info);
        } else {
            TRACE("init(): skipping '%s'", name.c_str());
            m_infoByName.erase(name);
            deleteUnlessCallers(info);
        }
    }
    m_targetList.swap(kept);
    m_nextId = counter;
}

XOBAReturn_t XOBATargetManager::GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                               XOBATargetInfo_t* targetInfos, uint32_t* actualNumberOfTargetInfos,
                                               bool stripTopLevelName)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    TRACE("GetTargetInfos(desiredNumberOfTargetInfos=%u)", desiredNumberOfTargetInfos);
    if (!targetInfos || !actualNumberOfTargetInfos)
        return XOBA_STATUS_IllegalArgument;
    if (startIndex >= m_targetList.size()) {
        *actualNumberOfTargetInfos = 0;
        return XOBA_STATUS_OK;
    }
    uint32_t written = 0;
    for (size_t i = startIndex; i < m_targetList.size() && written < desiredNumberOfTargetInfos; ++i) {
        const XOBATargetInfo_t* info = m_targetList[i];
        const std::string name = xobaText(info->instanceName);
        TRACE("GetTargetInfos(%p): instanceName='%s', id=%u, targetName='%s', executesSoftware=%s, componentType='%s'",
              static_cast<const void*>(info), name.c_str(), info->id, xobaText(info->targetName).c_str(),
              info->executesSoftware ? "yes" : "no", xobaText(info->componentType).c_str());
        XOBATargetInfo_t& out = targetInfos[written];
        std::memcpy(&out, info, sizeof out);
        size_t dot = name.find('.');
        if (stripTopLevelName && dot != std::string::npos)
            copyXOBAText(out.instanceName, std::string_view(name).substr(dot + 1));
        ++written;
    }
    *actualNumberOfTargetInfos = written;
    return XOBA_STATUS_OK;
}

XOBAReturn_t XOBATargetManager::xobaExecPortGetTargetInfo(XOBA* xoba, XOBATargetInfo_t* targetInfo)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    TRACE("xobaExecPortGetTargetInfo(xoba=%p, targetInfo=%p)", static_cast<void*>(xoba),
          static_cast<void*>(targetInfo));
    if (!xoba || !targetInfo)
        return XOBA_STATUS_IllegalArgument;
    auto name = m_xobaToName.find(xoba);
    if (name == m_xobaToName.end())
        return XOBA_STATUS_IllegalArgument;
    auto info = m_infoByName.find(name->second);
    if (info == m_infoByName.end())
        return XOBA_STATUS_IllegalArgument;
    std::memcpy(targetInfo, info->second, sizeof *targetInfo);
    return XOBA_STATUS_OK;
}

void XOBATargetManager::setTargetInfo(const std::string& instanceName, const XOBATargetInfo_t* info)
{
    if (!info)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_infoByName.find(instanceName);
    if (found == m_infoByName.end() || found->second == info)
        return;
    copyXOBAText(found->second->targetName, xobaText(info->targetName));
    copyXOBAText(found->second->description, xobaText(info->description));
}

void XOBATargetManager::releaseTargets()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    while (!m_targetList.empty()) {
        XOBATargetInfo_t* info = m_targetList.back();
        m_targetList.pop_back();
        deleteUnlessCallers(info);
    }
    // No index may point at a released record.
    m_infoByName.clear();
    m_nameById.clear();
    m_externalTargets.clear();
    ++m_externalGeneration;
    m_xobaToName.clear();
    m_callerRecords.clear();
}

void XOBATargetManager::walkTargets(const std::function<void(const XOBATargetInfo_t&, XOBA*)>& visit) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const XOBATargetInfo_t* info : m_targetList) {
        auto x = m_xobaByName.find(xobaText(info->instanceName));
        visit(*info, x == m_xobaByName.end() ? nullptr : x->second);
    }
}

XOBA* XOBATargetManager::getTarget(uint32_t id) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto name = m_nameById.find(id);
    if (name == m_nameById.end())
        return nullptr;
    auto x = m_xobaByName.find(name->second);
    return x == m_xobaByName.end() ? nullptr : x->second;
}

XOBA* XOBATargetManager::getExternalTarget(const std::string& instanceName) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto x = m_externalTargets.find(instanceName);
    return x == m_externalTargets.end() ? nullptr : x->second;
}

XOBAMap XOBATargetManager::externalTargets() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_externalTargets;
}

uint64_t XOBATargetManager::externalGeneration() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_externalGeneration;
}

bool XOBATargetManager::isRegistered(const std::string& instanceName) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_infoByName.count(instanceName) != 0;
}

bool XOBATargetManager::callIfRegistered(const std::string& instanceName, const std::function<void()>& fn) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_infoByName.count(instanceName))
        return false;
    fn();
    return true;
}

size_t XOBATargetManager::targetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_targetList.size();
}

} // namespace pyx
