// Tarvo plug-ins: the manager asks the Tarvo global instance to load the
// library, learns the factory instances' instantiation parameters and has
// them create plug-in instances. The values given to one instance go to that
// instance alone. Every table is keyed by the name as listed (markers
// included), so a "<<quiet>>" or "<<exec_path>>" plug-in is found again at
// instantiation.
#include "trace/TracePluginManager.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vq {

namespace {

constexpr size_t kTextSize = 1024;

std::atomic<TarvoPluginClientFactory> s_clientFactory{nullptr};

void copyText(char (&to)[kTextSize], const std::string& from)
{
    std::memset(to, 0, kTextSize);
    std::memcpy(to, from.data(), std::min(from.size(), kTextSize - 1));
}

uint32_t dataTypeOf(const TarvoPluginParameter& p)
{
    if (p.type == "string")
        return mdlapi::XOBA_PARAM_STRING;
    if (p.type == "numeric" || p.type.empty())
        return p.bitWidth == 1 ? mdlapi::XOBA_PARAM_BOOL : mdlapi::XOBA_PARAM_INT;
    return mdlapi::XOBA_PARAM_INVALID;
}

int64_t first(const std::vector<uint64_t>& words) { return words.empty() ? 0 : static_cast<int64_t>(words[0]); }

} // namespace

TarvoPluginClient::~TarvoPluginClient() = default;

void setTarvoPluginClientFactory(TarvoPluginClientFactory factory) { s_clientFactory.store(factory); }

TarvoPluginClientFactory getTarvoPluginClientFactory() { return s_clientFactory.load(); }

void TracePluginManagerImpl::setTarvoInstance(tarvo::r0main::TarvoInstance* instance)
{
    m_tarvoInstance = instance;
    if (!m_tarvoClientGiven)
        m_tarvoClient.reset();
}

void TracePluginManagerImpl::setTarvoPluginClient(std::unique_ptr<TarvoPluginClient> client)
{
    m_tarvoClient = std::move(client);
    m_tarvoClientGiven = m_tarvoClient != nullptr;
}

TarvoPluginClient* TracePluginManagerImpl::tarvoClient()
{
    if (!m_tarvoClient && m_tarvoInstance)
        if (TarvoPluginClientFactory make = getTarvoPluginClientFactory())
            m_tarvoClient = make(m_tarvoInstance);
    return m_tarvoClient.get();
}

bool TracePluginManagerImpl::loadTarvoPlugin(const std::string& pluginName)
{
    TarvoPluginClient* client = tarvoClient();
    if (!client)
        return false;
    std::vector<uint64_t> instIds;
    std::string error;
    // A failed load is told once, by loadPlugin ("plugin load failed!").
    if (!client->load(pluginName, instIds, error))
        return false;
    std::vector<uint64_t>& factories = m_tarvoFactoryInstances[pluginName];
    std::vector<TarvoPluginParameter>& infos = m_tarvoParameterInfos[pluginName];
    for (uint64_t id : instIds) {
        if (!client->supportsInstantiate(id))
            continue;
        factories.push_back(id);
        std::vector<TarvoPluginParameter> decoded;
        if (client->getParameterInfo(id, decoded))
            infos = std::move(decoded);
    }
    return true;
}

std::vector<mdlapi::XOBAParameterInfo_t> TracePluginManagerImpl::tarvoParameterRecords(const std::string& pluginName,
                                                                                       const std::string& instanceName)
{
    std::vector<mdlapi::XOBAParameterInfo_t> records;
    for (const TarvoPluginParameter& p : m_tarvoParameterInfos[pluginName]) {
        mdlapi::XOBAParameterInfo_t r;
        std::memset(static_cast<void*>(&r), 0, sizeof r);
        r.id = static_cast<uint32_t>(p.rscId);
        copyText(r.name, instanceName + "." + p.name);
        copyText(r.description, instanceName + "." + p.description);
        r.dataType = dataTypeOf(p);
        r.isRunTime = !p.initOnly;
        r.minValue = first(p.min);
        r.maxValue = first(p.max);
        r.defaultValue = first(p.defaultData);
        copyText(r.defaultString, p.defaultString);
        records.push_back(r);
    }
    return records;
}

void TracePluginManagerImpl::convertTarvoValue(const LoadedPlugin& plugin, const std::string& instanceName,
                                               const std::string& shortName, const mdlapi::XOBAParameterInfo_t& decl,
                                               const mdlapi::XOBAParameterValue_t& value)
{
    std::vector<TarvoPluginValue>& values = m_tarvoParameterValues[instanceName];
    TarvoPluginValue pair;
    for (const TarvoPluginParameter& p : m_tarvoParameterInfos[plugin.listedName]) {
        if (p.name != shortName)
            continue;
        switch (decl.dataType) {
        case mdlapi::XOBA_PARAM_STRING:
            pair.text = std::string(value.stringValue, strnlen(value.stringValue, sizeof value.stringValue));
            break;
        case mdlapi::XOBA_PARAM_BOOL:
        case mdlapi::XOBA_PARAM_INT:
            // Booleans as 1 and 0, not as words: the text only feeds the typed
            // value of the description, which is read as a number.
            pair.text = std::to_string(value.intValue);
            break;
        default:
            std::fprintf(stderr, "Internal Error: invalid parameter value for param |%s|\n", shortName.c_str());
            std::fflush(stderr);
            break;
        }
        pair.name = p.name;
        pair.type = p.type;
        pair.bitWidth = p.bitWidth;
    }
    if (pair.name.empty()) {
        std::fprintf(stderr,
                     "Internal Error: Plugin parameter '%s' not found in set of supported instantiation parameters "
                     "of Tarvo plugin. Ignoring it.\n",
                     shortName.c_str());
        std::fflush(stderr);
        return;
    }
    values.push_back(std::move(pair));
}

bool TracePluginManagerImpl::instantiateTarvoPlugin(LoadedPlugin& plugin, const std::string& instanceName)
{
    auto factories = m_tarvoFactoryInstances.find(plugin.listedName);
    // Never loaded (no Tarvo instance, or "plugin_load" failed): with no
    // factory instances found, success would be answered for an instance
    // that was never created; this reports it as a failure.
    if (factories == m_tarvoFactoryInstances.end())
        return false;
    if (factories->second.empty())
        return true;
    TarvoPluginClient* client = tarvoClient();
    if (!client)
        return false;
    const std::vector<TarvoPluginValue>& values = m_tarvoParameterValues[instanceName];
    for (uint64_t id : factories->second) {
        bool success = false;
        std::vector<TarvoPluginError> errors;
        std::string error;
        const bool answered = client->instantiate(id, instanceName, values, success, errors, error);
        for (const TarvoPluginError& e : errors)
            std::fprintf(stderr, "Error %" PRId64 " (%s) instantiating \"%s\": %s (parameter '%s')\n", e.code,
                         e.severity.c_str(), instanceName.c_str(), e.message.c_str(), e.parameterName.c_str());
        if (!answered && !error.empty())
            std::fprintf(stderr, "%s\n", error.c_str());
        std::fflush(stderr);
        if (!answered || !success)
            return false;
    }
    return true;
}

} // namespace vq
