// Makes every debuggable component a Tarvo instance named "component." and
// its hierarchical name: each XOBA target and each trace-only component gets
// a new instance with an adapter, or an adapter on the instance the component
// registered itself in this process.
#pragma once

#include "interfaces/Export.h"
#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBARecords.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarvo::r0main {
class TarvoInstance;
class TarvoConnectionInterface;
} // namespace tarvo::r0main

namespace YRB::v1 {
class SystemTraceInterface;
}

namespace mdlapi {
class XOBASimulation;
}

namespace vq {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}

class XOBATarvoAdapter;

class PYX_EXPORT XOBATarvoAdapterManager {
public:
    // global offers the component registry and the Tarvo connection.
    explicit XOBATarvoAdapterManager(mdlapi::CAInterface* global);
    XOBATarvoAdapterManager(const XOBATarvoAdapterManager&) = delete;
    XOBATarvoAdapterManager& operator=(const XOBATarvoAdapterManager&) = delete;
    // Owned instances go before their adapters; instances of other owners stay.
    ~XOBATarvoAdapterManager();

    struct Owned {
        std::unique_ptr<tarvo::r0main::TarvoInstance> instance;
        std::unique_ptr<XOBATarvoAdapter> adapter;
    };
    const std::vector<Owned>& ownedInstances() const { return owned; }
    const std::vector<std::pair<std::string, std::unique_ptr<XOBATarvoAdapter>>>& attachedAdapters() const
    {
        return attached;
    }
    // Every name this manager registered, in order.
    const std::vector<std::string>& registeredNames() const { return registered; }

    // The first hierarchy level of a name.
    static std::string rootOf(const std::string& name);
    // The instance names of the targets, in order, for these trace paths.
    static std::vector<std::string> targetNames(const std::vector<std::string>& tracePaths,
                                                const std::vector<std::string>& targetInstanceNames);

private:
    // The in-process instance registered under instId, or null.
    tarvo::r0main::TarvoInstance* findLocalInstance(uint64_t instId);
    // The instance registered under name when it may take an adapter: asked
    // through the instance registry and its own interface-pointer function,
    // and only when the pointer is that of this process's instance.
    tarvo::r0main::TarvoInstance* attachable(tarvo::r0main::TarvoInstance& caller, const std::string& name);
    bool registerOwned(const std::string& name, mdlapi::CAInterface* component, const mdlapi::XOBATargetInfo_t* info);

    tarvo::r0main::TarvoConnectionInterface* connection = nullptr;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler = nullptr;
    std::vector<Owned> owned;
    std::vector<std::pair<std::string, std::unique_ptr<XOBATarvoAdapter>>> attached;
    std::vector<std::string> registered;
};

} // namespace vq
