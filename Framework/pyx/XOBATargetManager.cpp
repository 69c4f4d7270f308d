// The simulation's registry of XOBA debug targets.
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

std::mutex& targetRecordMutex()
{
    static std::mutex m;
    return m;
}

namespace {
// A copy of a listed record, taken under the record lock.
XOBATargetInfo_t copyOf(const XOBATargetInfo_t& info)
{
    XOBATargetInfo_t out;
    std::lock_guard<std::mutex> record(targetRecordMutex());
    std::memcpy(&out, &info, sizeof out);
    return out;
}
} // namespace

XOBATargetManager::XOBATargetManager(XOBAMap& xobaByName, std::function<std::string()> componentName)
    : xobaByName(xobaByName), componentName(std::move(componentName))
{}

XOBATargetManager::~XOBATargetManager() { releaseTargets(); }

bool XOBATargetManager::registerTarget(XOBATargetInfo_t* info, XOBA* xoba, bool callerOwned)
{
    if (!info)
        return false;
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    const std::string name = xobaText(info->instanceName);
    auto existing = infoByName.find(name);
    if (existing != infoByName.end()) {
        xobaWarning(name.c_str(), kSource, __LINE__, "target already registered");
        // The record was handed over; the manager cannot keep it.
        if (!callerOwned && existing->second != info)
            delete info;
        return false;
    }
    // The list length as the id could, after an unregistration, equal the
    // id of a target still listed (nameById
    // then names the new one for both). Ids come from a counter instead, so
    // that a registration after init never takes the id of a listed target.
    const std::string systemName = "Quarn:" + (componentName ? componentName() : std::string());
    {
        std::lock_guard<std::mutex> record(targetRecordMutex());
        info->id = nextId++;
        copyXOBAText(info->systemName, systemName);
    }
    targetList.push_back(info);
    infoByName[name] = info;
    nameById[info->id] = name;
    if (xoba) {
        xobaByName[name] = xoba;
        xobaToName[xoba] = name;
        // Only host-written targets (records their callers keep) are
        // external: the engine's parameter tables and glob loading take them.
        if (callerOwned) {
            external[name] = xoba;
            ++generation;
        }
    }
    if (callerOwned)
        callerRecords.insert(info);
    const XOBATargetInfo_t shown = copyOf(*info);
    TRACE("registerTarget(%p, %p): instanceName='%s', id=%u, targetName='%s', componentType='%s', version='%s'",
          static_cast<void*>(info), static_cast<void*>(xoba), name.c_str(), shown.id,
          xobaText(shown.targetName).c_str(), xobaText(shown.componentType).c_str(), xobaText(shown.version).c_str());
    return true;
}

void XOBATargetManager::eraseFromList(XOBATargetInfo_t* info)
{
    targetList.erase(std::remove(targetList.begin(), targetList.end(), info), targetList.end());
}

void XOBATargetManager::deleteUnlessCallers(XOBATargetInfo_t* info)
{
    if (callerRecords.erase(info) == 0)
        delete info;
}

void XOBATargetManager::unregisterTarget(const std::string& instanceName)
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    TRACE("unregisterTarget('%s')", instanceName.c_str());
    auto found = infoByName.find(instanceName);
    if (found == infoByName.end())
        return;
    XOBATargetInfo_t* info = found->second;
    auto x = xobaByName.find(instanceName);
    if (x != xobaByName.end()) {
        auto back = xobaToName.find(x->second);
        if (back != xobaToName.end() && back->second == instanceName)
            xobaToName.erase(back);
        xobaByName.erase(x);
    }
    if (external.erase(instanceName))
        ++generation;
    auto id = nameById.find(info->id);
    if (id != nameById.end() && id->second == instanceName)
        nameById.erase(id);
    eraseFromList(info);
    infoByName.erase(found);
    deleteUnlessCallers(info);
}

void XOBATargetManager::init(const std::vector<const ComponentInterfaceMap*>& subsystems)
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    for (const ComponentInterfaceMap* map : subsystems) {
        if (!map)
            continue;
        for (const auto& [name, iface] : *map) {
            // Only XOBA-capable components become debug targets: the engine's
            // debug set-up ends at the first entry without "mdlapi.XOBA2".
            auto* xoba = iface ? static_cast<XOBA*>(iface->ObtainInterface("mdlapi.XOBA2", 0, nullptr)) : nullptr;
            if (xoba)
                xobaByName.emplace(name, xoba);
        }
    }
    for (const auto& [name, xoba] : xobaByName) {
        if (xoba)
            xobaToName[xoba] = name;
    }
    nameById.clear();
    uint32_t counter = 0;
    std::vector<XOBATargetInfo_t*> kept;
    kept.reserve(targetList.size());
    for (XOBATargetInfo_t* info : targetList) {
        const std::string name = xobaText(info->instanceName);
        if (xobaByName.count(name)) {
            {
                std::lock_guard<std::mutex> record(targetRecordMutex());
                info->id = counter;
            }
            nameById[counter] = name;
            ++counter;
            kept.push_back(info);
        } else {
            TRACE("init(): skipping '%s'", name.c_str());
            infoByName.erase(name);
            deleteUnlessCallers(info);
        }
    }
    targetList.swap(kept);
    nextId = counter;
}

XOBAReturn_t XOBATargetManager::GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                               XOBATargetInfo_t* targetInfos, uint32_t* actualNumberOfTargetInfos,
                                               bool stripTopLevelName)
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    TRACE("GetTargetInfos(desiredNumberOfTargetInfos=%u)", desiredNumberOfTargetInfos);
    if (!targetInfos || !actualNumberOfTargetInfos)
        return XOBA_STATUS_IllegalArgument;
    if (startIndex >= targetList.size()) {
        *actualNumberOfTargetInfos = 0;
        return XOBA_STATUS_OK;
    }
    uint32_t written = 0;
    for (size_t i = startIndex; i < targetList.size() && written < desiredNumberOfTargetInfos; ++i) {
        const XOBATargetInfo_t* info = targetList[i];
        XOBATargetInfo_t& out = targetInfos[written];
        out = copyOf(*info);
        const std::string name = xobaText(out.instanceName);
        TRACE("GetTargetInfos(%p): instanceName='%s', id=%u, targetName='%s', executesSoftware=%s, componentType='%s'",
              static_cast<const void*>(info), name.c_str(), out.id, xobaText(out.targetName).c_str(),
              out.executesSoftware ? "yes" : "no", xobaText(out.componentType).c_str());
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
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    TRACE("xobaExecPortGetTargetInfo(xoba=%p, targetInfo=%p)", static_cast<void*>(xoba),
          static_cast<void*>(targetInfo));
    if (!xoba || !targetInfo)
        return XOBA_STATUS_IllegalArgument;
    auto name = xobaToName.find(xoba);
    if (name == xobaToName.end())
        return XOBA_STATUS_IllegalArgument;
    auto info = infoByName.find(name->second);
    if (info == infoByName.end())
        return XOBA_STATUS_IllegalArgument;
    *targetInfo = copyOf(*info->second);
    return XOBA_STATUS_OK;
}

void XOBATargetManager::setTargetInfo(const std::string& instanceName, const XOBATargetInfo_t* info)
{
    if (!info)
        return;
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    auto found = infoByName.find(instanceName);
    if (found == infoByName.end() || found->second == info)
        return;
    const XOBATargetInfo_t given = copyOf(*info);
    std::lock_guard<std::mutex> record(targetRecordMutex());
    copyXOBAText(found->second->targetName, xobaText(given.targetName));
    copyXOBAText(found->second->description, xobaText(given.description));
}

void XOBATargetManager::releaseTargets()
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    while (!targetList.empty()) {
        XOBATargetInfo_t* info = targetList.back();
        targetList.pop_back();
        deleteUnlessCallers(info);
    }
    // No index may point at a released record.
    infoByName.clear();
    nameById.clear();
    external.clear();
    ++generation;
    xobaToName.clear();
    callerRecords.clear();
}

void XOBATargetManager::walkTargets(const std::function<void(const XOBATargetInfo_t&, XOBA*)>& visit) const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    for (const XOBATargetInfo_t* info : targetList) {
        auto x = xobaByName.find(xobaText(info->instanceName));
        visit(copyOf(*info), x == xobaByName.end() ? nullptr : x->second);
    }
}

XOBA* XOBATargetManager::getTarget(uint32_t id) const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    auto name = nameById.find(id);
    if (name == nameById.end())
        return nullptr;
    auto x = xobaByName.find(name->second);
    return x == xobaByName.end() ? nullptr : x->second;
}

XOBA* XOBATargetManager::getExternalTarget(const std::string& instanceName) const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    auto x = external.find(instanceName);
    return x == external.end() ? nullptr : x->second;
}

XOBAMap XOBATargetManager::externalTargets() const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    return external;
}

uint64_t XOBATargetManager::externalGeneration() const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    return generation;
}

bool XOBATargetManager::isRegistered(const std::string& instanceName) const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    return infoByName.count(instanceName) != 0;
}

bool XOBATargetManager::callIfRegistered(const std::string& instanceName, const std::function<void()>& fn) const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    if (!infoByName.count(instanceName))
        return false;
    fn();
    return true;
}

size_t XOBATargetManager::targetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(tableLock);
    return targetList.size();
}

} // namespace pyx
