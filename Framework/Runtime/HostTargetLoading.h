// Application loading of a host-written target: load requests wait for the
// host's reset, then go through the object loader.
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/xoba/XOBAReturn.h"

#include <mutex>
#include <string>
#include <vector>

namespace pyx {

class HostTargetModel;
class HostTargetError;
struct HostTargetInterfaces;

class HostTargetLoading {
public:
    // xoba: the target's interface object, through which the loader writes.
    HostTargetLoading(HostTargetModel& model, const HostTargetInterfaces& host, HostTargetError& errors,
                      mdlapi::CAInterface* xoba)
        : model(model), host(host), errors(errors), xoba(xoba)
    {}

    mdlapi::XOBAReturn_t loadApplication(const char* filename, bool loadData, bool verbose, const char* parameters);
    mdlapi::XOBAReturn_t unloadApplication(const char* filename);
    void resetDone();
    // A reset drops the requests not yet loaded.
    void clearPending();
    std::vector<std::string> loadedApplications();

private:
    bool loadPendingApplications();

    HostTargetModel& model;
    const HostTargetInterfaces& host;
    HostTargetError& errors;
    mdlapi::CAInterface* xoba;

    // Held only while the lists change, never while a file loads; a leaf.
    std::mutex loadLock;
    std::vector<std::string> pendingLoads;
    bool pendingLoad = false;
    bool isResetDone = false;
    std::vector<std::string> loaded;
};

} // namespace pyx
