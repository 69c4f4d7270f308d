// One loaded plug-in library and the instance names it serves; the table of built-in entries.
#include "trace/LoadedPlugin.h"

#include "foundation/os/OsHelpers.h"
#include "foundation/text/StringHelpers.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace vq {

namespace {

const std::string kInternal = "<<internal><";
const std::string kQuiet = "<<quiet>>";
const std::string kExecPath = "<<exec_path>>";
const char kNoEntryPoints[] =
    "Plugin does not contain GetCAInterface or Tarvo entry points.Is this really a valid plugin ?";

struct BuiltinTable {
    std::mutex lock;
    std::map<std::string, PluginEntryFunction> entries;
};

BuiltinTable& builtins()
{
    static BuiltinTable table;
    return table;
}

std::string describe(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

void registerBuiltinPlugin(const std::string& key, PluginEntryFunction entry)
{
    BuiltinTable& t = builtins();
    std::lock_guard<std::mutex> guard(t.lock);
    if (entry)
        t.entries[key] = entry;
    else
        t.entries.erase(key);
}

PluginEntryFunction findBuiltinPlugin(const std::string& key)
{
    BuiltinTable& t = builtins();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(key);
    return it == t.entries.end() ? nullptr : it->second;
}

LoadedPlugin::LoadedPlugin(const std::string& pluginName) : name(pluginName), listedName(pluginName)
{
    if (vq::starts_with(name, kInternal) && name.size() >= kInternal.size() + 2 &&
        name.compare(name.size() - 2, 2, ">>") == 0) {
        // Only registered entries. A key outside the table would be looked up
        // as a symbol of the whole process and called as an entry; any
        // exported function whose name a plug-in list names (and lists come
        // from the environment) would then run, so such a key fails like a
        // library without entry points.
        const std::string key = name.substr(kInternal.size(), name.size() - kInternal.size() - 2);
        PluginEntryFunction entry = findBuiltinPlugin(key);
        if (!entry)
            throw std::runtime_error(kNoEntryPoints);
        obtainFactories(entry);
        return;
    }

    bool quiet = false;
    if (vq::starts_with(name, kQuiet)) {
        name.erase(0, kQuiet.size());
        quiet = true;
    }
    if (vq::starts_with(name, kExecPath)) {
        // An unknown directory leaves the empty text, so the marker becomes "/".
        std::string dir;
        if (get_executable_dir(dir) != 0)
            dir.clear();
        name.replace(0, kExecPath.size(), dir + "/");
    }

    if (name.empty())
        throw std::runtime_error(quiet ? "" : "Error loading plugin: empty plugin name");
    library = dl_load(name, false);
    if (!library)
        throw std::runtime_error(quiet ? "" : "Error loading plugin: " + dl_error_string());

    auto entry = reinterpret_cast<PluginEntryFunction>(dl_symbol(library, "GetCAInterface"));
    if (!entry) {
        if (dl_symbol(library, "tarvoInitPlugin")) {
            isTarvo = true;
            return;
        }
        dl_close(library);
        library = nullptr;
        throw std::runtime_error(kNoEntryPoints);
    }
    try {
        obtainFactories(entry);
    } catch (...) {
        dl_close(library);
        library = nullptr;
        throw;
    }
}

void LoadedPlugin::obtainFactories(PluginEntryFunction entry)
{
    // Plug-in code must not end the caller's loading step: an exception of
    // the entry or of ObtainInterface, which would pass to the engine, is
    // reported as this plug-in's load failure and the list goes on.
    try {
        entryInterface = entry();
    } catch (...) {
        throw std::runtime_error("Plugin's GetCAInterface method threw an exception: " +
                                 describe(std::current_exception()));
    }
    if (!entryInterface)
        throw std::runtime_error("Plugin's GetCAInterface method did return a 0 pointer.");
    try {
        factory = static_cast<YRB::v0::PluginFactory*>(
            entryInterface->ObtainInterface(YRB::v0::PluginFactory::IFNAME(), 0, nullptr));
        factory1 = static_cast<YRB::v1::PluginFactory*>(
            entryInterface->ObtainInterface(YRB::v0::PluginFactory::IFNAME(), 1, nullptr));
    } catch (...) {
        throw std::runtime_error("Plugin's ObtainInterface method threw an exception: " +
                                 describe(std::current_exception()));
    }
    if (!factory)
        throw std::runtime_error("Plugin does not implement a PluginFactory method.");
}

LoadedPlugin::~LoadedPlugin()
{
    if (library)
        dl_close(library);
}

} // namespace vq
