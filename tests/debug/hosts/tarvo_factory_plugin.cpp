// A Tarvo plug-in for the plug-in manager's tests, built at test time
// against the library. It registers two instances over one channel:
// "testplugin.factoryA" offers "plugin_instantiate", "testplugin.factoryB"
// does not. The parameters are "count" (32-bit, init-only), "label" (a
// string) and "verbose" (one bit). Each instantiation prints one line
// "instantiate NAME: name=value ..." with the values received; the instance
// named "refused" is refused with two errors. With TEST_TARVO_PLUGIN_FAIL
// set, tarvoInitPlugin throws.
#include "interfaces/tarvo/TarvoCChannel.h"
#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/protocol/TarvoRequest.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

using namespace tarvo::r0main;

namespace {

using N = U64JsonMemberName;
constexpr N kInstId = N::make("instId");
constexpr N kInstName = N::make("instName");
constexpr N kChannelId = N::make("channelId");
constexpr N kParamValues = N::make("paramValues");
constexpr N kName = N::make("name");
constexpr N kValue = N::make("value");
constexpr N kSuccess = N::make("success");
constexpr N kErrors = N::make("errors");
constexpr N kCode = N::make("code");
constexpr N kMessage = N::make("message");
constexpr N kParameterName = N::make("parameterName");
constexpr N kSeverity = N::make("severity");

TarvoPluginFunctions fns;
uint64_t channel = 0;
std::mutex mutex;
std::map<uint64_t, std::string> names; // from the registration responses

ResourceInfo parameter(uint64_t id, const char* name, const char* type, uint64_t bits)
{
    ResourceInfo r;
    r.rscId = id;
    r.name = name;
    r.description = std::string(name) + " of the factory";
    r.type = type;
    r.bitWidth = bits;
    r.isParameter = true;
    r.rwMode = "rw";
    return r;
}

void parameters(TarvoU64JsonWriter& w)
{
    ResourceInfo count = parameter(1, "count", "numeric", 32);
    count.parameterInfo.defaultData = {3};
    count.parameterInfo.min = {1};
    count.parameterInfo.max = {100};
    count.parameterInfo.initOnly = true;
    ResourceInfo label = parameter(2, "label", "string", 0);
    label.parameterInfo.defaultString = "none";
    ResourceInfo verbose = parameter(3, "verbose", "numeric", 1);
    auto list = w.beginArray();
    for (const ResourceInfo* r : {&count, &label, &verbose}) {
        writeResourceInfo(w, *r);
        list.element();
    }
}

void instantiate(TarvoReceivedRequest& request, TarvoU64JsonWriter& w)
{
    std::string name;
    tarvo_read_member(request.header.params, kInstName, name);
    std::string line = "instantiate " + name + ":";
    TarvoU64JsonReader& reader = request.reader;
    if (reader.seekMember(request.header.params, kParamValues)) {
        TarvoU64JsonReader::ArrayReader list;
        reader.openArray(list);
        for (uint64_t i = 0; i < list.elementCount; ++i) {
            ObjectReader pair;
            reader.openObject(pair);
            std::string member;
            TarvoValue value;
            tarvo_read_member(pair, kName, member);
            tarvo_read_member(pair, kValue, value);
            std::string text = value.valueToText(compactJson);
            if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
                text = text.substr(1, text.size() - 2);
            line += " " + member + "=" + text;
        }
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    const bool refused = name == "refused";
    auto result = w.beginObject();
    result.member(kSuccess, !refused);
    w.putMemberName(kErrors);
    {
        auto errors = w.beginArray();
        if (refused) {
            for (int k = 0; k < 2; ++k) {
                {
                    auto e = w.beginObject();
                    e.member(kCode, uint64_t(k == 0 ? 17 : 18));
                    e.member(kMessage, k == 0 ? "count is too large" : "label is taken");
                    e.member(kParameterName, k == 0 ? "count" : "label");
                    e.member(kSeverity, "error");
                }
                errors.element();
            }
        }
    }
    result.countMember();
}

int32_t handler(void*, const uint64_t* m)
{
    const uint64_t kind = m[0] >> 56;
    if (kind == 0xE2) {
        // a registration's response: its instance's id and name
        const uint64_t size = TarvoU64JsonReader::valueSize(m);
        if (size > 4 && m[3] == 0) {
            try {
                TarvoU64JsonReader reader(m + 4, m + size);
                InstanceInfo info;
                tarvo_decode_instance_info(reader, info);
                std::lock_guard<std::mutex> l(mutex);
                names[info.instId] = info.instName;
            } catch (const std::exception&) {
            }
        }
        return 0;
    }
    if (kind != 0xE0)
        return 0;
    TarvoReceivedRequest request(m);
    if (request.isNotification())
        return 0;
    std::string self;
    {
        std::lock_guard<std::mutex> l(mutex);
        self = names[request.targetInstId()];
    }
    const uint64_t* response = nullptr;
    try {
        if (request.method == "instance_checkFunctionSupport") {
            request.beginResponse().putBool(self == "testplugin.factoryA");
            request.finishResponse();
        } else if (request.method == "plugin_getInstantiationParameterInfo") {
            parameters(request.beginResponse());
            request.finishResponse();
        } else if (request.method == "plugin_instantiate" && self == "testplugin.factoryA") {
            instantiate(request, request.beginResponse());
            request.finishResponse();
        } else {
            response = request.errorResponse(E_function_not_supported_by_instance, "not offered", "");
        }
    } catch (const TarvoErrorException& e) {
        response = request.errorResponse(e.errorCode, e.what(), "");
    }
    if (!response)
        response = request.response.begin + request.responseStart;
    return fns.handleMessage(fns.context, response);
}

int32_t registerInstance(uint64_t seq, const std::string& name)
{
    TarvoRequest r;
    r.beginRequest("instanceRegistry_registerInstance", 0);
    {
        auto params = r.params();
        params.member(kInstId, uint64_t{0});
        params.member(kInstName, name);
        params.member(kChannelId, channel);
    }
    r.open.isNotification = false;
    finishRequest(r.open);
    r.message.begin[1] = seq;
    return fns.handleMessage(fns.context, r.message.begin);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t tarvoInitPlugin(const TarvoPluginFunctions* functions)
{
    // the global instance answers "plugin_load" with an error
    if (std::getenv("TEST_TARVO_PLUGIN_FAIL"))
        throw std::runtime_error("the test asked this plug-in to fail");
    fns = *functions;
    TarvoCChannelRecord record{nullptr, &handler, nullptr};
    int32_t rc = fns.registerChannel(fns.context, &record, &channel);
    if (rc == 0)
        rc = registerInstance(1, "testplugin.factoryA");
    if (rc == 0)
        rc = registerInstance(2, "testplugin.factoryB");
    return rc;
}
