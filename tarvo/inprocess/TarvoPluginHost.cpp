// Loading and keeping the plug-in contexts.
#include "tarvo/inprocess/TarvoPluginHost.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/core/TarvoHelpers.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"

namespace tarvo::r0main {

// Keeps the plug-in records in one mutex-guarded map keyed by name or path string, so both kinds
// share one key space. A record enters the map as the last step, so a throw before that leaves the
// map unchanged and destroys the record.
TarvoPluginHost::TarvoPluginHost() = default;

// Defaulted here rather than in the header, where the record type is incomplete and unique_ptr
// could not delete it.
TarvoPluginHost::~TarvoPluginHost() = default;

TarvoPluginRecord* TarvoPluginHost::createContext(const std::string& name, TarvoGlobalInstance* owner)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (plugins.count(name))
        throw TarvoErrorExceptionString(E_plugin_already_loaded, "Plugin \"" + name + "\" has already been loaded", {});
    auto record = std::make_unique<TarvoPluginRecord>(name, owner);
    TarvoPluginRecord* raw = record.get();
    plugins.emplace(name, std::move(record));
    // Still owned by the map: the pointer dangles after clear().
    return raw;
}

void TarvoPluginHost::load(const std::string& path, TarvoGlobalInstance* owner)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (plugins.count(path))
        throw TarvoErrorExceptionString(E_plugin_already_loaded, "Plugin \"" + path + "\" has already been loaded", {});
    auto record = std::make_unique<TarvoPluginRecord>(path, owner);
    tarvo_dso_open(record->dso, path);
    TarvoInitPluginFunction entry = nullptr;
    try {
        entry = reinterpret_cast<TarvoInitPluginFunction>(tarvo_dso_findSymbol(record->dso, "tarvoInitPlugin"));
    } catch (const TarvoInternalError&) {
        // Absent: answered as a library without the entry point.
    }
    if (!entry)
        throw TarvoErrorExceptionString(E_invalid_plugin, "Invalid plugin entry point", {});
    // Runs with the non-recursive mutex held, so an entry point must not call back into this host.
    entry(&record->functions);
    plugins.emplace(path, std::move(record));
}

void TarvoPluginHost::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    plugins.clear();
}

} // namespace tarvo::r0main
