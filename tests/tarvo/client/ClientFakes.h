// A target instance for the client tests: its resources live in the real
// resource service (with delegates over values the test sets), its memory and
// event services are small stand-ins over tables the test fills; every
// function counts the calls it gets.
#pragma once

#include "tarvo/protocol/TarvoCallContext.h"
#include "tarvo/inprocess/TarvoGlobalInstance.h"
#include "tarvo/inprocess/TarvoInstance.h"
#include "tarvo/protocol/TarvoRequestHelpers.h"
#include "tarvo/records/TarvoEventRecords.h"
#include "tarvo/records/TarvoMemberReaders.h"
#include "tarvo/records/TarvoMemoryTableRecords.h"
#include "tarvo/records/TarvoResourceRecords.h"
#include "tarvo/services/TarvoInstanceResource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace clientfakes {

using namespace tarvo::r0main;
using N = U64JsonMemberName;

// The value behind one resource of the service and what its delegates answer.
struct FakeResource {
    // Returned for resources whose type is not "string"; those of type "string" use text instead.
    std::vector<uint64_t> value;
    std::string text;
    // Returned after the value has been added to the result, whereas writeError stops a write
    // before it changes anything.
    TarvoErrorCode readError = E_ok;
    TarvoErrorCode writeError = E_ok;
};

struct CreatedStream {
    uint64_t esId = 0;
    std::map<std::string, TarvoValue> params;
};

// The registered functions and the resource delegates keep a pointer to this object, so it must
// stay at its address while the instance can be called.
class FakeTarget {
public:
    FakeTarget(TarvoGlobalInstance& gi, const std::string& name) : instance(&gi, "", TarvoInstance::THROW_ON_ERROR)
    {
        auto& d = instance.functionDecoder;
        // One description serves for all the functions, whatever their real arguments are.
        const char* info = R"({"description":"fake","args":{},"retval":{"type":"Value"}})";
        // The resource functions go to the real service, counted on the way.
        resource.instance = &instance;
        d.registerFunction(this, "resource_getList",
                           &FakeTarget::counted<&TarvoInstanceResource::impl_resource_getList>, info, "FakeTarget");
        d.registerFunction(this, "resource_getListOfResourceGroups",
                           &FakeTarget::counted<&TarvoInstanceResource::impl_resource_getListOfResourceGroups>, info,
                           "FakeTarget");
        d.registerFunction(this, "resource_getResourceInfo",
                           &FakeTarget::counted<&TarvoInstanceResource::impl_resource_getResourceInfo>, info,
                           "FakeTarget");
        d.registerFunction(this, "resource_read", &FakeTarget::counted<&TarvoInstanceResource::impl_resource_read>,
                           info, "FakeTarget");
        d.registerFunction(this, "resource_write", &FakeTarget::counted<&TarvoInstanceResource::impl_resource_write>,
                           info, "FakeTarget");
        d.registerFunction(this, "memory_getMemorySpaces", &FakeTarget::memory_getMemorySpaces, info, "FakeTarget");
        d.registerFunction(this, "event_getEventSources", &FakeTarget::event_getEventSources, info, "FakeTarget");
        d.registerFunction(this, "eventStream_create", &FakeTarget::eventStream_create, info, "FakeTarget");
        d.registerFunction(this, "eventStream_destroy", &FakeTarget::eventStream_destroy, info, "FakeTarget");
        // Registered only after the functions are in the decoder, so the instance has them all
        // from the moment it can be found by name.
        instance.registerInstance(name, TarvoInstance::THROW_ON_ERROR);
        resource.log.name = instance.getInstName();
    }

    uint64_t id() const { return instance.getInstId(); }

    // A 64-bit "uint" resource in group; the entry is valid until the next addResource.
    ResourceInfo& addResource(const std::string& group, const std::string& name, uint64_t value)
    {
        resource.beginResourceGroup(group, group, kTarvoUnset, "");
        ResourceEntry& entry = resource.addResource("uint", name, "");
        // 64 bits match the single word stored below. A test may change the returned entry, for
        // example its type to "string", and the delegates then follow the new type.
        entry.bitWidth = 64;
        entry.readDelegate = {this, &FakeTarget::readValue};
        entry.writeDelegate = {this, &FakeTarget::writeValue};
        // The delegates look up resources by rscId, so each resource of the service needs exactly
        // one element here, in the same order. Add resources through this method and not on
        // resource directly.
        resources.push_back(FakeResource{{value}, {}, E_ok, E_ok});
        return entry;
    }
    // Calls the callback function of a created stream as its source does.
    TarvoErrorCode emit(const CreatedStream& stream, const std::map<std::string, TarvoValue>& fields, uint64_t time)
    {
        TarvoCallRequest call;
        // The target of the call comes from the parameters the client gave when it created the
        // stream; at() throws if either is missing.
        call.beginRequest(stream.params.at("ecFunc").toString(), stream.params.at("ecInstId").toU64());
        {
            // The scope closes the params object before the call is sent.
            auto p = call.params();
            p.member(N::make("esId"), stream.esId);
            // The map is written through the writer itself, so its member has to be counted by
            // hand; member() needs no such step.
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
    TarvoInstanceResource resource;
    // Tests may change an element's value or errors between calls; the delegates read it anew each
    // time.
    std::vector<FakeResource> resources; // by rscId
    std::vector<MemorySpaceInfo> spaces;
    std::vector<EventSourceInfo> sources;
    std::vector<CreatedStream> streams;
    // The esIds of destroy calls in order of arrival; the matching entries of streams stay in
    // place.
    std::vector<uint64_t> destroyed;
    // Keyed by method name. A call is counted before it is handled, so one that is answered with
    // an error counts too.
    std::map<std::string, int> calls;
    TarvoErrorCode createError = E_ok;
    bool failEventSources = false;

private:
    // Sends the response built in the request's own writer, so finishResponse() must have run
    // before.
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
        // The reader has to start at the params object itself, which begins two words before its
        // first member.
        TarvoU64JsonReader r(request.header.params.firstMember - 2, request.header.params.objectEnd);
        r.readObjectIntoMap(out);
        return out;
    }

    // The handler is a template argument, so each service function gets a member function of its
    // own with the plain signature that registerFunction takes, and needs no extra state.
    template <void (TarvoInstanceResource::*handler)(TarvoReceivedRequest&)>
    void counted(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        (resource.*handler)(request);
    }
    // Static, because a delegate is a pair of an object pointer and a function; self is the
    // FakeTarget given in addResource. An rscId without an element in resources makes at() throw.
    static TarvoErrorCode readValue(void* self, const ResourceInfo& info, ResourceReadResult& result)
    {
        const FakeResource& r = static_cast<FakeTarget*>(self)->resources.at(info.rscId);
        if (info.type == "string")
            result.strings.push_back(r.text);
        else
            result.data.insert(result.data.end(), r.value.begin(), r.value.end());
        return r.readError;
    }
    static TarvoErrorCode writeValue(void* self, const ResourceInfo& info, const ResourceWriteValue& value)
    {
        FakeResource& r = static_cast<FakeTarget*>(self)->resources.at(info.rscId);
        // Checked first, so a refused write leaves the stored value as it was.
        if (r.writeError != E_ok)
            return r.writeError;
        // A value with neither a string nor data changes nothing and still succeeds.
        if (value.str)
            r.text = *value.str;
        else if (value.data)
            r.value.assign(value.data, value.data + resourceWordCount(info.bitWidth));
        return E_ok;
    }
    void memory_getMemorySpaces(TarvoReceivedRequest& request)
    {
        ++calls[request.method];
        TarvoU64JsonWriter& w = request.beginResponse();
        {
            // The array ends with this scope, before finishResponse(). With no spaces set, the
            // answer is an empty array.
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
        // Lets a test play a target without an event service.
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
        // Ids run 100, 101, 102 and so on. Streams are not removed on destroy, so an id is not
        // used twice; a refused create adds no stream and uses up no id.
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
        // The other overload is needed here, as the null response is not built with
        // beginResponse().
        answer(request, request.nullResponse());
    }
    void answer(TarvoReceivedRequest& request, const uint64_t* response)
    {
        instance.functionDecoder.sendResponse(request, response);
    }
};

// Makes an entry for FakeTarget::sources. All fields get the same type and size, and a field named
// "pc" gets the description "field pc".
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
