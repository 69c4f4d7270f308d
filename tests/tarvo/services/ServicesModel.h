// A small component model behind a test instance: breakpoint delegates that
// record what they are asked, a recorder of event callbacks, and a stand-in
// for the simulation engine's instance 1.
#pragma once

#include "ServicesTestSupport.h"

#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/services/TarvoInstanceBuilder.h"

#include <string>
#include <vector>

namespace servicetest {

struct BreakpointModel {
    TarvoErrorCode setResult = E_ok;
    TarvoErrorCode deleteResult = E_ok;
    std::string fillRwMode; // replaces an empty rwMode when not empty
    std::vector<std::string> calls;

    static TarvoErrorCode set(void* context, BreakpointInfo& b)
    {
        auto& m = *static_cast<BreakpointModel*>(context);
        m.calls.push_back("set " + std::to_string(b.bptId) + " " + b.type);
        if (b.rwMode.empty() && !m.fillRwMode.empty())
            b.rwMode = m.fillRwMode;
        return m.setResult;
    }
    static TarvoErrorCode remove(void* context, const BreakpointInfo& b)
    {
        auto& m = *static_cast<BreakpointModel*>(context);
        m.calls.push_back("delete " + std::to_string(b.bptId));
        return m.deleteResult;
    }
    void install(TarvoInstanceBuilder& builder)
    {
        builder.defaultSetBreakpoint = {this, &BreakpointModel::set};
        builder.defaultDeleteBreakpoint = {this, &BreakpointModel::remove};
    }
};

// Receives event callbacks on an instance under one ec_ name and keeps the
// JSON text of each call's fields.
struct EventRecorder {
    void handle(TarvoReceivedRequest& request)
    {
        constexpr U64JsonMemberName kFields = U64JsonMemberName::make("fields");
        TarvoU64JsonReader& r = tarvo_seek_argument(request, kFields);
        const TarvoU64JsonReader extent = r.getValueExtent();
        fields.push_back(jsonText(extent.pos, extent.end));
        instance->functionDecoder.sendResponse(request, request.nullResponse());
    }
    void install(TarvoInstance& i, const std::string& name)
    {
        instance = &i;
        i.functionDecoder.registerFunction(this, name, &EventRecorder::handle, "{}", "EventRecorder");
    }
    TarvoInstance* instance = nullptr;
    std::vector<std::string> fields;
};

// Instance 1: counts simulationTime_stop calls, or refuses them.
struct EngineStandIn {
    explicit EngineStandIn(TarvoGlobalInstance& gi)
        : instance(&gi, "framework.SimulationEngine", TarvoInstance::THROW_ON_ERROR)
    {
        instance.functionDecoder.registerFunction(this, "simulationTime_stop", &EngineStandIn::stop, "{}",
                                                  "EngineStandIn");
    }
    void stop(TarvoReceivedRequest& request)
    {
        ++stops;
        if (refuse)
            throw TarvoErrorExceptionString(E_simulation_running, "refused by the stand-in", {});
        instance.functionDecoder.sendResponse(request, request.nullResponse());
    }
    TarvoInstance instance;
    int stops = 0;
    bool refuse = false;
};

// A connection that registers its channels as a TCP connection would.
class ForeignConnection : public TarvoConnectionInterface {
public:
    explicit ForeignConnection(TarvoGlobalInstance& g) : gi(g) {}
    uint64_t registerChannel(TarvoInterface* receiver, const std::string&) override
    {
        return gi.registerChannel(receiver, "socket:tcpclient=127.0.0.1:40000");
    }
    void unregisterChannel(uint64_t channelId) override { gi.unregisterChannel(channelId); }
    TarvoInterface* getTarvoInterface() override { return &gi; }

    TarvoGlobalInstance& gi;
};

// The id of the named event source of target, asked as a client would.
inline uint64_t eventSourceId(TarvoInstance& caller, uint64_t target, const std::string& name)
{
    const CallOutcome o = call(caller, target, "event_getEventSource", "{\"name\":\"" + name + "\"}");
    const std::string key = "\"evSrcId\":";
    const size_t at = o.result.find(key);
    if (o.code != E_ok || at == std::string::npos)
        return kTarvoUnset;
    return std::stoull(o.result.substr(at + key.size()));
}

} // namespace servicetest
