// Finding, loading and instantiating the plug-ins named by KV_TRACE_PLUGINS and KV_PLUGINS.
#include "trace/TracePluginManager.h"

#include "foundation/env/KVEnvironmentVariables.h"
#include "foundation/singletons/GlobalData.h"
#include "foundation/text/BoolWord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace vq {

namespace {

const char kInternal[] = "<<internal><";
const char kQlet[] = "qlet";
constexpr size_t kTextSize = 1024; // XOBA text fields: 1023 characters and a NUL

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

// Copies at most 1023 characters and zero-fills the rest.
void copyText(char (&to)[kTextSize], const std::string& from)
{
    std::memset(to, 0, kTextSize);
    std::memcpy(to, from.data(), std::min(from.size(), kTextSize - 1));
}

std::string textOf(const char (&field)[kTextSize]) { return std::string(field, strnlen(field, kTextSize)); }

// Unsigned number with its base from the prefix, read up to the first
// character that does not fit (leading blanks and a sign accepted, a "-"
// giving the two's-complement value); nothing readable gives 0.
uint64_t readNumber(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

// The empty text is 1. A word of the library's one word reader counts as that
// word, so "yes" and "on" are true here as in every other switch (read by its
// first letter and then as a number, they would be 0); otherwise a first
// letter T or F decides, and any other text is a number.
uint64_t readBoolValue(const std::string& text)
{
    if (text.empty())
        return 1;
    bool failed = true;
    const bool b = parse_bool_word(text, &failed);
    if (!failed)
        return b ? 1 : 0;
    if (text[0] == 'T' || text[0] == 't')
        return 1;
    if (text[0] == 'F' || text[0] == 'f')
        return 0;
    return readNumber(text);
}

} // namespace

TracePluginManager::~TracePluginManager() = default;

std::string pluginInstanceNameFromPath(const std::string& path)
{
    const size_t marker = path.find(kInternal);
    if (marker != std::string::npos) {
        const std::string rest = path.substr(marker + std::strlen(kInternal));
        return rest.size() >= 2 ? rest.substr(0, rest.size() - 2) : std::string();
    }
    const size_t sep = path.find_last_of("/\\:");
    const std::string file = sep == std::string::npos ? path : path.substr(sep + 1);
    const size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

namespace {

// The first c in text[from, to), or to.
size_t findIn(const std::string& text, char c, size_t from, size_t to)
{
    const void* at = std::memchr(text.data() + from, c, to - from);
    return at ? static_cast<size_t>(static_cast<const char*>(at) - text.data()) : to;
}

} // namespace

// The groups are read in place, each byte once: erasing each group from the
// front of the item cost the item's length per group.
std::vector<PluginListItem> parsePluginList(const std::string& list)
{
    std::vector<PluginListItem> items;
    if (list.empty())
        return items;
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t end = std::min(list.find_first_of(";:", pos), list.size());
        // The item is list[at, end); a trailing or doubled separator makes
        // an empty item, which fails to load.
        size_t at = pos;
        pos = end + 1;
        PluginListItem item;
        while (at < end && list[at] == '|') {
            ++at;
            const size_t close = findIn(list, '|', at, end);
            if (close == end) {
                std::fprintf(stderr, "Error: Mismatched '|' in env_vars[i] at '%s'\n",
                             list.substr(at, end - at).c_str());
                std::fflush(stderr);
                break;
            }
            const size_t eq = findIn(list, '=', at, close);
            if (eq == close)
                item.parameters[list.substr(at, close - at)] = "";
            else
                item.parameters[list.substr(at, eq - at)] = list.substr(eq + 1, close - eq - 1);
            at = close + 1;
        }
        const std::string rest = list.substr(at, end - at);
        const size_t eq = rest.find('=');
        if (eq != std::string::npos) {
            item.instanceName = rest.substr(0, eq);
            item.path = rest.substr(eq + 1);
        } else {
            item.path = rest;
            item.instanceName = pluginInstanceNameFromPath(rest);
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::unique_ptr<TracePluginManagerImpl> TracePluginManagerImpl::create()
{
    return std::unique_ptr<TracePluginManagerImpl>(new TracePluginManagerImpl());
}

TracePluginManagerImpl::~TracePluginManagerImpl()
{
    // Wrappers first: they may point into the libraries closed below.
    m_wrappers.clear();
    for (std::unique_ptr<LoadedPlugin>& p : m_loadedPlugins)
        p.reset();
}

bool TracePluginManagerImpl::loadPlugins()
{
    for (const char* variable : {"KV_TRACE_PLUGINS", "KV_PLUGINS"}) {
        std::string list;
        if (!KVEnvironmentVariables::get_env_default(variable, list, true) || list.empty())
            continue;
        for (const PluginListItem& item : parsePluginList(list))
            loadItem(item);
    }
    loadQlet();
    return true;
}

void TracePluginManagerImpl::loadItem(const PluginListItem& item)
{
    std::string name = item.instanceName;
    const bool qlet = name == kQlet;
    if (qlet) {
        if (m_qletHandled)
            return;
        GlobalData::instance()->optimizationLevelSet = 1;
    }
    if (m_instanceParameterRange.count(name)) {
        std::string unique;
        for (int i = 0; i <= 99 && unique.empty(); ++i)
            if (!m_instanceParameterRange.count(name + std::to_string(i)))
                unique = name + std::to_string(i);
        if (unique.empty()) {
            // name99 is not taken again: its range would replace the
            // first name99's, so two instances would share one range and the
            // values set for the first would reach neither. Refused instead.
            std::fprintf(stderr,
                         "Error: Too many plugin instances named '%s' (plugin \"%s\"): names up to '%s99' are taken; "
                         "the item is skipped.\n",
                         name.c_str(), item.path.c_str(), name.c_str());
            std::fflush(stderr);
            return;
        }
        name = unique;
    }
    m_instanceListParameters[name] = item.parameters;
    const size_t first = m_parameterInfos.size();
    loadPlugin(item.path, name, true);
    recordRange(name, first);
    if (qlet)
        m_qletHandled = true;
}

void TracePluginManagerImpl::recordRange(const std::string& instanceName, size_t first)
{
    m_instanceParameterRange[instanceName] = {static_cast<uint32_t>(first),
                                              static_cast<uint32_t>(m_parameterInfos.size() - first)};
}

void TracePluginManagerImpl::loadQlet()
{
    // Opened only when asked for (listed, or the flag set): tried in every
    // run, silently, any library named "qlet.so" on the search path would
    // run unasked.
    if (m_qletHandled || !GlobalData::instance()->optimizationLevelSet)
        return;
    const size_t first = m_parameterInfos.size();
    loadPlugin("qlet.so", kQlet, true);
    recordRange(kQlet, first);
    // Dealt with, loaded or not.
    m_qletHandled = true;
}

bool TracePluginManagerImpl::loadPlugin(const std::string& name, const std::string& instanceName, bool reportErrors)
{
    auto report = [&](const std::string& text) {
        if (reportErrors && !text.empty()) {
            std::fprintf(stderr, "When loading plugin \"%s\":\n%s\n", name.c_str(), text.c_str());
            std::fflush(stderr);
        }
    };

    LoadedPlugin* plugin = nullptr;
    for (const std::unique_ptr<LoadedPlugin>& p : m_loadedPlugins)
        if (p->name == name) {
            plugin = p.get();
            break;
        }
    if (!plugin) {
        try {
            m_loadedPlugins.push_back(std::make_unique<LoadedPlugin>(name));
        } catch (const std::runtime_error& e) {
            report(e.what());
            return false;
        }
        plugin = m_loadedPlugins.back().get();
    }
    plugin->instanceNames.push_back(instanceName);

    std::vector<mdlapi::XOBAParameterInfo_t> records;
    if (!plugin->isTarvo) {
        try {
            const uint32_t n = plugin->factory->getNumberOfParameters();
            if (n == 0)
                return true;
            records.assign(n, mdlapi::XOBAParameterInfo_t{});
            (void)plugin->factory->getParameterInfos(records.data());
            const char* typeName = plugin->factory1 ? plugin->factory1->getName() : nullptr;
            const std::string type = typeName ? typeName : "TRACE";
            for (mdlapi::XOBAParameterInfo_t& r : records) {
                const std::string own = textOf(r.name);
                copyText(r.name, instanceName == kQlet ? type + "." + own : type + "." + instanceName + "." + own);
                // The plug-in's texts are read later as C strings.
                r.description[kTextSize - 1] = '\0';
                r.defaultString[kTextSize - 1] = '\0';
            }
        } catch (...) {
            // A throwing factory fails this load only; it does not reach the engine.
            plugin->instanceNames.pop_back();
            report("Plugin's factory threw an exception while describing its parameters: " +
                   describe(std::current_exception()));
            return false;
        }
    } else {
        if (!m_tarvoInstance && !m_tarvoClient) {
            report("No simlulation engine Tarvo instance provided to TracePluginManager.\nForgot to call "
                   "setTarvoInstance()?");
            return false;
        }
        if (!m_tarvoParameterInfos.count(name) && !loadTarvoPlugin(name)) {
            report("plugin load failed!");
            return false;
        }
        records = tarvoParameterRecords(name, instanceName);
        if (records.empty())
            return true;
    }
    m_parameterInfos.insert(m_parameterInfos.end(), records.begin(), records.end());
    return true;
}

std::vector<mdlapi::XOBAParameterInfo_t> TracePluginManagerImpl::getParameterInfos()
{
    std::vector<mdlapi::XOBAParameterInfo_t> copy = m_parameterInfos;
    for (size_t i = 0; i < copy.size(); ++i)
        copy[i].id = static_cast<uint32_t>(i);
    return copy;
}

void TracePluginManagerImpl::convertParameterValues(const LoadedPlugin& plugin, const std::string& instanceName,
                                                    const std::vector<mdlapi::XOBAParameterValue_t>& values,
                                                    std::vector<mdlapi::XOBAParameterValue_t>& out)
{
    auto range = m_instanceParameterRange.find(instanceName);
    if (range == m_instanceParameterRange.end()) {
        std::fprintf(stderr, "Internal Error: Plugin instance '%s' parameter information is not present.\n",
                     instanceName.c_str());
        std::fflush(stderr);
        return;
    }
    if (plugin.isTarvo)
        m_tarvoParameterValues[instanceName].clear();
    const auto [first, count] = range->second;
    if (count == 0)
        return;
    std::map<std::string, std::string>& listed = m_instanceListParameters[instanceName];
    const std::string prefix = instanceName + ".";
    for (const mdlapi::XOBAParameterValue_t& v : values) {
        if (v.parameterID < first || v.parameterID - first >= count || v.parameterID >= m_parameterInfos.size())
            continue;
        mdlapi::XOBAParameterValue_t copy = v;
        const mdlapi::XOBAParameterInfo_t& decl = m_parameterInfos[v.parameterID];
        const std::string full = textOf(decl.name);
        std::string shortName;
        if (const size_t at = full.find(prefix); at != std::string::npos)
            shortName = full.substr(at + prefix.size());
        else if (const size_t dot = full.rfind('.'); dot != std::string::npos)
            shortName = full.substr(dot + 1);

        auto given = listed.find(shortName);
        if (given != listed.end()) {
            const std::string& text = given->second;
            switch (decl.dataType) {
            case mdlapi::XOBA_PARAM_STRING:
                copyText(copy.stringValue, text);
                break;
            case mdlapi::XOBA_PARAM_BOOL:
                copy.intValue = static_cast<int64_t>(readBoolValue(text));
                break;
            case mdlapi::XOBA_PARAM_INT:
                copy.intValue = static_cast<int64_t>(readNumber(text));
                break;
            default:
                std::fprintf(stderr, "Internal Error: unknown xoba param type 0x%x\n", decl.dataType);
                std::fflush(stderr);
                break;
            }
            listed.erase(given);
        }
        copy.parameterID = decl.id;
        if (plugin.isTarvo)
            convertTarvoValue(plugin, instanceName, shortName, decl, copy);
        out.push_back(copy);
    }
}

std::vector<YRB::v1::PluginInstance*>
TracePluginManagerImpl::instantiatePlugins(const std::vector<mdlapi::XOBAParameterValue_t>& values)
{
    std::vector<YRB::v1::PluginInstance*> result;
    std::vector<mdlapi::XOBAParameterValue_t> own;
    for (const std::unique_ptr<LoadedPlugin>& plugin : m_loadedPlugins) {
        for (const std::string& instanceName : plugin->instanceNames) {
            own.clear();
            convertParameterValues(*plugin, instanceName, values, own);
            auto failed = [&] {
                std::fprintf(stderr, "Failed to instantiate plugin \"%s\" instance \"%s\".\n", plugin->name.c_str(),
                             instanceName.c_str());
                std::fflush(stderr);
            };
            auto warnUnknown = [&](const std::string& fullName) {
                for (const auto& [name, value] : m_instanceListParameters[instanceName])
                    std::fprintf(stderr, "Warning: Unknown parameter |%s=%s| for %s\n", name.c_str(), value.c_str(),
                                 fullName.c_str());
                std::fflush(stderr);
            };
            if (plugin->isTarvo) {
                // No revision-1 factory: the type is TRACE.
                warnUnknown("TRACE." + instanceName);
                if (!instantiateTarvoPlugin(*plugin, instanceName))
                    failed();
                continue;
            }
            try {
                const char* typeName = plugin->factory1 ? plugin->factory1->getName() : nullptr;
                const std::string fullName = std::string(typeName ? typeName : "TRACE") + "." + instanceName;
                warnUnknown(fullName);

                mdlapi::CAInterface* object = plugin->factory->instantiate(
                    fullName.c_str(), static_cast<uint32_t>(own.size()), own.empty() ? nullptr : own.data());
                if (!object) {
                    failed();
                    continue;
                }
                if (auto* v1 = static_cast<YRB::v1::PluginInstance*>(
                        object->ObtainInterface(YRB::v1::PluginInstance::IFNAME(), 1, nullptr))) {
                    result.push_back(v1);
                } else if (auto* v0 = static_cast<YRB::v0::PluginInstance*>(
                               object->ObtainInterface(YRB::v0::PluginInstance::IFNAME(), 0, nullptr))) {
                    m_wrappers.push_back(std::make_unique<YRB::v1::PluginWrapper1>(v0));
                    result.push_back(m_wrappers.back().get());
                } else {
                    std::fprintf(stderr,
                                 "Plugin \"%s\" does not implement PluginInstance interface of at least revision "
                                 "%u.\nPlease update the plugin to a newer version.",
                                 plugin->name.c_str(), 1u);
                    std::fflush(stderr);
                }
            } catch (...) {
                // Plug-in code that throws fails its own instance; the loop goes on.
                std::fprintf(stderr, "Failed to instantiate plugin \"%s\" instance \"%s\": %s\n", plugin->name.c_str(),
                             instanceName.c_str(), describe(std::current_exception()).c_str());
                std::fflush(stderr);
            }
        }
    }
    return result;
}

} // namespace vq
