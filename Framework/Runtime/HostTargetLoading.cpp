// Application loading of a host-written target.
#include "Framework/Runtime/HostTargetLoading.h"

#include "Framework/Runtime/HostTargetEngine.h"
#include "Framework/Runtime/HostTargetError.h"
#include "Framework/Runtime/HostTargetInterfaces.h"
#include "Framework/Runtime/HostTargetModel.h"
#include "Framework/Runtime/HostTargetSupport.h"
#include "Framework/Runtime/PyxMessageIds.h"
#include "Framework/pyx/PYXXOBAObjectLoader.h"

using namespace mdlapi;
using namespace pyx::hosttarget;

namespace pyx {

// Queues application files and writes them to the target through the object loader once the host
// has reported its reset. A request that passes the checks joins pendingLoads and goes straight to
// loadPendingApplications, which leaves the queue alone until resetDone has set isResetDone;
// resetDone then takes the same path for what has waited. A request that has to wait answers OK,
// so a later failure shows in the error text alone. loadLock guards the lists and flags and is let
// go while a file loads.
XOBAReturn_t HostTargetLoading::loadApplication(const char* filename, bool loadData, bool verbose,
                                                const char* parameters)
{
    TQ_TRACE("XOBAExecLoadApplication(%s, %s, %s, %s)", esc(filename).c_str(), loadData ? "true" : "false",
             verbose ? "true" : "false", esc(parameters).c_str());
    if (!filename)
        return XOBA_STATUS_IllegalArgument;
    if (parameters)
        return XOBA_STATUS_ArgNotSupported;
    const bool executesSoftware = model.executesSoftware();
    if (!executesSoftware || !host.control)
        return XOBA_STATUS_CmdNotSupported;
    if (hostTargetEngine().simulationRunning())
        return XOBA_STATUS_TargetBusy;
    {
        std::lock_guard<std::mutex> guard(loadLock);
        pendingLoads.emplace_back(filename);
        pendingLoad = true;
    }
    return loadPendingApplications() ? XOBA_STATUS_OK : XOBA_STATUS_GeneralError;
}

bool HostTargetLoading::loadPendingApplications()
{
    std::vector<std::string> pending;
    {
        std::lock_guard<std::mutex> guard(loadLock);
        if (!pendingLoad)
            return true;
        if (!isResetDone) {
            ::pyx::xobaTrace(PYX_ID_LOAD_APPLICATION, "pyx_xoba_target", __LINE__,
                             "%s: app loading will start after reset_done notification", model.instanceName());
            return true;
        }
        // Taken before loading: a failed image leaves nothing pending.
        pending.swap(pendingLoads);
        pendingLoad = false;
    }
    CAInterface* self = xoba->ObtainInterface("mdlapi.XOBA2", 0, nullptr);
    PYXXOBAObjectLoader loader(model.instanceName(), self);
    // Both callers have tested host.control. It is asked once, so all files of one batch go to the
    // same memory space.
    uint32_t space = host.control->get_pc_memspace();
    bool ok = true;
    bool writeFailed = false;
    std::string loaderErrors;
    // A failed file does not stop the ones after it: with a good, a bad and a good file, two names
    // join the loaded list and the answer is false.
    for (const std::string& name : pending) {
        if (loader.loadFile(name, space)) {
            std::lock_guard<std::mutex> guard(loadLock);
            loaded.push_back(name);
            continue;
        }
        ok = false;
        if (loader.loaderError().empty()) {
            writeFailed = true;
            continue;
        }
        if (!loaderErrors.empty())
            loaderErrors += "; ";
        loaderErrors += esc(name.c_str()) + ": " + loader.loaderError();
    }
    // A failed data or PC write left its own text (the memory or register
    // call's); only a file the loader could not read, which no write
    // explains, gets a text here.
    if (!loaderErrors.empty() && !writeFailed)
        errors.setError("XOBAExecLoadApplication", "%s", loaderErrors.c_str());
    return ok;
}

void HostTargetLoading::resetDone()
{
    {
        // The guard ends with this block because loadPendingApplications takes the same mutex,
        // which is not recursive.
        std::lock_guard<std::mutex> guard(loadLock);
        isResetDone = true;
    }
    // The result is not reported: what failed left its text for XOBAXfaceGetError.
    if (host.control)
        loadPendingApplications();
}

XOBAReturn_t HostTargetLoading::unloadApplication(const char* filename)
{
    TQ_TRACE("XOBAExecUnloadApplication(%s)", esc(filename).c_str());
    if (!filename)
        return XOBA_STATUS_IllegalArgument;
    if (!model.executesSoftware())
        return XOBA_STATUS_CmdNotSupported;
    std::lock_guard<std::mutex> guard(loadLock);
    auto it = std::find(loaded.begin(), loaded.end(), filename);
    // One entry goes per call, so a file loaded twice is still listed after one unload. A name
    // that is not listed also answers OK.
    if (it != loaded.end())
        loaded.erase(it);
    return XOBA_STATUS_OK;
}

std::vector<std::string> HostTargetLoading::loadedApplications()
{
    std::lock_guard<std::mutex> guard(loadLock);
    return loaded;
}

void HostTargetLoading::clearPending()
{
    std::lock_guard<std::mutex> guard(loadLock);
    // The list and its flag change together under the lock. The loaded list and isResetDone stay
    // as they are.
    pendingLoads.clear();
    pendingLoad = false;
}

} // namespace pyx
