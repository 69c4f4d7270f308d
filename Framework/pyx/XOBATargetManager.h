// The simulation's registry of XOBA debug targets: records by instance name,
// dense ids after init, listing for debuggers and the way back from an
// interface to its record. One mutex guards every operation, so host models
// may register from their own threads while a debugger lists targets.
#pragma once

#include "interfaces/xoba/XOBA.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pyx {

// Instance name -> XOBA interface, in name order.
using XOBAMap = std::map<std::string, mdlapi::XOBA*>;
// Instance name -> a component's interface, as a subsystem collects them: not
// every component offers "mdlapi.XOBA2".
using ComponentInterfaceMap = std::map<std::string, mdlapi::CAInterface*>;

// Guards the fields of every record a manager lists. A host-written target
// keeps its record and changes or copies it under its own model lock, while
// the manager numbers and copies it under the manager's lock; both take this
// one around each access. A leaf: nothing is taken, nothing called, while it
// is held.
std::mutex& targetRecordMutex();

class XOBATargetManager {
public:
    // xobaByName is the engine's map of every XOBA-capable instance; it must
    // outlive the manager. componentName gives the simulation's name for the
    // "Quarn:" system name of registered records.
    XOBATargetManager(XOBAMap& xobaByName, std::function<std::string()> componentName);
    // Deletes the records it still owns.
    ~XOBATargetManager();

    XOBATargetManager(const XOBATargetManager&) = delete;
    XOBATargetManager& operator=(const XOBATargetManager&) = delete;

    // Enters info under its instance name. Without callerOwned the record
    // passes to the manager, which deletes it when the target leaves (also
    // when the name was already registered). A caller-owned record is never
    // deleted. False (and nothing changed) for a null record or a name
    // already registered.
    bool registerTarget(mdlapi::XOBATargetInfo_t* info, mdlapi::XOBA* xoba, bool callerOwned);
    void unregisterTarget(const std::string& instanceName);
    // Once all subsystems exist: enters the "mdlapi.XOBA2" interface of each
    // of their components into xobaByName (components without one are left
    // out, so they are no debug target), drops the targets that no map names
    // and numbers the others 0..n-1 in registration order.
    void init(const std::vector<const ComponentInterfaceMap*>& subsystems);

    // stripTopLevelName drops the text up to the first "." of each listed name.
    mdlapi::XOBAReturn_t GetTargetInfos(uint32_t startIndex, uint32_t desiredNumberOfTargetInfos,
                                        mdlapi::XOBATargetInfo_t* targetInfos, uint32_t* actualNumberOfTargetInfos,
                                        bool stripTopLevelName);
    mdlapi::XOBAReturn_t xobaExecPortGetTargetInfo(mdlapi::XOBA* xoba, mdlapi::XOBATargetInfo_t* targetInfo);
    // Refreshes targetName and description of a registered target; unknown
    // names (and a null record) change nothing.
    void setTargetInfo(const std::string& instanceName, const mdlapi::XOBATargetInfo_t* info);
    // Empties the target list, deleting the records the manager owns.
    void releaseTargets();

    // Visits the listed targets in list order with their interface (null when
    // xobaByName has none), under the manager's lock: the visitor must not
    // register or unregister targets.
    void walkTargets(const std::function<void(const mdlapi::XOBATargetInfo_t&, mdlapi::XOBA*)>& visit) const;
    // The interface of the target with this id, or null.
    mdlapi::XOBA* getTarget(uint32_t id) const;
    // The interface of a target registered with one, or null.
    mdlapi::XOBA* getExternalTarget(const std::string& instanceName) const;
    // The targets registered with an interface, by instance name, and a
    // count that changes whenever that set changes.
    XOBAMap externalTargets() const;
    uint64_t externalGeneration() const;
    bool isRegistered(const std::string& instanceName) const;
    // Runs fn under the manager's lock when the name is registered; true when it ran.
    bool callIfRegistered(const std::string& instanceName, const std::function<void()>& fn) const;
    size_t targetCount() const;

private:
    void eraseFromList(mdlapi::XOBATargetInfo_t* info);
    void deleteUnlessCallers(mdlapi::XOBATargetInfo_t* info);

    // Lock order: tableLock (recursive; held while visitors and
    // callIfRegistered's function run) -> targetRecordMutex() (leaf).
    mutable std::recursive_mutex tableLock;
    std::unordered_map<mdlapi::XOBA*, std::string> xobaToName;
    std::vector<mdlapi::XOBATargetInfo_t*> targetList;
    std::unordered_map<std::string, mdlapi::XOBATargetInfo_t*> infoByName;
    std::unordered_map<uint32_t, std::string> nameById;
    XOBAMap external;
    XOBAMap& xobaByName;
    std::unordered_set<const mdlapi::XOBATargetInfo_t*> callerRecords;
    std::function<std::string()> componentName;
    uint32_t nextId = 0;
    uint64_t generation = 0;
};

} // namespace pyx
