// TarvoPluginHost: the plug-in contexts of a global instance, by path or name.
#pragma once

#include "interfaces/Export.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvo::r0main {

class TarvoGlobalInstance;
struct TarvoPluginRecord;

class PYX_EXPORT TarvoPluginHost {
public:
    TarvoPluginHost();
    TarvoPluginHost(const TarvoPluginHost&) = delete;
    TarvoPluginHost& operator=(const TarvoPluginHost&) = delete;
    ~TarvoPluginHost();

    // A context without a library; E_plugin_already_loaded for a name in use.
    TarvoPluginRecord* createContext(const std::string& name, TarvoGlobalInstance* owner);
    // Opens the library, finds and runs its entry point, then keeps it.
    void load(const std::string& path, TarvoGlobalInstance* owner);
    // Closes every plug-in.
    void clear();

private:
    // Held while a plug-in's entry point runs, so one path loads once.
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<TarvoPluginRecord>> plugins;
};

} // namespace tarvo::r0main
