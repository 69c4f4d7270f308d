// Small stand-ins for the resource, memory and event services of a target
// instance: they answer with the records of tarvo/records from tables the
// test fills, and count the calls they get.
#pragma once

#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/records/TarvoResourceRecords.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace clientfakes {

using namespace tarvo::r0main;
using N = U64JsonMemberName;

struct FakeResource {
    ResourceInfo info;
    std::vector<uint64_t> value;
    std::string text;
    bool hidden = false; // not listed, found by name only
    TarvoErrorCode readError = E_ok;
    TarvoErrorCode writeError = E_ok;
};

struct CreatedStream {
    uint64_t esId = 0;
    std::map<std::string, TarvoValue> params;
};

class FakeTarget {
public:
    FakeTarget(TarvoGlobalInstance& gi, const std::string& name) : instance(&gi, "", TarvoInstance::THROW_ON_ERROR)
    {
        auto& d = instance.functionDecoder;
        const char* info = R"({"description":"fake","args":{},"retval":{"type":"Value"}})";
        d.registerFunction(this, "resource_getList", &FakeTarget::resource_getList, info, "FakeTarget");
        d.registerFunction(this, "resource_getListOfResourceGroups", &FakeTarget::resource_getListOfResourceGroups,
                           info, "FakeTarget");
        d.registerFunction(this, "resource_getResourceInfo", &FakeTarget::resource_getResourceInfo, info, "FakeTarget");
        d.registerFunction(this, "resource_read", &FakeTarget::resource_read, info, "FakeTarget");
        d.registerFunction(this, "resource_write", &FakeTarget::resource_write, info, "FakeTarget");
        d.registerFunction(this, "memory_getMemorySpaces", &FakeTarget::memory_getMemorySpaces, info, "FakeTarget");
        d.registerFunction(this, "event_getEventSources", &FakeTarget::event_getEventSources, info, "FakeTarget");
        d.registerFunction(this, "eventStream_create", &FakeTarget::eventStream_create, info, "FakeTarget");
        d.registerFunction(this, "eventStream_destroy", &FakeTarget::eventStream_destroy, info, "FakeTarget");
        instance.registerInstance(name, TarvoInstance::THROW_ON_ERROR);
    }

    uint64_t id() const { return instance.getInstId(); }

    ResourceInfo& addResource(const std::string& group, const std::string& name, uint64_t value)
    {
        FakeResource r;
        r.info.rscId = resources.size();
        r.info.name = name;
        r.info.cname = name;
        r.info.type = "uint";
        r.info.bitWidth = 64;
        r.value = {value};
        resources.push_back(r);
        groupOf(group).rscIds.push_back(r.info.rscId);
        return resources.back().info;
    }

    ResourceGroupInfo& groupOf(const std::string& name)
    {
        for (auto& g : groups)
            if (g.name == name)
                return g;
        groups.push_back(ResourceGroupInfo{name, name, "", {}});
        return groups.back();
    }

    // Calls the callback function of a created stream as its source does.
    TarvoErrorCode emit(const CreatedStream& stream, const std::map<std::string, TarvoValue>& fields, uint64_t time)
    {
        TarvoCallRequest call;
        call.beginRequest(stream.params.at("ecFunc").toString(), stream.params.at("ecInstId").toU64());
        {
            auto p = call.params();
            p.member(N::make("esId"), stream.esId);
            p.writer->putMemberName(N::make("fields"));
            p.writer->putValueMap(fields);
            p.countMember();
            p.member(N::make("time"), time);
            p.member(N::make("sInstId"), id());
        }
        instance.callContext.callFunction(call, false, 10);
        return call.errorCode;
    }

    TarvoInstance instance;
    std::vector<FakeResource> resources;
    std::vector<ResourceGroupInfo> groups;
    std::vector<MemorySpaceInfo> spaces;
    std::vector<EventSourceInfo> sources;
    std::vector<CreatedStream> streams;
    std::vector<uint64_t> destroyed;
    std::map<std::string, int> calls;
    TarvoErrorCode createError = E_ok;
    bool failEventSources = false;

private:
    void answer(TarvoReceivedRequest& request)
    {
        instance.functionDecoder.sendResponse(request, request.response.begin);
    }
    void fail(TarvoReceivedRequest& request, TarvoErrorCode code, const char* text)
    {
        instance.functionDecoder.sendResponse(request, request.errorResponse(code, text, {}));
    }
    std::map<std::string, TarvoValue> params(TarvoReceivedRequest& request)
    {
        std::map<std::string, TarvoValue> out;
        TarvoU64JsonReader r(request.header.params.firstMember - 2, request.header.params.objectEnd);
        r.readObjectIntoMap(out);
        return out;
    }

    void resource_getList(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto array = w.beginArray();
            for (const FakeResource& r : resources)
                if (!r.hidden) {
                    writeResourceInfo(w, r.info);
                    array.element();
                }
        }
        request.finishResponse();
        answer(request);
    }
    void resource_getListOfResourceGroups(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto array = w.beginArray();
            for (const ResourceGroupInfo& g : groups) {
                writeResourceGroupInfo(w, g);
                array.element();
            }
        }
        request.finishResponse();
        answer(request);
    }
    void resource_getResourceInfo(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        std::string name;
        std::string group;
        tarvo::impl::readMandatoryStringArgument(request, N::make("name"), name);
        tarvo::impl::readMandatoryStringArgument(request, N::make("group"), group);
        for (const FakeResource& r : resources) {
            if (r.info.name != name)
                continue;
            for (uint64_t id : groupOf(group).rscIds)
                if (id == r.info.rscId) {
                    writeResourceInfo(request.beginResponse(), r.info);
                    request.finishResponse();
                    answer(request);
                    return;
                }
        }
        fail(request, E_unknown_resource_name, "Unknown resource name.");
    }
    void resource_read(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        std::vector<uint64_t> ids;
        tarvo_with_argument_rule(N::make("rscIds"),
                                 [&] { tarvo_seek_argument(request, N::make("rscIds")).readU64Array(ids); });
        ResourceReadResult result;
        for (uint64_t id : ids) {
            const FakeResource& r = resources.at(id);
            if (r.readError != E_ok) {
                result.error.push_back(id);
                result.error.push_back(static_cast<uint64_t>(static_cast<int64_t>(r.readError)));
                if (r.readError != E_approximation)
                    continue;
            }
            if (r.info.type == "string")
                result.strings.push_back(r.text);
            else
                result.data.insert(result.data.end(), r.value.begin(), r.value.end());
        }
        writeResourceReadResult(request.beginResponse(), result);
        request.finishResponse();
        answer(request);
    }
    void resource_write(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        const auto p = params(request);
        const std::vector<uint64_t> ids = p.at("rscIds").toU64Array();
        const std::vector<uint64_t> data = p.at("data").toU64Array();
        ResourceWriteResult result;
        for (uint64_t id : ids) {
            FakeResource& r = resources.at(id);
            if (r.writeError != E_ok) {
                result.error.push_back(id);
                result.error.push_back(static_cast<uint64_t>(static_cast<int64_t>(r.writeError)));
            } else if (r.info.type == "string") {
                TarvoU64JsonReader sr(request.header.params.firstMember - 2, request.header.params.objectEnd);
                TarvoU64JsonReader::ObjectReader object;
                sr.openObject(object);
                std::vector<std::string> strings;
                if (sr.seekMember(object, N::make("strings")))
                    readStringArray(sr, strings);
                r.text = strings.at(0);
            } else {
                r.value = data;
            }
        }
        writeResourceWriteResult(request.beginResponse(), result);
        request.finishResponse();
        answer(request);
    }
    void memory_getMemorySpaces(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto array = w.beginArray();
            for (const MemorySpaceInfo& s : spaces) {
                writeMemorySpaceInfo(w, s);
                array.element();
            }
        }
        request.finishResponse();
        answer(request);
    }
    void event_getEventSources(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        if (failEventSources) {
            fail(request, E_not_implemented, "no event service");
            return;
        }
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            auto array = w.beginArray();
            for (const EventSourceInfo& s : sources) {
                writeEventSourceInfo(w, s);
                array.element();
            }
        }
        request.finishResponse();
        answer(request);
    }
    void eventStream_create(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        if (createError != E_ok) {
            fail(request, createError, "cannot create the stream");
            return;
        }
        CreatedStream s;
        s.esId = 100 + streams.size();
        s.params = params(request);
        streams.push_back(s);
        request.beginResponse().putU64(s.esId);
        request.finishResponse();
        answer(request);
    }
    void eventStream_destroy(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        uint64_t esId = 0;
        tarvo::impl::readMandatoryU64Argument(request, N::make("esId"), esId);
        destroyed.push_back(esId);
        answer(request, request.nullResponse());
    }
    void answer(TarvoReceivedRequest& request, const uint64_t* response)
    {
        instance.functionDecoder.sendResponse(request, response);
    }
};

inline EventSourceInfo makeSource(const std::string& name, uint64_t evSrcId, const std::vector<std::string>& fields,
                                  const std::string& description)
{
    EventSourceInfo s;
    s.name = name;
    s.evSrcId = evSrcId;
    s.description = description;
    for (const std::string& f : fields)
        s.addField(f, "NumberU64", 8, "field " + f);
    return s;
}

} // namespace clientfakes
