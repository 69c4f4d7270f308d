// Helpers of the service tests: a global instance with a server and a client
// instance, calls whose arguments are written as JSON text, and results
// rendered back as JSON text.
#pragma once

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/protocol/TarvoTextBridge.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/text/TarvoJsonTextWriter.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace servicetest {

using namespace tarvo::r0main;

// The compact JSON text of the value at [begin, end).
inline std::string jsonText(const uint64_t* begin, const uint64_t* end)
{
    std::ostringstream s;
    const uint64_t* pos = begin;
    writeCompactJson(pos, begin, end, s, 0);
    return s.str();
}

// The outcome of one call: "ok <result JSON>" or "<E_name> <message>[ <data JSON>]".
struct CallOutcome {
    TarvoErrorCode code = E_no_response_yet;
    std::string result;
    std::string message;
    std::string data;

    std::string str() const
    {
        if (code == E_ok)
            return "ok " + result;
        std::string s = std::string(errorCodeName(code)) + " " + message;
        if (!data.empty())
            s += " " + data;
        return s;
    }
};

// Calls method on target from caller; params is the JSON text of an object
// whose members are appended after instId.
// Appends the members of the JSON object text params to the request's params.
inline void appendJsonParams(TarvoCallRequest& request, const std::string& params)
{
    TarvoU64JsonWriter words;
    textbridge::parseJson(params, words);
    TarvoU64JsonReader reader(words.begin, words.end);
    TarvoU64JsonReader::ObjectReader object;
    reader.openObject(object);
    auto p = request.params();
    std::string name;
    while (reader.pos < object.objectEnd) {
        reader.readString(name, true);
        p.writer->putString(name);
        p.writer->putEncodedValue(reader.pos);
        reader.skipValue();
        p.countMember();
    }
}

inline CallOutcome call(TarvoInstance& caller, uint64_t target, const std::string& method,
                        const std::string& params = "{}")
{
    TarvoCallRequest request;
    request.beginRequest(method, target);
    appendJsonParams(request, params);
    CallOutcome out;
    caller.nonThrowingCallHandle.call(request);
    out.code = request.errorCode;
    if (out.code == E_ok) {
        out.result = jsonText(request.resultBegin, request.resultEnd);
    } else {
        out.message = request.errorMessage;
        if (request.errorDataBegin && request.errorDataBegin != request.errorDataEnd)
            out.data = jsonText(request.errorDataBegin, request.errorDataEnd);
    }
    return out;
}

// A global instance with a server instance (the one whose services are
// tested) and a client instance that calls it.
struct Harness {
    Harness()
        : server(std::make_unique<TarvoInstance>(&gi, "test.server", TarvoInstance::THROW_ON_ERROR)),
          client(std::make_unique<TarvoInstance>(&gi, "test.client", TarvoInstance::THROW_ON_ERROR))
    {}
    CallOutcome operator()(const std::string& method, const std::string& params = "{}")
    {
        return call(*client, server->getInstId(), method, params);
    }

    TarvoGlobalInstance gi;
    std::unique_ptr<TarvoInstance> server;
    std::unique_ptr<TarvoInstance> client;
};

} // namespace servicetest
