// The typed client calls: one request each, sent synchronously through the
// handle, with the result decoded into typed outputs.
#include "tarvo/protocol/TarvoCallContext.h"

#include "tarvo/core/TarvoU64JsonReader.h"
#include "tarvo/records/TarvoMemberReaders.h"

namespace tarvo::r0main {

namespace {

using N = U64JsonMemberName;
// Turns typed arguments into a request message, sends it through call() and decodes the result
// words into the caller's outputs. call() is true only when the response carried a result;
// otherwise errorCode holds the reason and decoding is skipped. throwOnError governs error
// responses only: a time-out is raised whatever its value. Overloads that take a request build the
// message only when it is empty, so a filled one is sent as it stands, and one that already holds
// a response is just decoded.
constexpr N kPrefix = N::make("prefix");
constexpr N kGetProperties = N::make("getProperties");
constexpr N kEsId = N::make("esId");
constexpr N kName = N::make("name");
constexpr N kTicks = N::make("ticks");
constexpr N kTickHz = N::make("tickHz");
constexpr N kRunning = N::make("running");
constexpr N kEvSrcId = N::make("evSrcId");
constexpr N kEcInstId = N::make("ecInstId");
constexpr N kFields = N::make("fields");
constexpr N kEcFunc = N::make("ecFunc");
constexpr N kCounter = N::make("counter");
constexpr N kStartVal = N::make("startVal");
constexpr N kCounterMode = N::make("counterMode");
constexpr N kDisable = N::make("disable");
constexpr N kSyncEc = N::make("syncEc");
constexpr N kOptions = N::make("options");
constexpr N kMinEsId = N::make("minEsId");
constexpr N kIsProxy = N::make("isProxy");
constexpr N kRscIds = N::make("rscIds");
constexpr N kData = N::make("data");
constexpr N kStrings = N::make("strings");
constexpr N kError = N::make("error");

// Writes one string-array member by hand: name, array, then the count. An empty vector still
// produces the member with an empty array; callers leave the member out by not calling this.
void putStrings(TarvoU64JsonWriter::ObjectWriter& params, const N& name, const std::vector<std::string>& strings)
{
    TarvoU64JsonWriter& w = *params.writer;
    w.putMemberName(name);
    {
        // The inner block ends the array writer's lifetime before the enclosing object counts the
        // member.
        auto array = w.beginArray();
        for (const std::string& s : strings) {
            w.putString(s);
            array.element();
        }
    }
    params.countMember();
}

} // namespace

TarvoErrorCode TarvoCallHandle::tcpServer_getPort(uint16_t& port) const
{
    TarvoCallRequest r;
    r.beginRequest("tcpServer_getPort", 0);
    if (call(r)) {
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        uint64_t value = 0;
        reader.readU64(value);
        // The result is read as a 64-bit word and narrowed only here; port numbers end at 65535,
        // so 8080 stays 8080.
        port = static_cast<uint16_t>(value);
    }
    return r.errorCode;
}

// Serves callers with no use for the request afterwards, and is also the retry path of the
// overload below. That retry passes getProperties as false, so the mutual calls end after one
// round.
TarvoErrorCode TarvoCallHandle::instanceRegistry_getList(std::vector<InstanceInfo>& list, const std::string& prefix,
                                                         bool getProperties) const
{
    TarvoCallRequest r;
    return instanceRegistry_getList(r, list, prefix, getProperties);
}

TarvoErrorCode TarvoCallHandle::instanceRegistry_getList(TarvoCallRequest& r, std::vector<InstanceInfo>& list,
                                                         const std::string& prefix, bool getProperties) const
{
    // Emptied before the call, so a failed call leaves an empty list, not the previous entries.
    list.clear();
    // With a message already filled in, prefix is not looked at, but getProperties still decides
    // what happens after the response.
    if (r.message.size() == 0) {
        r.beginRequest("instanceRegistry_getList", 0);
        auto params = r.params();
        if (!prefix.empty())
            params.member(kPrefix, prefix);
        if (getProperties)
            params.member(kGetProperties, true);
    }
    if (call(r)) {
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        // The count is the peer's: checked against the words it sent.
        tarvo_read_array(reader, list,
                         [](TarvoU64JsonReader& in, InstanceInfo& info) { tarvo_decode_instance_info(in, info); });
    }
    // Kept apart from r.errorCode because the retry below replaces it, while r goes on holding the
    // first response.
    TarvoErrorCode code = r.errorCode;
    if (!getProperties)
        return code;
    // The peer refused the argument, so the list is fetched again without it and the properties
    // are asked for one instance at a time. Reached only with throwOnError false, since call()
    // raises the refusal otherwise.
    if (code == E_unsupported_argument_name) {
        code = instanceRegistry_getList(list, prefix, false);
        if (code != E_ok)
            return code;
    } else {
        if (code != E_ok)
            return code;
        // The first entry stands for the whole list: if it has properties, the peer filled them in
        // and the work is done. If it has none, each instance is asked, so three instances cost 1
        // + 3 calls, or 2 + 3 after a refusal.
        if (list.empty() || !list.front().properties.empty())
            return E_ok;
    }
    for (InstanceInfo& info : list) {
        TarvoCallRequest p;
        p.beginRequest("instance_getProperties", info.instId);
        if (call(p)) {
            TarvoU64JsonReader reader(p.resultBegin, p.resultEnd);
            reader.readObjectIntoMap(info.properties);
        }
        // The first failure ends the loop and leaves the list partly filled: if the second of
        // three fails, the first has its properties and the third was never asked.
        if (p.errorCode != E_ok)
            return p.errorCode;
    }
    return E_ok;
}

TarvoErrorCode TarvoCallHandle::eventStream_destroy(uint64_t instId, uint64_t esId) const
{
    TarvoCallRequest r;
    r.beginRequest("eventStream_destroy", instId);
    // The temporary params writer is gone after this statement; call() completes the message
    // through r.open before sending it.
    r.params().member(kEsId, esId);
    call(r);
    return r.errorCode;
}

TarvoErrorCode TarvoCallHandle::event_getEventSource(uint64_t instId, EventSourceInfo& source,
                                                     const std::string& name) const
{
    TarvoCallRequest r;
    r.beginRequest("event_getEventSource", instId);
    r.params().member(kName, name);
    if (call(r)) {
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        readEventSourceInfo(reader, source);
    }
    return r.errorCode;
}

TarvoErrorCode TarvoCallHandle::simulationTime_get(uint64_t instId, SimulationTimeObject& time) const
{
    TarvoCallRequest r;
    r.beginRequest("simulationTime_get", instId);
    if (call(r)) {
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        ObjectReader object;
        reader.openObject(object);
        // Filled aside and assigned once all three members are read, so an exception while
        // decoding leaves the caller's time untouched.
        SimulationTimeObject t;
        tarvo_read_member(object, kTicks, t.ticks);
        tarvo_read_member(object, kTickHz, t.tickHz);
        tarvo_read_member(object, kRunning, t.running);
        time = t;
    }
    return r.errorCode;
}

// Optional arguments are written only when they differ from their default, so a plain stream sends
// just evSrcId and ecInstId. Each is tested on its own: startVal 5 is sent even when counter is
// false.
TarvoErrorCode TarvoCallHandle::eventStream_create(TarvoCallRequest& r, uint64_t instId, uint64_t& esId,
                                                   uint64_t evSrcId, uint64_t ecInstId,
                                                   const std::vector<std::string>* fields, const std::string& ecFunc,
                                                   bool counter, uint64_t startVal, const EventCounterMode* counterMode,
                                                   bool disable, bool syncEc,
                                                   const std::map<std::string, TarvoValue>* options, uint64_t minEsId,
                                                   bool isProxy) const
{
    if (r.message.size() == 0) {
        r.beginRequest("eventStream_create", instId);
        auto params = r.params();
        params.member(kEvSrcId, evSrcId);
        params.member(kEcInstId, ecInstId);
        // Null and empty differ: null leaves fields out, an empty vector sends an empty array.
        if (fields)
            putStrings(params, kFields, *fields);
        if (!ecFunc.empty())
            params.member(kEcFunc, ecFunc);
        if (counter)
            params.member(kCounter, true);
        if (startVal != 0)
            params.member(kStartVal, startVal);
        if (counterMode) {
            params.writer->putMemberName(kCounterMode);
            writeEventCounterMode(*params.writer, *counterMode);
            // Values put straight into the writer bypass params.member(), so each needs its own
            // countMember().
            params.countMember();
        }
        if (disable)
            params.member(kDisable, true);
        if (syncEc)
            params.member(kSyncEc, true);
        if (options) {
            params.writer->putMemberName(kOptions);
            params.writer->putValueMap(*options);
            params.countMember();
        }
        if (minEsId != 0)
            params.member(kMinEsId, minEsId);
        if (isProxy)
            params.member(kIsProxy, true);
    }
    if (call(r)) {
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        reader.readU64(esId);
    }
    return r.errorCode;
}

TarvoErrorCode TarvoCallHandle::eventStream_create(uint64_t instId, uint64_t& esId, uint64_t evSrcId, uint64_t ecInstId,
                                                   const std::vector<std::string>* fields, const char* ecFuncBegin,
                                                   const char* ecFuncEnd, bool counter, uint64_t startVal,
                                                   const EventCounterMode* counterMode, bool disable, bool syncEc,
                                                   const std::map<std::string, TarvoValue>* options, uint64_t minEsId,
                                                   bool isProxy) const
{
    TarvoCallRequest r;
    // The range needs no terminator. A null begin or an end not above it gives an empty string,
    // which the other overload leaves out of the message.
    const std::string ecFunc = ecFuncBegin && ecFuncEnd > ecFuncBegin ? std::string(ecFuncBegin, ecFuncEnd) : "";
    return eventStream_create(r, instId, esId, evSrcId, ecInstId, fields, ecFunc, counter, startVal, counterMode,
                              disable, syncEc, options, minEsId, isProxy);
}

// The return code tells only how the call went; what the result reports in its error member comes
// back through errors, so a caller has to look at both.
TarvoErrorCode TarvoCallHandle::resource_write(TarvoCallRequest& r, uint64_t instId, std::vector<uint64_t>& errors,
                                               const std::vector<uint64_t>& rscIds, const std::vector<uint64_t>& data,
                                               const std::vector<std::string>* strings) const
{
    if (r.message.size() == 0) {
        r.beginRequest("resource_write", instId);
        auto params = r.params();
        params.writer->putMemberName(kRscIds);
        params.writer->putU64Array(rscIds.data(), rscIds.size());
        params.countMember();
        params.writer->putMemberName(kData);
        params.writer->putU64Array(data.data(), data.size());
        params.countMember();
        if (strings)
            putStrings(params, kStrings, *strings);
    }
    if (call(r)) {
        TarvoU64JsonReader reader(r.resultBegin, r.resultEnd);
        ObjectReader object;
        reader.openObject(object);
        bool found = false;
        // The member is optional and found is not examined, so a result without it still returns
        // the response's own code.
        tarvo_read_optional_member(object, kError, errors, found, {});
    }
    return r.errorCode;
}

} // namespace tarvo::r0main
