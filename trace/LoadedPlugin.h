// One plug-in library (or built-in plug-in) and the instance names it was
// listed for; and the table of built-in entries that "<<internal><key>>"
// names reach.
#pragma once

#include "interfaces/mdlapi/CAInterface.h"
#include "interfaces/Export.h"
#include "interfaces/yrb/PluginFactory.h"

#include <string>
#include <vector>

namespace vq {

// What a plug-in library's GetCAInterface is, and what a built-in entry is.
using PluginEntryFunction = mdlapi::CAInterface* (*)();

// Built-in entries: the remote XOBA connection server ("XOBAIPCRemoteConnection")
// and the built-in plug-ins ("CPIPerClass", "InstPrefetch", "DataPrefetch",
// "UnpredArchMsg") register theirs here; nothing else of the process is
// reachable through "<<internal><key>>". A later registration of a key replaces
// the earlier one; a null entry removes the key.
PYX_EXPORT void registerBuiltinPlugin(const std::string& key, PluginEntryFunction entry);
PYX_EXPORT PluginEntryFunction findBuiltinPlugin(const std::string& key);

struct PYX_EXPORT LoadedPlugin {
    // Opens the plug-in and obtains its factories. Throws std::runtime_error
    // whose text is the message to show (empty: show nothing).
    explicit LoadedPlugin(const std::string& pluginName);
    // Closes the library.
    ~LoadedPlugin();

    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    std::string name; // resolved path once a marker was removed or expanded
    std::string listedName; // as listed; keys the Tarvo plug-in tables
    std::vector<std::string> instanceNames;
    bool isTarvo = false; // tarvoInitPlugin without GetCAInterface
    void* library = nullptr; // none for built-in plug-ins
    mdlapi::CAInterface* entryInterface = nullptr;
    YRB::v0::PluginFactory* factory = nullptr; // never null unless isTarvo
    YRB::v1::PluginFactory* factory1 = nullptr; // null for a revision-0 factory

private:
    void obtainFactories(PluginEntryFunction entry);
};

} // namespace vq
