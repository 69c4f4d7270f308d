// TarvoInstancePluginClient: the plug-in manager's client (trace/TarvoPluginClient.h)
// made of Tarvo requests (each names its target's "instId" through
// beginRequest), sent through the Tarvo instance that the engine handed to
// the manager. A result that does not decode (wrong
// types, missing members) fails the one request; nothing is thrown at the
// manager.
#include "trace/TarvoPluginClient.h"

#include "tarvo/core/TarvoErrorException.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
constexpr N kPath = N::make("path");
constexpr N kFunctions = N::make("functions");
constexpr N kName = N::make("name");
constexpr N kArgs = N::make("args");
constexpr N kInstName = N::make("instName");
constexpr N kParamValues = N::make("paramValues");
constexpr N kValue = N::make("value");
constexpr N kSuccess = N::make("success");
constexpr N kErrors = N::make("errors");
constexpr N kCode = N::make("code");
constexpr N kMessage = N::make("message");
constexpr N kParameterName = N::make("parameterName");
constexpr N kSeverity = N::make("severity");

// A plug-in that never answers must not hold the simulation for ever.
constexpr double kCallTimeoutSeconds = 60;

// Turns a captured exception into text. Rethrowing is the way to reach the object behind an
// exception_ptr; one that does not derive from std::exception offers no what() and gets a fixed
// text, so the caller has a message in either case.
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

// The typed value of a description's type: text for "string", a number
// for the others (signed when written with a sign).
void putTyped(TarvoU64JsonWriter& w, const vq::TarvoPluginValue& v)
{
    if (v.type == "string") {
        w.putString(v.text);
        return;
    }
    errno = 0;
    char* end = nullptr;
    // A leading minus is looked for first because strtoull accepts one too and wraps it: "-1"
    // would become 2^64-1. Base 0 follows the prefix, so "0x10" is 16 and "010" is 8. An empty
    // text skips this branch and is written as 0.
    if (!v.text.empty() && v.text[0] == '-') {
        const long long s = std::strtoll(v.text.c_str(), &end, 0);
        w.putS64(s);
        return;
    }
    const unsigned long long u = std::strtoull(v.text.c_str(), &end, 0);
    // A one-bit value is tested for non-zero, not masked: "2" is written as 1, where its lowest
    // bit alone would give 0.
    w.putU64(v.bitWidth == 1 ? (u != 0 ? 1 : 0) : u);
}

// Each request takes the same path: a TarvoCallRequest is begun and its parameters written, call()
// sends it, and a TarvoU64JsonReader walks the result, with the whole sequence inside guarded().
// The bool returned tells whether the request was answered and decoded. supportsInstantiate()
// differs: it returns the plug-in's own answer, so false there also stands for a failed request.
class TarvoInstancePluginClient : public vq::TarvoPluginClient {
public:
    explicit TarvoInstancePluginClient(TarvoInstance* through) : instance(through) {}

    bool load(const std::string& path, std::vector<uint64_t>& instIds, std::string& error) override
    {
        return guarded(error, [&] {
            TarvoCallRequest r;
            r.beginRequest("plugin_load", 0);
            {
                auto params = r.params();
                params.member(kPath, path);
            }
            if (!call(r, error))
                return false;
            TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
            TarvoU64JsonReader::ArrayReader list;
            reader.openArray(list);
            for (uint64_t i = 0; i < list.elementCount; ++i) {
                InstanceInfo info;
                tarvo_decode_instance_info(reader, info);
                instIds.push_back(info.instId);
            }
            return true;
        });
    }

    bool supportsInstantiate(uint64_t instId) override
    {
        // The caller has no parameter for a reason, so the text of a failed request ends here.
        std::string error;
        return guarded(error, [&] {
            TarvoCallRequest r;
            r.beginRequest("instance_checkFunctionSupport", instId);
            {
                auto params = r.params();
                TarvoU64JsonWriter& w = *params.writer;
                // putMemberName goes straight to the writer, past params, so this member has to be
                // counted by hand once its value is complete. The inner scopes end before that, so
                // each nested object or array is finished when its parent counts it.
                w.putMemberName(kFunctions);
                {
                    auto functions = w.beginArray();
                    {
                        auto f = w.beginObject();
                        f.member(kName, "plugin_instantiate");
                        w.putMemberName(kArgs);
                        w.beginArray().end();
                        f.countMember();
                    }
                    functions.element();
                }
                params.countMember();
            }
            if (!call(r, error))
                return false;
            TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
            bool supported = false;
            reader.readBool(supported);
            return supported;
        });
    }

    bool getParameterInfo(uint64_t instId, std::vector<vq::TarvoPluginParameter>& out) override
    {
        std::string error;
        return guarded(error, [&] {
            TarvoCallRequest r;
            r.beginRequest("plugin_getInstantiationParameterInfo", instId);
            if (!call(r, error))
                return false;
            TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
            TarvoU64JsonReader::ArrayReader list;
            reader.openArray(list);
            // Entries are collected here and moved to out once the whole list has decoded. If the
            // third of five entries throws, guarded() returns false and the caller's vector is as
            // it was.
            std::vector<vq::TarvoPluginParameter> decoded;
            for (uint64_t i = 0; i < list.elementCount; ++i) {
                ResourceInfo info;
                tarvo_decode_resource_info(reader, info);
                vq::TarvoPluginParameter p;
                p.rscId = info.rscId;
                p.name = info.name;
                p.description = info.description;
                p.bitWidth = info.bitWidth;
                p.type = info.type;
                p.defaultData = info.parameterInfo.defaultData;
                p.defaultString = info.parameterInfo.defaultString;
                p.min = info.parameterInfo.min;
                p.max = info.parameterInfo.max;
                p.initOnly = info.parameterInfo.initOnly;
                decoded.push_back(std::move(p));
            }
            out = std::move(decoded);
            return true;
        });
    }

    bool instantiate(uint64_t instId, const std::string& instName, const std::vector<vq::TarvoPluginValue>& values,
                     bool& success, std::vector<vq::TarvoPluginError>& errors, std::string& error) override
    {
        // Cleared first so that a call that fails cannot leave a stale true behind. The return
        // value says that the plug-in answered, while success carries its verdict: a refused
        // instantiation returns true with success false, and the plug-in's reasons, if it sent
        // any, are in errors.
        success = false;
        return guarded(error, [&] {
            TarvoCallRequest r;
            r.beginRequest("plugin_instantiate", instId);
            {
                auto params = r.params();
                params.member(kInstName, instName);
                TarvoU64JsonWriter& w = *params.writer;
                w.putMemberName(kParamValues);
                {
                    auto list = w.beginArray();
                    for (const vq::TarvoPluginValue& v : values) {
                        {
                            auto pair = w.beginObject();
                            pair.member(kName, v.name);
                            w.putMemberName(kValue);
                            putTyped(w, v);
                            pair.countMember();
                        }
                        list.element();
                    }
                }
                params.countMember();
            }
            if (!call(r, error))
                return false;
            TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
            ObjectReader result;
            reader.openObject(result);
            tarvo_read_member(result, kSuccess, success);
            // The list of errors may be absent, which leaves the caller's vector alone. The
            // members of each entry are optional too, and a missing text becomes an empty one.
            if (reader.seekMember(result, kErrors)) {
                TarvoU64JsonReader::ArrayReader list;
                reader.openArray(list);
                for (uint64_t i = 0; i < list.elementCount; ++i) {
                    ObjectReader e;
                    reader.openObject(e);
                    vq::TarvoPluginError item;
                    bool found = false;
                    // The code is read as a generic value and parsed from its text, so the answer
                    // is not tied to one number type. A text that does not begin with a number
                    // gives 0.
                    TarvoValue code;
                    tarvo_read_optional_member(e, kCode, code, found, TarvoValue());
                    if (found)
                        item.code = std::strtoll(code.valueToText(compactJson).c_str(), nullptr, 0);
                    tarvo_read_optional_member(e, kMessage, item.message, found, std::string());
                    tarvo_read_optional_member(e, kParameterName, item.parameterName, found, std::string());
                    tarvo_read_optional_member(e, kSeverity, item.severity, found, std::string());
                    errors.push_back(std::move(item));
                }
            }
            return true;
        });
    }

private:
    // Sends the request and blocks until it is answered, fails or reaches kCallTimeoutSeconds. The
    // reason is copied at once because it is held by the instance's call context, which other
    // calls share, and not by the request.
    bool call(TarvoCallRequest& r, std::string& error)
    {
        if (instance->callContext.callFunction(r, false, kCallTimeoutSeconds))
            return true;
        error = instance->callContext.lastErrorText;
        return false;
    }

    // A result that does not decode fails this request with the decoder's
    // text. Letting the decoding error pass to the caller would end the
    // engine's plug-in step (and the simulation) over one
    // malformed answer of one plug-in; here that plug-in fails alone.
    template <typename F>
    bool guarded(std::string& error, F&& body)
    {
        try {
            return body();
        } catch (...) {
            error = describe(std::current_exception());
            return false;
        }
    }

    TarvoInstance* instance;
};

// The factory given to the manager. Without an instance there is nothing to send requests through,
// so the result is a null client that the manager has to expect.
std::unique_ptr<vq::TarvoPluginClient> makeClient(TarvoInstance* instance)
{
    return instance ? std::make_unique<TarvoInstancePluginClient>(instance) : nullptr;
}

// The factory is registered while the statics of this source are initialised. The comma expression
// runs the call and then yields true, which gives the constant its value; the constant exists to
// make the call happen.
const bool s_registered = (vq::setTarvoPluginClientFactory(&makeClient), true);

} // namespace

} // namespace tarvo::r0main
