// The interface of the plug-in manager's view of the Tarvo world: the four
// requests through which a Tarvo plug-in is loaded and its factory instances
// asked for their parameters and for new instances. The manager sits below
// the Tarvo code, so the implementation lives in the layer that knows both
// (debug/tarvo/TarvoInstancePluginClient.cpp, registered with
// setTarvoPluginClientFactory) and is made from the instance handed to the
// manager.
#pragma once

#include "interfaces/Export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::r0main {
class TarvoInstance;
}

namespace vq {

// The members of a Tarvo resource description that a parameter uses.
struct TarvoPluginParameter {
    uint64_t rscId = 0;
    std::string name;
    std::string description;
    uint64_t bitWidth = 0;
    std::string type;
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min;
    std::vector<uint64_t> max;
    bool initOnly = false;
};

// One {"name", "value"} pair of "plugin_instantiate": the value as text,
// sent typed by the description's type.
struct TarvoPluginValue {
    std::string name;
    std::string text;
    std::string type;
    uint64_t bitWidth = 0;
};

struct TarvoPluginError {
    int64_t code = 0;
    std::string message;
    std::string parameterName;
    std::string severity;
};

class PYX_EXPORT TarvoPluginClient {
public:
    virtual ~TarvoPluginClient();
    // "plugin_load" on the global instance; false without a result (the
    // reason in error). instIds: the "instId" of each instance description.
    virtual bool load(const std::string& path, std::vector<uint64_t>& instIds, std::string& error) = 0;
    // "instance_checkFunctionSupport" for "plugin_instantiate".
    virtual bool supportsInstantiate(uint64_t instId) = 0;
    // "plugin_getInstantiationParameterInfo"; false without a result.
    virtual bool getParameterInfo(uint64_t instId, std::vector<TarvoPluginParameter>& out) = 0;
    // "plugin_instantiate"; false without a well-formed result, else the
    // result's "success" and "errors".
    virtual bool instantiate(uint64_t instId, const std::string& instName, const std::vector<TarvoPluginValue>& values,
                             bool& success, std::vector<TarvoPluginError>& errors, std::string& error) = 0;
};

using TarvoPluginClientFactory = std::unique_ptr<TarvoPluginClient> (*)(tarvo::r0main::TarvoInstance* instance);

// Set once by the layer that implements the client; null: none.
PYX_EXPORT void setTarvoPluginClientFactory(TarvoPluginClientFactory factory);
PYX_EXPORT TarvoPluginClientFactory getTarvoPluginClientFactory();

} // namespace vq
